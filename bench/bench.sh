#!/usr/bin/env bash
# All the benchmarks, run in turn, and one summary table of their figures.
# The host is shared and its speed drifts by 2x within minutes, so each
# time is a median over repetitions beside a reference measured in the
# same run: the plot tick's cost also as callgrind instructions, which do
# not depend on load; the demodulator beside liquid-dsp's blocks for the
# same filters; --decode beside a plain libsndfile read of the same file,
# the two run in turn, the ratio taken pair by pair.
#
#   bench/bench.sh [BUILD_DIR]        (RUNS=11 CPU=3 OUT=out/bench)
#
# SMOKE=1 proves the scripts run, in seconds: a short recording stands in
# for every one, each figure is measured once, and nothing is judged.
set -euo pipefail

build=${1:-build}
out=${OUT:-out/bench}
runs=${RUNS:-11}
smoke=${SMOKE:-0}
pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")
mkdir -p "$out"

rate=11025
whole_reception_ticks=1031820

# 150 lines of grey noise: 75 s of picture, 2 minutes with the rest.
make_short_recording() {
  { printf 'P5\n320 150\n255\n'; head -c 48000 /dev/urandom; } >"$out/short.pgm"
  "$build/make_fax_wav" "$out/short.pgm" "$1" >/dev/null
}

# The recordings, made once.
[ -f "$out/short.wav" ] || make_short_recording "$out/short.wav"
if [ "$smoke" = 1 ]; then
  chart=$out/short.wav long=$out/short.wav
  runs=1
else
  chart=$out/chart.wav long=$out/long.wav
  [ -f "$chart" ] || "$build/make_fax_wav" --test-chart "$chart" >/dev/null
  [ -f "$long" ] || "$build/make_fax_wav" --test-chart --repeat 9 --gap 1 "$long" >/dev/null
fi

# --- Google Benchmark: medians over the repetitions, as JSON.
gbench=$out/gbench.json
if [ "$smoke" = 1 ]; then gbench_time=0; else gbench_time=0.5; fi
"${pin[@]}" "$build/velmoranth_bench" \
  --benchmark_filter='^BM_plot_tick_receiving$|^BM_whole_reception$|^BM_demodulator/11025$|^BM_liquid_chain/11025$' \
  --benchmark_min_time="$gbench_time" --benchmark_repetitions="$runs" \
  --benchmark_report_aggregates_only=true --benchmark_format=json >"$gbench" 2>/dev/null

# FIELD of the median of benchmark NAME; an error when it did not run.
median() {
  jq -e -r --arg name "$1" --arg field "$2" \
    '.benchmarks[] | select(.run_name == $name and (.aggregate_name // "median") == "median") | .[$field]' \
    "$gbench"
}

# --- Instructions of one whole reception, counted inside the benchmark's
# function alone; the count is the same on every run.
valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.out" \
  --toggle-collect='*BM_whole_reception*' \
  "$build/velmoranth_bench" --benchmark_filter='^BM_whole_reception$' --benchmark_min_time=0 \
  >/dev/null 2>&1
reception_instructions=$(awk '$1 == "summary:" { print $2 }' "$out/callgrind.out")

# --- The whole binary, timed from outside: "WALL CPU" seconds of one run,
# to the microsecond and the millisecond (time(1)'s are to the hundredth).
# On a busy host the wall time includes waiting for a core; the CPU time
# (user and system) is what the run itself took.
seconds_of() {
  times >"$out/times-before.txt"
  local start=$EPOCHREALTIME
  "${pin[@]}" "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  times >"$out/times-after.txt"
  awk -v wall="$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" '
    # The children'"'"'s user and system time, the second line of times.
    function cpu(line,   part, m, total) {
      split(line, part, " ")
      total = 0
      for (i = 1; i <= 2; ++i) { split(part[i], m, "m"); total += m[1] * 60 + m[2] }
      return total
    }
    FNR == 2 { c[++n] = cpu($0) }
    END { printf "%.4f %.3f\n", wall, c[2] - c[1] }' "$out/times-before.txt" "$out/times-after.txt"
}

# The decode's command line, its last output removed so that it writes
# the same names each run.
decode_command() {
  rm -f "$out"/decoded*.tif "$out"/decoded*.png
  echo "$build/velmoranth" --decode "$1" --out "$out/decoded.tif" --ppm auto
}

# Decode and read in turn, after one of each not counted: one line a pair,
# "DECODE_WALL DECODE_CPU READ_WALL READ_CPU WALL_RATIO CPU_RATIO".
pairs=$out/pairs.txt
seconds_of $(decode_command "$chart") >/dev/null
seconds_of "$build/read_recording" "$chart" >/dev/null
for _ in $(seq "$runs"); do
  d=$(seconds_of $(decode_command "$chart"))
  r=$(seconds_of "$build/read_recording" "$chart")
  echo "$d $r" | awk '{ printf "%s %s %s %s %.3f %.3f\n", $1, $2, $3, $4, $1 / $3, ($4 > 0 ? $2 / $4 : 0) }'
