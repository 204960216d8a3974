#!/usr/bin/python3
"""Load generator for the web role's static file server (a benchmark, not a test).

Lays out a fresh installation with two skin files (a 1 KB image and a 64 KB script), starts the
server and runs Debian's wrk against HTTPPORT for each file at 1 and at 50 connections, each
twice: with a new connection per request (the default of an HTTP/1.0 client; every connection is
a forked child) and with "Connection: Keep-Alive" (one child serves every request of its
connection). While wrk runs, the resident memory of the HTTP role and of its connection children
is sampled from /proc. Prints requests per second, transfer rate, latency and the memory figures.

    bench/web_static_load.py [-d 5] [--build DIR]

--build names the build folder (default: build-rel, else build). Needs wrk (scripts/deps.sh);
loopback and the end-to-end harness's ports only.
"""
import argparse
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from bench_common import use_build  # noqa: E402


def children(pid):
    return [int(p) for p in os.listdir("/proc") if p.isdigit() and bench_common.parent_of(p) == str(pid)]


class MemorySampler(threading.Thread):
    def __init__(self, role_pid):
        super().__init__(daemon=True)
        self.role_pid = role_pid
        self.stop = threading.Event()
        self.role_max = 0
        self.child_max = 0      # largest single child
        self.children_max = 0   # most children at once
        self.total_max = 0      # role and children together

    def run(self):
        while not self.stop.is_set():
            role = bench_common.rss_kb(self.role_pid)
            kids = [bench_common.rss_kb(p) for p in children(self.role_pid)]
            self.role_max = max(self.role_max, role)
            self.child_max = max([self.child_max] + kids)
            self.children_max = max(self.children_max, len(kids))
            self.total_max = max(self.total_max, role + sum(kids))
            time.sleep(0.05)


def wrk(url, connections, seconds, keepalive):
    cmd = ["wrk", "-t", str(min(connections, 4)), "-c", str(connections), "-d", "%ds" % seconds, "--latency"]
    if keepalive:
        cmd += ["-H", "Connection: Keep-Alive"]
    out = subprocess.run(cmd + [url], capture_output=True, text=True, check=True).stdout

    def grab(pattern):
        m = re.search(pattern, out, re.M)
        return m.group(1) if m else "?"
    return {"rps": grab(r"Requests/sec:\s+(\S+)"), "transfer": grab(r"Transfer/sec:\s+(\S+)"),
            "p50": grab(r"^\s+50%\s+(\S+)"), "p99": grab(r"^\s+99%\s+(\S+)"),
            "errors": grab(r"(Socket errors:.*|Non-2xx.*)$") if re.search(r"Socket errors|Non-2xx", out) else "none"}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=int, default=5, help="seconds per run")
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    use_build(args.build)
    import harness  # noqa: E402

    # wrk's 50 connections come from one address: more than its default share.
    srv = harness.Server(start=False, cfg={"MAXCHILDRENPERIP": 100})
    try:
        srv.setup()
        images = srv.path("skin", "wow_coolwind", "images")
        os.makedirs(images, exist_ok=True)
        with open(os.path.join(images, "bench.gif"), "wb") as f:
            f.write(b"GIF89a" + b"\x00" * 1018)
        with open(os.path.join(images, "bench.js"), "wb") as f:
            f.write(b"//" + b"x" * 65534)
        srv.start()
        port = srv.ports["HTTPPORT"]
        role_pid = srv.pid_of(harness.ROLE_HTTP)
        idle = bench_common.rss_kb(role_pid)
        print("HTTP role pid %d, resident %d KB idle" % (role_pid, idle))
        print("%-10s %5s %-10s %10s %10s %9s %9s %8s %8s %9s  %s" % (
            "file", "conns", "mode", "req/s", "transfer", "p50", "p99", "role KB", "child KB", "children",
            "errors"))
        for name in ("bench.gif", "bench.js"):
            url = "http://127.0.0.1:%d/images/%s" % (port, name)
            for connections in (1, 50):
                for keepalive in (False, True):
                    sampler = MemorySampler(role_pid)
                    sampler.start()
                    r = wrk(url, connections, args.d, keepalive)
                    sampler.stop.set()
                    sampler.join()
                    print("%-10s %5d %-10s %10s %10s %9s %9s %8d %8d %9d  %s" % (
                        name, connections, "keepalive" if keepalive else "close", r["rps"], r["transfer"], r["p50"],
                        r["p99"], sampler.role_max, sampler.child_max, sampler.children_max, r["errors"]))
                    time.sleep(1)
        print("HTTP role resident %d KB after the runs" % bench_common.rss_kb(role_pid))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
