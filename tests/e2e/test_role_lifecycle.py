"""Roles under faults and abusive clients: every role killed under load comes back and no accepted
mail is lost; a killed main role takes its roles down and the next start succeeds; a POP3 child
killed at any instant of its QUIT work leaves the old index or the new one; over-long command
lines are refused whole; children are capped; failed logins are slowed and each logged once."""
import os
import random
import resource
import select
import signal
import smtplib
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (kelvtest, CTRL_ALIVE, CTRL_RECOVER, ROLE_BACK, ROLE_FREE, ROLE_HTTP, ROLE_IMAP, ROLE_LIST,  # noqa: E402
                     ROLE_LOG, ROLE_MAIN, ROLE_POP3, ROLE_RELAY, ROLE_RETURN, ROLE_SEND, ROLE_SMTP, ROLE_TOOL,
                     Server)

CTRL_USER_UNLOCK = -32
MAIL = b"From: a@b.test\r\nSubject: kept\r\n\r\nbody line\r\n"


def wait_for(predicate, timeout, pause=0.1):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(pause)
    return predicate()


def children(pid):
    """Pids of the live children of a process."""
    return harness.live_children(pid)


def index_of(srv, user):
    """(mail index, subject) of every record of the user's mailbox index."""
    out = []
    for line in kelvtest("show", srv.home, user).splitlines():
        f = line.split("\t")
        out.append((int(f[0]), f[7] if len(f) > 7 else ""))
    return out


def body_path(srv, user, idx):
    return srv.path("data", "userd", user, "eml", "%010d.eml" % idx)


class Lines:
    """A raw line-oriented client connection."""

    def __init__(self, port, source=None, timeout=20):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.s.settimeout(timeout)
        if source:
            self.s.bind((source, 0))
        self.s.connect(("127.0.0.1", port))
        self.buf = b""

    def line(self):
        while b"\r\n" not in self.buf:
            data = self.s.recv(65536)
            if not data:
                out, self.buf = self.buf, b""
                return out.decode("latin-1")
            self.buf += data
        out, self.buf = self.buf.split(b"\r\n", 1)
        return out.decode("latin-1") + "\r\n"

    def send(self, data):
        self.s.sendall(data if isinstance(data, bytes) else data.encode())

    def cmd(self, text):
        self.send(text + "\r\n")
        return self.line()

    def close(self):
        self.s.close()


class Load:
    """SMTP deliveries to one account and POP3 reads of another, in two threads, until stopped.
    Every mail answered 250 is remembered by its subject."""

    def __init__(self, srv):
        self.srv = srv
        self.stop = threading.Event()
        self.accepted = []
        self.threads = [threading.Thread(target=self.smtp), threading.Thread(target=self.pop3)]

    def __enter__(self):
        for t in self.threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        for t in self.threads:
            t.join(60)

    def smtp(self):
        n = 0
        while not self.stop.is_set():
            n += 1
            subject = "load-%d" % n
            try:
                with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as c:
                    c.sendmail("a@b.test", ["sink@a.test"], "From: a@b.test\r\nSubject: %s\r\n\r\nx\r\n" % subject)
                    self.accepted.append(subject)
            except (OSError, smtplib.SMTPException):
                time.sleep(0.1)

    def pop3(self):
        while not self.stop.is_set():
            try:
                c = Lines(self.srv.ports["POP3PORT"], timeout=20)
                c.line()
                c.cmd("USER reader")
                c.cmd("PASS pw")
                c.cmd("STAT")
                c.cmd("QUIT")
                c.close()
            except OSError:
                time.sleep(0.1)


