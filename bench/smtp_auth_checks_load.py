#!/usr/bin/python3
"""Load generator for SMTP authentication and the sender checks (a benchmark, not a test).

Lays out a fresh installation with one account, starts the server and runs N sessions over S
parallel connections. Each session says EHLO and then either authenticates (AUTH PLAIN, or
CRAM-MD5 with --cram) and gives MAIL, or with --outlaw gives MAIL unauthenticated, so the outlaw
test asks the DNS responder of the benchmark (on the slot's loopback address) for the sender
domain's SPF record, which vouches for the client. Prints sessions per second and the mean and
95th percentile of the AUTH and MAIL steps.

    bench/smtp_auth_checks_load.py [-n 2000] [-s 10] [--cram] [--outlaw] [--build DIR]

--build names the build folder (default: build-rel, else build). Standard library only; loopback
and random high ports through the end-to-end harness.
"""
import argparse
import base64
import hmac
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import use_build  # noqa: E402


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))] if values else 0.0


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=2000)
    ap.add_argument("-s", type=int, default=10)
    ap.add_argument("--cram", action="store_true")
    ap.add_argument("--outlaw", action="store_true")
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    use_build(args.build)
    import harness  # noqa: E402
    from test_smtp_checks import DnsResponder  # noqa: E402

    kelvtest = os.path.join(harness.BUILD, "kelvtest")
    srv = harness.Server(start=False, cfg={"UPDATECYCLE": 0})
    dns = None
    try:
        srv.setup()
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SOCKETTIMEOUT=30", "UseRelay=1",
                        "BlockOutlaw=%d" % (2 if args.outlaw else 0), "OutlawTryCount=1"], check=True)
        subprocess.run([kelvtest, "adduser", srv.home, "load", "pw"], check=True)
        dns = DnsResponder(srv.loopback(53), {"load.test": [("TXT", "v=spf1 ip4:127.0.0.1 -all")]})
        srv.start()
        port = srv.ports["SMTPPORT"]
        times = {"auth": [], "mail": []}
        counter = {"next": 0, "fail": 0}
        lock = threading.Lock()

        def session():
            s = socket.create_connection(("127.0.0.1", port), timeout=60)
            f = s.makefile("rb")

            def ask(line, lines=1):
                s.sendall(line + b"\r\n")
                return b"".join(f.readline() for _ in range(lines))

            f.readline()
            ask(b"EHLO load.remote.test", 3)
            if not args.outlaw:
                t = time.time()
                if args.cram:
                    stamp = base64.b64decode(ask(b"AUTH CRAM-MD5")[4:].strip())
                    digest = hmac.new(b"pw", stamp, "md5").hexdigest().encode()
                    reply = ask(base64.b64encode(b"load " + digest))
                else:
                    reply = ask(b"AUTH PLAIN " + base64.b64encode(b"\0load\0pw"))
                if not reply.startswith(b"235"):
                    raise OSError(reply)
                times_auth = time.time() - t
            t = time.time()
            reply = ask(b"MAIL FROM:<bench@load.test>")
            if not reply.startswith(b"250"):
                raise OSError(reply)
            times_mail = time.time() - t
            ask(b"QUIT")
            s.close()
            with lock:
                if not args.outlaw:
                    times["auth"].append(times_auth)
                times["mail"].append(times_mail)

        def worker():
            while True:
                with lock:
                    if counter["next"] >= args.n:
                        return
                    counter["next"] += 1
                try:
                    session()
                except OSError as e:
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
        done = args.n - counter["fail"]
        print("sessions %d over %d connections (%s)" %
              (args.n, args.s, "unauthenticated, outlaw test" if args.outlaw else "CRAM-MD5" if args.cram else "PLAIN"))
        print("%d done in %.2f s: %.1f sessions/s, %d failed" % (done, elapsed, done / elapsed, counter["fail"]))
        for step in ("auth", "mail"):
            if times[step]:
                print("%-4s mean %.2f ms, p95 %.2f ms" % (step.upper(), 1000 * sum(times[step]) / len(times[step]),
                                                         1000 * percentile(times[step], 0.95)))
    finally:
        if dns:
            dns.close()
        srv.close()


if __name__ == "__main__":
    main()
