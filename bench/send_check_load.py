#!/usr/bin/python3
"""The delivery-status page and CSV of a sent list mailing of many receivers (a benchmark, not a
test): one account whose sent copy's head lists N receivers (every status mark in turn), then for
-d seconds each: the first status page, the last page, the failed-only filter, the address search
and the CSV of every receiver. Prints pages per second, latency and the peak resident size of the
web children that served them (the head is streamed, so it should not grow with N). Loopback only;
the server is stopped by pid.

    bench/send_check_load.py [--build DIR] [--receivers N] [-d SECONDS]
"""
import argparse
import os
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402

INDEX = 4242
MARKS = "?>*.-#~$&+:=!/"


def write_head(home, receivers, created):
    path = os.path.join(home, "data", "head", "%06d" % (INDEX // 10000), "%010d.pre" % INDEX)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    lines = ["%d" % created, "ann@a.test", "", "[SubjMBench mailing"]
    for i in range(receivers):
        lines.append("%sr%06d@peer%d.test_%02d(Receiver %d) %010d" % (MARKS[i % len(MARKS)], i, i % 50, i % 100, i,
                                                                        created if i % 7 == 0 else 0))
    with open(path, "w") as f:
        f.write("\r\n".join(lines) + "\r\n")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=float, default=5)
    ap.add_argument("--receivers", type=int, default=50000)
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    build = bench_common.use_build(args.build)
    import harness  # noqa: E402
    from web_client import PGNAME, WebClient, token_of  # noqa: E402

    srv = harness.Server(start=False)
    try:
        srv.setup()
        kelvtest = os.path.join(build, "kelvtest")
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=a.test"], check=True)
        subprocess.run([kelvtest, "adduser", srv.home, "ann", "secret1"], check=True)
        mail = os.path.join(srv.tmp, "copy.eml")
        with open(mail, "wb") as f:
            f.write(b"From: ann@a.test\r\nSubject: Bench mailing\r\n\r\nhello\r\n")
        subprocess.run([kelvtest, "addmail", srv.home, "ann", str(INDEX), mail, "Directory=2", "ReadMail=5"],
                       check=True)
        write_head(srv.home, args.receivers, int(time.time()))
        srv.start()
        exe = os.path.realpath(srv.exe)
        c = WebClient(srv.ports["HTTPPORT"])
        token = token_of(c.login("ann", "secret1")[1])
        base = "/%s%s?ID=ann&MailIndex=%d" % (PGNAME, token, INDEX)
        last = (args.receivers - 1) // 100
        rows = "<tr height='22'"
        cases = [
            ("first page", base + "&next=khtmls/sendcheck.html", lambda p: p.count(rows) == 100),
            ("last page", base + "&SendCheckPage=%d&next=khtmls/sendcheck.html" % last, lambda p: p.count(rows) >= 1),
            ("failed only", base + "&SendCheckCategory=3&next=khtmls/sendcheck.html", lambda p: p.count(rows) == 100),
            ("search", base + "&SearchReceiver=r00012&next=khtmls/sendcheck.html", lambda p: p.count(rows) == 10),
            ("CSV, all", base + "&Job=SendCheckDownload&UD=all", lambda p: p.count("\n") >= args.receivers),
        ]
        print("delivery status of a %d-receiver mailing, %.0f s each (%s)" % (args.receivers, args.d, build))
        for name, url, good in cases:
            peak = [0]
            stop = [False]

            web = set(bench_common.processes_of(exe, b"/http"))

            def watch():
                while not stop[0]:
                    for pid in bench_common.processes_of(exe):
                        if bench_common.parent_of(pid) in web:
                            peak[0] = max(peak[0], bench_common.peak_rss_kb(pid))
                    time.sleep(0.005)

            w = threading.Thread(target=watch)
            w.start()
            try:
                rate, p50, p95, errors = bench_common.run_clients(
                    1, args.d, lambda n, rnd: (lambda r: r[0] == 200 and good(r[1]))(c.get(url)))
            finally:
                stop[0] = True
                w.join()
            print("  %-12s %7.1f pages/s   median %7.1f ms   p95 %7.1f ms   failed %d   web child peak %d KB"
                  % (name, rate, p50, p95, errors, peak[0]))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
