#!/usr/bin/python3
"""Mail paths against the mainstream peers, same load, same run (a benchmark, not a test).

SMTP: accept + local delivery of M mails of 2 KB sent by smtp-source (one connection per mail, as
the peer script does) over 1, 20 and 50 sessions, to one account and to 20 accounts; the peer is
Postfix with Maildir delivery and fsync (../shared/peers/postfix.sh run M S L), run right after
each of our figures; our server first takes as many untimed mails the same way (--warm), as the
peer's folders stay from run to run. POP3 and IMAP: bench-mail.py (pop3_login, pop3_retr, imap_login, imap_fetch)
with 1 and 20 clients against our server (accounts bench1..bench20, 20 mails of 2 KB each) and
against the private Dovecot of ../shared/peers/dovecot.sh (paths beside the project). Also printed: the peak memory of all
our server's processes (sum of resident sizes, sampled every 50 ms) with the largest single
process and the largest connection child. Every process appends its log lines to the files itself (one
write per line), so no line travels over a socket and none can be dropped; bench/lock_handoff counts lines end to end.

    bench/mail_paths_vs_peers.py [--build DIR] [--mails M] [--secs T] [--skip-smtp] [--skip-mailbox]
                                 [--skip-peers] [--warm N]

Needs root (the peers), the postfix package (smtp-source) and dovecot-core/-pop3d/-imapd. Every
server is on loopback; every process started is stopped by pid (Postfix by its own stop command,
which the peer script runs). Standard library only.
"""
import argparse
import glob
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench_common  # noqa: E402
from bench_common import use_build  # noqa: E402
# The peers' scripts stand in shared/ beside the project.
PEERS = os.environ.get("KELV_PEERS_DIR",
                       os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "shared", "peers"))
SIZE = 2048
MAILS_PER_BOX = 20


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kw).stdout


class Sampler:
    """Peak resident memory of every process running the given executable, and the largest
    connection child (a process whose parent and grandparent run it too: main role, listening
    role, child)."""

    def __init__(self, exe):
        self.exe = exe
        self.sum = self.max = self.procs = self.child = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.loop, daemon=True)

    def loop(self):
        while not self.stop.is_set():
            rss, parent = {}, {}
            for pid in bench_common.processes_of(self.exe):
                up = bench_common.parent_of(pid)
                if up is not None:
                    parent[pid] = up
                    rss[pid] = bench_common.rss_kb(pid)
            total, largest, count = sum(rss.values()), max(rss.values(), default=0), len(rss)
            for pid, kb in rss.items():
                up = parent.get(pid)
                if up in parent and parent[up] in parent:
                    self.child = max(self.child, kb)
            if total > self.sum:
                self.sum, self.procs = total, count
            self.max = max(self.max, largest)
            time.sleep(0.05)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()

    def text(self):
        return "peak %.1f MB in %d processes, largest %.1f MB, largest connection child %.1f MB" % (
            self.sum / 1024.0, self.procs, self.max / 1024.0, self.child / 1024.0)


def ratio(ours, peer):
    return "%.2fx" % (ours / peer) if peer else "n/a"


# ---- SMTP ----

