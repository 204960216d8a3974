#!/usr/bin/python3
"""Load generator for the board pages (a benchmark, not a test).

Lays out a fresh installation with one account per client and a board of 10,000 articles (its
index and article bodies written directly), the first account's mailbox filled as
bench/web_mail_pages_load.py fills it and copied to the others; starts the server, logs every
client in, then for -d seconds each, at 1 client and at --clients clients: board list pages (a
random page), article pages (a random article: body and neighbours) and, for comparison, inbox
pages. Prints pages per second, median and 95th percentile latency, and the largest peak resident
size of an HTTP connection child seen while the board pages ran.

    bench/web_board_pages_load.py [-d 5] [--clients 20] [--articles 10000] [--mails 2000] [--build DIR]

Loopback and the end-to-end harness's ports only.
"""
import argparse
import os
import subprocess
import tempfile
import sys
import threading
import time

import bench_common
import web_mail_pages_load

FIRST_ARTICLE = 1000000


def write_board(kelvtest, home, board, articles):
    """Article bodies and their records (newest last), the board's index written once by the
    fixture tool's batch."""
    with tempfile.TemporaryDirectory() as tmp:
        lines = []
        for i in range(articles):
            path = os.path.join(tmp, "%d.eml" % i)
            with open(path, "w") as f:
                f.write("From: Writer <w@a.test>\r\nSubject: Board article number %d\r\n\r\n" % i +
                        "".join("Line %d of article %d, some ordinary text to read.\r\n" % (k, i)
                                for k in range(40)))
            lines.append("\t".join(["addnote", board, path, "index=%d" % (FIRST_ARTICLE + i),
                                    "date=%d" % (1700000000 + i), "count=%d" % (i % 97),
                                    "sender=Writer %d <w%d@a.test>" % (i % 37, i % 37),
                                    "subject=Board article number %d" % i]))
        batch = os.path.join(tmp, "batch")
        with open(batch, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run([kelvtest, "batch", home, batch], check=True, stdout=subprocess.DEVNULL)


def http_children(exe):
    http = bench_common.processes_of(exe, b"/http")
    return [pid for pid in bench_common.processes_of(exe) if bench_common.parent_of(pid) in http]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=float, default=5)
    ap.add_argument("--clients", type=int, default=20)
    ap.add_argument("--articles", type=int, default=10000)
    ap.add_argument("--mails", type=int, default=2000)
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
        users = ["user%02d" % n for n in range(args.clients)]
        for u in users:
            subprocess.run([kelvtest, "adduser", srv.home, u, "secret1"], check=True)
        t = time.time()
        subprocess.run([kelvtest, "addboard", srv.home, "big", "permissions=22", "perline=20"], check=True)
        write_board(kelvtest, srv.home, "big", args.articles)
        web_mail_pages_load.fill_mailbox(kelvtest, srv.home, users[0], args.mails)
        for u in users[1:]:
            web_mail_pages_load.copy_mailbox(srv.home, users[0], u)
        print("a board of %d articles and mailboxes of %d mails laid out in %.1f s"
              % (args.articles, args.mails, time.time() - t))
        srv.start()
        port = srv.ports["HTTPPORT"]
        sessions = []
        for u in users:
            c = WebClient(port)
            token = token_of(c.login(u, "secret1")[1])
            if token is None:
                sys.exit("login of %s failed" % u)
            sessions.append((c, "/%s%s?ID=%s" % (PGNAME, token, u)))
        pages = (args.articles + 19) // 20

        def board_list(n, rnd):
            c, base = sessions[n]
            status, page, _ = c.get(base + "&Board=big&BoardPage=%d&next=khtmls/boardlist.html" % rnd.randrange(pages))
            return status == 200 and page.count('<td class="subject">') == 20

        def article(n, rnd):
            c, base = sessions[n]
            i = rnd.randrange(args.articles)
            status, page, _ = c.get(base + "&Board=big&BoardIndex=%d&next=khtmls/boardread.html" % (FIRST_ARTICLE + i))
            return status == 200 and "Line 39 of article %d," % i in page

        def inbox(n, rnd):
            c, base = sessions[n]
            status, page, _ = c.get(base + "&FoldIndex=1&MailPage=%d&next=khtmls/maillist.html"
                                    % rnd.randrange((args.mails + 9) // 10))
            return status == 200 and page.count('<td class="subject">') == 10

        exe = os.path.realpath(srv.exe)
        peak = [0]
        sampling = [True]

        def sample():
            while sampling[0]:
                for pid in http_children(exe):
                    peak[0] = max(peak[0], bench_common.peak_rss_kb(pid))
                time.sleep(0.005)

        print("board pages on a %d-article board, %.0f s each (%s)" % (args.articles, args.d, build))
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        for clients in (1, args.clients):
            for name, action in (("board list", board_list), ("article", article), ("inbox page", inbox)):
                rate, p50, p95, errors = bench_common.run_clients(clients, args.d, action)
                print("  %2d clients %-10s %8.1f pages/s   median %6.1f ms   p95 %6.1f ms   failed %d"
                      % (clients, name, rate, p50, p95, errors))
        sampling[0] = False
        sampler.join(5)
        print("  largest peak resident size of an HTTP connection child: %d KB" % peak[0])
    finally:
        srv.close()


if __name__ == "__main__":
    main()
