#!/usr/bin/python3
"""Import and export of a large address book as CSV on the web (a benchmark, not a test).

Lays out a fresh installation with one account whose private book may hold ROWS entries, logs in
over http.client and imports a CSV file of ROWS rows (a new book), imports it again (every row
replaces its entry by address), then exports the book. Prints the seconds of each step and the
peak resident size of the HTTP role's connection children after it. Loopback only; the server is
stopped by pid.

    bench/address_book_csv_load.py [--build DIR] [--rows N]
"""
import argparse
import http.client
import os
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from bench_common import use_build  # noqa: E402


def csv_rows(n):
    head = "Name,Nickname,Email,Cellphone,Telephone(Home),Telephone(Office),Workplace,Address(Office),Department," \
           "Title,Fax(Office),Address(Home),Birthday,Anniversary,Homepage\r\n"
    rows = "".join("Person %d,p%d,person%d@example.com,010-%04d,,,Company %d,Street %d,Sales,Clerk,,,,,"
                   "http://example.com/%d\r\n" % (i, i, i, i % 10000, i % 97, i, i) for i in range(n))
    return (head + rows).encode()


def children_peak_kb(exe):
    """The largest peak resident size among the HTTP role's processes (its connection workers)."""
    return max((bench_common.peak_rss_kb(p) for p in bench_common.processes_of(exe, b"/http")), default=0)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=None)
    ap.add_argument("--rows", type=int, default=10000)
    args = ap.parse_args()
    build = use_build(args.build)
    import harness  # noqa: E402
    from test_web_profile import Session  # noqa: E402
    kelvtest = os.path.join(os.path.abspath(build), "kelvtest")
    srv = harness.Server(start=False, cfg={"SPECLANGUAGE": "1"})
    try:
        srv.setup()
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "MAXADDRESS=%d" % (args.rows + 10),
                        "MaxAttachSize=100000000"], check=True, capture_output=True)
        subprocess.run([kelvtest, "adduser", srv.home, "bench1", "benchpw"], check=True, capture_output=True)
        # The book's limit is the account's: raised in 700.sec's head in case the settings cap it.
        path = srv.path("data", "userd", "bench1", "700.sec")
        with open(path, "r+b") as f:
            count = struct.unpack("<i", f.read(4))[0]
            f.seek(0)
            f.write(struct.pack("<ii", count, args.rows + 10))
        srv.start()
        exe = os.path.realpath(srv.exe)
        s = Session(srv.ports["HTTPPORT"], "bench1", "benchpw")
        data = csv_rows(args.rows)
        print("private book, %d rows, %d bytes of CSV" % (args.rows, len(data)))
        for step in ("import (new entries)", "import (replacing)"):
            t = time.perf_counter()
            page = s.upload("AddressImport", [("book.csv", data)], Next="khtmls/message.html")
            if 'id="message"' not in page:
                sys.exit("the import was refused: %s" % page[-400:])
            print("  %-22s %6.2f s   web children peak %d KB" % (step, time.perf_counter() - t, children_peak_kb(exe)))
        t = time.perf_counter()
        conn = http.client.HTTPConnection("127.0.0.1", srv.ports["HTTPPORT"], timeout=600)
        conn.request("GET", "/kelv%s?ID=bench1&Job=AddressExport&UD=book.csv" % s.token,
                     headers={"Cookie": "; ".join("%s=%s" % kv for kv in s.c.cookies.items())})
        body = conn.getresponse().read()
        conn.close()
        rows = body.count(b"\r\n") - 1
        print("  %-22s %6.2f s   web children peak %d KB (%d rows)" % ("export", time.perf_counter() - t,
                                                                        children_peak_kb(exe), rows))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
