#!/usr/bin/env bash
# DNS proxy benchmark: dnsperf against dnsmasq and against hearthold-dnsproxy, side by side.
#
#   bash bench/dns/run.sh [path/to/hearthold-dnsproxy]
#
# Everything runs on loopback addresses of this machine and stops by itself:
#   upstream   dnsmasq answering a few thousand names from a hosts file (127.0.0.2)
#   forwarder  dnsmasq forwarding to the upstream with its cache off   (127.0.0.3)
#   proxy      hearthold-dnsproxy forwarding to the same upstream      (127.0.0.4)
# Two more runs send only names the proxy has never seen (UNIQUE of them, default 200000):
# names it records (each one a new entry in its full hit table) against names it does not
# record (under the local zone "lan"), so the cost of recording shows on its own.
# Each measurement runs dnsperf for DURATION seconds (default 5) with CLIENTS simulated
# clients (default 10) and OUTSTANDING queries in flight at most (default 100). The five
# measurements are repeated ROUNDS times (default 3), interleaved so that a burst of other
# work on the machine hits both servers alike; the table shows each run's best round, and
# SERVFAIL and lost counts summed over all rounds.
set -euo pipefail

PROXY_BIN=${1:-build/hearthold-dnsproxy}
DURATION=${DURATION:-5}
ROUNDS=${ROUNDS:-3}
CLIENTS=${CLIENTS:-10}
OUTSTANDING=${OUTSTANDING:-100}
NAMES=${NAMES:-4000}
UNIQUE=${UNIQUE:-200000}
PORT_BASE=${PORT_BASE:-25350}

UP_ADDR=127.0.0.2
FWD_ADDR=127.0.0.3
PROXY_ADDR=127.0.0.4
UP_PORT=$((PORT_BASE + 1))
FWD_PORT=$((PORT_BASE + 2))
PROXY_PORT=$((PORT_BASE + 3))

for tool in /usr/sbin/dnsmasq /usr/bin/dnsperf /usr/bin/dig; do
  [ -x "$tool" ] || { echo "bench-dns: $tool is missing (run make deps)" >&2; exit 1; }
done
[ -x "$PROXY_BIN" ] || { echo "bench-dns: $PROXY_BIN is missing (make bench-dns builds it)" >&2; exit 1; }
PROXY_BIN=$(cd "$(dirname "$PROXY_BIN")" && pwd)/$(basename "$PROXY_BIN")

