#!/usr/bin/python3
"""Timing of the console's board operations on a large board (a benchmark, not a test).

Lays out a fresh installation with a board of 10,000 articles (its index and article bodies written
directly, as bench/web_board_pages_load.py writes them), starts the server, logs in to the console
and runs, one request each: List (the article info files written anew), Recover (the index removed
first and rebuilt from them) and Zip (the article mails copied and packed). Prints the seconds of
each and the largest peak resident size of an HTTP connection child seen while it ran.

    bench/board_admin_load.py [--articles 10000] [--build DIR]

Loopback and the end-to-end harness's ports only.
"""
import argparse
import os
import shutil
import subprocess
import threading
import time

import bench_common
import web_board_pages_load

PASSWORD = "Bench-Admin1"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--articles", type=int, default=10000)
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    build = bench_common.use_build(args.build)
    import harness  # noqa: E402
    from test_console_session import Browser as Console  # noqa: E402
    from web_client import PGNAME  # noqa: E402

    srv = harness.Server(start=False)
    try:
        srv.setup()
        kelvtest = os.path.join(build, "kelvtest")
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=a.test", "ID=admin", "Password=" + PASSWORD],
                       check=True)
        subprocess.run([kelvtest, "addboard", srv.home, "big", "permissions=22", "perline=20"], check=True)
        # Mail indexes below the harness's MAXINDEX (100,000), which List and Recover keep to.
        web_board_pages_load.FIRST_ARTICLE = 50000
        web_board_pages_load.write_board(srv.home, "big", args.articles)
        folder = srv.path("data", "board", "big")
        shutil.rmtree(os.path.join(folder, "article"), ignore_errors=True)
        os.remove(os.path.join(folder, "board.head"))
        srv.start()
        srv.pgname = PGNAME
        admin = Console(srv, "127.0.0.1")
        page = admin.login("admin", PASSWORD, nxt="khtmls/rootmain.html")
        csrf = admin.token(page)
        exe = os.path.realpath(srv.exe)
        print("console board operations on a %d-article board (%s)" % (args.articles, build))

        def run(name, field, expect, before=None):
            if before is not None:
                before()
            peak = [0]
            sampling = [True]

            def sample():
                while sampling[0]:
                    for pid in web_board_pages_load.http_children(exe):
                        peak[0] = max(peak[0], bench_common.peak_rss_kb(pid))
                    time.sleep(0.005)

            sampler = threading.Thread(target=sample, daemon=True)
            sampler.start()
            t = time.time()
            page = admin.request({"Job": "RootBoard", "CSRF": csrf, field: "big"})
            seconds = time.time() - t
            sampling[0] = False
            sampler.join(5)
            ok = expect in page
            if not ok:
                print(page[-600:])
            print("  %-8s %7.2f s   peak resident size of the connection child %7d KB%s"
                  % (name, seconds, peak[0], "" if ok else "   (unexpected answer)"))

        run("List", "List", "big list %d articles END" % args.articles)
        run("Recover", "Recover", "big recover %d articles END" % args.articles,
            lambda: os.remove(srv.path("data", "big.board")))
        run("Zip", "Zip", "big zip %d files END" % args.articles)
    finally:
        srv.close()


if __name__ == "__main__":
    main()
