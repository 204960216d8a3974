#!/usr/bin/python3
"""Sending from the web (a benchmark, not a test).

Lays out a fresh installation whose static MX sends every mail for sink.test to Debian's
`smtp-sink` (postfix package) on a loopback address of the installation's slot, with C accounts
(default 10), each logged in once on the web. Prints:
  - web sends per second at C clients: each client posts the compose form (Job MailWrite, no stored
    copy) of one mail of SIZE bytes to sink@sink.test, for SECONDS; median and 95th percentile of
    the request, and the rate at which the SEND role then delivered them to smtp-sink;
  - the same mail submitted over SMTP AUTH at C clients (one connection per mail, as a browser
    makes one request per mail), and the web rate as a share of it (the aim: at least one half);
  - one mail to R receivers (default 10,000) written on the web: the time of its request, the time
    until its PARSEND parts are queued in ./data/list/ (the hand-over after the connection), and the
    peak resident size of the HTTP child that wrote it.

    bench/web_send_load.py [--build DIR] [-c 10] [--seconds 20] [--size 2048] [-r 10000]

--build names the build folder (default: build-rel, else build). Runs as root (smtp-sink binds
port 25 of a 127.x address). Standard library only besides smtp-sink; nothing leaves 127.0.0.0/8;
the server and smtp-sink are stopped by pid.
"""
import argparse
import glob
import os
import shutil
import smtplib
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from bench_common import run_clients, use_build  # noqa: E402

PASSWORD = "benchpw1"


def web_sessions(srv, clients):
    from web_client import PGNAME, WebClient, formkey_of, token_of
    out = []
    for n in range(clients):
        user = "u%d" % n
        c = WebClient(srv.ports["HTTPPORT"])
        _, page, _ = c.login(user, PASSWORD)
        token = token_of(page)
        _, page, _ = c.get("/%s%s?ID=%s&next=khtmls/mailwrite.html" % (PGNAME, token, user))
        out.append((user, c, "/%s%s?" % (PGNAME, token), formkey_of(page)))
    return out


def compose(session, to, subject, body):
    user, c, path, key = session
    status, page, _ = c.post([("Job", "MailWrite"), ("ID", user), ("FormKey", key), ("Save", "0"), ("To", to),
                              ("Subject", subject), ("Body", body), ("Next", "khtmls/mailsent.html")], path=path)
    return status == 200 and 'id="sentmessage"' in page


def queued(srv, queue):
    return len(glob.glob(srv.path("data", queue, "*", "*.eml")))


def wait_drained(srv, queue, timeout=600):
    deadline = time.time() + timeout
    while (queued(srv, queue) or glob.glob(srv.path("temp", "send", "*.eml"))) and time.time() < deadline:
        time.sleep(0.05)


def http_children(exe, port):
    out = subprocess.run(["ss", "-ltnp", "sport = :%d" % port], capture_output=True, text=True).stdout
    roles = [p for p in bench_common.processes_of(exe) if ("pid=%s," % p) in out]
    return [p for p in bench_common.processes_of(exe) if bench_common.parent_of(p) in roles]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=None)
    ap.add_argument("-c", type=int, default=10)
    ap.add_argument("--seconds", type=float, default=20)
    ap.add_argument("--size", type=int, default=2048)
    ap.add_argument("-r", type=int, default=10000)
    args = ap.parse_args()
    sink_exe = shutil.which("smtp-sink") or "/usr/sbin/smtp-sink"
    if not os.path.exists(sink_exe):
        sys.exit("smtp-sink not found: apt-get install postfix (and keep its daemon stopped)")
    build = use_build(args.build)
    import harness  # noqa: E402

    kelvtest = os.path.join(harness.BUILD, "kelvtest")
    srv = harness.Server(start=False)
    sink = None
    try:
        srv.setup()
        srv.write_cfg({"KXRCVQTYLIMIT": max(args.r, 10000)})
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SOCKETTIMEOUT=30", "SENDDELAY=1",
                        "SENDDELAYLIST=1", "MAXSEND=100", "BlockOutlaw=0", "LimitSize=0", "TotalDiskSize=0",
                        "MAXRECEIVER=%d" % (args.r + 1), "SENDLIMIT=0"], check=True)
        for n in range(args.c):
            subprocess.run([kelvtest, "adduser", srv.home, "u%d" % n, PASSWORD], check=True)
        os.makedirs(srv.path("smx"), exist_ok=True)
        with open(srv.path("smx", "sink.test"), "w") as f:
            f.write("%s\r\n" % srv.loopback(9))
        sink = subprocess.Popen([sink_exe, "-u", "nobody", "%s:25" % srv.loopback(9), "256"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        srv.start()
        exe = os.path.realpath(srv.exe)
        body = ("x" * 76 + "\r\n") * max(1, args.size // 78)
        print("web sends to smtp-sink: %d clients, %.0f s, mails of %d bytes, build %s"
              % (args.c, args.seconds, len(body), build))

        sessions = web_sessions(srv, args.c)
        start = time.time()
        rate, p50, p95, failed = run_clients(args.c, args.seconds,
                                             lambda n, rnd: compose(sessions[n], "sink@sink.test", "web load", body))
        sent = int(rate * (time.time() - start))
        wait_drained(srv, "send")
        delivered = time.time() - start
        print("web compose:     %7.1f mails/s (median %.1f ms, 95%% %.1f ms, %d failed); all delivered to the sink "
              "at %.1f mails/s" % (rate, p50, p95, failed, sent / delivered))

        def submit(n, rnd):
            try:
                with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=60) as s:
                    s.login("u%d" % n, PASSWORD)
                    s.sendmail("u%d@example.com" % n, ["sink@sink.test"],
                               "Subject: smtp load\r\n\r\n" + body)
                return True
            except (smtplib.SMTPException, OSError):
                return False

        smtp_rate, s50, s95, sfailed = run_clients(args.c, args.seconds, submit)
        wait_drained(srv, "send")
        print("SMTP submission: %7.1f mails/s (median %.1f ms, 95%% %.1f ms, %d failed)" % (smtp_rate, s50, s95, sfailed))
        print("web / SMTP:      %.2f (aim: at least 0.50)" % (rate / smtp_rate if smtp_rate else 0.0))

        receivers = ";".join("r%05d@sink.test" % i for i in range(args.r))
        peak = [0]
        done = threading.Event()

        def watch():
            while not done.is_set():
                for pid in http_children(exe, srv.ports["HTTPPORT"]):
                    peak[0] = max(peak[0], bench_common.peak_rss_kb(pid))
                time.sleep(0.05)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        lists = queued(srv, "list")
        start = time.time()
        ok = compose(sessions[0], receivers, "mass load", body)
        answered = time.time() - start
        deadline = time.time() + 600
        while (glob.glob(srv.path("temp", "send", "*.eml")) or queued(srv, "list") == lists) and time.time() < deadline:
            time.sleep(0.01)
        parts = time.time() - start
        done.set()
        watcher.join()
        print("%d receivers:  request %.2f s (%s), parts queued after %.2f s (%d parts); HTTP child peak %d KB"
              % (args.r, answered, "sent" if ok else "FAILED", parts, queued(srv, "list") - lists, peak[0]))
    finally:
        srv.close()
        if sink is not None:
            sink.terminate()
            sink.wait(timeout=10)


if __name__ == "__main__":
    main()
