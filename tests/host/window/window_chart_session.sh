#!/usr/bin/env bash
# Plays a recording in the window as fast as the host goes, waits for its
# end, and takes X screenshots of the window: after F9 (the station's
# chart) and after F9 again (the receiver's screen); then Ctrl-C.
# usage: window_chart_session.sh VELMORANTH DIR RECORDING
# Writes into DIR: chart-x.png, screen-x.png; stdout, stderr and status.
set -euo pipefail
binary=$1 dir=$2 recording=$3

"$binary" --display window --rtc 10:00:00 --dir "$dir" --signal "wav:$recording" --speed max \
  >"$dir/stdout" 2>"$dir/stderr" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=$(xdotool search --sync --pid "$pid" --name velmoranth | head -1)
xdotool windowfocus --sync "$window"
# A recording of two minutes goes by at the title in well under this.
sleep 3
xdotool key F9
sleep 0.5
import -window "$window" "$dir/chart-x.png"
xdotool key F9
sleep 0.5
import -window "$window" "$dir/screen-x.png"

# Past the title, e leaves; the window goes as the program ends, and the
# key's release may find it gone.
xdotool key Return
sleep 0.5
xdotool key e || true
status=0
wait "$pid" || status=$?
trap - EXIT
echo "$status" >"$dir/status"