done >"$pairs"

# Instructions that a command executes, by callgrind: the same on every run.
instructions_of() {
  valgrind --tool=callgrind --callgrind-out-file="$out/callgrind-command.out" "$@" >/dev/null 2>&1
  awk '$1 == "summary:" { print $2 }' "$out/callgrind-command.out"
}
decode_instructions=$(instructions_of $(decode_command "$chart"))
read_instructions=$(instructions_of "$build/read_recording" "$chart")

# The median of column N of the pairs.
pairs_median() {
  awk -v n="$1" '{ print $n }' "$pairs" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

samples() { "$build/read_recording" "$1" | awk '{ print $1 }'; }
# Megabytes at the decode's peak.
peak_mb() {
  /usr/bin/time -f '%M' -o "$out/peak.txt" $(decode_command "$1") >/dev/null 2>&1
  awk '{ printf "%.1f", $1 / 1024 }' "$out/peak.txt"
}

chart_samples=$(samples "$chart")
short_minutes=$(awk -v n="$(samples "$out/short.wav")" -v r="$rate" 'BEGIN { printf "%.1f", n / r / 60 }')
long_minutes=$(awk -v n="$(samples "$long")" -v r="$rate" 'BEGIN { printf "%.1f", n / r / 60 }')
short_peak=$(peak_mb "$out/short.wav")
long_peak=$(peak_mb "$long")

# --- The table.
awk -v tick_ns="$(median BM_plot_tick_receiving cpu_time)" \
    -v reception_ms="$(median BM_whole_reception cpu_time)" \
    -v instructions="$reception_instructions" -v ticks="$whole_reception_ticks" \
    -v demod="$(median BM_demodulator/11025 items_per_second)" \
    -v liquid="$(median BM_liquid_chain/11025 items_per_second)" \
    -v decode_s="$(pairs_median 1)" -v decode_cpu="$(pairs_median 2)" \
    -v read_s="$(pairs_median 3)" -v read_cpu="$(pairs_median 4)" \
    -v wall_ratio="$(pairs_median 5)" -v cpu_ratio="$(pairs_median 6)" \
    -v cpu_ratio_min="$(awk '{ print $6 }' "$pairs" | sort -g | head -1)" \
    -v cpu_ratio_max="$(awk '{ print $6 }' "$pairs" | sort -g | tail -1)" \
    -v decode_instructions="$decode_instructions" -v read_instructions="$read_instructions" \
    -v chart_samples="$chart_samples" -v rate="$rate" -v runs="$runs" \
    -v short_minutes="$short_minutes" -v long_minutes="$long_minutes" \
    -v short_peak="$short_peak" -v long_peak="$long_peak" \
    -v load="$(cut -d' ' -f1-3 /proc/loadavg)" -v cores="$(nproc)" -v date="$(date -u '+%Y-%m-%d %H:%M UTC')" '
BEGIN {
  seconds = chart_samples / rate
  printf "%s, load average %s on %d cores, medians of %d runs\n\n", date, load, cores, runs
  printf "| figure | measured | target |\n|---|---|---|\n"
  printf "| plot tick while receiving | %.1f ns; %.0f instructions (callgrind) | 20 ns |\n", tick_ns, instructions / ticks
  printf "| whole reception, offset 0 to the stop, %d ticks | %.1f ms; %.0f M instructions | 25 ms |\n", ticks, reception_ms, instructions / 1e6
  printf "| demodulator at %d Hz | %.0f M samples/s, %.2f ns a sample; %.1f times liquid-dsp (%.0f M samples/s) | |\n", rate, demod / 1e6, 1e9 / demod, demod / liquid, liquid / 1e6
  printf "| --decode --ppm auto, %.1f min (%d samples) | %.3f s wall, %.3f s CPU; %.0f times real time | 0.5 s; 1,600 times |\n", seconds / 60, chart_samples, decode_s, decode_cpu, seconds / decode_s
  printf "| the same against a plain libsndfile read (%.3f s wall, %.3f s CPU) | %.2f times in CPU (pair by pair, %.2f to %.2f); %.2f times in wall time | 3 times |\n", read_s, read_cpu, cpu_ratio, cpu_ratio_min, cpu_ratio_max, wall_ratio
  printf "| the same in instructions (callgrind), %.0f M against %.0f M | %.2f times | |\n", decode_instructions / 1e6, read_instructions / 1e6, decode_instructions / read_instructions
  printf "| peak memory of --decode, %s min and %s min | %s MB and %s MB | under 40 MB, the same |\n", short_minutes, long_minutes, short_peak, long_peak
}'
