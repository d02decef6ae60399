#!/usr/bin/env bash
# The unattended station's soak: a headless --autosave on a live pipe
# (--signal raw:- on standard input) for HOURS hours of virtual time as
# fast as the host goes, fed with random stalls and short writes
# (tests/tools/stall_feed), a chart every 20 minutes. Samples the run's memory (RSS), open descriptors and the files
# in its private TMPDIR every few seconds; at the end says whether every
# chart was saved and whether anything grew.
#
#   bench/soak.sh [BUILD_DIR] [HOURS]      (OUT=out/soak)
set -euo pipefail

build=$(realpath "${1:-build}")
hours=${2:-10}
out=${OUT:-out/soak}
mkdir -p "$out"
out=$(realpath "$out")
charts=$((hours * 3))

# One 20-minute cycle: the test chart (13.3 minutes with its start, phasing
# and stop) at 20 dB SNR, then black to the cycle's end.
cycle=$out/cycle.wav
[ -f "$cycle" ] || "$build/make_fax_wav" --test-chart --snr 20 --black 404 "$cycle" >/dev/null
cycle_s=$("$build/read_recording" "$cycle" | awk '{ printf "%.1f", $1 / 11025 }')

rm -rf "$out/saves" "$out/tmp" "$out/pipe" "$out/samples.txt"
mkdir -p "$out/saves" "$out/tmp"
mkfifo "$out/pipe"
"$build/stall_feed" --raw --repeat "$charts" --seed 7 --stall-percent 1 --max-stall-ms 400 "$cycle" \
  >"$out/pipe" &
feeder=$!
started=$EPOCHREALTIME
TMPDIR=$out/tmp "$build/velmoranth" --display headless --signal raw:-:11025:s16le \
  --autosave "$out/saves" --ppm auto <"$out/pipe" >"$out/stdout" 2>"$out/stderr" &
run=$!

# "SECONDS RSS_KB DESCRIPTORS TMP_FILES" every 2 s while the run lasts.
while kill -0 "$run" 2>/dev/null; do
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$run/status" 2>/dev/null || true)
  fds=$(find "/proc/$run/fd" -mindepth 1 2>/dev/null | wc -l || true)
  tmp_files=$(find "$out/tmp" -mindepth 1 2>/dev/null | wc -l)
  [ -n "$rss" ] && echo "$(awk -v s="$started" -v n="$EPOCHREALTIME" 'BEGIN { printf "%.0f", n - s }') $rss $fds $tmp_files"
  sleep 2
done >"$out/samples.txt"
status=0
wait "$run" || status=$?
wall=$(awk -v s="$started" -v n="$EPOCHREALTIME" 'BEGIN { printf "%.0f", n - s }')
wait "$feeder" || true

saved=$(grep -c '^saved ' "$out/stdout" || true)
files=$(find "$out/saves" -type f | wc -l)
awk -v charts="$charts" -v saved="$saved" -v files="$files" -v status="$status" -v wall="$wall" \
    -v hours="$hours" -v cycle="$cycle_s" -v left="$(find "$out/tmp" -mindepth 1 | wc -l)" '
  { n++; t[n] = $1; rss[n] = $2; fd[n] = $3; tmp[n] = $4 }
  END {
    # The second quarter (past the start) against the last: growth shows there.
    q = int(n / 4); if (q < 1) q = 1
    for (i = q + 1; i <= 2 * q; i++) { r1 += rss[i]; f1 = (fd[i] > f1 ? fd[i] : f1) }
    for (i = n - q + 1; i <= n; i++) { r2 += rss[i]; f2 = (fd[i] > f2 ? fd[i] : f2) }
    for (i = 1; i <= n; i++) { if (rss[i] > rmax) rmax = rss[i]; if (tmp[i] > tmax) tmax = tmp[i] }
    printf "| figure | measured |\n|---|---|\n"
    printf "| virtual time | %d h: %d cycles of %.0f s, one chart each |\n", hours, charts, cycle
    printf "| wall time | %d s (%.0f times real time, stalls included) |\n", wall, hours * 3600 / wall
    printf "| exit status | %d |\n", status
    printf "| charts saved | %d of %d (%d files) |\n", saved, charts, files
    printf "| memory (RSS), second and last quarter of the run | %.1f MB and %.1f MB (peak %.1f MB) |\n", r1 / q / 1024, r2 / q / 1024, rmax / 1024
    printf "| open descriptors, second and last quarter | at most %d and %d |\n", f1, f2
    printf "| files in the private TMPDIR | at most %d during the run, %d after it |\n", tmax, left
  }' "$out/samples.txt"