WORK=$(mktemp -d /tmp/hearthold-bench-dns.XXXXXX)
PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${PIDS[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$WORK"
}
trap cleanup EXIT

# Names the upstream knows, and query files for forwarded and for blocked lookups.
for ((i = 0; i < NAMES; i++)); do
  echo "10.$((i / 65536 % 256)).$((i / 256 % 256)).$((i % 256)) host$i.bench.test"
done > "$WORK/hosts"
for ((i = 0; i < NAMES; i++)); do echo "host$i.bench.test A"; done > "$WORK/forward.txt"
for ((i = 0; i < NAMES; i++)); do echo "host$i.blocked.test A"; done > "$WORK/blocked.txt"
seq 0 $((UNIQUE - 1)) | awk '{ print "u" $1 ".uniq.test A" }' > "$WORK/unique_rec.txt"
seq 0 $((UNIQUE - 1)) | awk '{ print "u" $1 ".uniq.lan A" }' > "$WORK/unique_norec.txt"

USER_NAME=$(id -un)
dnsmasq_common=(--keep-in-foreground --conf-file=/dev/null --bind-interfaces --no-resolv
  --no-hosts --pid-file= --user="$USER_NAME" --log-facility="$WORK/dnsmasq.log")

/usr/sbin/dnsmasq "${dnsmasq_common[@]}" --listen-address=$UP_ADDR --port=$UP_PORT \
  --addn-hosts="$WORK/hosts" --cache-size=10000 \
  --address=/uniq.test/10.9.0.1 --address=/uniq.lan/10.9.0.2 &
PIDS+=($!)
/usr/sbin/dnsmasq "${dnsmasq_common[@]}" --listen-address=$FWD_ADDR --port=$FWD_PORT \
  --cache-size=0 --server=$UP_ADDR#$UP_PORT --address=/blocked.test/0.0.0.0 &
PIDS+=($!)
"$PROXY_BIN" --listen $PROXY_ADDR:$PROXY_PORT --upstream $UP_ADDR:$UP_PORT \
  --block blocked.test > "$WORK/proxy.log" 2>&1 &
PIDS+=($!)

# Waits (at most 5 s) until a server answers the given name.
ready() {
  local addr=$1 port=$2 name=$3
  for _ in $(seq 1 50); do
    if [ -n "$(dig +short +time=1 +tries=1 @"$addr" -p "$port" "$name" A 2>/dev/null)" ]; then
      return 0
    fi
    sleep 0.1
  done
  echo "bench-dns: $addr:$port does not answer $name" >&2
  cat "$WORK/dnsmasq.log" "$WORK/proxy.log" >&2 2>/dev/null || true
  exit 1
}
ready $UP_ADDR $UP_PORT host1.bench.test
ready $FWD_ADDR $FWD_PORT host1.bench.test
ready $PROXY_ADDR $PROXY_PORT host1.bench.test
ready $FWD_ADDR $FWD_PORT host1.blocked.test
ready $PROXY_ADDR $PROXY_PORT host1.blocked.test

declare -A QPS LAT SERVFAIL LOST
# measure KEY ADDR PORT QUERYFILE: one dnsperf run; keeps the best rate and sums failures.
measure() {
  local key=$1 addr=$2 port=$3 file=$4 out="$WORK/$1.out"
  /usr/bin/dnsperf -s "$addr" -p "$port" -d "$file" -l "$DURATION" -c "$CLIENTS" \
    -q "$OUTSTANDING" -t 2 > "$out" 2>&1 || true
  local qps lat lost servfail
  qps=$(awk '/Queries per second:/ {printf "%.0f", $4}' "$out")
  lat=$(awk '/Average Latency \(s\):/ {printf "%.3f", $4 * 1000}' "$out")
  lost=$(awk '/Queries lost:/ {print $3}' "$out")
  servfail=$(awk '/Response codes:/ { for (i = 1; i <= NF; i++) if ($i == "SERVFAIL") n = $(i + 1) }
    END { print n + 0 }' "$out")
  if [ -z "$qps" ]; then
    echo "bench-dns: dnsperf gave no result for $key:" >&2
    cat "$out" >&2
    exit 1
  fi
  LOST[$key]=$((${LOST[$key]:-0} + lost))
  SERVFAIL[$key]=$((${SERVFAIL[$key]:-0} + servfail))
  if [ -z "${QPS[$key]:-}" ] || [ "$qps" -gt "${QPS[$key]}" ]; then
    QPS[$key]=$qps
    LAT[$key]=$lat
  fi
  printf '  round %d %-17s %8s q/s %8s ms\n' "$round" "$key" "$qps" "$lat"
}

echo "bench-dns: $ROUNDS rounds of $DURATION s per run, $CLIENTS clients," \
  "$OUTSTANDING outstanding, $NAMES names"
for ((round = 1; round <= ROUNDS; round++)); do
  measure upstream $UP_ADDR $UP_PORT "$WORK/forward.txt"
  measure dnsmasq_fwd $FWD_ADDR $FWD_PORT "$WORK/forward.txt"
  measure proxy_fwd $PROXY_ADDR $PROXY_PORT "$WORK/forward.txt"
  measure dnsmasq_block $FWD_ADDR $FWD_PORT "$WORK/blocked.txt"
  measure proxy_block $PROXY_ADDR $PROXY_PORT "$WORK/blocked.txt"
  measure proxy_uniq_rec $PROXY_ADDR $PROXY_PORT "$WORK/unique_rec.txt"
  measure proxy_uniq_norec $PROXY_ADDR $PROXY_PORT "$WORK/unique_norec.txt"
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo
printf '%-34s %12s %14s %10s %10s\n' "run (best round)" "queries/s" "avg latency" "lost" "SERVFAIL"
row() { printf '%-34s %12s %11s ms %10s %10s\n' "$1" "${QPS[$2]}" "${LAT[$2]}" "${LOST[$2]}" "${SERVFAIL[$2]}"; }
row "1. upstream dnsmasq directly" upstream
row "2. dnsmasq forwarder, no cache" dnsmasq_fwd
row "3. hearthold proxy, forwarded" proxy_fwd
row "4a. dnsmasq, blocked names" dnsmasq_block
row "4b. hearthold proxy, blocked names" proxy_block
row "5a. proxy, unique names recorded" proxy_uniq_rec
row "5b. proxy, unique names not recorded" proxy_uniq_norec
echo
echo "ratio ours/dnsmasq, forwarded: qps $(ratio "${QPS[proxy_fwd]}" "${QPS[dnsmasq_fwd]}")," \
  "latency $(ratio "${LAT[proxy_fwd]}" "${LAT[dnsmasq_fwd]}")"
echo "ratio ours/dnsmasq, blocked:   qps $(ratio "${QPS[proxy_block]}" "${QPS[dnsmasq_block]}")," \
  "latency $(ratio "${LAT[proxy_block]}" "${LAT[dnsmasq_block]}")"
echo "ratio unique recorded/not recorded: qps $(ratio "${QPS[proxy_uniq_rec]}" "${QPS[proxy_uniq_norec]}")" \
  "(goal: 0.80 or more)"
