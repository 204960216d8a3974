#!/usr/bin/python3
"""The console's account pages under load (a benchmark, not a test).

1. Registrations by remote command: one client registers -r new accounts one after the other
   (RootUserRegisterCMD); prints registrations per second and the median and 95th percentile.
2. The account list page with -n accounts (copies of one registered account laid out in the
   installation before the start): the full list (list type 2, default sort), a sort by mails and
   an ID search, each fetched -k times by the logged-in console; prints the time to the first byte
   and to the last byte of each (median and worst), and the page size.

    bench/account_list_load.py [-n 10000] [-r 300] [-k 5] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback and the end-to-end
harness's ports only.
"""
import argparse
import http.client
import os
import shutil
import statistics
import sys
import time
import urllib.parse

from bench_common import use_build

REMOTE_KEY = "bench-remote-k1"
DOMAIN = "bench.test"


def timed_get(port, path, headers):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=300)
    try:
        t0 = time.perf_counter()
        conn.request("GET", path, headers=headers)
        resp = conn.getresponse()
        resp.read(1)
        first = time.perf_counter() - t0
        size = 1 + len(resp.read())
        return first, time.perf_counter() - t0, size
    finally:
        conn.close()


def remote(port, fields):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        conn.request("POST", "/kelv", urllib.parse.urlencode(fields),
                     {"Content-Type": "application/x-www-form-urlencoded"})
        return conn.getresponse().read().decode("latin-1")
    finally:
        conn.close()


def clone_accounts(home, source, count, whole=False):
    """Copies of account `source` as acc00000 .. under every path an account owns in the list;
    whole: with every section file, as a registered account has them (a Job that loads the account
    whole would otherwise measure the repair of the missing ones)."""
    user = os.path.join(home, "data", "user")
    userd = os.path.join(home, "data", "userd")
    names = ("000.sec", "100.sec", "800.sec")
    if whole:
        names = sorted(n for n in os.listdir(os.path.join(userd, source)) if n.endswith(".sec"))
    for i in range(count):
        uid = "acc%05d" % i
        shutil.copyfile(os.path.join(user, source), os.path.join(user, uid))
        dst = os.path.join(userd, uid)
        os.makedirs(os.path.join(dst, "800"))
        for name in names:
            shutil.copyfile(os.path.join(userd, source, name), os.path.join(dst, name))
        shutil.copyfile(os.path.join(userd, source, "800", "800.max"), os.path.join(dst, "800", "800.max"))


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=10000, help="accounts in the list")
    ap.add_argument("-r", type=int, default=300, help="registrations by remote command")
    ap.add_argument("-k", type=int, default=5, help="fetches of each list page")
    ap.add_argument("--build")
    args = ap.parse_args()
    use_build(args.build)
    import harness
    from harness import Server, kelvtest
    from test_console_session import Browser

    srv = Server(cfg={"LANGUAGE": "en", "PERPAGE": 100, "ROOTPASSWORD": "mxqa"}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "AllowRemote=1", "RemoteKey=" + REMOTE_KEY)
        with open(srv.path("data", "remote.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        kelvtest("adduser", srv.home, "template", "Templ-pw1")
        t = time.time()
        clone_accounts(srv.home, "template", args.n)
        print("laid out %d accounts in %.1f s" % (args.n, time.time() - t))
        srv.start()
        port = srv.ports["HTTPPORT"]

        # Registrations by remote command.
        lat = []
        t = time.perf_counter()
        for i in range(args.r):
            t0 = time.perf_counter()
            out = remote(port, {"Job": "RootUserRegisterCMD", "CMDKey": REMOTE_KEY, "ID": "new%05d" % i,
                                "Password1": "Reg-pw1", "Password2": "Reg-pw1"})
            lat.append(time.perf_counter() - t0)
            if out != "0|Success":
                sys.exit("registration %d answered %r" % (i, out))
        total = time.perf_counter() - t
        print("registrations by remote command: %d in %.2f s = %.1f/s, median %.1f ms, p95 %.1f ms"
              % (args.r, total, args.r / total, statistics.median(lat) * 1000, pct(lat, 0.95) * 1000))

        # The list page, logged in to the console.
        b = Browser(srv, "127.0.0.1")
        srv.pgname = "kelv"
        page = b.login("root", "mxqa")
        b.request({"Job": "RootModifyID", "OK": "Save", "NewID": "admin", "NewPassword1": "Bench-pw1",
                   "NewPassword2": "Bench-pw1", "CSRF": b.token(page)})
        b = Browser(srv, "127.0.0.1")
        b.login("admin", "Bench-pw1")
        headers = {"Cookie": "; ".join("%s=%s" % kv for kv in b.jar.items())}
        accounts = args.n + args.r + 1
        for label, query in (("full list, sort by ID", "Job=RootUserList"),
                             ("full list, sort by mails", "Job=RootUserList&Sort=6"),
                             ("ID search (every account matches)", "Job=RootUserList&searchtarget=1&searchstr=acc0"),
                             ("IDs only", "Job=RootUserList&listtype=1")):
            firsts, lasts, size = [], [], 0
            for _ in range(args.k):
                first, last, size = timed_get(port, "/kelv?" + query, headers)
                firsts.append(first)
                lasts.append(last)
            print("list page, %d accounts, %s: first byte median %.0f ms (max %.0f), last byte median %.0f ms "
                  "(max %.0f), %d KB" % (accounts, label, statistics.median(firsts) * 1000, max(firsts) * 1000,
                                         statistics.median(lasts) * 1000, max(lasts) * 1000, size // 1024))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
