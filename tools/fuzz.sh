#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (one for each folder of
# tests/fuzz/corpus/) for a bounded time: first over its seed corpus, then
# on mutations of it. Inputs that find new paths are kept in
# BUILD/corpus/TARGET/ for the next run; an input that crashes a target is
# written to BUILD/crashes/ and ends the script with status 1.
#
#   tools/fuzz.sh BUILD SECONDS [TARGET...]
set -euo pipefail

if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD SECONDS [TARGET...]" >&2
  exit 2
fi
build=$(realpath "$1")
seconds=$2
shift 2
root=$(cd "$(dirname "$0")/.." && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

# Leaks that the libraries have, not the program: see the file.
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

mkdir -p "$build/crashes" "$build/logs"
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus"
  # The corpus paths are absolute: a target may change its working directory.
  if "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=60 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
      "$corpus" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz_$target: $runs runs in $seconds s, $coverage, no crash"
  else
    tail -n 60 "$log" >&2
    echo "fuzz_$target failed; the input is in $build/crashes/, the log in $log" >&2
    exit 1
  fi
done
