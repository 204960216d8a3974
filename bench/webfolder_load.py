#!/usr/bin/python3
"""Benchmark of the web folders (not a test).

Lays out a fresh installation with one account, uploads a 40 MB file into its web folder through
the manager's upload form, downloads it again through UserDownload (DOWNSLEEP 0) and the same file
through the static file server, and prints MB/s of each with the peak resident memory of the
connection children that served them. Then fills one folder with 1,000 files and prints the
manager pages per second (first page of that folder) at 20 clients.

    bench/webfolder_load.py [-d 10] [--size-mb 40] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback and the end-to-end
harness's ports only.
"""
import argparse
import http.client
import os
import re
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from bench_common import use_build  # noqa: E402

BOUNDARY = b"----kelvbenchboundary"


class ChildPeak(threading.Thread):
    """Largest resident size of any child of the HTTP role while it runs."""

    def __init__(self, role_pid):
        super().__init__(daemon=True)
        self.role_pid = role_pid
        self.stop = threading.Event()
        self.peak = 0

    def run(self):
        while not self.stop.is_set():
            for p in os.listdir("/proc"):
                if p.isdigit() and bench_common.parent_of(p) == str(self.role_pid):
                    self.peak = max(self.peak, bench_common.rss_kb(p))
            time.sleep(0.02)


def measure(role_pid, fn):
    sampler = ChildPeak(role_pid)
    sampler.start()
    t = time.perf_counter()
    n = fn()
    elapsed = time.perf_counter() - t
    sampler.stop.set()
    sampler.join()
    return n / elapsed / 1e6, sampler.peak


def fetch(port, path, headers):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    try:
        conn.request("GET", path, headers=headers)
        resp = conn.getresponse()
        total = 0
        while True:
            chunk = resp.read(1 << 20)
            if not chunk:
                break
            total += len(chunk)
        return total
    finally:
        conn.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=int, default=10, help="seconds of the page run")
    ap.add_argument("--size-mb", type=int, default=40)
    ap.add_argument("--build")
    args = ap.parse_args()
    use_build(args.build)
    import harness
    from harness import Server, kelvtest
    from web_client import PGNAME, WebClient, formkey_of, token_of

    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=b.test", "MaxAttachSize=%d" % (args.size_mb * 2), "DOWNSLEEP=0")
        kelvtest("adduser", srv.home, "kim", "secret1")
        kelvtest("setuser", srv.home, "kim", "TotalDiskSize=0")
        srv.start()
        port = srv.ports["HTTPPORT"]
        role_pid = srv.pid_of(harness.ROLE_HTTP)
        c = WebClient(port)
        _, page, _ = c.login("kim", "secret1")
        token = token_of(page)
        _, page, _ = c.get("/%s%s?ID=kim&Job=UserFV" % (PGNAME, token))
        formkey = formkey_of(page)
        cookie = {"Cookie": "; ".join("%s=%s" % kv for kv in c.cookies.items())}
        data = os.urandom(1 << 20) * args.size_mb
        size = len(data)

        def upload():
            fields = [("ID", "kim"), ("Job", "UserFV"), ("work", "upload"), ("FormKey", formkey)]
            head = b"".join(b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"" + k.encode() +
                            b"\"\r\n\r\n" + v.encode() + b"\r\n" for k, v in fields)
            head += (b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; name=\"kxFile[]\"; "
                     b"filename=\"big.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n")
            tail = b"\r\n--" + BOUNDARY + b"--\r\n"
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
            try:
                h = dict(cookie)
                h["Content-Type"] = "multipart/form-data; boundary=" + BOUNDARY.decode()
                h["Content-Length"] = str(len(head) + size + len(tail))
                conn.putrequest("POST", "/%s%s?ID=kim" % (PGNAME, token))
                for k, v in h.items():
                    conn.putheader(k, v)
                conn.endheaders()
                conn.send(head)
                view = memoryview(data)
                for at in range(0, size, 1 << 20):
                    conn.send(view[at:at + (1 << 20)])
                conn.send(tail)
                conn.getresponse().read()
            finally:
                conn.close()
            return size

        up, up_peak = measure(role_pid, upload)
        stored = os.path.getsize(srv.path("webdir", "kim", "big.bin"))
        print("upload   %7.1f MB/s  child peak %7d KB  (stored %d of %d bytes)" % (up, up_peak, stored, size))
        images = srv.path("skin", "wow_coolwind", "images")
        os.makedirs(images, exist_ok=True)
        os.link(srv.path("webdir", "kim", "big.bin"), os.path.join(images, "big.bin"))
        query = urllib.parse.urlencode({"ID": "kim", "Job": "UserDownload", "cat": "wf", "UD": "big.bin",
                                        "path": "./webdir/kim/big.bin", "DN": "1"})
        best = {}
        for name, path, headers in (("download", "/%s%s?%s" % (PGNAME, token, query), cookie),
                                    ("static", "/images/big.bin", {})):
            runs = [measure(role_pid, lambda: fetch(port, path, headers)) for _ in range(3)]
            best[name] = max(runs)
            print("%-8s %7.1f MB/s  child peak %7d KB  (best of 3)" % (name, best[name][0], best[name][1]))
        print("download / static: %.0f %%" % (100.0 * best["download"][0] / best["static"][0]))
        many = srv.path("webdir", "kim", "many")
        os.makedirs(many)
        for i in range(1000):
            with open(os.path.join(many, "f%04d.txt" % i), "wb") as f:
                f.write(b"x" * (i + 1))
        page_path = "/%s%s?ID=kim&Job=UserFV&path=./webdir/kim/many/" % (PGNAME, token)

        def one_page(n, rnd):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
            try:
                conn.request("GET", page_path, headers=cookie)
                body = conn.getresponse().read()
                return b"f0999.txt" in body or b"trCheck0" in body
            finally:
                conn.close()

        rps, p50, p95, errors = bench_common.run_clients(20, args.d, one_page)
        print("manager pages, 1000 entries, 20 clients: %.1f pages/s  p50 %.1f ms  p95 %.1f ms  errors %d" % (
            rps, p50, p95, errors))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
