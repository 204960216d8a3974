#!/usr/bin/python3
"""The mail import from an old POP3 server and the mailbox recovery (a benchmark, not a test).

Lays out a fresh installation whose POP3 role plays the old server (sharing on, so the mailbox can
be read again): a source account of N mails of SIZE bytes, stored by the fixture tool. Then
  - the account editor's POP operation imports them into a second account (remote command), and
  - fetchmail moves the same mailbox into a third account over this server's SMTP in one run;
both print mails and megabytes per second. Last, an account of R mails loses its mail list files
and its index, and Recover rebuilds the index by scanning the mail folder; it prints mails per
second. Loopback only; the server is stopped by pid.

    bench/old_server_import_load.py [--build DIR] [--mails 1000] [--size 20480] [--recover 5000]
"""
import argparse
import http.client
import os
import shutil
import subprocess
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from bench_common import use_build  # noqa: E402
from pop_collection_load import fill  # noqa: E402

KEY = "bench-key-0123"
DOMAIN = "example.com"


def remote(srv, fields):
    fields = dict(fields, CMDKey=KEY)
    conn = http.client.HTTPConnection("127.0.0.1", srv.ports["HTTPPORT"], timeout=3600)
    try:
        conn.request("POST", "/kelv", urllib.parse.urlencode(fields),
                     {"Content-Type": "application/x-www-form-urlencoded"})
        return conn.getresponse().read().decode("latin-1")
    finally:
        conn.close()


def fetchmail_smtp(srv, tmp, user, password, target):
    rc = os.path.join(tmp, "fetchmailrc")
    with open(rc, "w") as f:
        f.write("set no syslog\npoll 127.0.0.1 proto pop3 port %d\n  user \"%s\" password \"%s\" keep fetchall "
                "no rewrite smtphost \"127.0.0.1/%d\" smtpname \"%s\"\n"
                % (srv.ports["POP3PORT"], user, password, srv.ports["SMTPPORT"], target))
    os.chmod(rc, 0o600)
    env = dict(os.environ, HOME=tmp)
    start = time.time()
    r = subprocess.run(["fetchmail", "-f", rc, "-N", "--pidfile", os.path.join(tmp, "fm.pid"), "--nosslcertck"],
                       env=env, capture_output=True, text=True)
    return time.time() - start, r.returncode


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=None)
    ap.add_argument("--mails", type=int, default=1000)
    ap.add_argument("--size", type=int, default=20480)
    ap.add_argument("--recover", type=int, default=5000)
    args = ap.parse_args()
    build = use_build(args.build)
    import harness  # noqa: E402
    kelvtest = os.path.join(os.path.abspath(build), "kelvtest")
    if shutil.which("fetchmail") is None:
        sys.exit("fetchmail is not installed (scripts/deps.sh)")
    srv = harness.Server(start=False)
    try:
        srv.setup()
        subprocess.run([kelvtest, "setroot", srv.home, "DOMAINNAME=" + DOMAIN, "SharePOP3=1", "KeepPOP3=1",
                        "POP3Mails=100000", "MAXMAIL=100000", "TotalDiskSize=0", "LimitSize=0", "AllowRemote=1",
                        "RemoteKey=" + KEY], check=True, capture_output=True)
        with open(srv.path("data", "remote.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        # The importing account logs in to the old server by its address, which names the source.
        with open(srv.path("data", "extpop.dat"), "w") as f:
            f.write("127.0.0.1\r\n%d\r\n1\r\n1\r\n" % srv.ports["POP3PORT"])
        for user in ("src", "dst", "viasmtp", "rec"):
            subprocess.run([kelvtest, "adduser", srv.home, user, "benchpw"], check=True, capture_output=True)
        subprocess.run([kelvtest, "setuser", srv.home, "dst", "Domain=src@" + DOMAIN], check=True, capture_output=True)
        fill(kelvtest, srv.home, "src", args.mails, args.size, 10000)
        fill(kelvtest, srv.home, "rec", args.recover, 2048, 50000)
        srv.start()
        mb = args.mails * args.size / 1048576.0
        start = time.time()
        page = remote(srv, {"Job": "RootUserEditCMD", "ID": "dst", "POP": "1"})
        if "END" not in page:
            print(srv.log("webmail.log")[-600:])
        took = time.time() - start
        print("POP3 import:       %d mails of %d bytes in %.2f s: %.1f mails/s, %.1f MB/s (%s)"
              % (args.mails, args.size, took, args.mails / took, mb / took,
                 page.strip().splitlines()[-1] if page.strip() else "no answer"))
        took, rc = fetchmail_smtp(srv, srv.tmp, "src", "benchpw", "viasmtp@" + DOMAIN)
        print("fetchmail to SMTP: %d mails of %d bytes in %.2f s: %.1f mails/s, %.1f MB/s (exit %d)"
              % (args.mails, args.size, took, args.mails / took, mb / took, rc))
        shutil.rmtree(srv.path("data", "userd", "rec", "800"))
        with open(srv.path("data", "userd", "rec", "800.sec"), "r+b") as f:
            f.truncate(8)
        start = time.time()
        page = remote(srv, {"Job": "RootUserEditCMD", "ID": "rec", "Recover": "1"})
        took = time.time() - start
        if "END" not in page or " 0 mails" in page:
            print(page[-1500:])
        print("Recover by scan:   %d mails in %.2f s: %.1f mails/s (%s)"
              % (args.recover, took, args.recover / took, page.strip().splitlines()[-1] if page.strip() else ""))
    finally:
        srv.close()


if __name__ == "__main__":
    main()
