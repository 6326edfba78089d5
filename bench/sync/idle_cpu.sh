#!/usr/bin/env bash
# CPU use of an idle, paired daemon: the real daemon (default tick, sync every 60 s, ten
# configured applications none of which runs, the web filter on through the parent's rules)
# paired with the reference parent service, both on 127.0.0.1, measured from /proc over
# DURATION seconds after a settling minute.
#
#   bash bench/sync/idle_cpu.sh [path/to/hearthold] [path/to/hearthold-parent]
#
# DURATION (default 300 s), SETTLE (default 60 s). The DNS proxy listens on a spare loopback
# port, so the machine's DNS is never touched.
set -euo pipefail

BIN=${1:-build/hearthold}
PARENT=${2:-build/hearthold-parent}
DURATION=${DURATION:-300}
SETTLE=${SETTLE:-60}

for b in "$BIN" "$PARENT"; do
  [ -x "$b" ] || { echo "idle-cpu: $b is missing (make build makes it)" >&2; exit 1; }
done

work=$(mktemp -d)
pid="" parent_pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; [ -n "$parent_pid" ] && kill "$parent_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/device" "$work/parent"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

"$PARENT" serve --listen 127.0.0.1:0 --data-dir "$work/parent" >"$work/parent.log" 2>&1 &
parent_pid=$!
for _ in $(seq 1 100); do
  url=$(head -n1 "$work/parent.log" 2>/dev/null || true)
  case "$url" in http://*) break ;; esac
  sleep 0.1
done
case "$url" in http://*) ;; *) cat "$work/parent.log" >&2; exit 1 ;; esac

days='{"mon":{"limit_seconds":3600},"tue":{"limit_seconds":3600},"wed":{"limit_seconds":3600},"thu":{"limit_seconds":3600},"fri":{"limit_seconds":3600},"sat":{"limit_seconds":7200},"sun":{"limit_seconds":7200}}'
apps=""
for i in $(seq 1 10); do
  [ -n "$apps" ] && apps="$apps,"
  apps="$apps{\"id\":\"app$i\",\"name\":\"게임 $i\",\"match\":{\"macos\":{\"path_prefix\":\"/opt/idle-bench/game$i/\"}},\"days\":$days}"
done
printf '{"apps":[%s],"web":{"enabled":true,"blocked_domains":["ads.example","games.example"]}}\n' \
  "$apps" >"$work/rules.json"
"$PARENT" rules minji "$work/rules.json" --data-dir "$work/parent" >/dev/null
code=$("$PARENT" code minji --data-dir "$work/parent" | head -n1)

port=$(free_port)
printf '{"port":%d,"sync":{"interval_seconds":60}}\n' "$port" >"$work/device/config.json"
HEARTHOLD_DNS_ADDR="127.0.0.1:$(free_port)" "$BIN" run --data-dir "$work/device" >"$work/daemon.log" 2>&1 &
pid=$!
for _ in $(seq 1 100); do
  curl -sf "http://127.0.0.1:$port/api/status" >/dev/null 2>&1 && break
  kill -0 "$pid" 2>/dev/null || { cat "$work/daemon.log" >&2; exit 1; }
  sleep 0.1
done
token=$(tr -d '[:space:]' <"$work/device/cli-token")
curl -sf -X POST -H 'Content-Type: application/json' -H "Authorization: Bearer $token" \
  -d "{\"code\":\"$code\",\"server_url\":\"$url\"}" "http://127.0.0.1:$port/api/pair" >/dev/null \
  || { echo "idle-cpu: pairing failed" >&2; cat "$work/daemon.log" >&2; exit 1; }

# utime + stime of the daemon, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz=$(getconf CLK_TCK)
echo "idle-cpu: paired, settling ${SETTLE}s, then measuring ${DURATION}s"
sleep "$SETTLE"
t0=$(date +%s.%N) c0=$(cpu_ticks)
sleep "$DURATION"
t1=$(date +%s.%N) c1=$(cpu_ticks)
awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" 'BEGIN {
  s = c / hz; w = t1 - t0;
  printf "idle-cpu: %.2f s of CPU in %.0f s of wall time = %.3f %% of one core\n", s, w, 100 * s / w }'
echo "idle-cpu: the device as the parent sees it (last seen = last sync):"
"$PARENT" devices --data-dir "$work/parent"
kill -TERM "$pid"
wait "$pid" || true
pid=""
