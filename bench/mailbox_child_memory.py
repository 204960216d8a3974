#!/usr/bin/python3
"""Memory of a POP3 and an IMAP connection child over a large mailbox (a benchmark, not a test).

Lays out a fresh installation with one account of N mails of 2 KB (stored by the fixture tool),
starts the server and runs three sessions in a row on each protocol: POP3 logs in, asks STAT,
retrieves mail 1 and quits (so the end-of-session work loads the index again); IMAP logs in,
selects the Inbox, fetches mail 1 and logs out. While each session is still open it prints the
peak and the current resident size of the connection child serving it (a worker serves the three
sessions in turn). Loopback only; the server is stopped by pid.

    bench/mailbox_child_memory.py [--build DIR] [--mails N]
"""
import argparse
import os
import socket
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from bench_common import use_build  # noqa: E402

SIZE = 2048


def children_of(exe, parent_port_pid):
    return [p for p in bench_common.processes_of(exe) if bench_common.parent_of(p) == parent_port_pid]


def role_pid(port):
    out = subprocess.run(["ss", "-ltnp", "sport = :%d" % port], capture_output=True, text=True).stdout
    marker = "pid="
    i = out.find(marker)
    return out[i + len(marker):].split(",", 1)[0] if i >= 0 else None


def pop3_session(port, done):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    f = s.makefile("rb")
    f.readline()
    for cmd in (b"USER bench1", b"PASS benchpw", b"STAT", b"RETR 1"):
        s.sendall(cmd + b"\r\n")
        f.readline()
    while f.readline() != b".\r\n":
        pass
    done()
    s.sendall(b"QUIT\r\n")
    f.readline()
    s.close()


def imap_session(port, done):
    s = socket.create_connection(("127.0.0.1", port), timeout=60)
    f = s.makefile("rb")
    f.readline()
    for tag, cmd in ((b"a", b"LOGIN bench1 benchpw"), (b"b", b"SELECT Inbox"), (b"c", b"FETCH 1 BODY[]")):
        s.sendall(tag + b" " + cmd + b"\r\n")
        while not f.readline().startswith(tag + b" "):
            pass
    done()
    s.sendall(b"d LOGOUT\r\n")
    f.readline()
    s.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=None)
    ap.add_argument("--mails", type=int, default=3000)
    args = ap.parse_args()
    build = use_build(args.build)
    import harness  # noqa: E402
    kelvtest = os.path.join(os.path.abspath(build), "kelvtest")
    srv = harness.Server(start=False)
    try:
        srv.setup()
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SharePOP3=1", "POP3Mails=100000",
                        "MAXMAIL=100000", "TotalDiskSize=0"], check=True, capture_output=True)
        subprocess.run([kelvtest, "adduser", srv.home, "bench1", "benchpw"], check=True, capture_output=True)
        mail = os.path.join(srv.tmp, "m.eml")
        filler = ("y" * 76 + "\r\n") * (SIZE // 78 + 1)
        with open(mail, "wb") as f:
            f.write(("From: load@remote.test\r\nSubject: load\r\n\r\n" + filler)[:SIZE - 5].encode() + b"\r\n.\r\n")
        for i in range(args.mails):
            subprocess.run([kelvtest, "addmail", srv.home, "bench1", str(1000 + i), mail], check=True,
                           capture_output=True)
        srv.start()
        exe = os.path.realpath(srv.exe)
        print("one account of %d mails of %d bytes" % (args.mails, SIZE))
        for name, key, session in (("POP3", "POP3PORT", pop3_session), ("IMAP", "IMAPPORT", imap_session)):
            port = srv.ports[key]
            role = role_pid(port)
            for n in range(1, 4):
                def report():
                    for pid in children_of(exe, role):
                        print("  %s session %d: child %s peak %d KB, now %d KB"
                              % (name, n, pid, bench_common.peak_rss_kb(pid), bench_common.rss_kb(pid)))
                session(port, report)
    finally:
        srv.close()


if __name__ == "__main__":
    main()
