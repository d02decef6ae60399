#!/usr/bin/env bash
# --decode at sample rates that a whole decimation divides and at rates
# that none does (primes), each against its recording's length: how many
# times faster than real time, the median of RUNS runs of the CPU time
# (user and system) the run took. Each rate's recording is the same short
# chart.
#
#   bench/rates.sh [BUILD_DIR]        (RUNS=5 OUT=out/bench RATES="...")
set -euo pipefail

build=${1:-build}
out=${OUT:-out/bench}/rates
runs=${RUNS:-5}
rates=${RATES:-"8000 11025 44100 48000 96000 384000 8009 44101 96001 383983"}
mkdir -p "$out"

[ -f "$out/chart.pgm" ] || { printf 'P5\n320 150\n255\n'; head -c 48000 /dev/urandom; } >"$out/chart.pgm"

# The CPU seconds of one run of the command.
cpu_seconds() {
  /usr/bin/time -f '%U %S' -o "$out/time.txt" "$@" >/dev/null 2>&1
  awk '{ printf "%.3f\n", $1 + $2 }' "$out/time.txt"
}

printf "| rate | recording | --decode CPU (median of %d) | times real time | target |\n" "$runs"
printf "|---|---|---|---|---|\n"
for rate in $rates; do
  wav=$out/chart-$rate.wav
  [ -f "$wav" ] || "$build/make_fax_wav" --rate "$rate" "$out/chart.pgm" "$wav" >/dev/null
  seconds=$("$build/read_recording" "$wav" | awk -v r="$rate" '{ printf "%.1f", $1 / r }')
  median=$(for _ in $(seq "$runs"); do
             rm -f "$out"/decoded*
             cpu_seconds "$build/velmoranth" --decode "$wav" --out "$out/decoded.tif"
           done | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
  awk -v rate="$rate" -v s="$seconds" -v cpu="$median" 'BEGIN {
    printf "| %d Hz | %.1f s | %.3f s | %.0f | 50 |\n", rate, s, cpu, (cpu > 0 ? s / cpu : 0)
  }'
done
