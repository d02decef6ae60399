#!/usr/bin/env bash
# Real-time reception in the window, under Xvfb: the CPU time that a
# minute of it costs the receiver's process (the X server's own drawing not
# counted), and the delay from a tick to the frame that shows it.
#
# usage: bench/realtime_bench.sh [SECONDS]   (default 60; BUILD=build)
# Needs xvfb-run, xdotool (tools/install-deps.sh) and a built tree.
set -euo pipefail
seconds=${1:-60}
build=${BUILD:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The demonstration transmission where this build has it; else a port
# trace of a test chart, which costs the receiver the same but for the
# demodulation.
if "$build/velmoranth" --display headless --signal demo --keys 'wait 0' >/dev/null 2>&1; then
  signal=demo
else
  "$build/make_test_pattern" "$work/chart.bits"
  signal="bits:$work/chart.bits"
fi

cat >"$work/session.sh" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
binary=$1 signal=$2 seconds=$3 work=$4
"$binary" --display window --signal "$signal" --dir "$work" >/dev/null 2>&1 &
pid=$!
window=$(xdotool search --sync --pid "$pid" --name velmoranth | head -1)
xdotool windowfocus --sync "$window"
xdotool key Return
sleep 1
xdotool key g
sleep 2
# Time on the processor in nanoseconds, all threads: the tick counts of
# /proc/PID/stat are too coarse for a few hundred milliseconds.
cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ total += $1 } END { print total }'; }
start=$(cpu_ns)
sleep "$seconds"
end=$(cpu_ns)
xdotool key ctrl+c || true
wait "$pid" || true
awk -v used="$((end - start))" -v s="$seconds" 'BEGIN {
  cpu = used / 1e9
  printf "CPU: %.3f s over %d s of reception: %.2f %% of one core, %.3f s a minute\n",
         cpu, s, 100 * cpu / s, 60 * cpu / s
}'
SESSION
chmod +x "$work/session.sh"

echo "signal: $signal"
xvfb-run -a -s "-screen 0 1024x768x24" "$work/session.sh" "$build/velmoranth" "$signal" "$seconds" "$work"
"$build/wake_baseline" 10
echo "tick to screen (20 s of reception, in-process):"
xvfb-run -a -s "-screen 0 1024x768x24" "$build/velmoranth_bench" \
  --benchmark_filter=BM_window_tick_to_screen 2>/dev/null | grep BM_
