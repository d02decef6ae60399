#!/usr/bin/env bash
# Drives the window on an X server with no window manager, as a person at
# the keyboard would: keys typed with xdotool, the F10 screenshot and an X
# screenshot of the window taken at the title, on the receiving screen and
# at the file-name prompt; then Ctrl-C.
#
# usage: window_session.sh VELMORANTH DIR BITS
# Writes into DIR: NAME-f10.png and NAME-x.png for title, receiving and
# prompt; stdout, stderr and status of the run.
set -euo pipefail
binary=$1 dir=$2 bits=$3

"$binary" --display window --rtc 10:00:00 --dir "$dir" --signal "bits:$bits" \
  >"$dir/stdout" 2>"$dir/stderr" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT

window=$(xdotool search --sync --pid "$pid" --name velmoranth | head -1)
xdotool windowfocus --sync "$window"

keys() { xdotool key --delay 50 "$@"; }

# The F10 screenshot goes into DIR under a name of its own; the X
# screenshot follows once the window has shown the frame after it.
shot() {
  keys F10
  local tries=0
  until compgen -G "$dir/screen-*.png" >/dev/null; do
    sleep 0.05
    tries=$((tries + 1))
    [ "$tries" -lt 200 ] || { echo "no F10 screenshot for $1" >&2; exit 1; }
  done
  sleep 0.3
  mv "$dir"/screen-*.png "$dir/$1-f10.png"
  import -window "$window" "$dir/$1-x.png"
}

sleep 1
shot title

# One line a row; the trace lasts 8 s of reception, then the port reads 0.
keys Return
sleep 1
keys k g
sleep 10
keys x x z b
sleep 0.5
shot receiving

keys w
sleep 1
shot prompt

# The window goes as the program ends: the key's release may find it gone.
keys ctrl+c || true
status=0
wait "$pid" || status=$?
trap - EXIT
echo "$status" >"$dir/status"
