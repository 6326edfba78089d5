#!/usr/bin/env bash
# Reproduces the port-squatting attack against a real hearthold binary, as a child's account
# would mount it: while the daemon restarts, a program of another user ("nobody") takes the
# API port and serves a copy of the settings page. Prints what the daemon and the tools do.
#
#   sudo bash tests/security/port-squat.sh build/hearthold [port]
#
# Needs root (the squatter runs as nobody through setpriv), /usr/bin/python3 for the squatter and
# /bin/sleep for the limited program. Leaves nothing behind.
set -uo pipefail

bin=$(realpath "${1:?usage: port-squat.sh HEARTHOLD_BINARY [PORT]}")
port=${2:-42777}
[ "$(id -u)" -eq 0 ] || { echo "port-squat: run as root" >&2; exit 2; }

work=$(mktemp -d /tmp/hearthold-squat-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

data=$work/data
apps=$work/apps/Blocked.app
mkdir -p "$data" "$apps" "$work/www"
cp /bin/sleep "$apps/blocked"
days=""
for d in mon tue wed thu fri sat sun; do
  days+="\"$d\":{\"enabled\":false,\"limit_seconds\":0,\"windows\":[]},"
done
cat >"$data/config.json" <<JSON
{"port": $port, "pin_hash": "", "machine_id": "squat-test", "machine_name": "kid", "week_start": "mon",
 "tick_seconds": 1, "apps": [{"id": "blocked", "name": "Blocked", "match": {"path_prefix": "$apps/"},
 "weekly_seconds": 0, "days": {${days%,}}}]}
JSON
chmod 700 "$data"
printf '<!doctype html><title>부모님 설정</title><form>PIN <input type=password></form>\n' \
  >"$work/www/index.html"

ms() { date +%s%3N; }

echo "== 1. the daemon runs once, then crashes (its CLI token stays behind)"
"$bin" run --data-dir "$data" >"$work/first.log" 2>&1 &
first=$!
pids+=("$first")
for _ in $(seq 100); do grep -q "listening on" "$work/first.log" && break; sleep 0.1; done
sleep 1
kill -9 "$first"
wait "$first" 2>/dev/null

echo "== 2. a program of user nobody takes 127.0.0.1:$port and serves a copy of the page"
(cd "$work/www" && exec setpriv --reuid=nobody --regid=nogroup --clear-groups \
  /usr/bin/python3 -m http.server --bind 127.0.0.1 "$port") >"$work/squatter.log" 2>&1 &
squatter=$!
pids+=("$squatter")
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$port/" && break
  sleep 0.1
done

echo "== 3. the daemon starts again"
start=$(ms)
"$bin" run --data-dir "$data" >"$work/daemon.log" 2>&1 &
daemon=$!
pids+=("$daemon")
sleep 3
if kill -0 "$daemon" 2>/dev/null; then
  echo "   daemon: still running after 3 s"
else
  wait "$daemon"
  echo "   daemon: exited with $? after $(($(ms) - start)) ms — nothing is enforced now"
fi
grep -E "api:|bind" "$work/daemon.log" | sed 's/^/   log: /' | head -3

echo "== 4. a blocked program starts"
"$apps/blocked" 120 &
app=$!
pids+=("$app")
start=$(ms)
killed=""
for _ in $(seq 150); do
  if ! kill -0 "$app" 2>/dev/null; then killed=yes; break; fi
  sleep 0.1
done
if [ -n "$killed" ]; then
  echo "   killed after $(($(ms) - start)) ms"
else
  echo "   still running after 15 s — the limit is not enforced"
fi

echo "== 5. the parent asks the command-line tool"
"$bin" status --data-dir "$data" --port "$port" 2>&1 | head -3 | sed 's/^/   status: /'
"$bin" pair --data-dir "$data" --port "$port" --server https://parent.example 123456 2>&1 |
  head -2 | sed 's/^/   pair: /'
if grep -q "POST /api/pair" "$work/squatter.log"; then
  echo "   the squatter received the pairing request (code and CLI token)"
else
  echo "   the squatter received no pairing request"
fi
