#!/usr/bin/env bash
# Every tool in tools/ answers --help on standard output with status 0, and
# refuses an option it does not know with status 2, writing no file.
#
#   tests/tools/tools_answer_help.sh BUILD [SOURCE_DIR]
set -uo pipefail
build=$(realpath "$1")
source_dir=$(realpath "${2:-$(dirname "$0")/../..}")
scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmoranth-tools-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 2

status=0
fail() { echo "$1" >&2; status=1; }

tools=()
for source in "$source_dir"/tools/*.cpp; do tools+=("$build/$(basename "$source" .cpp)"); done
for script in "$source_dir"/tools/*.sh; do tools+=("$script"); done

for tool in "${tools[@]}"; do
  name=$(basename "$tool")
  [ -x "$tool" ] || { fail "$name: not built"; continue; }
  help=$("$tool" --help 2>/dev/null)
  code=$?
  [ "$code" = 0 ] || fail "$name --help: status $code"
  [[ ${help,,} == *usage* ]] || fail "$name --help: no usage on standard output"

  "$tool" --no-such-option >/dev/null 2>"$scratch/err"
  code=$?
  [ "$code" = 2 ] || fail "$name --no-such-option: status $code, not 2"
  [ -s "$scratch/err" ] || fail "$name --no-such-option: nothing said on standard error"
  left=$(find "$scratch" -mindepth 1 ! -name err)
  [ -z "$left" ] || { fail "$name --no-such-option wrote $left"; find "$scratch" -mindepth 1 ! -name err -delete; }
done
exit $status
