#!/usr/bin/python3
"""The mid console's full account list against the console's (a benchmark, not a test).

-n accounts are laid out (copies of one registered account), -g of them in the mid
administrator's board group; the mid administrator's full listing (Job MidUserList, list type 2,
which reads every account's two files and recounts his group) and the console's full list
(RootUserList, list type 2) of the same tree are each fetched -k times; prints the medians and
the ratio mid / console.

    bench/mid_user_list_load.py [-n 10000] [-g 500] [-k 5] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback and the end-to-end
harness's ports only.
"""
import argparse
import os
import re
import shutil
import statistics
import struct
import time

from bench_common import use_build

DOMAIN = "bench.test"
GROUP = 5


def clone_accounts(home, source, count, in_group):
    """Copies of account `source` as acc00000 ..; the first in_group of them in board group GROUP."""
    user = os.path.join(home, "data", "user")
    userd = os.path.join(home, "data", "userd")
    with open(os.path.join(userd, source, "100.sec"), "rb") as f:
        profile = bytearray(f.read())
    grouped = bytearray(profile)
    struct.pack_into("<i", grouped, 8 + 900, GROUP)
    for i in range(count):
        uid = "acc%05d" % i
        shutil.copyfile(os.path.join(user, source), os.path.join(user, uid))
        dst = os.path.join(userd, uid)
        os.makedirs(os.path.join(dst, "800"))
        for name in ("000.sec", "800.sec"):
            shutil.copyfile(os.path.join(userd, source, name), os.path.join(dst, name))
        with open(os.path.join(dst, "100.sec"), "wb") as f:
            f.write(grouped if i < in_group else profile)
        shutil.copyfile(os.path.join(userd, source, "800", "800.max"), os.path.join(dst, "800", "800.max"))


def fetch(get, k):
    times = []
    size = 0
    for _ in range(k):
        t0 = time.perf_counter()
        size = len(get())
        times.append(time.perf_counter() - t0)
    return statistics.median(times), size


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=10000, help="accounts in the tree")
    ap.add_argument("-g", type=int, default=500, help="accounts of them in his board group")
    ap.add_argument("-k", type=int, default=5, help="fetches of each list")
    ap.add_argument("--build")
    args = ap.parse_args()
    use_build(args.build)
    from harness import Server, kelvtest
    from test_console_session import Browser
    from web_client import PGNAME, WebClient, formkey_of

    srv = Server(cfg={"LANGUAGE": "en", "PERPAGE": 100, "ROOTPASSWORD": "mxqa"}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN)
        kelvtest("adduser", srv.home, "template", "Templ-pw1")
        kelvtest("adduser", srv.home, "mid", "Mid-pw1")
        kelvtest("setuser", srv.home, "mid", "MidAdmin=1", "BoardGroup=%d" % GROUP, "MaxUser=1000",
                 "MaxCapa=1000000")
        t = time.time()
        clone_accounts(srv.home, "template", args.n, args.g)
        print("laid out %d accounts (%d in his group) in %.1f s" % (args.n, args.g, time.time() - t))
        srv.start()
        port = srv.ports["HTTPPORT"]

        mid = WebClient(port)
        _, page, _ = mid.login("mid", "Mid-pw1")
        token = re.search(r'action="/%s([A-Za-z0-9_-]*)\?"' % PGNAME, page).group(1)
        mid_path = "/%s%s" % (PGNAME, token)
        mid_time, mid_size = fetch(lambda: mid.get(mid_path, {"ID": "mid", "Job": "MidUserList",
                                                              "listtype": "2"})[1], args.k)
        rows = len(re.findall(r'<tr id="trCheck', mid.get(mid_path, {"ID": "mid", "Job": "MidUserList",
                                                                    "listtype": "2"})[1]))

        b = Browser(srv, "127.0.0.1")
        srv.pgname = "kelv"
        page = b.login("root", "mxqa")
        b.request({"Job": "RootModifyID", "OK": "Save", "NewID": "admin", "NewPassword1": "Bench-pw1",
                   "NewPassword2": "Bench-pw1", "CSRF": b.token(page)})
        b = Browser(srv, "127.0.0.1")
        b.login("admin", "Bench-pw1")
        root_time, root_size = fetch(lambda: b.request({"Job": "RootUserList", "listtype": "2"}, post=False),
                                     args.k)
        print("mid full listing: %d accounts walked, %d rows (first page), median %.0f ms, %d KB"
              % (args.n + 2, rows, mid_time * 1000, mid_size // 1024))
        print("console full list: %d accounts, median %.0f ms, %d KB"
              % (args.n + 2, root_time * 1000, root_size // 1024))
        print("ratio mid / console: %.2f" % (mid_time / root_time))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
