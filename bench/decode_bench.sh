#!/usr/bin/env bash
# Times --decode of the test chart's 13.4-minute transmission at 11,025 Hz
# (8.9 million samples), pinned to one core, beside a plain libsndfile read
# of the same file; then the peak memory of --decode for a 2-minute and a
# 2-hour recording. Each time is the best and the median of RUNS runs.
#
#   bench/decode_bench.sh [BUILD_DIR]      (CPU=3 RUNS=9 OUT=out/bench)
set -euo pipefail

build=${1:-build}
out=${OUT:-out/bench}
cpu=${CPU:-0}
runs=${RUNS:-5}
mkdir -p "$out"

# The recordings, made once.
[ -f "$out/chart.wav" ] || "$build/make_fax_wav" --test-chart "$out/chart.wav" >/dev/null
if [ ! -f "$out/short.wav" ]; then
  # 150 lines of grey noise: 75 s of picture, 2 minutes with the rest.
  { printf 'P5\n320 150\n255\n'; head -c 48000 /dev/urandom; } >"$out/short.pgm"
  "$build/make_fax_wav" "$out/short.pgm" "$out/short.wav" >/dev/null
fi
[ -f "$out/long.wav" ] ||
  "$build/make_fax_wav" --test-chart --repeat 9 --gap 1 "$out/long.wav" >/dev/null

# "ELAPSED USER PEAK_KB" of one pinned run of the command.
measure() {
  /usr/bin/time -f '%e %U %M' -o "$out/time.txt" taskset -c "$cpu" "$@" >/dev/null 2>&1
  cat "$out/time.txt"
}

# "BEST MEDIAN" elapsed seconds over $runs runs, after one not counted.
best_and_median() {
  measure "$@" >/dev/null
  for _ in $(seq "$runs"); do measure "$@"; done |
    awk '{ print $1 }' | sort -n |
    awk '{ t[NR] = $1 } END { printf "%s %s\n", t[1], t[int((NR + 1) / 2)] }'
}

recording_seconds() {
  "$build/read_recording" "$1" | awk '{ printf "%.1f\n", $1 / 11025 }'
}

seconds=$(recording_seconds "$out/chart.wav")
read -r decode_best decode_median < <(best_and_median \
  "$build/velmoranth" --decode "$out/chart.wav" --out "$out/chart.tif" --ppm auto)
read -r read_best read_median < <(best_and_median "$build/read_recording" "$out/chart.wav")

echo "recording: $out/chart.wav, $seconds s at 11,025 Hz"
echo "--decode --ppm auto (core $cpu): best $decode_best s, median $decode_median s"
echo "plain libsndfile read:           best $read_best s, median $read_median s"
awk -v s="$seconds" -v d="$decode_median" -v r="$read_median" 'BEGIN {
  printf "real time / decode: %.0f times; decode / read: %.2f\n", s / d, d / r }'

for name in short long; do
  peak_kb=$(measure "$build/velmoranth" --decode "$out/$name.wav" --out "$out/$name.tif" | awk '{ print $3 }')
  echo "peak memory of --decode, $(recording_seconds "$out/$name.wav") s recording: $((peak_kb / 1024)) MB ($peak_kb kB)"
done