def send_waves(port, users, mails, sessions):
    """Sends `mails` with smtp-source over `sessions` sessions to the accounts `users`: one
    smtp-source per account (it sends to one address), the sessions and mails shared out between
    them; with fewer sessions than accounts the accounts take turns in waves. Returns the error
    texts of the clients."""
    accounts = len(users)
    waves = []
    parallel = min(sessions, accounts)
    for w in range(0, accounts, parallel):
        wave = []
        for i in range(w, min(accounts, w + parallel)):
            s = max(1, sessions // accounts + (1 if i < sessions % accounts else 0))
            m = mails // accounts + (1 if i < mails % accounts else 0)
            wave.append((s, m, users[i]))
        waves.append(wave)
    errors = []
    for wave in waves:
        procs = [subprocess.Popen(["smtp-source", "-s", str(s), "-m", str(m), "-l", str(SIZE), "-f",
                                   "a@b.test", "-t", "%s@example.com" % u, "127.0.0.1:%d" % port],
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE) for s, m, u in wave]
        errors += [p.communicate()[1].decode(errors="replace") for p in procs]
    return errors


def smtp_ours(harness, kelvtest, mails, sessions, accounts, warm):
    """Our rate for `mails` timed mails, after `warm` untimed ones sent the same way: the peer's
    mail folders and queue stay from one run to the next, so both are measured with their
    folders in use, not just made (a first burst into new folders pays for the file system's
    first look at them)."""
    users = ["load%02d" % i for i in range(accounts)]
    srv = harness.Server(start=False)
    try:
        srv.setup()
        run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SOCKETTIMEOUT=30", "MAXMAIL=100000",
             "TotalDiskSize=0"])
        for u in users:
            run([kelvtest, "adduser", srv.home, u, "pw"])
            run([kelvtest, "setuser", srv.home, u, "TotalDiskSize=0"])
        srv.start()
        port = srv.ports["SMTPPORT"]
        errors = send_waves(port, users, warm, sessions) if warm > 0 else []
        with Sampler(os.path.realpath(srv.exe)) as mem:
            t0 = time.time()
            errors += send_waves(port, users, mails, sessions)
            elapsed = time.time() - t0
        got = sum(len(glob.glob(srv.path("data", "userd", u, "800", "*.800"))) for u in users) - warm
        for e in errors:
            if e.strip():
                print("  smtp-source: %s" % e.strip().splitlines()[-1])
        return max(got, 0) / elapsed, got, mem.text()
    finally:
        srv.close()


def smtp_peer(mails, sessions):
    try:
        out = run(["bash", os.path.join(PEERS, "postfix.sh"), "run", str(mails), str(sessions), str(SIZE)])
    except subprocess.CalledProcessError as e:
        print("  postfix peer failed: %s" % e.stderr.strip()[-200:])
        return 0.0
    finally:
        subprocess.run(["postfix", "stop"], capture_output=True)
    m = re.search(r"delivered (\d+) msg/s", out)
    return float(m.group(1)) if m else 0.0


# ---- POP3 and IMAP ----

def bench_mail(args_extra, workers, secs):
    cmd = [sys.executable, os.path.join(PEERS, "bench-mail.py"), "--user-pattern", "bench%d", "--users", "1-20",
           "--password", "benchpw", "-P", str(workers), "-T", str(secs)] + args_extra
    try:
        out = subprocess.run(cmd, capture_output=True, text=True, timeout=8 * secs + 120).stdout
    except subprocess.TimeoutExpired:
        print("  bench-mail.py did not finish: %s" % " ".join(args_extra))
        return {}
    figures = {}
    for line in out.splitlines():
        m = re.match(r"(pop3_login|pop3_retr|imap_login|imap_fetch): ([0-9.]+)/s", line)
        if m:
            figures[m.group(1)] = float(m.group(2))
    return figures


