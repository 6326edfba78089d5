#!/usr/bin/env bash
# Load test of the real daemon: wrk against GET /api/status of `hearthold run` with 20
# configured applications, on 127.0.0.1 only, stopping by itself.
#
#   bash bench/api/daemon.sh [path/to/hearthold]
#
# DURATION (default 10 s), CONNECTIONS (8) and THREADS (2) as in run.sh. Prints wrk's
# figures and the daemon's resident memory before, at the peak of samples under load, and
# its high-water mark.
set -euo pipefail

BIN=${1:-build/hearthold}
DURATION=${DURATION:-10}
CONNECTIONS=${CONNECTIONS:-8}
THREADS=${THREADS:-2}
HERE=$(cd "$(dirname "$0")" && pwd)

[ -x /usr/bin/wrk ] || { echo "bench-api: /usr/bin/wrk is missing (apt-get install wrk)" >&2; exit 1; }
[ -x "$BIN" ] || { echo "bench-api: $BIN is missing (make build makes it)" >&2; exit 1; }

data=$(mktemp -d)
out="$data/daemon.log"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$data"' EXIT

days='{"mon":{"enabled":true,"limit_seconds":3600,"windows":["07:00-21:00"]},"tue":{"enabled":true,"limit_seconds":3600,"windows":[]},"wed":{"enabled":true,"limit_seconds":3600,"windows":[]},"thu":{"enabled":true,"limit_seconds":3600,"windows":[]},"fri":{"enabled":true,"limit_seconds":3600,"windows":[]},"sat":{"enabled":true,"limit_seconds":7200,"windows":[]},"sun":{"enabled":false,"limit_seconds":0,"windows":[]}}'
apps=""
for i in $(seq 1 20); do
  [ -n "$apps" ] && apps="$apps,"
  apps="$apps{\"id\":\"app$i\",\"name\":\"게임 $i\",\"match\":{\"path_prefix\":\"/Applications/Game$i.app/\"},\"weekly_seconds\":18000,\"days\":$days}"
done
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf '{"port":%d,"tick_seconds":2,"apps":[%s]}\n' "$port" "$apps" >"$data/config.json"

"$BIN" run --data-dir "$data" >"$out" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$port/api/status" >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || { cat "$out" >&2; exit 1; }
  sleep 0.1
done

rss_kb() { awk '/^VmRSS:/ {print $2}' "/proc/$pid/status"; }
hwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$pid/status"; }
echo "bench-api: GET /api/status of the daemon, 20 applications, ${DURATION}s, $CONNECTIONS connections, $THREADS threads"
rss_before=$(rss_kb)
peak=$rss_before
wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" --latency -s "$HERE/status.lua" \
  "http://127.0.0.1:$port/api/status" &
wrk_pid=$!
while kill -0 "$wrk_pid" 2>/dev/null; do
  now=$(rss_kb)
  [ "$now" -gt "$peak" ] && peak=$now
  sleep 0.25
done
wait "$wrk_pid"
printf 'daemon RSS     before %d KiB, peak under load %d KiB, high-water mark %d KiB\n' \
  "$rss_before" "$peak" "$(hwm_kb)"
kill -TERM "$pid"
wait "$pid" || true
pid=""
