#!/usr/bin/env python3
"""Stalled request bodies against the real daemon: RSS while the attack lasts and after it.

    python3 bench/api/body_flood.py build/hearthold [connections=1000] [seconds=20]

Starts `hearthold run` on a temporary data directory and a free loopback port, then keeps
`connections` requests open whose chunked bodies grow by 64 KiB at a time and never end
(a connection the daemon closes is opened again at once). Prints the daemon's resident
memory every few seconds, its peak (VmHWM), and its size 3 seconds after the attack stops.
"""
import os
import socket
import subprocess
import sys
import tempfile
import time


def rss_kib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    binary = sys.argv[1] if len(sys.argv) > 1 else "build/hearthold"
    conns = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 20
    port = free_port()
    data = tempfile.mkdtemp(prefix="hearthold-flood-")
    daemon = subprocess.Popen([binary, "run", "--data-dir", data, "--port", str(port)],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)
        head = (f"POST /api/config HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                "Transfer-Encoding: chunked\r\n\r\n").encode()
        chunk = b"10000\r\n" + b"x" * 0x10000 + b"\r\n"

        def opened():
            s = socket.create_connection(("127.0.0.1", port))
            s.setblocking(False)
            s.send(head)
            return s

        socks = [opened() for _ in range(conns)]
        pending = [b""] * conns  # the rest of a chunk the socket did not take at once
        start = time.time()
        next_report = start
        base = rss_kib(daemon.pid)
        print(f"idle daemon: {base // 1024} MiB; {conns} connections for {seconds:.0f} s")
        while time.time() - start < seconds:
            for i, s in enumerate(socks):
                try:
                    data = pending[i] or chunk
                    pending[i] = data[s.send(data):]
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    pending[i] = b""
                    try:
                        socks[i] = opened()
                    except OSError:
                        pass
            if time.time() >= next_report:
                print(f"  t={time.time() - start:5.1f} s  rss {rss_kib(daemon.pid) // 1024} MiB")
                next_report += 4
        peak = rss_kib(daemon.pid, "VmHWM")
        for s in socks:
            s.close()
        time.sleep(3)
        print(f"peak rss {peak // 1024} MiB; 3 s after the attack {rss_kib(daemon.pid) // 1024} MiB")
    finally:
        daemon.terminate()
        daemon.wait(timeout=20)


if __name__ == "__main__":
    main()
