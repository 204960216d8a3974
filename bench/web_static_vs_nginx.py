#!/usr/bin/python3
"""Static files against nginx in one run (a benchmark, not a test).

Lays out a fresh installation with a 1 KB and a 64 KB file in the skin's images folder, starts the
server and the nginx peer of ../shared/peers/nginx.sh on the same folder, and runs Debian's wrk
against both for each file with a new connection per request ("Connection: close") and kept alive.
Prints requests per second, the median and 99th percentile latency of each side and their ratio
(ours / nginx), and the machine's load average before and after.

    bench/web_static_vs_nginx.py [-d 5] [-c 50] [--peers DIR] [--build DIR]

Loopback only; the peer script stops what it starts.
"""
import argparse
import os
import re
import shutil
import subprocess
import tempfile
import sys

import bench_common


def wrk(url, close, connections, seconds):
    args = ["wrk", "-t4", "-c%d" % connections, "-d%ds" % seconds, "--latency",
            "-H", "Connection: close" if close else "Connection: Keep-Alive", url]
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    bad = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    return (rate, re.search(r"^\s+50%\s+(\S+)", out, re.M).group(1), int(bad.group(1)) if bad else 0,
            re.search(r"^\s+99%\s+(\S+)", out, re.M).group(1))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=int, default=5)
    ap.add_argument("-c", type=int, default=50)
    ap.add_argument("--peers", default=next((p for p in (os.path.join(bench_common.TOP, up, "shared", "peers")
                                                       for up in ("..", os.path.join("..", "..")))
                                             if os.path.isdir(p)), "../shared/peers"))
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    bench_common.use_build(args.build)
    import harness  # noqa: E402

    # The per-address cap would refuse some of the benchmark's connections, all from 127.0.0.1.
    srv = harness.Server(cfg={"MAXCHILDRENPERIP": args.c + 10, "MAXCHILDREN": max(300, args.c + 10)}, start=False)
    nginx = os.path.join(args.peers, "nginx.sh")
    started = False
    # nginx's workers run as an unprivileged user, who cannot enter the installation folder: the
    # peer serves copies of the same bytes from a folder of its own.
    shared = tempfile.mkdtemp(prefix="kelv-static-peer-")
    try:
        os.chmod(shared, 0o755)
        srv.setup()
        images = srv.path("skin", "wow_coolwind", "images")
        for name, size in (("f1k.bin", 1024), ("f64k.bin", 65536)):
            data = os.urandom(size)
            for folder in (images, shared):
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
                os.chmod(os.path.join(folder, name), 0o644)
        srv.start()
        subprocess.run(["bash", nginx, "start", shared], check=True, stdout=subprocess.DEVNULL)
        started = True
        port = int(os.environ.get("PEER_NGINX_PORT", "31081"))
        print("static files at %d connections, %d s each: ours / nginx (load %.2f)"
              % (args.c, args.d, os.getloadavg()[0]))
        for name in ("f1k.bin", "f64k.bin"):
            for close in (True, False):
                ours = wrk("http://127.0.0.1:%d/images/%s" % (srv.ports["HTTPPORT"], name), close, args.c, args.d)
                peer = wrk("http://127.0.0.1:%d/%s" % (port, name), close, args.c, args.d)
                print("  %-8s %-6s ours %7.0f/s p50 %-8s p99 %-8s nginx %7.0f/s p50 %-8s p99 %-8s ratio %.2f%s"
                      % (name, "close" if close else "kept", ours[0], ours[1], ours[3], peer[0], peer[1], peer[3],
                         ours[0] / peer[0],
                         "".join("  %s: %d answers not 2xx/3xx" % (who, r[2])
                                 for who, r in (("ours", ours), ("nginx", peer)) if r[2])),
                      flush=True)
        print("load after: %.2f" % os.getloadavg()[0])
    finally:
        if started:
            subprocess.run(["bash", nginx, "stop"], stdout=subprocess.DEVNULL)
        srv.close()
        shutil.rmtree(shared, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
