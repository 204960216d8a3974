#!/usr/bin/python3
"""A page's answer time beside slow request heads, against nginx under the same flood (a benchmark,
not a test).

Lays out a fresh installation with a 1 KB file in the skin's images folder, starts the server and
the nginx peer of ../shared/peers/nginx.sh on a copy of the same file, and for each side asks from
one loopback address for the file (and, of ours, the login page) -n times in a row: first quietly,
then while --heads connections from eleven other loopback addresses each send one more line of a
head they never end every two seconds. Prints the median and worst answer time of each, the
answers that were not 200, and the heads still held at the end.

    bench/slow_heads_vs_nginx.py [-n 40] [--heads 300] [--peers DIR] [--build DIR]

Loopback only; the peer script stops what it starts.
"""
import argparse
import http.client
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

import bench_common

SOURCES = 11


class SlowHeads:
    """Connections that send a head's request line, then one more field line every two seconds."""

    def __init__(self, port, sources, count):
        self.socks = []
        for n in range(count):
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5,
                                             source_address=(sources[n % len(sources)], 0))
                s.sendall(b"GET / HTTP/1.1\r\n")
                self.socks.append(s)
            except OSError:
                pass
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def run(self):
        n = 0
        while not self.stop.wait(2):
            n += 1
            for s in list(self.socks):
                try:
                    s.sendall(b"X-Slow-%d: a\r\n" % n)
                except OSError:
                    self.socks.remove(s)

    def close(self):
        self.stop.set()
        self.thread.join()
        held = len(self.socks)
        for s in self.socks:
            s.close()
        return held


def timings(port, path, source, count):
    """(median ms, worst ms, answers not 200) of count GETs of path, one connection each."""
    took, bad = [], 0
    for _ in range(count):
        t = time.perf_counter()
        try:
            c = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(source, 0))
            c.request("GET", path)
            r = c.getresponse()
            r.read()
            bad += r.status != 200
            c.close()
        except (OSError, http.client.HTTPException):
            bad += 1
        took.append((time.perf_counter() - t) * 1000)
    took.sort()
    return took[len(took) // 2], took[-1], bad


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=40)
    ap.add_argument("--heads", type=int, default=300)
    ap.add_argument("--peers", default=next((p for p in (os.path.join(bench_common.TOP, up, "shared", "peers")
                                                       for up in ("..", os.path.join("..", "..")))
                                             if os.path.isdir(p)), "../shared/peers"))
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    bench_common.use_build(args.build)
    import harness  # noqa: E402

    srv = harness.Server(start=False)
    nginx = os.path.join(args.peers, "nginx.sh")
    started = False
    # nginx's workers cannot enter the installation folder: the peer serves a copy of the bytes.
    shared = tempfile.mkdtemp(prefix="kelv-heads-peer-")
    try:
        os.chmod(shared, 0o755)
        srv.setup()
        data = os.urandom(1024)
        for folder in (srv.path("skin", "wow_coolwind", "images"), shared):
            with open(os.path.join(folder, "f1k.bin"), "wb") as f:
                f.write(data)
            os.chmod(os.path.join(folder, "f1k.bin"), 0o644)
        srv.start()
        subprocess.run(["bash", nginx, "start", shared], check=True, stdout=subprocess.DEVNULL)
        started = True
        peer = int(os.environ.get("PEER_NGINX_PORT", "31081"))
        ours = srv.ports["HTTPPORT"]
        asker = srv.loopback(250)
        sides = [("ours   login page", ours, "/"), ("ours   1 KB file", ours, "/images/f1k.bin"),
                 ("nginx  1 KB file", peer, "/f1k.bin")]
        print("answer times beside %d slow heads from %d addresses, %d GETs each (load %.2f)"
              % (args.heads, SOURCES, args.n, os.getloadavg()[0]))
        for name, port, path in sides:
            quiet = timings(port, path, asker, args.n)
            flood = SlowHeads(port, [srv.loopback(200 + k) for k in range(SOURCES)], args.heads)
            time.sleep(2)
            busy = timings(port, path, asker, args.n)
            held = flood.close()
            print("  %s  quiet p50 %6.1f ms max %7.1f ms  flooded p50 %6.1f ms max %7.1f ms  not 200: %d/%d"
                  "  heads held %d" % (name, quiet[0], quiet[1], busy[0], busy[1], quiet[2], busy[2], held),
                  flush=True)
            time.sleep(1)
        print("load after: %.2f" % os.getloadavg()[0])
    finally:
        if started:
            subprocess.run(["bash", nginx, "stop"], stdout=subprocess.DEVNULL)
        srv.close()
        shutil.rmtree(shared, ignore_errors=True)


if __name__ == "__main__":
    main()
