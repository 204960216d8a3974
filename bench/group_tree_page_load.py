#!/usr/bin/python3
"""The console's group tree page with a large organisation (a benchmark, not a test).

Lays out -g groups (three levels) and -n accounts spread over them as members before the start,
then fetches the group tree page -k times each: the root with every level closed, the root with
every group opened, a group's own page, and the same without the account list (listtype 0).
Prints the time to the last byte (median and worst), the page size, and the largest peak resident
size of the web role's processes seen while the pages were served.

    bench/group_tree_page_load.py [-g 1000] [-n 10000] [-k 3] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback only.
"""
import argparse
import os
import statistics
import threading
import time

from account_list_load import clone_accounts, timed_get
from bench_common import peak_rss_kb, processes_of, use_build


def lay_out_groups(home, groups, accounts):
    """Three levels of groups (sizes chosen so that about `groups` exist); members spread evenly.
    Returns the paths (relative) of the groups."""
    tree = os.path.join(home, "data", "group")
    per = max(2, round(groups ** (1 / 3)))
    paths = []
    for a in range(per):
        for b in range(per):
            for c in range(per):
                for rel in ("g%02d/" % a, "g%02d/s%02d/" % (a, b), "g%02d/s%02d/t%02d/" % (a, b, c)):
                    if rel not in paths:
                        paths.append(rel)
                        os.makedirs(os.path.join(tree, rel), exist_ok=True)
    for i in range(accounts):
        uid = "acc%05d" % i
        rel = paths[i % len(paths)]
        open(os.path.join(tree, rel, uid), "wb").close()
        with open(os.path.join(home, "data", "userd", uid, "group.dat"), "w") as f:
            f.write(rel)
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-g", type=int, default=1000, help="groups in the tree")
    ap.add_argument("-n", type=int, default=10000, help="accounts")
    ap.add_argument("-k", type=int, default=3, help="fetches of each page")
    ap.add_argument("--build")
    args = ap.parse_args()
    use_build(args.build)
    from harness import Server, kelvtest
    from test_console_session import Browser

    srv = Server(cfg={"LANGUAGE": "en", "PERPAGE": 100}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=bench.test", "ID=admin", "Password=Bench-pw1")
        kelvtest("adduser", srv.home, "template", "Templ-pw1")
        t = time.time()
        clone_accounts(srv.home, "template", args.n)
        paths = lay_out_groups(srv.home, args.g, args.n)
        print("laid out %d groups and %d accounts in %.1f s" % (len(paths), args.n, time.time() - t))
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
        tmp = os.path.join(srv.home, "temp")
        pages = [("root, every level closed", "Job=RootGT", False),
                 ("root, every group opened", "Job=RootGT", True),
                 ("a group of the second level", "Job=RootGT&path=./data/group/" + paths[1], True),
                 ("root, no account list", "Job=RootGT&listtype=0", True)]
        for label, query, opened in pages:
            for rel in paths:
                marker = os.path.join(tmp, rel.replace("/", "+")[:-1])
                if opened:
                    open(marker, "wb").close()
                elif os.path.exists(marker):
                    os.remove(marker)
            lasts, size = [], 0
            for _ in range(args.k):
                _, last, size = timed_get(port, "/kelv?" + query, headers)
                lasts.append(last)
            print("group tree page, %d groups, %d accounts, %s: median %.0f ms (max %.0f), %d KB"
                  % (len(paths), args.n, label, statistics.median(lasts) * 1000, max(lasts) * 1000, size // 1024))
        done.set()
        watcher.join()
        print("largest peak resident size of a web role process while serving: %.1f MB" % (peak[0] / 1024))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
