#!/usr/bin/python3
"""Load generator for the POP3 and IMAP servers (a benchmark, not a test).

Lays out a fresh installation with S accounts of N mails of SIZE bytes each (stored by the
fixture tool; sharing on, so retrieved mails stay offered), starts the server and runs S parallel
clients, each on its own account for ROUNDS sessions. A POP3 session (python's poplib) logs in,
lists, retrieves every mail (each checked against the bytes stored) and quits. With --imap an
IMAP session (python's imaplib) logs in, selects the Inbox, fetches every mail by message number
(FETCH 1:* BODY[], each checked against the mail as stored less its end-of-data line), fetches the
header lines and sizes of every mail as a mail client's index does (UID FETCH 1:* with RFC822.SIZE
and HEADER.FIELDS) and logs out. Prints logins per second,
mails and megabytes per second, and the mean and 95th percentile of each step per session.

    bench/pop3_retr_load.py [-s 10] [-n 50] [--size 2048] [--rounds 5] [--imap] [--build DIR]

--build names the build folder (default: build-rel, else build). Standard library only; loopback
and random high ports through the end-to-end harness.
"""
import argparse
import imaplib
import os
import poplib
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import use_build  # noqa: E402


def percentile(values, p):
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100.0 * (len(ordered) - 1))))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-s", type=int, default=10, help="parallel clients (one account each)")
    ap.add_argument("-n", type=int, default=50, help="mails per account")
    ap.add_argument("--size", type=int, default=2048)
    ap.add_argument("--rounds", type=int, default=5, help="sessions per client")
    ap.add_argument("--imap", action="store_true", help="IMAP sessions: login, select, fetch all")
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    use_build(args.build)
    import harness  # noqa: E402

    kelvtest = os.path.join(harness.BUILD, "kelvtest")
    users = ["pop%02d" % i for i in range(args.s)]
    srv = harness.Server(start=False)
    work = tempfile.mkdtemp(prefix="kelv-pop3bench-")
    try:
        srv.setup()
        # imaplib asks CAPABILITY before it logs in, which makes an IMAP session mobile: its cap too.
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SharePOP3=1",
                        "POP3Mails=%d" % args.n, "MobilePOP3Mails=%d" % args.n], check=True)
        filler = ("y" * 76 + "\r\n") * (args.size // 78 + 1)
        mails = {}
        index = 1000
        for u in users:
            subprocess.run([kelvtest, "adduser", srv.home, u, "pw"], check=True)
            stored = []
            for i in range(args.n):
                head = "From: load@remote.test\r\nTo: %s@example.com\r\nSubject: load %d\r\n\r\n" % (u, i)
                body = (head + filler)[:args.size - 5].encode() + b"\r\n.\r\n"
                path = os.path.join(work, "m.eml")
                with open(path, "wb") as f:
                    f.write(body)
                subprocess.run([kelvtest, "addmail", srv.home, u, str(index), path], check=True)
                index += 1
                stored.append(body)
            mails[u] = list(reversed(stored))  # message 1 is the newest
        srv.start()
        port = srv.ports["IMAPPORT" if args.imap else "POP3PORT"]

        counter = {"ok": 0, "fail": 0, "mails": 0, "bytes": 0}
        steps = ("login", "select", "fetch", "headers") if args.imap else ("login", "retr")
        times = {step: [] for step in steps}
        lock = threading.Lock()

        def imap_worker(user):
            for _ in range(args.rounds):
                try:
                    t0 = time.time()
                    im = imaplib.IMAP4("127.0.0.1", port, timeout=120)
                    im.login(user, "pw")
                    t1 = time.time()
                    im.select("Inbox")
                    t2 = time.time()
                    typ, data = im.fetch("1:*", "(BODY[])")
                    t3 = time.time()
                    typ2, heads = im.uid("FETCH", "1:*", "(UID FLAGS INTERNALDATE RFC822.SIZE "
                                         "BODY.PEEK[HEADER.FIELDS (DATE FROM SUBJECT)])")
                    t4 = time.time()
                    im.logout()
                    got = [d[1] for d in data if isinstance(d, tuple)]
                    if typ != "OK" or typ2 != "OK" or got != [m[:-3] for m in mails[user]]:
                        raise RuntimeError("fetched mails differ from the stored ones")
                    with lock:
                        counter["ok"] += 1
                        counter["mails"] += len(got)
                        counter["bytes"] += sum(len(g) for g in got)
                        times["login"].append(t1 - t0)
                        times["select"].append(t2 - t1)
                        times["fetch"].append(t3 - t2)
                        times["headers"].append(t4 - t3)
                except (imaplib.IMAP4.error, OSError, RuntimeError) as e:
                    with lock:
                        counter["fail"] += 1
                    print("session failed: %s" % e, file=sys.stderr)

        def worker(user):
            for _ in range(args.rounds):
                try:
                    t0 = time.time()
                    p = poplib.POP3("127.0.0.1", port, timeout=120)
                    p.user(user)
                    p.pass_("pw")
                    t1 = time.time()
                    count = len(p.list()[1])
                    got = []
                    for n in range(1, count + 1):
                        got.append(b"\r\n".join(p.retr(n)[1]) + b"\r\n.\r\n")
                    t2 = time.time()
                    p.quit()
                    if got != mails[user]:
                        raise RuntimeError("retrieved mails differ from the stored ones")
                    with lock:
                        counter["ok"] += 1
                        counter["mails"] += len(got)
                        counter["bytes"] += sum(len(g) for g in got)
                        times["login"].append(t1 - t0)
                        times["retr"].append(t2 - t1)
                except (poplib.error_proto, OSError, RuntimeError) as e:
                    with lock:
                        counter["fail"] += 1
                    print("session failed: %s" % e, file=sys.stderr)

        t0 = time.time()
        threads = [threading.Thread(target=imap_worker if args.imap else worker, args=(u,)) for u in users]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        elapsed = time.time() - t0
        print("%s: %d clients x %d sessions, %d mails x %d bytes per account" %
              ("IMAP" if args.imap else "POP3", args.s, args.rounds, args.n, args.size))
        print("completed %d sessions in %.2f s: %.1f logins/s, %d failed" %
              (counter["ok"], elapsed, counter["ok"] / elapsed, counter["fail"]))
        print("%s %d mails, %.1f MB: %.1f mails/s, %.2f MB/s" %
              ("fetched" if args.imap else "retrieved", counter["mails"], counter["bytes"] / 1e6,
               counter["mails"] / elapsed, counter["bytes"] / 1e6 / elapsed))
        for step in steps:
            v = times[step]
            print("%-6s mean %.1f ms, p95 %.1f ms per session" %
                  (step, 1000.0 * sum(v) / max(1, len(v)), 1000.0 * percentile(v, 95)))
    finally:
        srv.close()
        subprocess.run(["rm", "-rf", work])


if __name__ == "__main__":
    main()
