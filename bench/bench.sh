#!/usr/bin/env bash
# All the benchmarks, run in turn for each build named, and one summary
# table with a column for each build; then the fuzz targets' inputs a
# second, where a fuzz build is named.
# The host is shared and its speed drifts by 2x within minutes, so each
# time is a median over repetitions beside a reference measured in the
# same run: the plot tick's cost also as callgrind instructions, which do
# not depend on load; the demodulator beside liquid-dsp's blocks for the
# same filters; --decode beside a plain libsndfile read of the same file,
# the two run in turn, the ratio taken pair by pair.
#
#   bench/bench.sh [BUILD_DIR...]   (RUNS=11 CPU=3 OUT=out/bench;
#                                    FUZZ_BUILD=DIR adds the fuzz targets, FUZZ_RUNS=2000)
#
# make bench names the default build and a Release build, the type that
# packagers and most users pick: the two are to be as fast as each other.
#
# SMOKE=1 proves the scripts run, in seconds: a short recording stands in
# for every one, each figure is measured once, and nothing is judged.
set -euo pipefail

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(build)
out=${OUT:-out/bench}
runs=${RUNS:-11}
smoke=${SMOKE:-0}
fuzz_build=${FUZZ_BUILD:-}
fuzz_runs=${FUZZ_RUNS:-2000}
pin=()
[ -n "${CPU:-}" ] && pin=(taskset -c "$CPU")
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"

rate=11025
whole_reception_ticks=1031820
first=${builds[0]}

# 150 lines of grey noise: 75 s of picture, 2 minutes with the rest.
make_short_recording() {
  { printf 'P5\n320 150\n255\n'; head -c 48000 /dev/urandom; } >"$out/short.pgm"
  "$first/make_fax_wav" "$out/short.pgm" "$1" >/dev/null
}

# The recordings, made once, by the first build: every build reads the same files.
[ -f "$out/short.wav" ] || make_short_recording "$out/short.wav"
if [ "$smoke" = 1 ]; then
  chart=$out/short.wav long=$out/short.wav
  runs=1
  fuzz_runs=50
else
  chart=$out/chart.wav long=$out/long.wav
  [ -f "$chart" ] || "$first/make_fax_wav" --test-chart "$chart" >/dev/null
  [ -f "$long" ] || "$first/make_fax_wav" --test-chart --repeat 9 --gap 1 "$long" >/dev/null
fi

# Instructions that a command executes, by callgrind: the same on every run.
# Its output goes to $work/callgrind-command.out.
instructions_of() {
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind-command.out" "$@" >/dev/null 2>&1
  awk '$1 == "summary:" { print $2 }' "$work/callgrind-command.out"
}

# The whole binary, timed from outside: "WALL CPU" seconds of one run,
# to the microsecond and the millisecond (time(1)'s are to the hundredth).
# On a busy host the wall time includes waiting for a core; the CPU time
# (user and system) is what the run itself took.
seconds_of() {
  times >"$work/times-before.txt"
  local start=$EPOCHREALTIME
  "${pin[@]}" "$@" >/dev/null 2>&1
  local end=$EPOCHREALTIME
  times >"$work/times-after.txt"
  awk -v wall="$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" '
    # The children'"'"'s user and system time, the second line of times.
    function cpu(line,   part, m, total) {
      split(line, part, " ")
      total = 0
      for (i = 1; i <= 2; ++i) { split(part[i], m, "m"); total += m[1] * 60 + m[2] }
      return total
    }
    FNR == 2 { c[++n] = cpu($0) }
    END { printf "%.4f %.3f\n", wall, c[2] - c[1] }' "$work/times-before.txt" "$work/times-after.txt"
}

