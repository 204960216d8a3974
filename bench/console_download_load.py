#!/usr/bin/python3
"""Benchmark of the console's download (not a test).

Lays out a fresh installation, logs the administrator in, and fetches one large file (1 GB by
default) through RootDownload and the same file through the static file server, three times
each, printing MB/s and the peak resident memory of the connection child that served it.

    bench/console_download_load.py [--size-mb 1024] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback and the end-to-end
harness's ports only.
"""
import argparse
import os
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import use_build  # noqa: E402
from webfolder_load import fetch, measure  # noqa: E402

ADMIN_PW = "Bench-Admin1"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--size-mb", type=int, default=1024)
    ap.add_argument("--build")
    args = ap.parse_args()
    use_build(args.build)
    import harness
    from harness import Server, kelvtest
    from test_console_session import Browser as Console

    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=cb.test", "ID=admin", "Password=" + ADMIN_PW)
        images = srv.path("skin", "wow_coolwind", "images")
        os.makedirs(images, exist_ok=True)
        big = os.path.join(images, "big.bin")
        block = os.urandom(1 << 20)
        with open(big, "wb") as f:
            for _ in range(args.size_mb):
                f.write(block)
        srv.start()
        srv.pgname = "kelv"
        admin = Console(srv, "127.0.0.1")
        admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html")
        cookie = {"Cookie": "; ".join("%s=%s" % kv for kv in admin.jar.items())}
        port = srv.ports["HTTPPORT"]
        role_pid = srv.pid_of(harness.ROLE_HTTP)
        query = urllib.parse.urlencode({"Job": "RootDownload", "cat": "wf", "UD": "big.bin", "DN": "1",
                                        "path": "./skin/wow_coolwind/images/big.bin"})
        best = {}
        for name, path, headers in (("RootDownload", "/kelv?" + query, cookie), ("static", "/images/big.bin", {})):
            runs = [measure(role_pid, lambda: fetch(port, path, headers)) for _ in range(3)]
            best[name] = max(runs)
            print("%-12s %7.1f MB/s  child peak %7d KB  (best of 3, %d MB)" % (name, best[name][0], best[name][1],
                                                                              args.size_mb))
        print("RootDownload / static: %.0f %%" % (100.0 * best["RootDownload"][0] / best["static"][0]))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
