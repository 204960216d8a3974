#!/usr/bin/python3
"""Load generator for the mail pages (a benchmark, not a test).

Lays out a fresh installation with one account per client, each holding the same 2,000 mails
(every fifth with an attachment), starts the server, logs every client in to its own account and
then, from all clients at once, for -d seconds each: fetches inbox pages (a random page of 10
mails), then read pages (a random mail: headers, recipients, attachments and the body). Prints
pages per second, the median and 95th percentile latency of each and the server's CPU time per
page (every process of the installation, from /proc). Each client is a process of its own and
checks the page's bytes without decoding them: the client measures the server, not python.

    bench/web_mail_pages_load.py [-d 5] [--clients 20] [--mails 2000] [--build DIR] [--cache DIR]

--build names the build folder (default: build-rel, else build). --cache keeps the first mailbox
in DIR and takes it from there in later runs (one folder per mailbox size). Loopback and the end-to-end
harness's ports only.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import bench_common

FIRST_INDEX = 100000


def fixture_mail(i):
    body = "".join("Line %d of mail %d, some ordinary text to read.\r\n" % (k, i) for k in range(40))
    head = ("From: Sender %d <sender%d@remote.test>\r\nTo: user00@a.test, other@remote.test\r\n"
            "Subject: Benchmark mail number %d\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            % (i % 37, i % 37, i))
    if i % 5:
        return head + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body
    return (head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body +
            "--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" +
            "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n" * 20 +
            "--b--\r\n")


def fill_mailbox(kelvtest, home, user, mails):
    """The mails stored and their records appended, the index written once by the fixture tool's
    batch."""
    with tempfile.TemporaryDirectory() as tmp:
        lines = []
        for i in range(mails):
            path = os.path.join(tmp, "%d.eml" % i)
            with open(path, "wb") as f:
                f.write(fixture_mail(i).encode())
            lines.append("\t".join(["addmail", user, str(FIRST_INDEX + i), path,
                                    "Sender=Sender %d <sender%d@remote.test>" % (i % 37, i % 37),
                                    "Subject=Benchmark mail number %d" % i, "AddFile=%d" % (0 if i % 5 else 1)]))
        batch = os.path.join(tmp, "batch")
        with open(batch, "w") as f:
            f.write("\n".join(lines) + "\n")
        subprocess.run([kelvtest, "batch", home, batch], check=True, stdout=subprocess.DEVNULL)


def copy_mailbox(home, source, target, source_home=None):
    """The mailbox files of source (index, mirror, bodies) given to target (of the installation
    source_home when given: a mailbox kept from an earlier run, or kept for a later one)."""
    src = os.path.join(home, "data", "userd", source)
    dst = os.path.join(source_home or home, "data", "userd", target)
    shutil.copyfile(os.path.join(src, "800.sec"), os.path.join(dst, "800.sec"))
    for folder in ("eml", "800"):
        if os.path.isdir(os.path.join(src, folder)):
            shutil.rmtree(os.path.join(dst, folder), ignore_errors=True)
            shutil.copytree(os.path.join(src, folder), os.path.join(dst, folder))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=float, default=5)
    ap.add_argument("--clients", type=int, default=20)
    ap.add_argument("--mails", type=int, default=2000)
    ap.add_argument("--build", default=None)
    ap.add_argument("--cache", default=None, help="folder keeping the first mailbox for later runs")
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
        cached = args.cache and os.path.exists(os.path.join(args.cache, "data", "userd", "user00", "800.sec"))
        if cached:
            copy_mailbox(args.cache, users[0], users[0], source_home=srv.home)
        else:
            fill_mailbox(kelvtest, srv.home, users[0], args.mails)
            if args.cache:
                os.makedirs(os.path.join(args.cache, "data", "userd", "user00"), exist_ok=True)
                copy_mailbox(srv.home, users[0], users[0], source_home=args.cache)
        for u in users[1:]:
            copy_mailbox(srv.home, users[0], u)
        print("mailboxes of %d mails laid out in %.1f s" % (args.mails, time.time() - t))
        srv.start()
        port = srv.ports["HTTPPORT"]
        sessions = []
        for u in users:
            c = WebClient(port)
            token = token_of(c.login(u, "secret1")[1])
            if token is None:
                sys.exit("login of %s failed" % u)
            sessions.append((c, "/%s%s?ID=%s" % (PGNAME, token, u)))
        pages = (args.mails + 9) // 10

        def inbox(n, rnd):
            c, base = sessions[n]
            status, page, _ = c.get(base + "&FoldIndex=1&MailPage=%d&next=khtmls/maillist.html" % rnd.randrange(pages),
                                    raw=True)
            return status == 200 and page.count(b'<td class="subject">') == 10

        def read(n, rnd):
            c, base = sessions[n]
            index = FIRST_INDEX + rnd.randrange(args.mails)
            status, page, _ = c.get(base + "&MailIndex=%d&next=khtmls/mailread.html" % index, raw=True)
            return status == 200 and b"Line 39 of mail %d," % (index - FIRST_INDEX) in page

        print("mail pages at %d clients on %d-mail mailboxes, %.0f s each (%s)" % (args.clients, args.mails, args.d,
                                                                                 build))
        exe = os.path.realpath(srv.exe)
        for name, action in (("inbox page", inbox), ("read page", read)):
            cpu = bench_common.cpu_seconds(exe)
            rate, p50, p95, errors, served = bench_common.run_client_processes(args.clients, args.d, action)
            cpu = bench_common.cpu_seconds(exe) - cpu
            print("  %-10s %8.1f pages/s   median %6.1f ms   p95 %6.1f ms   failed %d   server CPU %.2f ms/page"
                  % (name, rate, p50, p95, errors, cpu * 1000 / max(1, served)))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
