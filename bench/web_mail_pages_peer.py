#!/usr/bin/python3
"""The web mail page peer (a benchmark, not a test): the PHP web mail client that
../shared/peers/webmail.sh serves, loaded as bench/web_mail_pages_load.py loads ours, with one
account per client (bench1..benchN), a random inbox page of 10 mails, then a random mail's read
page; a new connection per request on both sides. Start the peer first with the same mailbox size:

    ../shared/peers/webmail.sh start 2000 2048
    bench/web_mail_pages_peer.py [-d 5] [--clients 20] [--mails 2000]
    ../shared/peers/webmail.sh stop

Prints pages per second and the median and 95th percentile latency of each page. Loopback only.
"""
import argparse
import http.client
import os
import re
import sys
import urllib.parse

import bench_common

PORT = int(os.environ.get("PEER_WEBMAIL_PORT", "31082"))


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
    for name, action in (("inbox page", inbox), ("read page", read)):
        rate, p50, p95, err = bench_common.run_clients(clients, secs, action)
        print("  %-10s %8.1f pages/s   median %6.1f ms   p95 %6.1f ms   failed %d" % (name, rate, p50, p95, err),
              flush=True)


if __name__ == "__main__":
    main()
