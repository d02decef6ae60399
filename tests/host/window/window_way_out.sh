#!/usr/bin/env bash
# Ends a window run one way, on an X server with no window manager: a key
# typed with xdotool, the window closed as a window manager would close
# it, or a signal to the process. The run's --dump goes into DIR/dump.
#
# usage: window_way_out.sh VELMORANTH CLOSE_WINDOW DIR WAY
# WAY: e, ctrl-c, ctrl-break, close, INT, TERM or HUP; destroyed (another
# program destroys the window) or server-gone (the X server is killed).
# Writes into DIR: stdout, stderr and status of the run.
set -euo pipefail
binary=$1 close_window=$2 dir=$3 way=$4

"$binary" --display window --rtc 10:00:00 --dir "$dir/pictures" --dump "$dir/dump" \
  >"$dir/stdout" 2>"$dir/stderr" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=$(xdotool search --sync --pid "$pid" --name velmoranth | head -1)
xdotool windowfocus --sync "$window"
# Past the title, to the receiving screen.
sleep 1
xdotool key Return
sleep 1

# The window goes as the program ends: a key's release may find it gone.
case $way in
  e) xdotool key e || true ;;
  ctrl-c) xdotool key ctrl+c || true ;;
  ctrl-break) xdotool key ctrl+Pause || true ;;
  close) "$close_window" "$window" ;;
  destroyed) "$close_window" --destroy "$window" ;;
  server-gone) kill "$(pgrep -x -f "Xvfb $DISPLAY .*" | head -1)" ;;
  INT | TERM | HUP) kill -s "$way" "$pid" ;;
  *) echo "unknown way out: $way" >&2; exit 2 ;;
esac
# A run that does not end is a failure, not a test that hangs.
tries=0
while :; do
  case $(ps -o stat= -p "$pid") in Z* | '') break ;; esac
  sleep 0.1
  tries=$((tries + 1))
  [ "$tries" -lt 600 ] || { echo "still running a minute after: $way" >&2; exit 1; }
done
status=0
wait "$pid" || status=$?
trap - EXIT
echo "$status" >"$dir/status"