class RolesUnderFaults(unittest.TestCase):
    def test_each_role_killed_under_load_comes_back_and_no_accepted_mail_is_lost(self):
        with Server(start=False) as srv:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "sink", "pw")
            kelvtest("adduser", srv.home, "reader", "pw")
            with tempfile.NamedTemporaryFile(suffix=".eml") as m:
                m.write(MAIL)
                m.flush()
                for i in range(3):
                    kelvtest("addmail", srv.home, "reader", 90000 + i, m.name)
            srv.start()
            roles = [ROLE_FREE, ROLE_LOG, ROLE_BACK, ROLE_SEND, ROLE_RETURN, ROLE_LIST, ROLE_TOOL, ROLE_SMTP,
                     ROLE_RELAY, ROLE_POP3, ROLE_IMAP, ROLE_HTTP]
            with Load(srv) as load:
                for role in roles:
                    pid = srv.pid_of(role)
                    self.assertIsNotNone(pid, role)
                    os.kill(pid, signal.SIGKILL)
                    self.assertTrue(wait_for(lambda: srv.pid_of(role) not in (None, pid) and srv.role_up(role), 30),
                                    "role %d did not come back" % role)
                self.assertTrue(wait_for(lambda: len(load.accepted) >= 5, 30), "deliveries go on")
            # The main role logs a restart after starting the role.
            for name in ("FREE", "LOG", "BACK"):
                self.assertTrue(srv.wait_log("webmail.log", "Mailserver: Relieve %s process." % name), name)
            # Every mail answered 250 is in the mailbox, with its body.
            self.assertTrue(wait_for(lambda: len(index_of(srv, "sink")) >= len(load.accepted), 30))
            stored = index_of(srv, "sink")
            subjects = {s for _, s in stored}
            self.assertEqual([s for s in load.accepted if s not in subjects], [])
            for idx, _ in stored:
                self.assertTrue(os.path.exists(body_path(srv, "sink", idx)), idx)
            # After a recover (with its sweep) no record without a body is left either.
            self.assertEqual(srv.call(CTRL_RECOVER), 0)
            self.assertTrue(wait_for(lambda: "Mailserver: Recover server." in srv.log("webmail.log"), 60))
            srv.wait_ready()
            for user in ("sink", "reader"):
                for idx, _ in index_of(srv, user):
                    self.assertTrue(os.path.exists(body_path(srv, user, idx)), (user, idx))

    def test_killed_main_role_takes_its_roles_down_and_the_next_start_succeeds(self):
        with Server() as srv:
            main = srv.pid_of(ROLE_MAIN)
            others = [p for p in srv.pids() if p != main]
            os.kill(main, signal.SIGKILL)
            # The roles notice at once and stop in order; nothing keeps the ports.
            self.assertTrue(wait_for(lambda: not [p for p in srv.pids() if p in others], 60),
                            "left running: %s" % srv.pids())
            self.assertIn("Mailserver: End SMTP process.", srv.log("webmail.log"))
            srv.start()
            self.assertEqual(srv.call(CTRL_ALIVE, role=ROLE_SMTP), 0)
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as c:
                self.assertEqual(c.noop()[0], 250)

    def test_a_start_stops_roles_left_by_an_earlier_start(self):
        with Server() as srv:
            self.assertTrue(srv.stop())
            # A role without its main role (started by hand, say) holds its control port.
            stale = subprocess.Popen([srv.exe, "/back"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     start_new_session=True)
            try:
                self.assertTrue(wait_for(lambda: srv.role_up(ROLE_BACK), 60))
                srv.start()
                self.assertIn("BACK process of an earlier start found", srv.log("webmail.log"))
                self.assertTrue(wait_for(lambda: stale.poll() is not None, 60), "the earlier BACK ended")
                # The start's own BACK follows once the earlier one is gone (the readiness probe
                # was answered by the earlier one).
                self.assertTrue(wait_for(lambda: srv.role_up(ROLE_BACK), 60), "the start's own BACK answers")
                self.assertNotEqual(srv.pid_of(ROLE_BACK), stale.pid)
            finally:
                if stale.poll() is None:
                    stale.kill()
                stale.wait()

    def test_a_clean_stop_removes_the_shared_memory(self):
        with Server() as srv:
            own = harness.shm_keys_of(srv.home)
            keys = lambda: [k for k, _, _ in harness._shm_segments() if k in own]
            self.assertTrue(keys())
            self.assertTrue(srv.stop())
            self.assertTrue(wait_for(lambda: keys() == [], 60), keys())


class QuitIsCrashSafe(unittest.TestCase):
    TRIALS = 100

    def test_a_pop3_child_killed_at_any_instant_of_quit_leaves_the_old_or_the_new_index(self):
        with Server(start=False) as srv:
            srv.setup()
            # A short maildrop keeps each login quick; DELE 1 marks the newest mail.
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "POP3Mails=5")
            kelvtest("adduser", srv.home, "kim", "pw")
            with tempfile.NamedTemporaryFile(suffix=".eml") as m, \
                    tempfile.NamedTemporaryFile("w", suffix=".batch") as batch:
                m.write(MAIL)
                m.flush()
                batch.write("".join("addmail\tkim\t%d\t%s\n" % (1000 + i, m.name) for i in range(self.TRIALS + 20)))
                batch.flush()
                kelvtest("batch", srv.home, batch.name)
            srv.start()
            role = srv.pid_of(ROLE_POP3)
            rng = random.Random(18)
            # Kills are spread over the time a QUIT takes on this machine (a loaded, sanitized
            # build takes far longer than 20 ms), so that some land before the commit, some after.
            span = max(0.02, 1.5 * max(self.timed_quit(srv, role) for _ in range(3)))
            deadline = time.time() + 300
            outcomes = {"old": 0, "new": 0}
            after = index_of(srv, "kim")
            for trial in range(self.TRIALS):
                # A loaded machine gets through fewer trials in the time; enough still show both ends.
                if time.time() > deadline:
                    break
                before = after
                c = Lines(srv.ports["POP3PORT"])
                c.line()
                c.cmd("USER kim")
                self.assertTrue(c.cmd("PASS pw").startswith("+OK"), trial)
                self.assertTrue(c.cmd("DELE 1").startswith("+OK"))
                kids = children(role)
                self.assertEqual(len(kids), 1, kids)
                c.send("QUIT\r\n")
                time.sleep(rng.uniform(0, span))
                try:
                    os.kill(kids[0], signal.SIGKILL)
                except ProcessLookupError:
                    pass
                c.close()
                wait_for(lambda: kids[0] not in children(role), 10, pause=0.01)
                # The killed child may have held the user lock.
                srv.call(CTRL_USER_UNLOCK, b"kim")
                after = index_of(srv, "kim")
                if after == before:
                    outcomes["old"] += 1
                else:
                    self.assertEqual(after, before[:-1], "trial %d: a mixture" % trial)
                    outcomes["new"] += 1
                for idx, _ in after:
                    self.assertTrue(os.path.exists(body_path(srv, "kim", idx)), "trial %d: %d" % (trial, idx))
            self.assertGreaterEqual(sum(outcomes.values()), 20, outcomes)
            self.assertGreater(outcomes["new"], 0, outcomes)

    @staticmethod
    def timed_quit(srv, role):
        c = Lines(srv.ports["POP3PORT"])
        try:
            c.line()
            c.cmd("USER kim")
            c.cmd("PASS pw")
            c.cmd("DELE 1")
            start = time.time()
            c.cmd("QUIT")
            return time.time() - start
        finally:
            c.close()
            wait_for(lambda: children(role) == [], 10, pause=0.01)


class AbusiveClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False, cfg={"MAXCHILDREN": 60, "MAXCHILDRENPERIP": 20,
                                                 "LOGINFAILDELAYMAX": 10})
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "kim", "pw")
            srv.start()
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def test_an_over_long_command_line_is_refused_whole(self):
        srv = self.srv
        cases = [
            # (engine, port, bytes a line may hold, the two refusals, a command and its answer)
            ("SMTP", "SMTPPORT", 1023, ["500 Error. Line is too long.\r\n"] * 2, "NOOP", "250 OK. NOOP response.\r\n"),
            ("POP3", "POP3PORT", 1023, ["-ERR line is too long\r\n"] * 2, "NOOP", "+OK\r\n"),
            # IMAP reads 8,192 bytes and refuses a longer line with its own tag.
            ("IMAP", "IMAPPORT", 8193, ["a1 BAD line is too long\r\n", "x1 BAD line is too long\r\n"], "a1 NOOP",
             "a1 OK NOOP completed\r\n"),
        ]
        for name, port, room, refusals, noop, answer in cases:
            c = Lines(srv.ports[port])
            c.line()
            # A command hidden behind the padding that fills the line must not run as a second command.
            hidden = "QUIT" if name != "IMAP" else "a2 LOGOUT"
            c.send(noop + " " * (room - len(noop)) + hidden + "\r\n" + "x1 " + "x" * 3 * room + "\r\n")
            self.assertEqual([c.line(), c.line()], refusals, name)
            self.assertEqual(c.cmd(noop), answer, name)
            c.close()

    def test_many_trickling_connections_are_capped_and_answered(self):
        srv = self.srv
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 4096), hard))
        role = srv.pid_of(ROLE_SMTP)
        socks = []
        start = time.time()
        try:
            # 1,000 connections from 50 client addresses, none of which ever sends a command.
            for i in range(1000):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.bind((srv.loopback(100 + i % 50), 0))
                s.settimeout(20)
                s.connect(("127.0.0.1", srv.ports["SMTPPORT"]))
                socks.append(s)
            replies = {}
            pending = list(socks)
            while pending and time.time() - start < 120:
                readable, _, _ = select.select(pending, [], [], 1)
                for s in readable:
                    replies[s] = s.recv(512)
                    pending.remove(s)
            self.assertEqual(pending, [], "every connection is answered")
            greeted = sum(1 for r in replies.values() if r.startswith(b"220 "))
            refused = sum(1 for r in replies.values() if r.startswith(b"421 Service not available"))
            self.assertEqual(greeted + refused, 1000)
            # A connection that waited 5 seconds before its login gives its place to a new one (its
            # greeting counted above): on a slow machine the later ones get some places that way.
            def yields():
                return srv.log("error.log").count("closed before its login for a new client.")
            self.assertTrue(wait_for(lambda: greeted <= 60 + yields(), 30), (greeted, yields()))
            self.assertGreater(refused + yields(), 900)
            self.assertLessEqual(len(children(role)), 60 + yields())
        finally:
            for s in socks:
                s.close()
            resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
        self.assertTrue(wait_for(lambda: children(role) == [], 30))
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as c:
            self.assertEqual(c.noop()[0], 250)

    def test_300_wrong_passwords_are_each_slowed_and_logged_once(self):
        srv = self.srv
        before = srv.log("outlook.log").count("Invalid password error. (ID:kim)")
        start = time.time()
        # A session before its login takes a bounded number of commands: ten tries a connection.
        for i in range(300):
            if i % 10 == 0:
                if i:
                    c.close()
                c = Lines(srv.ports["POP3PORT"], source=srv.loopback(7))
                c.line()
            self.assertEqual(c.cmd("USER kim"), "+OK please give me password\r\n")
            self.assertEqual(c.cmd("PASS wrong%d" % i), "-ERR invalid password\r\n")
        elapsed = time.time() - start
        # Each failure waits its delay (capped at 10 ms here) before it is answered.
        self.assertGreaterEqual(elapsed, 300 * 0.010)
        self.assertLess(elapsed, 120)
        with open(srv.path("session", "%s.login" % srv.loopback(7))) as f:
            self.assertEqual(f.read().split()[0], "300")
        self.assertEqual(c.cmd("USER kim"), "+OK please give me password\r\n")
        self.assertEqual(c.cmd("PASS pw"), "+OK maildrop locked and ready\r\n")
        self.assertEqual(c.cmd("QUIT"), "+OK goodbye\r\n")
        c.close()
        # A login does not clear the address's count (an account of one's own must not reset it).
        with open(srv.path("session", "%s.login" % srv.loopback(7))) as f:
            self.assertEqual(f.read().split()[0], "300")
        self.assertTrue(wait_for(lambda: srv.log("outlook.log").count("Invalid password error. (ID:kim)") - before == 300,
                                 10))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
