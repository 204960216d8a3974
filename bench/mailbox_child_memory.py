#!/usr/bin/python3
"""Memory of the connection children (a benchmark, not a test): SMTP, POP3, IMAP and web.

Lays out a fresh installation with one account of N mails of 2 KB (stored by the fixture tool's
batch), starts the server and, twice in a row, runs one session of each kind: POP3 logs in, asks
STAT and UIDL and retrieves mail 1; IMAP logs in, selects the Inbox, fetches every mail's flags
and size and the body of mail 1; SMTP delivers one mail to the account; the web client logs in
and loads an inbox page and a read page. It prints the resident size of the child serving each
session while the session is open between two commands, and again once the session has ended
and the child has been idle for a while (a worker waits there for its next connection; a web
worker between requests). Last line: the largest idle child against the goal of 4 MB. Loopback
only; the server is stopped by pid.

    bench/mailbox_child_memory.py [--build DIR] [--mails N] [--idle SECONDS]
"""
import argparse
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from bench_common import use_build  # noqa: E402

SIZE = 2048
GOAL_KB = 4096


def children_of_role(exe, role):
    roles = bench_common.processes_of(exe, role)
    return [p for p in bench_common.processes_of(exe) if bench_common.parent_of(p) in roles]


def talk(port, commands):
    """A session on a line protocol: the greeting, then each command and its answer up to the
    line `done` says ends it. Returns the open socket and its reader."""
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    f = s.makefile("rb")
    f.readline()
    for cmd, done in commands:
        s.sendall(cmd + b"\r\n")
        while not done(f.readline()):
            pass
    return s, f


def one_line(_):
    return True


def dot_line(line):
    return line in (b".\r\n", b"")


def tagged(tag):
    return lambda line: line.startswith(tag + b" ") or line == b""


def last_reply(line):
    return line[3:4] != b"-"


SESSIONS = {
    "POP3": ("POP3PORT", b"/pop3", [(b"USER bench1", one_line), (b"PASS benchpw", one_line), (b"STAT", one_line),
                                    (b"UIDL", dot_line), (b"RETR 1", dot_line)], b"QUIT"),
    "IMAP": ("IMAPPORT", b"/imap", [(b"a LOGIN bench1 benchpw", tagged(b"a")), (b"b SELECT Inbox", tagged(b"b")),
                                    (b"c FETCH 1:* (UID FLAGS RFC822.SIZE)", tagged(b"c")),
                                    (b"d FETCH 1 BODY[]", tagged(b"d"))], b"z LOGOUT"),
    "SMTP": ("SMTPPORT", b"/smtp", [(b"EHLO client.test", last_reply), (b"MAIL FROM:<load@remote.test>", one_line),
                                    (b"RCPT TO:<bench1@example.com>", one_line), (b"DATA", one_line),
                                    (b"Subject: memory\r\n\r\nhello\r\n.", one_line)], b"QUIT"),
}


def web_session(port):
    from web_client import PGNAME, WebClient, token_of  # noqa: E402
    c = WebClient(port)
    token = token_of(c.login("bench1", "benchpw")[1])
    base = "/%s%s?ID=bench1" % (PGNAME, token)
    c.get(base + "&FoldIndex=1&MailPage=5&next=khtmls/maillist.html", raw=True)
    c.get(base + "&MailIndex=1500&next=khtmls/mailread.html", raw=True)


def fill(kelvtest, home, tmp, mails):
    mail = os.path.join(tmp, "m.eml")
    filler = ("y" * 76 + "\r\n") * (SIZE // 78 + 1)
    with open(mail, "wb") as f:
        f.write(("From: load@remote.test\r\nSubject: load\r\n\r\n" + filler)[:SIZE - 5].encode() + b"\r\n.\r\n")
    batch = os.path.join(tmp, "batch")
    with open(batch, "w") as f:
        for i in range(mails):
            f.write("addmail\tbench1\t%d\t%s\n" % (1000 + i, mail))
    subprocess.run([kelvtest, "batch", home, batch], check=True, stdout=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=None)
    ap.add_argument("--mails", type=int, default=3000)
    ap.add_argument("--idle", type=float, default=2.5, help="seconds a child is left idle before it is measured")
    args = ap.parse_args()
    build = use_build(args.build)
    import harness  # noqa: E402
    kelvtest = os.path.join(os.path.abspath(build), "kelvtest")
    srv = harness.Server(start=False)
    idle_sizes = []
    try:
        srv.setup()
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SharePOP3=1", "POP3Mails=100000",
                        "MAXMAIL=100000", "TotalDiskSize=0"], check=True, capture_output=True)
        subprocess.run([kelvtest, "adduser", srv.home, "bench1", "benchpw"], check=True, capture_output=True)
        fill(kelvtest, srv.home, srv.tmp, args.mails)
        srv.start()
        exe = os.path.realpath(srv.exe)
        print("one account of %d mails of %d bytes (%s)" % (args.mails, SIZE, build))

        def show(name, n, state, role):
            sizes = []
            for pid in children_of_role(exe, role):
                kb = bench_common.rss_kb(pid)
                sizes.append(kb)
                print("  %-4s session %d: child %s %-16s %5d KB (peak %d KB)"
                      % (name, n, pid, state, kb, bench_common.peak_rss_kb(pid)), flush=True)
            return sizes

        for n in range(1, 3):
            for name, (key, role, commands, bye) in SESSIONS.items():
                s, f = talk(srv.ports[key], commands)
                time.sleep(0.5)
                show(name, n, "in session", role)
                s.sendall(bye + b"\r\n")
                f.readline()
                s.close()
                time.sleep(args.idle)
                idle_sizes += show(name, n, "idle after it", role)
            web_session(srv.ports["HTTPPORT"])
            time.sleep(args.idle)
            idle_sizes += show("web", n, "idle after it", b"/http")
        print("largest idle connection child %d KB (goal at most %d KB)" % (max(idle_sizes, default=0), GOAL_KB))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
