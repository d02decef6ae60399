#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build (one for each folder of
# tests/fuzz/corpus/), or the targets named.
#
# With SECONDS, the exploratory run (make fuzz): each target for that long,
# first over its seed corpus, then on mutations of it. Inputs that find new
# paths are kept in BUILD/corpus/TARGET/ for the next run.
#
# With --runs N, the check (make test): each target over its seed corpus
# alone, then N inputs mutated from it with a fixed seed, so that every run
# tries the same inputs whatever the machine's speed; nothing is kept.
#
# Either way an input that breaks a target is written to BUILD/crashes/ and
# ends the script with status 1.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: tools/fuzz.sh BUILD SECONDS [TARGET...]   explore for SECONDS each, keeping new inputs
       tools/fuzz.sh --runs N BUILD [TARGET...]  N inputs each from a fixed seed, the same every run
EOF
}

runs=""
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  --runs) [ $# -ge 2 ] || { usage >&2; exit 2; }; runs=$2; shift 2 ;;
  -*) echo "fuzz.sh: unknown option '$1'" >&2; usage >&2; exit 2 ;;
esac
if [ -n "$runs" ]; then
  [ $# -ge 1 ] && [[ $runs =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }
  build=$(realpath "$1")
  shift
else
  [ $# -ge 2 ] && [[ $2 =~ ^[0-9]+$ ]] || { usage >&2; exit 2; }
  build=$(realpath "$1")
  seconds=$2
  shift 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for seeds in "$root"/tests/fuzz/corpus/*/; do targets+=("$(basename "$seeds")"); done
fi

# Leaks that the libraries have, not the program: see the file. The
# symbolizer that comes with the compiler names the frames of a report.
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
if [ -z "${ASAN_SYMBOLIZER_PATH:-}" ] && command -v clang >/dev/null; then
  symbolizer=$(dirname "$(realpath "$(command -v clang)")")/llvm-symbolizer
  [ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH=$symbolizer
fi

mkdir -p "$build/crashes" "$build/logs"
for target in "${targets[@]}"; do
  log="$build/logs/$target.log"
  seeds="$root/tests/fuzz/corpus/$target"
  if [ -n "$runs" ]; then
    # New inputs go to a scratch folder, never into the seed corpus.
    corpus="$build/check-corpus/$target"
    rm -rf "$corpus"
    bounds=(-runs="$runs" -seed=1)
    done_in="from seed 1"
  else
    corpus="$build/corpus/$target"
    bounds=(-max_total_time="$seconds")
    done_in="in $seconds s"
  fi
  mkdir -p "$corpus"
  # The corpus paths are absolute: a target may change its working directory.
  if "$build/tests/fuzz/fuzz_$target" "${bounds[@]}" -timeout=60 \
      -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/crashes/$target-" \
      "$corpus" "$seeds" >"$log" 2>&1; then
    executed=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1)
    echo "fuzz_$target: $executed runs $done_in, $coverage, no crash"
  else
    tail -n 60 "$log" >&2
    echo "fuzz_$target failed; the input is in $build/crashes/, the log in $log" >&2
    exit 1
  fi
done
