#!/usr/bin/python3
"""The console's log viewer over a large day log (a benchmark, not a test).

Writes a day's sending log of -m MB (lines of about 120 bytes spread evenly over the 24 hours, one
line in a thousand holding a rare word) before the start, then opens the viewer -k times each on a
two-hour window near the log's end: every line of the window (the viewer stops after its
10,000 lines once it has passed below the window's last hour), and a search for the rare word (few lines, so the whole day is read back).
Prints the time to the first byte and to the last byte (median and worst), the page size, and the
largest peak resident size of the web role's processes seen while the pages were served.

    bench/log_viewer_load.py [-m 500] [-k 3] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback only.
"""
import argparse
import os
import statistics
import threading
import time

from account_list_load import timed_get
from bench_common import peak_rss_kb, processes_of, use_build

DAY = (2025, 3, 4)


def write_log(path, megabytes):
    """About `megabytes` MB of lines in time order over the day; returns the number of lines."""
    line_len = 120
    lines = megabytes * 1024 * 1024 // line_len
    per_second = lines / 86400.0
    stamp = "[%04d.%02d.%02d " % DAY
    filler = "x" * 60
    written = 0
    with open(path, "w") as f:
        chunk = []
        for n in range(lines):
            t = int(n / per_second)
            word = "needle" if n % 1000 == 0 else "hay"
            chunk.append("%s%02d:%02d:%02d] [%010d] S: Send to <user%06d@far.test> %s %s\n"
                         % (stamp, t // 3600, t // 60 % 60, t % 60, n + 1, n % 1000000, word, filler))
            if len(chunk) == 20000:
                f.write("".join(chunk))
                chunk = []
        f.write("".join(chunk))
        written = lines
    return written


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-m", type=int, default=500, help="size of the day log in MB")
    ap.add_argument("-k", type=int, default=3, help="fetches of each page")
    ap.add_argument("--build")
    args = ap.parse_args()
    use_build(args.build)
    from harness import Server, kelvtest
    from test_console_session import Browser

    srv = Server(cfg={"LANGUAGE": "en"}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=bench.test", "ID=admin", "Password=Bench-pw1")
        t = time.time()
        os.makedirs(srv.path("logs"), exist_ok=True)
        path = srv.path("logs", "%04d%02d%02dsend.log" % DAY)
        lines = write_log(path, args.m)
        megabytes = os.path.getsize(path) // (1024 * 1024)
        print("wrote a day log of %d MB, %d lines, in %.1f s" % (megabytes, lines, time.time() - t))
        srv.start()
        srv.pgname = "kelv"
        port = srv.ports["HTTPPORT"]
        exe = os.path.realpath(srv.exe)
        b = Browser(srv, "127.0.0.1")
        b.login("admin", "Bench-pw1")
        headers = {"Cookie": "; ".join("%s=%s" % kv for kv in b.jar.items())}

        peak = [0]
        done = threading.Event()

        def watch():
            while not done.is_set():
                for pid in processes_of(exe, b"/http"):
                    peak[0] = max(peak[0], peak_rss_kb(pid))
                time.sleep(0.005)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        window = ("Job=RootSystemInfo&ViewLog=4&LogYear=%d&LogMon=%d&LogMday=%d&FromHour=21&FromMin=0&ToHour=22"
                  "&ToMin=59" % DAY)
        pages = [("every line of 21:00-22:59", window),
                 ("search for a rare word in 21:00-22:59", window + "&SearchStr1=needle")]
        for label, query in pages:
            firsts, lasts, size = [], [], 0
            for _ in range(args.k):
                first, last, size = timed_get(port, "/kelv?" + query, headers)
                firsts.append(first)
                lasts.append(last)
            print("log viewer, %d MB day log, %s: first byte median %.0f ms (max %.0f), last byte median %.0f ms "
                  "(max %.0f), %d KB" % (megabytes, label, statistics.median(firsts) * 1000, max(firsts) * 1000,
                                         statistics.median(lasts) * 1000, max(lasts) * 1000, size // 1024))
        done.set()
        watcher.join()
        print("largest peak resident size of a web role process while serving: %.1f MB" % (peak[0] / 1024))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
