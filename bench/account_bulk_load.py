#!/usr/bin/python3
"""The console's bulk account Jobs over many accounts (a benchmark, not a test).

Lays out -n accounts (copies of one registered account, every section file) before the start,
logs in to the console and prints, each once over all accounts (AllAcc): the bulk editor (a state
change; one limit ticked, the mailbox size, that changes every account; the same once more, when
it changes none), the size recount, the backup and the registration date, in accounts per second
and seconds; an import of -i new accounts from one uploaded file, without and with a virtual
address per line, in lines per second (compare: a registration by remote command,
bench/account_list_load.py); the export and the mid administrator list, time to the first and the
last byte; and the peak resident size of the web connection children after the export, with -n
and with -n / 10 accounts.

    bench/account_bulk_load.py [-n 10000] [-i 2000] [--parts edit,jobs,import,export] [--build DIR]

--parts picks what is measured (default all): edit (the bulk editor), jobs (recount, backup, date),
import, export (the export and the mid administrator list), memory (the resident sizes).
--build names the build folder (default: build-rel, else build), so two builds can be measured
one after the other on one machine.

Loopback and the end-to-end harness's ports only; the server is stopped by pid.
"""
import argparse
import http.client
import os
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from account_list_load import clone_accounts  # noqa: E402
from bench_common import use_build  # noqa: E402

DOMAIN = "bench.test"


def request(port, cookies, method, query, body=b"", ctype=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=3600)
    try:
        headers = {"Cookie": cookies}
        if ctype:
            headers["Content-Type"] = ctype
        t0 = time.perf_counter()
        conn.request(method, "/kelv" + ("?" + query if query else ""), body, headers)
        resp = conn.getresponse()
        resp.read(1)
        first = time.perf_counter() - t0
        rest = resp.read()
        request.last_body = rest
        return first, time.perf_counter() - t0, 1 + len(rest)
    finally:
        conn.close()


def summary(body):
    """The page's closing count (the editor's "List modify n/m", the import's "n of m lines taken"),
    so a run that failed is not taken for a fast one."""
    for mark in (b"List modify", b" lines taken"):
        at = body.rfind(mark)
        if at >= 0:
            start = body.rfind(b">", 0, at) + 1
            return body[start:body.find(b"<", at)].decode("latin-1").strip()
    return "no count on the page"


def form(fields):
    import urllib.parse
    return urllib.parse.urlencode(fields).encode()


def upload(fields, data):
    b = uuid.uuid4().hex
    parts = [b'--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n' % (b.encode(), k.encode(), v.encode())
             for k, v in fields.items()]
    parts.append(b'--%s\r\nContent-Disposition: form-data; name="File1"; filename="a.csv"\r\n\r\n%s\r\n--%s--\r\n'
                 % (b.encode(), data, b.encode()))
    return b"".join(parts), "multipart/form-data; boundary=" + b


def peak_children_kb(exe, role_pid):
    peak = 0
    for pid in bench_common.processes_of(exe):
        if bench_common.parent_of(pid) != role_pid:
            continue
        try:
            with open("/proc/%s/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        peak = max(peak, int(line.split()[1]))
        except OSError:
            pass
    return peak


def run(args, n, full):
    import harness
    from harness import Server, kelvtest
    from test_console_session import Browser
    srv = Server(cfg={"LANGUAGE": "en", "ROOTPASSWORD": "mxqa"}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN)
        kelvtest("adduser", srv.home, "template", "Templ-pw1")
        kelvtest("setuser", srv.home, "template", "MidAdmin=1", "BoardGroup=3")
        clone_accounts(srv.home, "template", n, whole=True)
        srv.start()
        srv.pgname = "kelv"
        port = srv.ports["HTTPPORT"]
        b = Browser(srv, "127.0.0.1")
        page = b.login("root", "mxqa")
        b.request({"Job": "RootModifyID", "OK": "Save", "NewID": "admin", "NewPassword1": "Bench-pw1",
                   "NewPassword2": "Bench-pw1", "CSRF": b.token(page)})
        b = Browser(srv, "127.0.0.1")
        token = b.token(b.login("admin", "Bench-pw1"))
        cookies = "; ".join("%s=%s" % kv for kv in b.jar.items())
        ctype = "application/x-www-form-urlencoded"
        accounts = n + 1
        parts = args.parts.split(",")
        jobs = []
        if full and "edit" in parts:
            jobs += [("bulk edit (state)", {"Job": "RootUserListEdit", "OK": "Save", "SelState": "1", "state": "0"}),
                     ("bulk edit, one limit (mailbox size, every account changes)",
                      {"Job": "RootUserListEdit", "OK": "Save", "SelMaxMail": "1", "MaxMail": "777"}),
                     ("bulk edit, the same limit again (no account changes)",
                      {"Job": "RootUserListEdit", "OK": "Save", "SelMaxMail": "1", "MaxMail": "777"})]
        if full and "jobs" in parts:
            jobs += [("size recount", {"Job": "RootUserListSum"}),
                     ("backup", {"Job": "RootUserListBackup"}),
                     ("registration date", {"Job": "RootUserListDate"})]
        for label, fields in jobs:
            fields = dict(fields, AllAcc="1", CSRF=token)
            _, last, _ = request(port, cookies, "POST", "", form(fields), ctype)
            print("%s, %d accounts: %.1f s = %.0f accounts/s (%s)"
                  % (label, accounts, last, accounts / last, summary(request.last_body)), flush=True)
        if full and "import" in parts:
            for label, fmt in (("import", "imp%06d,Imp-pw1,Name %d,\r\n"),
                               ("import with virtual addresses", "vim%06d,Imp-pw1,Name %d,v%d@alias.test\r\n")):
                lines = b"".join((fmt % ((i,) * fmt.count("%"))).encode() for i in range(args.i))
                body, utype = upload({"Job": "RootUserImport", "CSRF": token}, lines)
                _, last, _ = request(port, cookies, "POST", "", body, utype)
                print("%s of %d lines: %.1f s = %.1f lines/s (%s)"
                      % (label, args.i, last, args.i / last, summary(request.last_body)), flush=True)
        if full and "export" in parts:
            for label, query in (("export", "Job=RootUserExport&UD=userlist.csv"),
                                 ("mid administrator list", "Job=RootMidList")):
                first, last, size = request(port, cookies, "GET", query)
                print("%s, %d accounts: first byte %.0f ms, last byte %.0f ms, %d KB"
                      % (label, len(os.listdir(srv.path("data", "user"))), first * 1000, last * 1000, size // 1024),
                      flush=True)
        if "memory" in parts:
            if not full:
                request(port, cookies, "GET", "Job=RootUserExport&UD=userlist.csv")
            exe = os.path.realpath(srv.exe)
            role = next((p for p in bench_common.processes_of(exe, b"/http")), None)
            print("web children's peak resident size after the export, %d accounts: %d KB"
                  % (accounts, peak_children_kb(exe, role)), flush=True)
    finally:
        srv.close()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("-n", type=int, default=10000, help="accounts laid out before the start")
    ap.add_argument("-i", type=int, default=2000, help="lines of each import")
    ap.add_argument("--parts", default="edit,jobs,import,export,memory")
    ap.add_argument("--build")
    args = ap.parse_args()
    print("build: %s" % os.path.abspath(use_build(args.build)), flush=True)
    if "memory" in args.parts.split(","):
        run(args, args.n // 10, False)
    run(args, args.n, True)


if __name__ == "__main__":
    main()
