#!/usr/bin/python3
"""Zip and Unzip of a large account in the console's account editor (a benchmark, not a test).

An account with -n mails of -s bytes each (bodies and the mailbox index laid out before the start)
is archived with RootUserEdit Zip, the archive is placed in ZIPDIR, and the account is restored
with Unzip. Prints for each the seconds to the last byte of the progress page, the archive size
and the peak memory (VmHWM) of the web child that served the request.

    bench/account_archive_load.py [-n 5000] [-s 4000] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback and the end-to-end
harness's ports only.
"""
import argparse
import http.client
import os
import shutil
import struct
import sys
import threading
import time
import urllib.parse

from bench_common import use_build

REMOTE_KEY = "bench-remote-k1"
DOMAIN = "bench.test"
FIRST_INDEX = 10000


def lay_out_mails(srv, uid, n, size):
    """n bodies in the account's mail folder and their records in 800.sec."""
    folder = srv.path("data", "userd", uid, "eml")
    line = "The quick brown fox jumps over the lazy dog %d\r\n"
    recs = []
    now = int(time.time())
    for i in range(n):
        index = FIRST_INDEX + i
        head = "From: a@remote.test\r\nTo: %s@%s\r\nSubject: bench %d\r\n\r\n" % (uid, DOMAIN, i)
        body = head + "".join(line % j for j in range(max(1, (size - len(head)) // 48)))
        with open(os.path.join(folder, "%010d.eml" % index), "w") as f:
            f.write(body)
        rec = bytearray(216)
        struct.pack_into("<bbbbbbbB", rec, 0, 1 + i % 3, 0, 0, 0, 0, 0, 0, 0)
        struct.pack_into("<iiii", rec, 8, index, now, now, len(body))
        rec[24:24 + 14] = b"a@remote.test\0"
        rec[152:152 + 12] = b"bench mail\0\0"
        recs.append(bytes(rec))
    with open(srv.path("data", "userd", uid, "800.sec"), "wb") as f:
        f.write(struct.pack("<ii", n, max(n, 10000)) + b"".join(recs))


def http_children(srv):
    """Pids of the web role's connection children (processes whose parent is the HTTP role)."""
    parent = srv.pid_of(ROLE_HTTP)
    out = set()
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == parent:
                        out.add(int(pid))
            except (OSError, ValueError, IndexError):
                pass
    return out


def timed_request(srv, fields):
    """Seconds to the last byte, the page, and the largest VmHWM (kB) of a web child meanwhile."""
    peak = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            for pid in http_children(srv):
                try:
                    with open("/proc/%d/status" % pid) as f:
                        for line in f:
                            if line.startswith("VmHWM:"):
                                peak[0] = max(peak[0], int(line.split()[1]))
                except OSError:
                    pass
            time.sleep(0.02)

    t = threading.Thread(target=watch)
    t.start()
    conn = http.client.HTTPConnection("127.0.0.1", srv.ports["HTTPPORT"], timeout=3600)
    try:
        t0 = time.perf_counter()
        conn.request("POST", "/kelv", urllib.parse.urlencode(fields),
                     {"Content-Type": "application/x-www-form-urlencoded"})
        page = conn.getresponse().read().decode("latin-1")
        elapsed = time.perf_counter() - t0
    finally:
        conn.close()
        done.set()
        t.join()
    return elapsed, page, peak[0]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=5000)
    ap.add_argument("-s", type=int, default=4000)
    ap.add_argument("--build")
    args = ap.parse_args()
    use_build(args.build)
    global ROLE_HTTP
    from harness import ROLE_HTTP, Server, kelvtest

    srv = Server(cfg={"LANGUAGE": "en"}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "AllowRemote=1", "RemoteKey=" + REMOTE_KEY)
        with open(srv.path("data", "remote.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        kelvtest("adduser", srv.home, "big", "Big-pass1")
        lay_out_mails(srv, "big", args.n, args.s)
        srv.start()
        base = {"Job": "RootUserEditCMD", "CMDKey": REMOTE_KEY, "ID": "big"}
        seconds, page, peak = timed_request(srv, dict(base, Zip="1"))
        if "big backup %d emls END" % args.n not in page:
            sys.exit("zip did not archive every mail: " + page[-300:])
        archive = srv.path("zip", "root", "eml_big.zip")
        size = os.path.getsize(archive)
        print("zip   %d mails of %d bytes: %.2f s, archive %.1f MB, web child peak %d kB"
              % (args.n, args.s, seconds, size / 1e6, peak))
        shutil.copy(archive, srv.path("zip", "eml_big.zip"))
        seconds, page, peak = timed_request(srv, dict(base, Unzip="1"))
        if " files END" not in page.rsplit("unzip", 1)[-1]:
            sys.exit("unzip failed: " + page[-300:])
        restored = page.count(" restore<br>")
        print("unzip %d files restored: %.2f s, web child peak %d kB" % (restored, seconds, peak))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