# The median of a column of numbers on standard input.
median_of() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# Every figure of one build into $work/figures, one "name value" a line.
measure() {
  local build=$1
  work=$out/$(basename "$build")
  mkdir -p "$work"
  local figures=$work/figures
  : >"$figures"
  put() { echo "$1 $2" >>"$figures"; }
  put type "$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build/CMakeCache.txt")"

  # --- Google Benchmark: medians over the repetitions, as JSON.
  local gbench=$work/gbench.json gbench_time=0.5
  [ "$smoke" = 1 ] && gbench_time=0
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
  put tick_ns "$(median BM_plot_tick_receiving cpu_time)"
  put reception_ms "$(median BM_whole_reception cpu_time)"
  put demod "$(median BM_demodulator/11025 items_per_second)"
  put liquid "$(median BM_liquid_chain/11025 items_per_second)"

  # --- Instructions of one whole reception, counted inside the benchmark's
  # function alone; the count is the same on every run.
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
    --toggle-collect='*BM_whole_reception*' \
    "$build/velmoranth_bench" --benchmark_filter='^BM_whole_reception$' --benchmark_min_time=0 \
    >/dev/null 2>&1
  put reception_instructions "$(awk '$1 == "summary:" { print $2 }' "$work/callgrind.out")"

  # The decode's command line, its last output removed so that it writes
  # the same names each run.
  decode_command() {
    rm -f "$work"/decoded*.tif "$work"/decoded*.png
    echo "$build/velmoranth" --decode "$1" --out "$work/decoded.tif" --ppm auto
  }

  # Decode and read in turn, after one of each not counted: one line a pair,
  # "DECODE_WALL DECODE_CPU READ_WALL READ_CPU WALL_RATIO CPU_RATIO".
  local pairs=$work/pairs.txt d r
  seconds_of $(decode_command "$chart") >/dev/null
  seconds_of "$build/read_recording" "$chart" >/dev/null
  for _ in $(seq "$runs"); do
    d=$(seconds_of $(decode_command "$chart"))
    r=$(seconds_of "$build/read_recording" "$chart")
    echo "$d $r" | awk '{ printf "%s %s %s %s %.3f %.3f\n", $1, $2, $3, $4, $1 / $3, ($4 > 0 ? $2 / $4 : 0) }'
  done >"$pairs"
  local column
  for column in 1 2 3 4 5 6; do
    put "pairs_$column" "$(awk -v n="$column" '{ print $n }' "$pairs" | median_of)"
  done
  put cpu_ratio_min "$(awk '{ print $6 }' "$pairs" | sort -g | head -1)"
  put cpu_ratio_max "$(awk '{ print $6 }' "$pairs" | sort -g | tail -1)"
  put decode_instructions "$(instructions_of $(decode_command "$chart"))"
  put read_instructions "$(instructions_of "$build/read_recording" "$chart")"

  # Megabytes at the decode's peak.
  peak_mb() {
    /usr/bin/time -f '%M' -o "$work/peak.txt" $(decode_command "$1") >/dev/null 2>&1
    awk '{ printf "%.1f", $1 / 1024 }' "$work/peak.txt"
  }
  put short_peak "$(peak_mb "$out/short.wav")"
  put long_peak "$(peak_mb "$long")"
  put load_after "$(cut -d' ' -f1 /proc/loadavg)"
}

samples() { "$first/read_recording" "$1" | awk '{ print $1 }'; }
chart_samples=$(samples "$chart")
short_minutes=$(awk -v n="$(samples "$out/short.wav")" -v r="$rate" 'BEGIN { printf "%.1f", n / r / 60 }')
long_minutes=$(awk -v n="$(samples "$long")" -v r="$rate" 'BEGIN { printf "%.1f", n / r / 60 }')

load_before=$(cut -d' ' -f1-3 /proc/loadavg)
figure_files=()
for build in "${builds[@]}"; do
  measure "$build"
  figure_files+=("$work/figures")
done

# --- The table: a row for each figure, a column for each build.
awk -v ticks="$whole_reception_ticks" -v chart_samples="$chart_samples" -v rate="$rate" \
    -v runs="$runs" -v short_minutes="$short_minutes" -v long_minutes="$long_minutes" \
    -v load="$load_before" -v cores="$(nproc)" -v date="$(date -u '+%Y-%m-%d %H:%M UTC')" '
