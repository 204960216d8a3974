#!/usr/bin/python3
"""Load generator for writing on a board and searching it (a benchmark, not a test).

Lays out a fresh installation with one account per writer and a board "big" of --articles
articles (filled by the fixture tool's batch, as bench/web_board_pages_load.py fills it). Starts the
server and logs every writer in, then: members post new articles on that board (NoteWrite, form
key, no upload) for -d seconds at 1 writer and at --writers writers, each writer a process of its
own; and NoteSearchIt of kind 1 (subject and writer) and kind 3 (bodies) on the board, cold (a new
text each time, so the board is read) and cached (the same search again within the hour). Prints
posts per second, searches per second, median and 95th percentile latency, the posts refused as
busy, and whether the index lists every post that was answered with the board page.

    bench/board_writing_load.py [-d 5] [--writers 20] [--articles 10000] [--build DIR]

Loopback and the end-to-end harness's ports only.
"""
import argparse
import itertools
import os
import subprocess
import sys
import time

import bench_common
import web_board_pages_load


def busy_texts(home):
    """The busy refusal of the board lock in both language packs."""
    texts = []
    for pack in ("languagepack.txt", "languagepacken.txt"):
        with open(os.path.join(home, pack), "rb") as f:
            texts += [line[4:].rstrip(b"\r\n") for line in f if line.startswith(b"307 ")]
    return texts


def board_lines(home, board):
    """The record count in the head of a board's index."""
    with open(os.path.join(home, "data", board + ".board"), "rb") as f:
        return int.from_bytes(f.read(12)[8:12], "little")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=float, default=5)
    ap.add_argument("--writers", type=int, default=20)
    ap.add_argument("--articles", type=int, default=10000)
    ap.add_argument("--build", default=None)
    args = ap.parse_args()
    build = bench_common.use_build(args.build)
    import harness  # noqa: E402
    from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

    srv = harness.Server(start=False)
    try:
        srv.setup()
        kelvtest = os.path.join(build, "kelvtest")
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=a.test"], check=True)
        users = ["user%02d" % n for n in range(args.writers)]
        for u in users:
            subprocess.run([kelvtest, "adduser", srv.home, u, "secret1"], check=True)
        subprocess.run([kelvtest, "addboard", srv.home, "big", "permissions=33", "perline=20"], check=True)
        web_board_pages_load.write_board(kelvtest, srv.home, "big", args.articles)
        srv.start()
        port = srv.ports["HTTPPORT"]
        sessions = []
        for u in users:
            c = WebClient(port)
            token = token_of(c.login(u, "secret1")[1])
            page = c.get("/%s%s?ID=%s&next=khtmls/mailwrite.html" % (PGNAME, token, u))[1]
            key = formkey_of(page)
            if token is None or key is None:
                sys.exit("login of %s failed" % u)
            sessions.append((c, "/%s%s?" % (PGNAME, token), u, key))
        counter = itertools.count()
        busy = busy_texts(srv.home)
        tally = os.path.join(srv.home, "busy.tally")
        posted = [0]

        def post(n, rnd):
            c, path, u, key = sessions[n]
            posted[0] += 1
            status, page, _ = c.post({"ID": u, "FormKey": key, "Job": "NoteWrite", "Board": "big", "name": u,
                                      "subject": "post %d of %s" % (posted[0], u),
                                      "Body": "a short article\r\n" * 20, "Next": "khtmls/boardlist.html"},
                                     path=path)
            ok = status == 200 and 'id="boardlist"' in page
            if not ok and any(t.decode("euc-kr", "replace") in page for t in busy):
                with open(tally, "a") as f:
                    f.write("busy\n")
            return ok

        def searcher(kind, cached):
            def search(n, rnd):
                c, path, u, _ = sessions[n]
                text = "number 4242" if cached else "number %d" % (next(counter) % args.articles)
                if kind == "3":
                    text = "article 4242," if cached else "of article %d," % (next(counter) % args.articles)
                status, page, _ = c.get(path + "ID=%s&Board=big&Job=NoteSearchIt&sert=%s&sers=%s"
                                        "&next=khtmls/boardlist.html" % (u, kind, text.replace(" ", "+")))
                return status == 200 and 'id="boardlist"' in page
            return search

        print("board writing on a %d-article board and search (%s), %.0f s each" % (args.articles, build, args.d))
        for writers in (1, args.writers):
            before = board_lines(srv.home, "big")
            rate, p50, p95, errors, done = bench_common.run_client_processes(writers, args.d, post)
            refused = 0
            if os.path.exists(tally):
                with open(tally) as f:
                    refused = len(f.read().split())
                os.remove(tally)
            listed = board_lines(srv.home, "big") - before
            print("  %2d writers  NoteWrite            %8.1f posts/s    median %7.1f ms   p95 %7.1f ms   failed %d "
                  "(busy %d), %d answered, %d listed" % (writers, rate, p50, p95, errors, refused, done - errors, listed))
        for kind in ("1", "3"):
            for cached in (False, True):
                rate, p50, p95, errors = bench_common.run_clients(1, args.d, searcher(kind, cached))
                print("   1 client   NoteSearchIt kind %s %-6s %6.1f searches/s median %7.1f ms   p95 %7.1f ms   "
                      "failed %d on %d articles" % (kind, "cached" if cached else "cold", rate, p50, p95, errors,
                                                    args.articles))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
