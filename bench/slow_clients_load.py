#!/usr/bin/python3
"""Mail and web rates under slow clients (a benchmark, not a test).

Lays out a fresh installation with twenty accounts and measures, from a fourth loopback address with
--clients threads for -d seconds each: mails sent over SMTP (EHLO, MAIL, RCPT, DATA, QUIT), POP3
logins with STAT, and requests of the login page. First without slow clients, then while three
other loopback addresses hold --slow trickling connections each on every listener (HTTP, SMTP,
POP3, IMAP: one byte of a head or command line, then a byte every few seconds). Prints the rates,
latencies and failures of both runs and how many slow connections the server still held at the
end.

    bench/slow_clients_load.py [-d 5] [--clients 4] [--slow 50] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback and the end-to-end
harness's ports only.
"""
import argparse
import os
import socket
import subprocess
import threading
import time

import bench_common


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=float, default=5)
    ap.add_argument("--clients", type=int, default=4)
    ap.add_argument("--slow", type=int, default=50, help="slow connections per address and listener")
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    build = bench_common.use_build(args.build)
    import harness  # noqa: E402
    from web_client import WebClient  # noqa: E402

    srv = harness.Server(start=False)
    try:
        srv.setup()
        kelvtest = os.path.join(build, "kelvtest")
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=a.test"], check=True, stdout=subprocess.DEVNULL)
        # Twenty mailboxes take the mails in turn, so that none fills up during the runs.
        for i in range(20):
            subprocess.run([kelvtest, "adduser", srv.home, "box%02d" % i, "secret1"], check=True,
                           stdout=subprocess.DEVNULL)
        srv.start()
        ports = srv.ports
        fourth = srv.loopback(200)

        def lines(port, sends):
            c = harness.LineClient(port, source=fourth, timeout=30)
            try:
                answer = c.line()
                while answer[3:4] == b"-":
                    answer = c.line()
                out = []
                for data in sends:
                    answer = c.ask(data)
                    while answer[3:4] == b"-":
                        answer = c.line()
                    out.append(answer)
                return out
            finally:
                c.close()

        def mail(n, rnd):
            box = b"box%02d@a.test" % rnd.randrange(20)
            got = lines(ports["SMTPPORT"], [b"EHLO bench.test\r\n", b"MAIL FROM:<x@b.test>\r\n",
                                            b"RCPT TO:<" + box + b">\r\n", b"DATA\r\n",
                                            b"Subject: bench\r\n\r\nhello\r\n.\r\n", b"QUIT\r\n"])
            return got[4].startswith(b"250")

        def pop(n, rnd):
            got = lines(ports["POP3PORT"], [b"USER box%02d\r\n" % n, b"PASS secret1\r\n", b"STAT\r\n",
                                            b"QUIT\r\n"])
            return got[2].startswith(b"+OK")

        def web(n, rnd):
            return WebClient(ports["HTTPPORT"], source=(fourth, 0)).get("/")[0] == 200

        def measure(title):
            print(title)
            for name, action in (("SMTP mail", mail), ("POP3 login", pop), ("web page", web)):
                def guarded(n, rnd, action=action):
                    try:
                        return action(n, rnd)
                    except (OSError, EOFError, IndexError):
                        return False
                rate, p50, p95, errors = bench_common.run_clients(args.clients, args.d, guarded)
                print("  %-10s %8.1f /s   median %7.1f ms   p95 %7.1f ms   failed %d" % (name, rate, p50, p95, errors))

        print("slow clients benchmark, %d clients from %s, %.0f s each (%s)" % (args.clients, fourth, args.d, build))
        measure("without slow clients")

        slow = []
        stop = threading.Event()
        for a in range(3):
            src = srv.loopback(210 + a)
            for port, first in ((ports["HTTPPORT"], b"G"), (ports["SMTPPORT"], b"H"), (ports["POP3PORT"], b"U"),
                                (ports["IMAPPORT"], b"a")):
                for _ in range(args.slow):
                    try:
                        s = socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(src, 0))
                        s.sendall(first)
                        slow.append(s)
                    except OSError:
                        pass

        def trickle():
            while not stop.wait(3):
                for s in list(slow):
                    try:
                        s.send(b"x")
                    except OSError:
                        slow.remove(s)

        t = threading.Thread(target=trickle)
        t.start()
        try:
            print("%d slow connections opened from 3 addresses (%d per address and listener)" %
                  (len(slow), args.slow))
            measure("with slow clients")
        finally:
            stop.set()
            t.join()
            held = 0
            for s in slow:
                try:
                    s.setblocking(False)
                    held += 1 if s.recv(1) != b"" else 0
                except BlockingIOError:
                    held += 1
                except OSError:
                    pass
                s.close()
            print("slow connections still open at the end: %d" % held)
    finally:
        srv.close()


if __name__ == "__main__":
    main()