def mailbox_ours(harness, kelvtest, secs):
    srv = harness.Server(start=False)
    results = {}
    try:
        srv.setup()
        run([kelvtest, "setroot", srv.home, "DOMAINNAME=example.com", "SharePOP3=1", "POP3Mails=1000",
             "MobilePOP3Mails=1000", "MAXMAIL=100000", "TotalDiskSize=0"])
        work = os.path.join(srv.tmp, "mails")
        os.makedirs(work)
        filler = ("y" * 76 + "\r\n") * (SIZE // 78 + 1)
        index = 1000
        for n in range(1, 21):
            u = "bench%d" % n
            run([kelvtest, "adduser", srv.home, u, "benchpw"])
            for i in range(MAILS_PER_BOX):
                head = "From: load@remote.test\r\nTo: %s@example.com\r\nSubject: load %d\r\n\r\n" % (u, i)
                path = os.path.join(work, "m.eml")
                with open(path, "wb") as f:
                    f.write((head + filler)[:SIZE - 5].encode() + b"\r\n.\r\n")
                run([kelvtest, "addmail", srv.home, u, str(index), path])
                index += 1
        srv.start()
        with Sampler(os.path.realpath(srv.exe)) as mem:
            for workers in (1, 20):
                results[workers] = bench_mail(["--pop3-port", str(srv.ports["POP3PORT"]), "--imap-port",
                                               str(srv.ports["IMAPPORT"]), "--imap-folder", "Inbox"], workers, secs)
        return results, mem.text()
    finally:
        srv.close()


def mailbox_peer(secs):
    # A Dovecot of our own (folder and ports), so that a peer another user runs is left alone.
    dove = os.path.join(PEERS, "dovecot.sh")
    env = dict(os.environ, PEER_USERS="20", PEER_DOVECOT_DIR="/tmp/peer-dovecot-kelv-bench",
               PEER_POP3_PORT=os.environ.get("PEER_POP3_PORT", "10210"),
               PEER_IMAP_PORT=os.environ.get("PEER_IMAP_PORT", "10243"))
    results = {}
    try:
        # No pipes: the daemon it starts keeps what it inherits open, and a pipe would never end.
        with open(os.devnull, "wb") as quiet:
            subprocess.run(["bash", dove, "start", str(MAILS_PER_BOX), str(SIZE)], env=env, check=True,
                           stdout=quiet, stderr=quiet)
        for workers in (1, 20):
            results[workers] = bench_mail(["--pop3-port", env["PEER_POP3_PORT"], "--imap-port", env["PEER_IMAP_PORT"]],
                                          workers, secs)
    except subprocess.CalledProcessError as e:
        print("  dovecot peer failed: status %d" % e.returncode)
    finally:
        subprocess.run(["bash", dove, "stop"], capture_output=True, env=env)
    return results


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=None)
    ap.add_argument("--mails", type=int, default=5000)
    ap.add_argument("--secs", type=float, default=5.0)
    ap.add_argument("--skip-smtp", action="store_true")
    ap.add_argument("--skip-mailbox", action="store_true")
    ap.add_argument("--skip-peers", action="store_true")
    ap.add_argument("--warm", type=int, default=None,
                    help="untimed SMTP mails before the timed ones (default: as many; 0: a cold start)")
    args = ap.parse_args()
    build = use_build(args.build)
    import harness  # noqa: E402
    kelvtest = os.path.join(harness.BUILD, "kelvtest")
    print("build %s, %d CPUs" % (build, os.cpu_count()))

    if not args.skip_smtp:
        print("SMTP accept + delivery, %d-byte mails by smtp-source, one connection per mail" % SIZE)
        for sessions in (1, 20, 50):
            mails = min(args.mails, 300) if sessions == 1 else args.mails
            peer = 0.0 if args.skip_peers else smtp_peer(mails, sessions)
            for accounts in (1, 20):
                rate, got, mem = smtp_ours(harness, kelvtest, mails, sessions, accounts,
                                           mails if args.warm is None else args.warm)
                print("  %2d sessions, %2d accounts: %7.0f mails/s (%d of %d stored); peer %6.0f mails/s; ratio %s; "
                      "%s" % (sessions, accounts, rate, got, mails, peer, ratio(rate, peer), mem))
    if not args.skip_mailbox:
        print("POP3 and IMAP, %d mails of %d bytes per account, %.0f s per figure" % (MAILS_PER_BOX, SIZE, args.secs))
        ours, mem = mailbox_ours(harness, kelvtest, args.secs)
        peer = {} if args.skip_peers else mailbox_peer(args.secs)
        for workers in (1, 20):
            for name in ("pop3_login", "pop3_retr", "imap_login", "imap_fetch"):
                a = ours.get(workers, {}).get(name, 0.0)
                b = peer.get(workers, {}).get(name, 0.0)
                print("  %2d clients %-10s %8.0f/s; peer %8.0f/s; ratio %s" % (workers, name, a, b, ratio(a, b)))
        print("  our server: %s" % mem)


if __name__ == "__main__":
    main()
