#!/usr/bin/env bash
# CPU time that the terminal view takes for real-time reception of the
# demonstration chart: velmoranth in a 100 x 40 tmux pane of its own tmux
# server, receiving the demonstration (or a bits: chart); its own CPU time
# (from each thread's /proc/PID/task/*/schedstat) over a measured stretch.
#
#   bench/terminal_realtime_bench.sh [BUILD_DIR] [SECONDS]   (default: build 60)
set -euo pipefail

build=${1:-build}
seconds=${2:-60}
work=$(mktemp -d)
socket=velmoranth-bench-$$

cleanup() {
    tmux -L "$socket" kill-server 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# The demonstration transmission where this build has it; else a port
# trace of a test chart, which costs the receiver the same but for the
# synthesis and the demodulation.
if "$build/velmoranth" --display headless --signal demo --keys 'wait 0' >/dev/null 2>&1; then
    signal=demo
else
    "$build/make_test_pattern" "$work/chart.bits"
    signal="bits:$work/chart.bits"
fi
tmux -L "$socket" new-session -d -x 100 -y 40 \
    "sh -c 'echo \$\$ > $work/pid; exec $build/velmoranth --display terminal --signal $signal --dir $work'"
for _ in $(seq 100); do [ -s "$work/pid" ] && break; sleep 0.05; done
pid=$(cat "$work/pid")

cpu_ns() { cat /proc/"$pid"/task/*/schedstat | awk '{ total += $1 } END { print total }'; }

sleep 1
tmux -L "$socket" send-keys x   # any key ends the title
sleep 0.5
tmux -L "$socket" send-keys g   # receive
sleep 2
before=$(cpu_ns)
sleep "$seconds"
after=$(cpu_ns)
if ! tmux -L "$socket" capture-pane -p | grep -q '^receiving'; then
    echo "the program was not receiving at the end of the run" >&2
    exit 1
fi
tmux -L "$socket" send-keys e

used_ms=$(( (after - before) / 1000000 ))
echo "terminal view, signal $signal: ${used_ms} ms of CPU in ${seconds} s of real-time reception" \
     "= $(( used_ms * 60 / seconds )) ms a minute" \
     "= $(awk "BEGIN { printf \"%.2f\", $used_ms / ($seconds * 10) }") % of one core"
"$build/wake_baseline" 10
