#!/usr/bin/python3
"""Load generator for the web login (a benchmark, not a test).

Lays out a fresh installation with 20 accounts, starts the server and, from 20 client threads at
once, for -d seconds each: fetches the login page (the bare root URL), then logs in (a form POST
that checks the password, makes a session, writes the profile and backs the account up; each
thread logs in to its own account). Prints requests per second and the median and 95th
percentile latency of each.

    bench/web_login_load.py [-d 5] [--clients 20] [--build DIR]

--build names the build folder (default: build-rel, else build). Loopback and the end-to-end
harness's ports only.
"""
import argparse
import os
import subprocess

import bench_common


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=float, default=5)
    ap.add_argument("--clients", type=int, default=20)
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    build = bench_common.use_build(args.build)
    import harness  # noqa: E402
    from web_client import WebClient  # noqa: E402

    srv = harness.Server(start=False)
    try:
        srv.setup()
        kelvtest = os.path.join(build, "kelvtest")
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=a.test"], check=True)
        for n in range(args.clients):
            subprocess.run([kelvtest, "adduser", srv.home, "user%02d" % n, "secret%02d" % n], check=True)
        srv.start()
        port = srv.ports["HTTPPORT"]

        def page(n):
            return 'id="loginform"' in WebClient(port).get("/")[1]

        def login(n):
            return "user%02d" % n in WebClient(port).login("user%02d" % n, "secret%02d" % n)[1]

        print("web login at %d clients, %.0f s each (%s)" % (args.clients, args.d, build))
        for name, action in (("login page", page), ("login", login)):
            rate, p50, p95, errors = bench_common.run_clients(args.clients, args.d, lambda n, rnd: action(n))
            print("  %-10s %8.1f requests/s   median %6.1f ms   p95 %6.1f ms   failed %d" %
                  (name, rate, p50, p95, errors))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
