#!/usr/bin/env bash
# The station's web page under load while a chart is received at --speed 8:
# CLIENTS clients following the live events, one client asking for
# /api/status as fast as 16 connections at a time allow (four curls of
# four each: one curl is slower than the server), and a new
# client's live page timed every half second. The chart is received once
# without the page's clients and once with them; its files must agree
# byte for byte.
#
# usage: bench/web_bench.sh [CLIENTS]   (default 200; BUILD=build)
# Needs curl and a built tree.
set -euo pipefail
clients=${1:-200}
build=${BUILD:-build}
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# 400 lines of the test chart: 3 minutes and a half of signal.
"$build/make_fax_wav" --phasing 10 --black 3 --lines 400 --test-chart "$work/chart.wav" >/dev/null

# Starts a station on a free loopback port; sets $station and $port.
start_station() {
  local folder=$1
  mkdir -p "$folder"
  "$build/velmoranth" --display headless --signal "wav:$work/chart.wav" --speed 8 --autosave "$folder" \
    --recorded-at 2026-12-21T06:00:00Z --web 0 --web-clients $((clients + 40)) \
    >"$folder.out" 2>"$folder.err" &
  station=$!
  pids+=("$station")
  port=
  for _ in $(seq 100); do
    port=$(sed -n 's|.*web page at http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$folder.err")
    [ -n "$port" ] && break
    sleep 0.1
  done
  [ -n "$port" ] || { cat "$folder.err" >&2; exit 1; }
}

start_station "$work/quiet"
wait "$station"

start_station "$work/busy"
base="http://127.0.0.1:$port"
for _ in $(seq "$clients"); do
  curl -sN "$base/api/live" >/dev/null 2>&1 &
  pids+=("$!")
done
for _ in $(seq 2000); do printf 'url = "%s/api/status"\noutput = /dev/null\n' "$base"; done >"$work/flood.conf"
# The flood, in rounds of 2,000 requests, until the station has ended.
(
  rounds=0
  began=$(date +%s.%N)
  while kill -0 "$station" 2>/dev/null; do
    for _ in 1 2 3 4; do
      curl -s --parallel --parallel-max 4 --config "$work/flood.conf" 2>/dev/null &
    done
    wait
    rounds=$((rounds + 4))
  done
  echo "$rounds $began $(date +%s.%N)" >"$work/flood"
) &
flood=$!
# A new client's live page, while the chart arrives.
: >"$work/page_times"
while kill -0 "$station" 2>/dev/null; do
  curl -s -o /dev/null -w '%{http_code} %{time_total}\n' "$base/" >>"$work/page_times" || true
  sleep 0.5
done
wait "$station" || true

wait "$flood"
read -r rounds began ended <"$work/flood"
awk -v n=$((rounds * 2000)) -v start="$began" -v end="$ended" 'BEGIN {
  printf "flood: %d requests in %.1f s: %.0f requests a second\n", n, end - start, n / (end - start) }'
sort -k2 -n "$work/page_times" | awk '$1 == 200 { t[n++] = $2 * 1000 } $1 != 200 { bad = bad " " $1 }
  END { printf "new client'"'"'s page: %d asked, median %.1f ms, slowest %.1f ms; not 200:%s\n",
        n, t[int(n / 2)], t[n - 1], bad == "" ? " none" : bad }'
echo "clients on the live events: $clients"
if diff -r "$work/quiet" "$work/busy" >/dev/null; then
  echo "chart with and without clients: the same, byte for byte ($(ls "$work/busy" | tr '\n' ' '))"
else
  echo "chart with and without clients: DIFFERENT" >&2
  diff -r "$work/quiet" "$work/busy" >&2 || true
  exit 1
fi