FNR == 1 { ++n }
{ f[n, $1] = $2 }
function row(name, target,   i) {
  printf "| %s |", name
  for (i = 1; i <= n; ++i) printf " %s |", cell[i]
  printf " %s |\n", target
}
END {
  seconds = chart_samples / rate
  printf "%s, load average %s on %d cores before, medians of %d runs\n\n", date, load, cores, runs
  printf "| figure |"; for (i = 1; i <= n; ++i) printf " %s |", f[i, "type"]; printf " target |\n"
  printf "|---|"; for (i = 1; i <= n; ++i) printf "---|"; printf "---|\n"
  for (i = 1; i <= n; ++i) cell[i] = sprintf("%.1f ns; %.0f instructions (callgrind)", f[i, "tick_ns"], f[i, "reception_instructions"] / ticks)
  row("plot tick while receiving", "20 ns")
  for (i = 1; i <= n; ++i) cell[i] = sprintf("%.1f ms; %.0f M instructions", f[i, "reception_ms"], f[i, "reception_instructions"] / 1e6)
  row(sprintf("whole reception, offset 0 to the stop, %d ticks", ticks), "25 ms")
  for (i = 1; i <= n; ++i) cell[i] = sprintf("%.0f M samples/s; %.1f times liquid-dsp (%.0f M)", f[i, "demod"] / 1e6, f[i, "demod"] / f[i, "liquid"], f[i, "liquid"] / 1e6)
  row(sprintf("demodulator at %d Hz", rate), "")
  for (i = 1; i <= n; ++i) cell[i] = sprintf("%.3f s wall, %.3f s CPU; %.0f times real time", f[i, "pairs_1"], f[i, "pairs_2"], seconds / f[i, "pairs_1"])
  row(sprintf("--decode --ppm auto, %.1f min (%d samples)", seconds / 60, chart_samples), "0.5 s; 1,600 times")
  for (i = 1; i <= n; ++i) cell[i] = sprintf("%.2f times in CPU (pair by pair, %.2f to %.2f; the read %.3f s); %.2f times in wall time", f[i, "pairs_6"], f[i, "cpu_ratio_min"], f[i, "cpu_ratio_max"], f[i, "pairs_4"], f[i, "pairs_5"])
  row("the same against a plain libsndfile read of the file", "3 times")
  for (i = 1; i <= n; ++i) cell[i] = sprintf("%.0f M against %.0f M: %.2f times", f[i, "decode_instructions"] / 1e6, f[i, "read_instructions"] / 1e6, f[i, "decode_instructions"] / f[i, "read_instructions"])
  row("the same in instructions (callgrind)", "")
  for (i = 1; i <= n; ++i) cell[i] = sprintf("%s MB and %s MB", f[i, "short_peak"], f[i, "long_peak"])
  row(sprintf("peak memory of --decode, %s min and %s min", short_minutes, long_minutes), "under 40 MB, the same")
  printf "\nload average after each column: "
  for (i = 1; i <= n; ++i) printf "%s%s", f[i, "load_after"], (i < n ? ", " : "\n")
}' "${figure_files[@]}"

# --- The fuzz targets: each over its seed corpus, then mutations from
# seed 1 up to FUZZ_RUNS inputs in all, as the check in make test runs
# them; inputs a second of the run's CPU time.
if [ -n "$fuzz_build" ]; then
  # Absolute: a target may change its working directory.
  mkdir -p "$out/fuzz"
  work=$(realpath "$out/fuzz")
  export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp"
  echo
  echo "| fuzz target | inputs | CPU | inputs a second | target |"
  echo "|---|---|---|---|---|"
  for seeds in "$root"/tests/fuzz/corpus/*/; do
    target=$(basename "$seeds")
    rm -rf "$work/corpus-$target"
    mkdir -p "$work/corpus-$target"
    export FUZZ_LOG=$work/$target.log
    cpu=$(seconds_of bash -c 'exec "$@" 2>"$FUZZ_LOG"' fuzz "$fuzz_build/tests/fuzz/fuzz_$target" \
      -runs="$fuzz_runs" -seed=1 -print_final_stats=1 "$work/corpus-$target" "$seeds" | awk '{ print $2 }')
    inputs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$FUZZ_LOG")
    awk -v t="$target" -v n="${inputs:-0}" -v c="$cpu" \
      'BEGIN { printf "| fuzz_%s | %d | %.2f s | %.0f | 1,000 |\n", t, n, c, (c > 0 ? n / c : 0) }'
  done
  echo
  echo "load average after the fuzz targets: $(cut -d' ' -f1 /proc/loadavg)"
fi
