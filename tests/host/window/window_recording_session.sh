#!/usr/bin/env bash
# Plays a recording in the window as fast as the host goes, with the
# operator saving its chart into DIR/autosave; the operator ends the
# program once the recording has ended.
# usage: window_recording_session.sh VELMORANTH DIR RECORDING
set -euo pipefail
binary=$1 dir=$2 recording=$3

mkdir -p "$dir/autosave"
status=0
timeout 120 "$binary" --display window --signal "wav:$recording" --speed max \
  --autosave "$dir/autosave" --dir "$dir" >"$dir/stdout" 2>"$dir/stderr" || status=$?
echo "$status" >"$dir/status"
