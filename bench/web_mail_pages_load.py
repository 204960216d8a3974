#!/usr/bin/python3
"""Load generator for the mail pages (a benchmark, not a test).

For each mailbox size of --mails, lays out a fresh installation with one account per client, each
holding the same mails (every fifth with an attachment), starts the server, logs every client in to
its own account and then, from all clients at once, for -d seconds each: fetches inbox pages (a
random page of 10 mails), inbox pages deep in the list (one of the ten oldest pages), then read
pages (a random mail: headers, recipients, attachments and the body). With --arrive R the three
are run again while R mails a second arrive by SMTP, spread over the accounts, so that the
clients' mailboxes change between their loads. Prints pages per second, the median and 95th
percentile latency of each and CPU time per page: the whole server's (every process of the
installation, from /proc) and the web role's alone (its listener and workers; the figure to read
while mail arrives, whose delivery the whole server's figure includes). With two sizes or more,
the last lines give the web CPU per page at the largest size against the smallest (flat: at most
1.5). Each client is a process of its own and checks the page's bytes without decoding them: the
client measures the server, not python.

    bench/web_mail_pages_load.py [-d 5] [--clients 20] [--mails 2000] [--arrive R] [--build DIR] [--cache DIR]
    bench/web_mail_pages_load.py --mails 200,20000 --arrive 20

--build names the build folder (default: build-rel, else build). --cache keeps the first mailbox
of each size in DIR/<size> and takes it from there in later runs. Loopback and the end-to-end
harness's ports only.
"""
import argparse
import os
import shutil
import signal
import smtplib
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
            # The pages only read the bodies: links lay out tens of thousands in moments.
            shutil.copytree(os.path.join(src, folder), os.path.join(dst, folder), copy_function=os.link)


def start_arrivals(port, users, rate):
    """A process that sends rate mails a second by SMTP, to the accounts in turn, until stopped."""
    pid = os.fork()
    if pid != 0:
        return pid
    code = 1
    try:
        body = "Subject: Arrived between loads\r\n\r\n" + "A new mail.\r\n" * 20
        smtp = smtplib.SMTP("127.0.0.1", port, timeout=60)
        n = 0
        t0 = time.time()
        while True:
            smtp.sendmail("arrival@remote.test", ["%s@a.test" % users[n % len(users)]], body)
            n += 1
            time.sleep(max(0.0, t0 + n / rate - time.time()))
    finally:
        os._exit(code)


def stop_process(pid):
    os.kill(pid, signal.SIGTERM)
    os.waitpid(pid, 0)


def web_cpu_seconds(exe):
    """CPU seconds of the web role: its listener and its workers (forked, they keep its switch)."""
    total = 0
    for pid in bench_common.processes_of(exe, b"/http"):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += sum(int(x) for x in fields[11:15])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def measure_size(args, build, mails):
    """Runs the pages on mailboxes of mails; returns {phase: web CPU ms per page}."""
    import harness  # noqa: E402
    from web_client import PGNAME, WebClient, token_of  # noqa: E402

    cache = os.path.join(args.cache, str(mails)) if args.cache else None
    figures = {}
    srv = harness.Server(start=False)
    try:
        srv.setup()
        kelvtest = os.path.join(build, "kelvtest")
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=a.test"], check=True)
        users = ["user%02d" % n for n in range(args.clients)]
        for u in users:
            subprocess.run([kelvtest, "adduser", srv.home, u, "secret1"], check=True)
        t = time.time()
        cached = cache and os.path.exists(os.path.join(cache, "data", "userd", "user00", "800.sec"))
        if cached:
            copy_mailbox(cache, users[0], users[0], source_home=srv.home)
        else:
            fill_mailbox(kelvtest, srv.home, users[0], mails)
            if cache:
                os.makedirs(os.path.join(cache, "data", "userd", "user00"), exist_ok=True)
                copy_mailbox(srv.home, users[0], users[0], source_home=cache)
        for u in users[1:]:
            copy_mailbox(srv.home, users[0], u)
        print("mailboxes of %d mails laid out in %.1f s" % (mails, time.time() - t))
        srv.start()
        port = srv.ports["HTTPPORT"]
        sessions = []
        for u in users:
            c = WebClient(port)
            token = token_of(c.login(u, "secret1")[1])
            if token is None:
                sys.exit("login of %s failed" % u)
            sessions.append((c, "/%s%s?ID=%s" % (PGNAME, token, u)))
        pages = (mails + 9) // 10

        def list_page(n, page):
            c, base = sessions[n]
            status, body, _ = c.get(base + "&FoldIndex=1&MailPage=%d&next=khtmls/maillist.html" % page, raw=True)
            return status == 200 and body.count(b'<td class="subject">') == 10

        def inbox(n, rnd):
            return list_page(n, rnd.randrange(pages))

        def deep(n, rnd):
            return list_page(n, pages - 1 - rnd.randrange(min(10, pages)))

        def read(n, rnd):
            c, base = sessions[n]
            index = FIRST_INDEX + rnd.randrange(mails)
            status, page, _ = c.get(base + "&MailIndex=%d&next=khtmls/mailread.html" % index, raw=True)
            return status == 200 and b"Line 39 of mail %d," % (index - FIRST_INDEX) in page

        print("mail pages at %d clients on %d-mail mailboxes, %.0f s each (%s)" % (args.clients, mails, args.d,
                                                                                 build))
        exe = os.path.realpath(srv.exe)
        phases = [("", 0)] + ([(" + arrivals", args.arrive)] if args.arrive > 0 else [])
        for suffix, rate in phases:
            arrivals = start_arrivals(srv.ports["SMTPPORT"], users, rate) if rate else None
            try:
                for name, action in (("inbox page", inbox), ("deep inbox", deep), ("read page", read)):
                    cpu, web = bench_common.cpu_seconds(exe), web_cpu_seconds(exe)
                    rate_, p50, p95, errors, served = bench_common.run_client_processes(args.clients, args.d, action)
                    cpu, web = bench_common.cpu_seconds(exe) - cpu, web_cpu_seconds(exe) - web
                    label = name + suffix
                    figures[label] = web * 1000 / max(1, served)
                    print("  %-23s %7.1f pages/s   median %6.1f ms   p95 %6.1f ms   failed %d   server CPU %.2f ms/page"
                          "   web %.2f" % (label, rate_, p50, p95, errors, cpu * 1000 / max(1, served),
                                          figures[label]), flush=True)
            finally:
                if arrivals:
                    stop_process(arrivals)
    finally:
        srv.close()
    return figures


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=float, default=5)
    ap.add_argument("--clients", type=int, default=20)
    ap.add_argument("--mails", default="2000", help="mailbox size, or sizes separated by commas")
    ap.add_argument("--arrive", type=float, default=0, help="mails a second arriving during a second round")
    ap.add_argument("--build", default=None)
    ap.add_argument("--cache", default=None, help="folder keeping the first mailbox for later runs")
    args = ap.parse_args()
    build = bench_common.use_build(args.build)
    sizes = sorted(int(x) for x in args.mails.split(","))
    results = [(mails, measure_size(args, build, mails)) for mails in sizes]
    if len(results) > 1:
        (small, low), (large, high) = results[0], results[-1]
        for phase in low:
            print("web CPU per page, %s: %.2f ms at %d mails, %.2f ms at %d: ratio %.2f (flat: at most 1.5)"
                  % (phase, low[phase], small, high[phase], large, high[phase] / max(low[phase], 1e-9)))


if __name__ == "__main__":
    main()
