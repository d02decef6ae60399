#!/usr/bin/env bash
# Presses F10 and F12 in the window, on an X server with no window manager,
# with a symbolic link planted under every name the files could take in the
# next 20 seconds, then leaves with e.
#
# usage: window_host_keys.sh VELMORANTH DIR
# DIR/target, which is not there, is what the links point at; writes the run's stdout, stderr
# and status into DIR/run (made here).
set -euo pipefail
binary=$1 dir=$2
mkdir -p "$dir/run"

now=$(date +%s)
for second in $(seq "$now" $((now + 20))); do
  stamp=$(date -d "@$second" +%Y%m%d-%H%M%S)
  ln -s "$dir/target" "$dir/screen-$stamp.png"
  ln -s "$dir/target" "$dir/picture-$stamp.png"
done

"$binary" --display window --rtc 10:00:00 --dir "$dir" >"$dir/run/stdout" 2>"$dir/run/stderr" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=$(xdotool search --sync --pid "$pid" --name velmoranth | head -1)
xdotool windowfocus --sync "$window"
sleep 1
xdotool key F10 F12
tries=0
until compgen -G "$dir/screen-*-2.png" >/dev/null && compgen -G "$dir/picture-*-2.png" >/dev/null; do
  sleep 0.05
  tries=$((tries + 1))
  [ "$tries" -lt 200 ] || { echo "no F10 or F12 file" >&2; break; }
done
xdotool key Return
sleep 0.5
xdotool key e || true
status=0
wait "$pid" || status=$?
trap - EXIT
echo "$status" >"$dir/run/status"
