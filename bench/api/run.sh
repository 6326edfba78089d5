#!/usr/bin/env bash
# API load test: wrk against GET /api/status of a server with 20 configured applications.
#
#   bash bench/api/run.sh [path/to/api_bench_server]
#
# Runs on 127.0.0.1 only and stops by itself: wrk for DURATION seconds (default 10) with
# CONNECTIONS connections (default 8) on THREADS threads (default 2). Prints requests per
# second, latency percentiles, the server's resident memory before, during (peak of
# samples) and at its high-water mark, and how long the graceful stop took.
set -euo pipefail

BIN=${1:-build-bench/bench/api_bench_server}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-8}
THREADS=${THREADS:-2}
HERE=$(cd "$(dirname "$0")" && pwd)

[ -x /usr/bin/wrk ] || { echo "bench-api: /usr/bin/wrk is missing (apt-get install wrk)" >&2; exit 1; }
[ -x "$BIN" ] || { echo "bench-api: $BIN is missing (make bench-api builds it)" >&2; exit 1; }

out=$(mktemp)
"$BIN" 0 >"$out" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; rm -f "$out"' EXIT

addr=""
for _ in $(seq 1 100); do
  addr=$(sed -n 's/^listening on //p' "$out")
  [ -n "$addr" ] && break
  kill -0 "$pid" 2>/dev/null || { cat "$out" >&2; exit 1; }
  sleep 0.1
done
[ -n "$addr" ] || { echo "bench-api: server did not start" >&2; cat "$out" >&2; exit 1; }

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$pid/status"; }

echo "bench-api: GET http://$addr/api/status, 20 applications, ${DURATION}s, $CONNECTIONS connections, $THREADS threads"
rss_before=$(rss_kb)
peak_file=$(mktemp)
echo "$rss_before" >"$peak_file"
(
  while kill -0 "$pid" 2>/dev/null; do
    now=$(rss_kb 2>/dev/null || echo 0)
    [ "${now:-0}" -gt "$(cat "$peak_file")" ] && echo "$now" >"$peak_file"
    sleep 0.25
  done
) &
sampler=$!

wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency -s "$HERE/status.lua" "http://$addr/api/status"

kill "$sampler" 2>/dev/null || true
wait "$sampler" 2>/dev/null || true
rss_peak=$(cat "$peak_file")
rm -f "$peak_file"
hwm=$(hwm_kb)
printf 'server RSS     before %d KiB, peak under load %d KiB, high-water mark %d KiB\n' \
  "$rss_before" "$rss_peak" "$hwm"

kill -TERM "$pid"
wait "$pid" || true
trap 'rm -f "$out"' EXIT
sed -n 's/^stopped/server stopped/p' "$out"
