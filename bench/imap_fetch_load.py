#!/usr/bin/python3
"""Load generator for the IMAP server (a benchmark, not a test).

Lays out a fresh installation with ACCOUNTS accounts of MAILS mails of SIZE bytes each (stored by
the fixture tool), starts the server and runs N IMAP sessions over S parallel clients (python's
imaplib). Each session logs in, selects the Inbox, fetches every mail by message number (FETCH
1:* BODY[]) and logs out; every fetched mail is checked against the bytes stored. Prints:
  - sessions per second, and the time of the login, the SELECT and the FETCH of all mails (mean
    and 95th percentile per session);
  - mails and megabytes per second fetched;
  - the peak memory of the server's processes (sum of their resident sizes, sampled every 0.1 s)
    and of the largest single process.

    bench/imap_fetch_load.py [-n 200] [-s 10] [--mails 50] [--size 4096] [--accounts 10]
                             [--build DIR]

--build names the build folder (default: build-rel, else build). Standard library only; loopback
and random high ports through the end-to-end harness.
"""
import argparse
import imaplib
import os
import subprocess
import sys
import tempfile
import threading
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def percentile(values, p):
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=200)
    ap.add_argument("-s", type=int, default=10)
    ap.add_argument("--mails", type=int, default=50)
    ap.add_argument("--size", type=int, default=4096)
    ap.add_argument("--accounts", type=int, default=10)
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    build = args.build or next((os.path.join(TOP, d) for d in ("build-rel", "build")
                                if os.path.exists(os.path.join(TOP, d, "kelv"))), None)
    if build is None:
        sys.exit("no build folder with kelv: give --build")
    os.environ["KELV_BUILD_DIR"] = os.path.abspath(build)
    os.environ["KELV_SOURCE_DIR"] = TOP
    sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
    import harness  # noqa: E402

    kelvtest = os.path.join(harness.BUILD, "kelvtest")
    users = ["load%02d" % i for i in range(args.accounts)]
    srv = harness.Server(start=False)
    work = tempfile.mkdtemp(prefix="kelv-imapbench-")
    try:
        srv.setup()
        # Sessions of imaplib ask CAPABILITY first and so count as mobile: lift that cap too.
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SOCKETTIMEOUT=60",
                        "POP3Mails=%d" % args.mails, "MobilePOP3Mails=%d" % args.mails], check=True)
        filler = ("y" * 76 + "\r\n") * (args.size // 78 + 1)
        mails = {}
        index = 1000
        for u in users:
            subprocess.run([kelvtest, "adduser", srv.home, u, "pw"], check=True)
            stored = []
            for i in range(args.mails):
                head = "From: load@remote.test\r\nTo: %s@example.com\r\nSubject: load %d\r\n\r\n" % (u, i)
                body = (head + filler)[:args.size].encode()
                path = os.path.join(work, "m.eml")
                with open(path, "wb") as f:
                    f.write(body)
                subprocess.run([kelvtest, "addmail", srv.home, u, str(index), path], check=True)
                index += 1
                stored.append(body)
            mails[u] = list(reversed(stored))  # message 1 is the newest
        srv.start()
        port = srv.ports["IMAPPORT"]
        exe = os.path.realpath(srv.exe)

        peak = {"sum": 0, "max": 0}
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                total = largest = 0
                for pid in os.listdir("/proc"):
                    if not pid.isdigit():
                        continue
                    try:
                        if os.path.realpath("/proc/%s/exe" % pid) != exe:
                            continue
                        with open("/proc/%s/status" % pid) as f:
                            for line in f:
                                if line.startswith("VmRSS:"):
                                    kb = int(line.split()[1])
                                    total += kb
                                    largest = max(largest, kb)
                    except OSError:
                        pass
                peak["sum"] = max(peak["sum"], total)
                peak["max"] = max(peak["max"], largest)
                time.sleep(0.1)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()

        counter = {"next": 0, "ok": 0, "fail": 0, "mails": 0, "bytes": 0}
        times = {"login": [], "select": [], "fetch": []}
        lock = threading.Lock()

        def take():
            with lock:
                if counter["next"] >= args.n:
                    return None
                counter["next"] += 1
                return counter["next"] - 1

        def worker():
            while True:
                i = take()
                if i is None:
                    return
                user = users[i % len(users)]
                try:
                    t0 = time.time()
                    im = imaplib.IMAP4("127.0.0.1", port, timeout=120)
                    im.login(user, "pw")
                    t1 = time.time()
                    typ, data = im.select("Inbox")
                    t2 = time.time()
                    typ, data = im.fetch("1:*", "(BODY[])")
                    t3 = time.time()
                    got = [d[1] for d in data if isinstance(d, tuple)]
                    im.logout()
                    if typ != "OK" or got != mails[user]:
                        raise RuntimeError("fetched mails differ from the stored ones")
                    with lock:
                        counter["ok"] += 1
                        counter["mails"] += len(got)
                        counter["bytes"] += sum(len(g) for g in got)
                        times["login"].append(t1 - t0)
                        times["select"].append(t2 - t1)
                        times["fetch"].append(t3 - t2)
                except (imaplib.IMAP4.error, OSError, RuntimeError) as e:
                    with lock:
                        counter["fail"] += 1
                    print("session failed: %s" % e, file=sys.stderr)

        t0 = time.time()
        threads = [threading.Thread(target=worker) for _ in range(args.s)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.time() - t0
        stop.set()
        sampler.join()
        print("sessions %d over %d clients, %d accounts of %d mails x %d bytes" %
              (args.n, args.s, args.accounts, args.mails, args.size))
        print("completed %d in %.2f s: %.1f sessions/s, %d failed" %
              (counter["ok"], elapsed, counter["ok"] / elapsed, counter["fail"]))
        for step in ("login", "select", "fetch"):
            v = times[step]
            print("%-6s mean %.1f ms, p95 %.1f ms" %
                  (step, 1000.0 * sum(v) / max(1, len(v)), 1000.0 * percentile(v, 95)))
        print("fetched %d mails, %.1f MB: %.1f mails/s, %.2f MB/s" %
              (counter["mails"], counter["bytes"] / 1e6, counter["mails"] / elapsed,
               counter["bytes"] / 1e6 / elapsed))
        print("peak memory of the server's processes: %.1f MB together, %.1f MB the largest" %
              (peak["sum"] / 1024.0, peak["max"] / 1024.0))
    finally:
        srv.close()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
