#!/usr/bin/env python3
"""Bounded probe of a hearthold-parent binary on 127.0.0.1, as a pairing-code guesser would
run it: how many wrong codes per second the service checks, and how long a device waits for
an answer while one address holds many idle connections.

    python3 bench/parent/pair_probe.py build-test/hearthold-parent [--seconds 5] [--idle 300]
"""
import argparse
import http.client
import json
import os
import random
import socket
import subprocess
import tempfile
import threading
import time


def start(binary, data, log):
    subprocess.run([binary, "code", "probe-child", "--data-dir", data], check=True,
                   capture_output=True)
    proc = subprocess.Popen([binary, "serve", "--listen", "127.0.0.1:0", "--data-dir", data],
                            stdout=subprocess.PIPE, text=True)
    url = proc.stdout.readline().strip()
    host, port = url.split("//")[1].split(":")
    # The service logs to its standard output: drained here, or it would stall on a full pipe.
    drain = threading.Thread(target=lambda: [log.append(line) for line in proc.stdout])
    drain.start()
    return proc, int(port), drain


def guess(port, seconds, addresses, threads):
    counts = {}
    lock = threading.Lock()
    deadline = time.monotonic() + seconds

    def worker(n):
        src = addresses[n % len(addresses)]
        conn = None
        while time.monotonic() < deadline:
            if conn is None:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10,
                                                  source_address=(src, 0))
            body = json.dumps({"code": "%06d" % random.randrange(10**6)})
            try:
                conn.request("POST", "/api/v1/pair", body, {"Content-Type": "application/json"})
                r = conn.getresponse()
                r.read()
                status = r.status
                if r.getheader("Connection", "").lower() == "close":
                    conn.close()
                    conn = None
            except OSError:
                status = "conn-error"
                conn.close()
                conn = None
            with lock:
                counts[status] = counts.get(status, 0) + 1
        if conn:
            conn.close()

    ts = [threading.Thread(target=worker, args=(i,)) for i in range(threads)]
    for t in ts:
        t.start()
    for t in ts:
        t.join()
    checked = sum(v for k, v in counts.items() if k in (200, 400))
    return counts, checked / seconds


def idle_effect(port, idle):
    held = []
    for _ in range(idle):
        s = socket.socket()
        s.bind(("127.0.0.2", 0))
        try:
            s.connect(("127.0.0.1", port))
        except OSError:
            s.close()
            break
        held.append(s)
    time.sleep(0.5)
    begin = time.monotonic()
    answer = None
    while time.monotonic() - begin < 40 and answer is None:
        try:
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=40,
                                              source_address=("127.0.0.3", 0))
            conn.request("POST", "/api/v1/pair", json.dumps({"code": "000000"}),
                         {"Content-Type": "application/json"})
            answer = conn.getresponse().status
        except OSError:
            time.sleep(0.05)
    waited = time.monotonic() - begin
    for s in held:
        s.close()
    return answer, waited, len(held)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--seconds", type=float, default=5)
    ap.add_argument("--idle", type=int, default=300)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory() as d:
        log = []
        proc, port, drain = start(a.binary, os.path.join(d, "data"), log)
        try:
            for label, addrs in (("one address", ["127.0.0.1"]),
                                 ("64 addresses", ["127.0.1.%d" % i for i in range(1, 65)])):
                counts, rate = guess(port, a.seconds, addrs, len(addrs))
                space = 10**6 / rate if rate else float("inf")
                print("guessing from %s: %s; %.1f codes checked/s, whole space in %.1f h"
                      % (label, counts, rate, space / 3600))
            answer, waited, held = idle_effect(port, a.idle)
            print("with %d idle connections from 127.0.0.2: a device's answer %s after %.2f s"
                  % (held, answer, waited))
        finally:
            proc.terminate()
            proc.wait(10)
        drain.join()
        print("service log: %d lines, of them %d about pairing"
              % (len(log), sum("pair" in line for line in log)))
        for line in log:
            if "pair" in line and "refused:" not in line:
                print("  " + line.rstrip())


if __name__ == "__main__":
    main()
