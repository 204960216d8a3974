#!/usr/bin/python3
"""Relay throughput (a benchmark, not a test).

Lays out a fresh installation whose static MX sends every mail for sink.test to Debian's
`smtp-sink` (postfix package) on a loopback address of the installation's slot, then for each
session count S (default 1 and 20) sends N mails of SIZE bytes to sink.test over S parallel SMTP
sessions and prints:
  - mails per second accepted (250 after the data, the mail durable in ./data/send/);
  - mails per second relayed, from the first connection until the send queue is empty (every mail
    delivered to smtp-sink);
  - the peak memory of the SEND role and its delivery children (sum of their resident sizes,
    sampled every 0.1 s) and of the largest of them.

    bench/relay_throughput.py [-n 500] [-s 1,20] [--size 2048] [--build DIR]

--build names the build folder (default: build-rel, else build). Runs as root (smtp-sink binds
port 25 of a 127.x address). Standard library only besides smtp-sink; nothing leaves 127.0.0.0/8.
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
from bench_common import use_build  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=500)
    ap.add_argument("-s", default="1,20")
    ap.add_argument("--size", type=int, default=2048)
    ap.add_argument("--build", default=None)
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
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SOCKETTIMEOUT=30",
                        "SENDDELAY=1", "MAXSEND=100"], check=True)
        with open(srv.path("data", "relay.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        os.makedirs(srv.path("smx"), exist_ok=True)
        with open(srv.path("smx", "sink.test"), "w") as f:
            f.write("%s\r\n" % srv.loopback(9))
        sink = subprocess.Popen([sink_exe, "-u", "nobody", "%s:25" % srv.loopback(9), "256"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        srv.start()
        port = srv.ports["SMTPPORT"]
        exe = os.path.realpath(srv.exe)
        body = "Subject: relay load\r\n\r\n" + ("x" * 76 + "\r\n") * max(1, args.size // 78)
        print("relay to smtp-sink: %d mails of %d bytes per run, build %s, installation %s"
              % (args.n, len(body), build, srv.home))
        for sessions in [int(x) for x in args.s.split(",")]:
            peak = {"sum": 0, "max": 0}
            stop = threading.Event()

            def sample():
                while not stop.is_set():
                    total, largest = bench_common.resident_kb(exe, b"/send")
                    peak["sum"] = max(peak["sum"], total)
                    peak["max"] = max(peak["max"], largest)
                    time.sleep(0.1)

            sampler = threading.Thread(target=sample, daemon=True)
            sampler.start()
            counts = [args.n // sessions + (1 if i < args.n % sessions else 0) for i in range(sessions)]
            errors = []

            def client(n):
                # A session takes at most eight transactions: batches of five per connection.
                try:
                    while n > 0:
                        s = smtplib.SMTP("127.0.0.1", port, timeout=60)
                        for _ in range(min(5, n)):
                            s.sendmail("load@example.com", ["sink@sink.test"], body)
                            n -= 1
                        s.quit()
                except Exception as e:  # noqa: BLE001
                    errors.append(repr(e))

            start = time.time()
            threads = [threading.Thread(target=client, args=(n,)) for n in counts]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            accepted = time.time() - start
            deadline = time.time() + 600
            while glob.glob(srv.path("data", "send", "*", "*.eml")) and time.time() < deadline:
                time.sleep(0.05)
            relayed = time.time() - start
            left = len(glob.glob(srv.path("data", "send", "*", "*.eml")))
            stop.set()
            sampler.join()
            print("sessions %2d: accepted %7.1f mails/s, relayed %7.1f mails/s (%d left, %d errors); "
                  "SEND role and children peak RSS %d KB, largest process %d KB"
                  % (sessions, args.n / accepted, (args.n - left) / relayed, left, len(errors),
                     peak["sum"], peak["max"]))
            if errors:
                print("  first error: %s" % errors[0])
    finally:
        srv.close()
        if sink is not None:
            sink.terminate()
            sink.wait(timeout=10)


if __name__ == "__main__":
    main()
