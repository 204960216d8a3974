#!/usr/bin/python3
"""Load generator for local delivery (a benchmark, not a test).

Lays out a fresh installation with ACCOUNTS accounts, starts the server, sends N messages of SIZE
bytes to those accounts over S parallel SMTP sessions (python's smtplib, one connection per batch
of at most five transactions), and prints:
  - messages per second accepted (250 after the data) and delivered into mailboxes (records in the
    accounts' mailbox indexes), from the first connection to the last 250 / the last record;
  - the peak memory of the server's processes (sum of their resident sizes, sampled every 0.1 s)
    and of the largest single process.

    bench/smtp_delivery_load.py [-n 5000] [-s 20] [--size 2048] [--accounts 20] [--postcopy]
                                [--nosync] [--build DIR]

--nosync starts the server with KELV_TEST_NOSYNC set (the test-only switch that skips fsync), to
measure what durability costs. --build names the build folder (default: build-rel, else build).
Standard library only; loopback and random high ports through the end-to-end harness.
"""
import argparse
import glob
import os
import smtplib
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from bench_common import use_build  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=5000)
    ap.add_argument("-s", type=int, default=20)
    ap.add_argument("--size", type=int, default=2048)
    ap.add_argument("--accounts", type=int, default=20)
    ap.add_argument("--postcopy", action="store_true")
    ap.add_argument("--nosync", action="store_true")
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    use_build(args.build)
    if args.nosync:
        os.environ["KELV_TEST_NOSYNC"] = "1"
    import harness  # noqa: E402

    kelvtest = os.path.join(harness.BUILD, "kelvtest")
    users = ["load%02d" % i for i in range(args.accounts)]
    srv = harness.Server(start=False, cfg={"POSTCOPY": 1 if args.postcopy else 0})
    try:
        srv.setup()
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SOCKETTIMEOUT=30",
                        "MAXMAIL=100000", "TotalDiskSize=0"], check=True)
        for u in users:
            subprocess.run([kelvtest, "adduser", srv.home, u, "pw"], check=True)
            subprocess.run([kelvtest, "setuser", srv.home, u, "TotalDiskSize=0"], check=True)
        srv.start()
        port = srv.ports["SMTPPORT"]
        exe = os.path.realpath(srv.exe)

        peak = {"sum": 0, "max": 0}
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                total, largest = bench_common.resident_kb(exe)
                peak["sum"] = max(peak["sum"], total)
                peak["max"] = max(peak["max"], largest)
                time.sleep(0.1)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()

        filler = ("x" * 76 + "\r\n") * (args.size // 78 + 1)
        counter = {"next": 0, "ok": 0, "fail": 0}
        lock = threading.Lock()

        def take(k):
            with lock:
                first = counter["next"]
                counter["next"] = min(args.n, first + k)
                return range(first, counter["next"])

        def worker():
            while True:
                batch = take(5)
                if not batch:
                    return
                try:
                    with smtplib.SMTP("127.0.0.1", port, local_hostname="load.test", timeout=120) as s:
                        for i in batch:
                            to = "%s@example.com" % users[i % len(users)]
                            head = "From: load@remote.test\r\nTo: %s\r\nSubject: load %d\r\n\r\n" % (to, i)
                            data = (head + filler)[:args.size]
                            s.sendmail("load@remote.test", [to], data)
                            with lock:
                                counter["ok"] += 1
                except (smtplib.SMTPException, OSError) as e:
                    with lock:
                        counter["fail"] += len(batch)
                    print("session failed: %s" % e, file=sys.stderr)

        t0 = time.time()
        threads = [threading.Thread(target=worker) for _ in range(args.s)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        t_accepted = time.time() - t0

        def delivered():
            return sum(len(glob.glob(srv.path("data", "userd", u, "800", "*.800"))) for u in users)

        deadline = time.time() + 600
        while delivered() < counter["ok"] and time.time() < deadline:
            time.sleep(0.05)
        t_delivered = time.time() - t0
        stop.set()
        sampler.join()
        n_delivered = delivered()
        print("messages %d x %d bytes, %d sessions, POSTCOPY %d, fsync %s" %
              (args.n, args.size, args.s, 1 if args.postcopy else 0, "off" if args.nosync else "on"))
        print("accepted  %d in %.2f s: %.1f msg/s" % (counter["ok"], t_accepted, counter["ok"] / t_accepted))
        print("delivered %d in %.2f s: %.1f msg/s" % (n_delivered, t_delivered, n_delivered / t_delivered))
        print("failed    %d" % counter["fail"])
        print("peak memory of the server's processes: %.1f MB together, %.1f MB the largest" %
              (peak["sum"] / 1024.0, peak["max"] / 1024.0))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
