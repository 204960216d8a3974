#!/usr/bin/python3
"""Load generator for the user's calendar and the group tree viewer (a benchmark, not a test).

Calendar: one account per client, each with a personal memo on every day of one year, the site
memos and special days of that year and its board group's memos; from all clients at once for -d
seconds, month pages of random months of that year. Viewer: an organisation of -g groups (three
levels) with -n accounts as members; the viewer's page of a group from all clients at once, first
with every group of the folding tree closed, then with every group opened (the tree reads only
opened groups, so the closed page reads a few folders and the opened one all of them). Prints
pages per second and the median and 95th percentile latency of each.

    bench/group_pages_load.py [-d 5] [--clients 20] [-g 500] [-n 10000] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback and the end-to-end
harness's ports only.
"""
import argparse
import os
import re
import urllib.parse

import bench_common

YEAR = 2024


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def year_of_memos(home, users):
    cal = os.path.join(home, "data", "cal")
    for mon in range(1, 13):
        for day in range(1, 32):
            stamp = "%04d%02d%02d" % (YEAR, mon, day)
            write(os.path.join(cal, stamp + ".txt"), b"Site memo of the day\r\nsecond line\r\n")
            write(os.path.join(cal, "1_" + stamp + ".txt"), b"Group memo\r\n")
            if day % 7 == 0:
                write(os.path.join(cal, "special", stamp + ".txt"), b"vHoliday name")
            for u in users:
                write(os.path.join(home, "data", "userd", u, "cal", stamp + ".txt"), b"Personal\r\nmemo\r\nlines\r\n")


def lay_out_tree(home, groups, accounts, clone):
    tree = os.path.join(home, "data", "group")
    per = max(2, round(groups ** (1 / 3)))
    paths = []
    for a in range(per):
        for b in range(per):
            for c in range(per):
                for rel in ("g%02d/" % a, "g%02d/s%02d/" % (a, b), "g%02d/s%02d/t%02d/" % (a, b, c)):
                    if rel not in paths and len(paths) < groups:
                        paths.append(rel)
                        os.makedirs(os.path.join(tree, rel), exist_ok=True)
    clone(home, "user00", accounts)
    for i in range(accounts):
        uid = "acc%05d" % i
        rel = paths[i % len(paths)]
        open(os.path.join(tree, rel, uid), "wb").close()
        write(os.path.join(home, "data", "userd", uid, "group.dat"), rel.encode())
    return paths


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=float, default=5, help="seconds of each run")
    ap.add_argument("--clients", type=int, default=20)
    ap.add_argument("-g", type=int, default=500, help="groups in the tree")
    ap.add_argument("-n", type=int, default=10000, help="accounts in the tree")
    ap.add_argument("--build")
    args = ap.parse_args()
    bench_common.use_build(args.build)
    from account_list_load import clone_accounts
    from harness import Server, kelvtest
    from web_client import PGNAME, WebClient, token_of

    users = ["user%02d" % i for i in range(args.clients)]
    srv = Server(cfg={"LANGUAGE": "en"}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=bench.test")
        for u in users:
            kelvtest("adduser", srv.home, u, "secret1")
            kelvtest("setuser", srv.home, u, "BoardGroup=1")
        year_of_memos(srv.home, users)
        paths = lay_out_tree(srv.home, args.g, args.n, clone_accounts)
        for u in users:
            write(os.path.join(srv.home, "data", "userd", u, "group.dat"), b"g00/")
            write(os.path.join(srv.home, "data", "group", "g00", u), b"")
        srv.start()
        clients = []
        for u in users:
            c = WebClient(srv.ports["HTTPPORT"])
            _, page, _ = c.login(u, "secret1")
            clients.append((u, c, "/%s%s" % (PGNAME, token_of(page))))

        def month(n, rnd):
            u, c, path = clients[n]
            status, page, _ = c.get(path, [("ID", u), ("Job", "UserCalendar"), ("year", YEAR),
                                           ("mon", rnd.randint(1, 12)), ("mday", 1)])
            return status == 200 and "calgrid" in page

        target = "./data/group/" + paths[len(paths) // 2]

        def viewer(n, rnd):
            u, c, path = clients[n]
            status, page, _ = c.get(path, [("ID", u), ("next", "khtmls/grouplist.html"), ("path", target)])
            return status == 200 and "gtviewer" in page

        print("calendar: %d clients, memos on every day of %d, %d groups, %d accounts"
              % (args.clients, YEAR, len(paths), args.n))
        for name, action in (("month pages", month), ("viewer, tree closed", viewer)):
            rate, med, p95, errors = bench_common.run_clients(args.clients, args.d, action)
            print("%-24s %8.1f pages/s  median %6.1f ms  p95 %6.1f ms  failed %d" % (name, rate, med, p95, errors))
        for u in users:
            for rel in paths:
                name = rel[:-1].replace("/", "+")
                write(os.path.join(srv.home, "data", "userd", u, "temp", name), b"")
        rate, med, p95, errors = bench_common.run_clients(args.clients, args.d, viewer)
        print("%-24s %8.1f pages/s  median %6.1f ms  p95 %6.1f ms  failed %d"
              % ("viewer, tree opened", rate, med, p95, errors))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
