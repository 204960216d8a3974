#!/usr/bin/python3
"""The collection from an external POP3 account against fetchmail (a benchmark, not a test).

Lays out a fresh installation with a source account of N mails of SIZE bytes and one mail of
BIG bytes (stored by the fixture tool; sharing on, so every client sees every mail), starts the
server and lets two clients fetch them from its POP3 role, leaving them there: the web collection
of a second account ("collect now", Job PopRead, into that account's mailbox) and fetchmail
(delivering each mail to `cat > /dev/null`). Prints mails and megabytes per second of each, and
the peak resident size of the web child that ran the collection, once for the small mails and
once for the big one, so that a memory that grows with the mail's size shows. Loopback only; the
server is stopped by pid.

    bench/pop_collection_load.py [--build DIR] [--mails 2000] [--size 20480] [--big 20971520]
"""
import argparse
import os
import shutil
import subprocess
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from bench_common import use_build  # noqa: E402


def mail_file(path, subject, size):
    filler = ("y" * 76 + "\r\n") * (size // 78 + 1)
    head = "From: load@remote.test\r\nSubject: %s\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\n" % subject
    with open(path, "wb") as f:
        f.write((head + filler)[:max(size - 5, len(head) + 2)].encode() + b"\r\n.\r\n")


def fill(kelvtest, home, user, mails, size, first):
    path = os.path.join(home, "..", "m%d.eml" % size)
    for i in range(mails):
        mail_file(path, "load %d" % i, size)
        subprocess.run([kelvtest, "addmail", home, user, str(first + i), path], check=True, capture_output=True)


def web_collect(srv, dst, password, source_user, source_password):
    """Runs PopRead for dst over HTTP; (seconds, peak KB of the web child)."""
    from web_client import PGNAME, WebClient, formkey_of, token_of
    c = WebClient(srv.ports["HTTPPORT"])
    _, page, _ = c.login(dst, password)
    token = token_of(page)
    _, page, _ = c.get("/%s%s?ID=%s&next=khtmls/poplist.html" % (PGNAME, token, dst))
    key = formkey_of(page)
    path = "/%s%s?" % (PGNAME, token)
    c.post([("Job", "PopDelete"), ("ID", dst), ("FormKey", key), ("index", "0")], path=path)
    c.post([("Job", "PopEdit"), ("ID", dst), ("FormKey", key), ("Email", "src@bench.test"),
            ("Server", "127.0.0.1"), ("Port", str(srv.ports["POP3PORT"])), ("PopID", source_user),
            ("Password", source_password), ("Reserve", "1"), ("fold", "1")], path=path)
    exe = os.path.realpath(srv.exe)
    http_role = next((p for p in bench_common.processes_of(exe) if _listens(p, srv.ports["HTTPPORT"])), None)
    peak = [0]
    done = threading.Event()

    def watch():
        while not done.is_set():
            for pid in bench_common.processes_of(exe):
                if http_role is not None and bench_common.parent_of(pid) == http_role:
                    peak[0] = max(peak[0], bench_common.peak_rss_kb(pid))
            time.sleep(0.05)

    t = threading.Thread(target=watch, daemon=True)
    t.start()
    start = time.time()
    status, page, _ = c.post([("Job", "PopRead"), ("ID", dst), ("FormKey", key), ("Popindex", "-1")], path=path)
    took = time.time() - start
    done.set()
    t.join()
    return took, peak[0]


def _listens(pid, port):
    out = subprocess.run(["ss", "-ltnp", "sport = :%d" % port], capture_output=True, text=True).stdout
    return ("pid=%s," % pid) in out


def fetchmail_run(srv, tmp, user, password):
    rc = os.path.join(tmp, "fetchmailrc")
    with open(rc, "w") as f:
        f.write("set no syslog\npoll 127.0.0.1 proto pop3 port %d\n  user \"%s\" password \"%s\" keep fetchall "
                "no rewrite mda \"cat > /dev/null\"\n" % (srv.ports["POP3PORT"], user, password))
    os.chmod(rc, 0o600)
    env = dict(os.environ, HOME=tmp)
    start = time.time()
    r = subprocess.run(["fetchmail", "-f", rc, "-N", "--pidfile", os.path.join(tmp, "fm.pid"), "--nosslcertck"],
                       env=env, capture_output=True, text=True)
    return time.time() - start, r.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=None)
    ap.add_argument("--mails", type=int, default=2000)
    ap.add_argument("--size", type=int, default=20480)
    ap.add_argument("--big", type=int, default=20 * 1024 * 1024)
    args = ap.parse_args()
    build = use_build(args.build)
    import harness  # noqa: E402
    kelvtest = os.path.join(os.path.abspath(build), "kelvtest")
    if shutil.which("fetchmail") is None:
        sys.exit("fetchmail is not installed (scripts/deps.sh)")
    srv = harness.Server(start=False)
    try:
        srv.setup()
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SharePOP3=1", "KeepPOP3=1",
                        "POP3Mails=100000", "MAXMAIL=100000", "TotalDiskSize=0", "LimitSize=0", "MAXPOP=10"],
                       check=True, capture_output=True)
        for user in ("src", "big", "dst", "dstbig"):
            subprocess.run([kelvtest, "adduser", srv.home, user, "benchpw"], check=True, capture_output=True)
        fill(kelvtest, srv.home, "src", args.mails, args.size, 1000000)
        fill(kelvtest, srv.home, "big", 1, args.big, 1900000)
        srv.start()
        for label, source, sink, count, size in (("small", "src", "dst", args.mails, args.size),
                                                 ("big", "big", "dstbig", 1, args.big)):
            took, peak = web_collect(srv, sink, "benchpw", source, "benchpw")
            mb = count * size / 1048576.0
            print("%-5s web collection: %d mails of %d bytes in %.2f s: %.1f mails/s, %.1f MB/s; web child peak %d KB"
                  % (label, count, size, took, count / took, mb / took, peak))
            took, rc = fetchmail_run(srv, srv.tmp, source, "benchpw")
            print("%-5s fetchmail:      %d mails of %d bytes in %.2f s: %.1f mails/s, %.1f MB/s (exit %d)"
                  % (label, count, size, took, count / took, mb / took, rc))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
