#!/usr/bin/python3
"""The web mail page peer (a benchmark, not a test): the PHP web mail client that
../shared/peers/webmail.sh serves, loaded as bench/web_mail_pages_load.py loads ours, with one
account per client (bench1..benchN), a random inbox page of 10 mails, then a random mail's read
page; a new connection per request on both sides. Start the peer first with the same mailbox size:

    ../shared/peers/webmail.sh start 2000 2048
    bench/web_mail_pages_peer.py [-d 5] [--clients 20] [--mails 2000] [--ours BUILD]
    ../shared/peers/webmail.sh stop

With --ours, bench/web_mail_pages_load.py then loads our build the same way in the same run, and the
last lines give each page's rate of ours against the peer's (goal: at least 3).

Prints pages per second, the median and 95th percentile latency of each page and the peer's CPU
time per page (php-fpm, nginx and Dovecot: every process under the masters of their pid files).
Each client is a process of its own, as in bench/web_mail_pages_load.py. Loopback only.
"""
import argparse
import http.client
import os
import re
import subprocess
import sys
import urllib.parse

import bench_common

PORT = int(os.environ.get("PEER_WEBMAIL_PORT", "31082"))
DIR = os.environ.get("PEER_WEBMAIL_DIR", os.path.join(os.environ.get("TMPDIR", "/tmp"), "peer-webmail"))
DOVECOT_DIR = os.environ.get("PEER_DOVECOT_DIR", os.path.join(DIR, "dovecot"))
PID_FILES = (os.path.join(DIR, "rc", "php-fpm.pid"), os.path.join(DIR, "rc", "nginx", "nginx.pid"),
             os.path.join(DOVECOT_DIR, "run", "master.pid"))


def peer_cpu_seconds():
    """CPU seconds (with reaped children) of the peer's masters and every process under them."""
    masters = set()
    for path in PID_FILES:
        try:
            with open(path) as f:
                masters.add(f.read().split()[0])
        except (OSError, IndexError):
            pass
    stats = {}
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                with open("/proc/%s/stat" % pid) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                stats[pid] = (fields[1], sum(int(x) for x in fields[11:15]))
            except (OSError, IndexError, ValueError):
                pass

    def under_master(pid):
        for _ in range(64):
            if pid in masters:
                return True
            if pid not in stats:
                return False
            pid = stats[pid][0]
        return False

    return sum(t for pid, (_, t) in stats.items() if under_master(pid)) / os.sysconf("SC_CLK_TCK")


class RC:
    """One client of the peer: its cookies and the request token of its session."""

    def __init__(self):
        self.cookies = {}
        self.token = None

    def req(self, method, path, body=None, headers=None):
        c = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
        h = dict(headers or {})
        if self.cookies:
            h["Cookie"] = "; ".join("%s=%s" % kv for kv in self.cookies.items())
        if body is not None:
            h["Content-Type"] = "application/x-www-form-urlencoded"
        c.request(method, path, body=body, headers=h)
        r = c.getresponse()
        data = r.read().decode("utf-8", "replace")
        for k, v in r.getheaders():
            if k.lower() == "set-cookie":
                name, _, rest = v.partition("=")
                val = rest.split(";", 1)[0]
                if val == "-del-":
                    self.cookies.pop(name.strip(), None)
                else:
                    self.cookies[name.strip()] = val
        loc = r.getheader("Location")
        c.close()
        return r.status, data, loc

    def login(self, user):
        _, page, _ = self.req("GET", "/")
        tok = re.search(r'name="_token" value="([^"]+)"', page).group(1)
        body = urllib.parse.urlencode({"_task": "login", "_action": "login", "_token": tok, "_timezone": "UTC",
                                       "_user": user, "_pass": "benchpw"})
        st, page, loc = self.req("POST", "/?_task=login", body)
        if loc:
            st, page, loc = self.req("GET", loc if loc.startswith("/") else "/" + loc.split("/", 3)[-1])
        self.token = re.search(r'"request_token":"([^"]+)"', page).group(1)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-d", type=float, default=5)
    ap.add_argument("--clients", type=int, default=20)
    ap.add_argument("--mails", type=int, default=2000)
    ap.add_argument("--ours", default=None, help="build folder of ours to load the same way after the peer")
    args = ap.parse_args()
    clients, secs, mails = args.clients, args.d, args.mails
    rcs = []
    for n in range(clients):
        r = RC()
        r.login("bench%d" % (n + 1))
        rcs.append(r)
    pages = (mails + 9) // 10

    def inbox(n, rnd):
        st, data, _ = rcs[n].req("GET", "/?_task=mail&_action=list&_mbox=INBOX&_remote=1&_page=%d"
                                 % (rnd.randrange(pages) + 1), headers={"X-Roundcube-Request": rcs[n].token})
        return st == 200 and "add_message_row" in data

    def read(n, rnd):
        st, data, _ = rcs[n].req("GET", "/?_task=mail&_action=show&_uid=%d&_mbox=INBOX" % (rnd.randrange(mails) + 1))
        return st == 200 and "messagebody" in data

    print("peer mail pages at %d clients on %d-mail mailboxes, %.0f s each" % (clients, mails, secs))
    peer = {}
    for name, action in (("inbox page", inbox), ("read page", read)):
        cpu = peer_cpu_seconds()
        rate, p50, p95, err, served = bench_common.run_client_processes(clients, secs, action)
        cpu = peer_cpu_seconds() - cpu
        print("  %-10s %8.1f pages/s   median %6.1f ms   p95 %6.1f ms   failed %d   peer CPU %.2f ms/page"
              % (name, rate, p50, p95, err, cpu * 1000 / max(1, served)), flush=True)
        peer[name] = rate
    if args.ours:
        compare_with_ours(args, peer)


def compare_with_ours(args, peer):
    """Runs our load benchmark with the same clients, mailbox size and duration; prints the ratios."""
    load = os.path.join(os.path.dirname(os.path.abspath(__file__)), "web_mail_pages_load.py")
    out = subprocess.run([sys.executable, load, "--build", args.ours, "--clients", str(args.clients), "--mails",
                          str(args.mails), "-d", str(args.d)], check=True, capture_output=True, text=True).stdout
    print(out, end="")
    for line in out.splitlines():
        words = line.split()
        name = " ".join(words[:2])
        if name in peer and len(words) > 2 and words[2].replace(".", "", 1).isdigit():
            ours = float(words[2])
            print("%s: ours %.1f pages/s vs peer %.1f pages/s: ratio %.2f (goal at least 3)"
                  % (name, ours, peer[name], ours / max(peer[name], 1e-9)))


if __name__ == "__main__":
    main()
