"""The POP3 role end to end on one running installation: python's poplib, exact reply texts over a
raw socket, APOP over the CRAM-MD5 stamp, the login refusals, a 5 MB mail to a slow reader, and
the clients curl and fetchmail. Accounts and mails are put in place by the fixture tool."""
import base64
import hashlib
import hmac
import os
import poplib
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, ROLE_POP3, Server  # noqa: E402

CTRL_USER_LOCK, CTRL_USER_UNLOCK = -31, -32
GREETING = re.compile(r"^\+OK Hello\. a\.test \S+ \S+ POP3 .*\r\n$")

PLAIN = b"From: a@b.test\r\nSubject: plain\r\n\r\nfirst line\r\n..stuffed line\r\nlast\r\n"
DOTTED = b"From: a@b.test\r\nSubject: dotted\r\n\r\nbody one\r\nbody two\r\n.\r\n"


def sent(stored):
    """What RETR sends of a stored body before its terminating ".\r\n" (the size in UIDL)."""
    if stored.endswith(b"\r\n.\r\n"):
        return len(stored) - 3
    return len(stored) if stored.endswith(b"\n") else len(stored) + 2


def size(stored):
    """The size announced: what the client has once it undoes the byte-stuffing (RFC 1939)."""
    wire = stored[:sent(stored)]
    return sent(stored) - sum(1 for line in wire.split(b"\r\n")[:-1] if line.startswith(b"."))


class Raw:
    """A raw POP3 connection: exact bytes in and out."""

    def __init__(self, port, rcvbuf=None, source=None):
        self.s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            self.s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        if source:
            self.s.bind((source, 0))
        self.s.settimeout(20)
        self.s.connect(("127.0.0.1", port))
        self.buf = b""
        self.greeting = self.until(b"\r\n")

    def until(self, end):
        while not self.buf.endswith(end) and end not in self.buf:
            data = self.s.recv(65536)
            if not data:
                break
            self.buf += data
        i = self.buf.find(end)
        if i < 0:
            out, self.buf = self.buf, b""
            return out
        out, self.buf = self.buf[:i + len(end)], self.buf[i + len(end):]
        return out

    def cmd(self, line):
        self.s.sendall(line.encode() + b"\r\n")
        return self.until(b"\r\n").decode("latin-1")

    def multi(self, line):
        self.s.sendall(line.encode() + b"\r\n")
        first = self.until(b"\r\n")
        if not first.startswith(b"+OK"):
            return first
        return first + self.until(b"\r\n.\r\n")

    def close(self):
        self.s.close()


class Pop3Role(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False)
        try:
            srv.setup()
            cls.tmp = tempfile.mkdtemp(prefix="kelv-pop3-")
            home = srv.home
            kelvtest("setroot", home, "DOMAINNAME=a.test", "DenyPOP3=2")
            cls.indexes = {}
            next_index = [100]

            def user(name, pw, mails=(), **fields):
                kelvtest("adduser", home, name, pw)
                if fields:
                    kelvtest("setuser", home, name, *["%s=%s" % kv for kv in fields.items()])
                for body in mails:
                    cls._add_mail(name, next_index[0], body)
                    next_index[0] += 1
            user("kim", "pw1", [PLAIN, DOTTED, PLAIN])
            user("rst", "pw2", [PLAIN, PLAIN])
            user("drop", "pw3", [PLAIN, DOTTED])
            user("apop", "Secret9", [DOTTED])
            user("texts", "pw4", [PLAIN])
            user("denied", "pw5", DenyPOP3=1)
            user("stopped", "pw6", State=1)
            user("hold", "pw7", [PLAIN])
            user("mob", "pw8", [PLAIN] * 12)
            user("big", "pw9")
            user("curlu", "pwc", [PLAIN, DOTTED])
            user("fetch", "pwf", [PLAIN, DOTTED])
            user("fetchk", "pwk", [DOTTED, PLAIN])
            user("quiet", "pwq", [PLAIN, PLAIN])
            # 5 MB of lines that all begin with a dot (joined once: += of bytes copies every time).
            head = b"From: a@b.test\r\nSubject: big\r\n\r\n"
            line_count = (5 * 1024 * 1024 - len(head)) // 71 + 1
            big = head + b"".join(b".%07d %s\r\n" % (i, b"y" * 60) for i in range(line_count))
            cls.big = big
            cls._add_mail("big", 900, big)
            # A virtual address standing for kim.
            virt = b"alias@a.test"
            with open(srv.path("data", "hosts.data"), "wb") as f:
                f.write(struct.pack("<i", 1) + virt.ljust(64, b"\0") + b"kim@a.test".ljust(64, b"\0"))
            srv.start()
            cls.port = srv.ports["POP3PORT"]
        except BaseException:
            srv.close()
            raise

    @classmethod
    def _add_mail(cls, name, idx, body, *fields):
        path = os.path.join(cls.tmp, "m%d.eml" % idx)
        with open(path, "wb") as f:
            f.write(body)
        kelvtest("addmail", cls.srv.home, name, idx, path, *fields)
        cls.indexes.setdefault(name, []).append(idx)

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def index(self, name):
        """(mail index, folder, ReadMail) of each record of the stored mailbox index."""
        out = []
        for line in kelvtest("show", self.srv.home, name).splitlines():
            f = line.split("\t")
            out.append((int(f[0]), int(f[1]), int(f[2])))
        return out

    def eml(self, name, idx):
        return self.srv.path("data", "userd", name, "eml", "%010d.eml" % idx)

    def wait_session_end(self, name, count):
        """Waits until the end-of-session work of the account's session is logged."""
        needle = "mails transferred. (ID:%s)" % name
        deadline = time.time() + 60
        while time.time() < deadline and self.srv.log("outlook.log").count(needle) < count:
            time.sleep(0.1)
        self.assertGreaterEqual(self.srv.log("outlook.log").count(needle), count)

    # ---- poplib ----
    def test_poplib_session(self):
        p = poplib.POP3("127.0.0.1", self.port, timeout=20)
        self.assertRegex(p.getwelcome().decode() + "\r\n", GREETING)
        p.user("kim")
        p.pass_("pw1")
        first = self.indexes["kim"][0]
        sizes = [size(PLAIN), size(DOTTED), size(PLAIN)]  # newest first
        self.assertEqual(p.stat(), (3, sum(sizes)))
        self.assertEqual(p.list()[1], [b"%d %d" % (n + 1, s) for n, s in enumerate(sizes)])
        uidl = [u.split() for u in p.uidl()[1]]
        self.assertEqual([int(u[1].split(b".")[1]) for u in uidl], [first + 2, first + 1, first])
        self.assertEqual([int(u[1].split(b".")[2]) for u in uidl], [sent(PLAIN), sent(DOTTED), sent(PLAIN)])
        self.assertEqual(p.uidl(2), b"+OK 2 " + uidl[1][1])
        resp, lines, octets = p.retr(2)
        self.assertEqual(resp, b"+OK %d octets" % size(DOTTED))
        self.assertEqual(octets, size(DOTTED))
        self.assertEqual(b"\r\n".join(lines) + b"\r\n.\r\n", DOTTED)
        _, _, octets = p.retr(1)
        self.assertEqual(octets, size(PLAIN))  # "..stuffed line" counts as the mail's ".stuffed line"
        resp, lines, _ = p.top(1, 1)
        self.assertEqual(lines, [b"From: a@b.test", b"Subject: plain", b"", b"first line"])
        self.assertEqual(p.noop(), b"+OK")
        self.assertEqual(p.dele(3), b"+OK message 3 deleted")
        self.assertEqual(p.quit(), b"+OK goodbye")
        self.wait_session_end("kim", 1)
        self.assertEqual([r[0] for r in self.index("kim")], [first + 1, first + 2])
        self.assertFalse(os.path.exists(self.eml("kim", first)))
        self.assertTrue(os.path.exists(self.eml("kim", first + 1)))

    def test_retr_bytes_keep_dot_stuffing(self):
        c = Raw(self.port)
        c.cmd("USER texts")
        c.cmd("PASS pw4")
        self.assertEqual(c.multi("RETR 1"), b"+OK %d octets\r\n" % size(PLAIN) + PLAIN + b".\r\n")
        c.cmd("QUIT")
        c.close()

    def test_dele_rset_quit_and_dele_dropped_connection(self):
        p = poplib.POP3("127.0.0.1", self.port, timeout=20)
        p.user("rst")
        p.pass_("pw2")
        p.dele(1)
        p.dele(2)
        self.assertTrue(p.rset().startswith(b"+OK maildrop has 2 messages"))
        p.quit()
        self.wait_session_end("rst", 1)
        self.assertEqual(len(self.index("rst")), 2)

        c = Raw(self.port)
        c.cmd("USER drop")
        c.cmd("PASS pw3")
        self.assertEqual(c.cmd("DELE 1"), "+OK message 1 deleted\r\n")
        c.close()  # no QUIT
        self.wait_session_end("drop", 1)
        self.assertEqual([r[0] for r in self.index("drop")], self.indexes["drop"][:1])
        self.assertFalse(os.path.exists(self.eml("drop", self.indexes["drop"][1])))

    def test_a_session_that_changes_nothing_rewrites_nothing(self):
        index_file = self.srv.path("data", "userd", "quiet", "800.sec")
        older, newest = self.indexes["quiet"]
        mirror = self.srv.path("data", "userd", "quiet", "800", "%010d.800" % newest)

        def session(*commands):
            c = Raw(self.port)
            c.cmd("USER quiet")
            c.cmd("PASS pwq")
            for command in commands:
                c.multi(command) if command.startswith("RETR") else c.cmd(command)
            self.assertEqual(c.cmd("QUIT"), "+OK goodbye\r\n")
            c.close()

        def read_marks():
            return {r[0]: r[2] for r in self.index("quiet")}

        session("RETR 1")
        self.wait_session_end("quiet", 1)
        self.assertEqual(read_marks(), {older: 0, newest: 6}, "RETR marks the newest mail read")
        before = (os.stat(index_file).st_ino, os.stat(mirror).st_mtime_ns)
        session("STAT")
        self.wait_session_end("quiet", 2)
        self.assertEqual((os.stat(index_file).st_ino, os.stat(mirror).st_mtime_ns), before,
                         "a session that changed nothing leaves the index and the mirror files alone")
        session("RETR 1")  # the read mail is no longer offered: this is the older one
        self.wait_session_end("quiet", 3)
        self.assertEqual(read_marks(), {older: 6, newest: 6})
        self.assertNotEqual(os.stat(index_file).st_ino, before[0], "a change writes the index")
        self.assertEqual(os.stat(mirror).st_mtime_ns, before[1], "only the changed record's mirror is written")

    # ---- exact texts ----
    def test_exact_texts(self):
        c = Raw(self.port)
        self.assertRegex(c.greeting.decode(), GREETING)
        table = [
            ("CAPA", "-ERR not supported\r\n"),
            ("XYZZY 1", "-ERR not supported\r\n"),
            ("STAT", "-ERR STAT must use TRANSACTION state\r\n"),
            ("LIST", "-ERR LIST must use TRANSACTION state\r\n"),
            ("UIDL 1", "-ERR LIST must use TRANSACTION state\r\n"),
            ("RETR 1", "-ERR RETR must use TRANSACTION state\r\n"),
            ("TOP 1 1", "-ERR TOP must use TRANSACTION state\r\n"),
            ("DELE 1", "-ERR DELE must use TRANSACTION state\r\n"),
            ("LAST", "-ERR LAST must use TRANSACTION state\r\n"),
            ("RSET", "-ERR RSET must use TRANSACTION state\r\n"),
            ("PASS pw4", "-ERR PASS must use AUTHORIZATION state before USER\r\n"),
            ("NOOP", "+OK\r\n"),
            ("USER", "-ERR ID is must exist\r\n"),
            ("AUTH", "-ERR Auth-Method is must exist\r\n"),
            ("AUTH PLAIN", "-ERR not supported\r\n"),
            # an unknown name is asked for its password and refused as a wrong one
            ("USER nobody", "+OK please give me password\r\n"),
            ("PASS x", "-ERR invalid password\r\n"),
            ("USER texts", "+OK please give me password\r\n"),
            ("USER texts", "-ERR USER must use AUTHORIZATION state\r\n"),
            ("APOP texts x", "-ERR APOP must use AUTHORIZATION state\r\n"),
            ("PASS", "-ERR Password is must exist\r\n"),
            ("PASS wrong", "-ERR invalid password\r\n"),
            ("USER texts", "+OK please give me password\r\n"),
            ("PASS pw4", "+OK maildrop locked and ready\r\n"),
            ("AUTH CRAM-MD5", "-ERR AUTH must use AUTHORIZATION state\r\n"),
            ("USER texts", "-ERR USER must use AUTHORIZATION state\r\n"),
            ("STAT", "+OK 1 %d\r\n" % size(PLAIN)),
            ("LAST", "+OK 0\r\n"),
            ("LIST 1", "+OK 1 %d\r\n" % size(PLAIN)),
            ("LIST 2", "-ERR No such message\r\n"),
            ("UIDL 0", "-ERR No such message\r\n"),
            ("RETR", "-ERR number is must exist\r\n"),
            ("RETR 5", "-ERR No such message\r\n"),
            ("TOP", "-ERR number is must exist\r\n"),
            ("TOP 1", "-ERR line is must exist\r\n"),
            ("DELE", "-ERR number is must exist\r\n"),
            ("DELE 9", "-ERR No such message\r\n"),
            ("DELE 1", "+OK message 1 deleted\r\n"),
            ("DELE 1", "-ERR message 1 is already deleted\r\n"),
            ("RSET", "+OK maildrop has 1 messages (%d octets)\r\n" % size(PLAIN)),
            ("capa", "-ERR not supported\r\n"),
            ("noop", "+OK\r\n"),
        ]
        for line, want in table:
            self.assertEqual(c.cmd(line), want, line)
        # A body gone since the login.
        idx = self.indexes["texts"][0]
        body = self.eml("texts", idx)
        saved = body + ".away"
        os.rename(body, saved)
        try:
            self.assertEqual(c.cmd("RETR 1"), "-ERR No such file(%d)\r\n" % idx)
        finally:
            os.rename(saved, body)
        self.assertEqual(c.cmd("QUIT"), "+OK goodbye\r\n")
        c.close()

    def test_denied_client_address(self):
        deny = self.srv.path("data", "deny.cfg")
        with open(deny, "w") as f:
            f.write("127.0.0.1\n")
        try:
            s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
            data = b""
            while True:
                chunk = s.recv(1024)
                if not chunk:
                    break
                data += chunk
            s.close()
        finally:
            os.remove(deny)
        self.assertEqual(data, b"-ERR IP 127.0.0.1 is blocked\r\n")

    def test_login_refusals(self):
        cases = [
            ("nobody", "x", "-ERR invalid password\r\n"),
            ("kim@other.test", "pw1", "-ERR invalid password\r\n"),
            ("../userd/kim", "pw1", "-ERR invalid password\r\n"),
            ("kim/../kim", "pw1", "-ERR invalid password\r\n"),
            (".hidden", "pw1", "-ERR invalid password\r\n"),
            ("kim\x01", "pw1", "-ERR invalid password\r\n"),
            ("denied", "pw5", "-ERR The user is denied\r\n"),
            ("stopped", "pw6", "-ERR The user is invalid\r\n"),
            ("texts", "PW4", "-ERR invalid password\r\n"),
        ]
        # Each refusal from its own address: the slow-down of failures in a row (tested on its own)
        # stays out of the way.
        for i, (name, pw, want) in enumerate(cases):
            c = Raw(self.port, source=self.srv.loopback(100 + i))
            reply = c.cmd("USER " + name)
            if reply.startswith("+OK"):
                reply = c.cmd("PASS " + pw)
            self.assertEqual(reply, want, name)
            c.close()
        # Every account state that blocks a login.
        for state in (2, 3):
            kelvtest("setuser", self.srv.home, "stopped", "State=%d" % state)
            c = Raw(self.port, source=self.srv.loopback(120 + state))
            c.cmd("USER stopped")
            self.assertEqual(c.cmd("PASS pw6"), "-ERR The user is invalid\r\n", state)
            c.close()
        # A virtual address logs into the account it stands for; the domain may be ours.
        for name in ("alias@a.test", "texts@a.test", "TEXTS"):
            c = Raw(self.port)
            self.assertEqual(c.cmd("USER " + name), "+OK please give me password\r\n", name)
            pw = "pw1" if name.startswith("alias") else "pw4"
            self.assertEqual(c.cmd("PASS " + pw), "+OK maildrop locked and ready\r\n", name)
            c.cmd("QUIT")
            c.close()
        self.assertNotIn("PW4", self.srv.log("outlook.log"))

    def test_user_lock_held_elsewhere(self):
        self.assertEqual(self.srv.call(CTRL_USER_LOCK, "hold", protocol=1), 1)
        c = Raw(self.port)
        c.cmd("USER hold")
        c.s.sendall(b"PASS pw7\r\n")
        c.s.settimeout(2.5)
        with self.assertRaises(socket.timeout):
            c.s.recv(100)  # still asking for the lock
        c.s.settimeout(20)
        self.srv.call(CTRL_USER_UNLOCK, "hold", protocol=1)
        self.assertEqual(c.until(b"\r\n"), b"+OK maildrop locked and ready\r\n")
        c.cmd("QUIT")
        c.close()

    def test_mobile_session_cap(self):
        c = Raw(self.port)
        c.cmd("USER #mob")
        self.assertEqual(c.cmd("PASS pw8"), "+OK maildrop locked and ready\r\n")
        self.assertEqual(c.cmd("STAT"), "+OK 10 %d\r\n" % (10 * size(PLAIN)))
        c.cmd("QUIT")
        c.close()
        c = Raw(self.port)
        c.cmd("USER mob")
        c.cmd("PASS pw8")
        self.assertEqual(c.cmd("STAT"), "+OK 12 %d\r\n" % (12 * size(PLAIN)))
        c.cmd("QUIT")
        c.close()

    # ---- APOP ----
    def test_apop_over_the_cram_stamp(self):
        c = Raw(self.port)
        reply = c.cmd("AUTH CRAM-MD5")
        self.assertTrue(reply.startswith("+ "), reply)
        stamp = base64.b64decode(reply[2:].strip())
        self.assertRegex(stamp.decode(), r"^<\d{10}\.\d{10}@a\.test>$")
        self.assertNotIn(stamp.decode(), c.greeting.decode())
        self.assertEqual(c.cmd("APOP apop 0123456789abcdef0123456789abcdef"), "-ERR invalid password\r\n")
        digest = hmac.new(b"Secret9", stamp, hashlib.md5).hexdigest()
        self.assertEqual(c.cmd("APOP apop " + digest.upper()), "+OK maildrop locked and ready\r\n")
        self.assertEqual(c.cmd("STAT"), "+OK 1 %d\r\n" % size(DOTTED))
        c.cmd("QUIT")
        c.close()
        log = self.srv.log("outlook.log")
        self.assertNotIn(digest, log)
        self.assertNotIn("0123456789abcdef", log)

    # ---- a large mail to a slow reader ----
    def test_five_megabytes_to_a_slow_reader(self):
        c = Raw(self.port, rcvbuf=8192)
        c.cmd("USER big")
        c.cmd("PASS pw9")
        c.s.sendall(b"RETR 1\r\n")
        first = c.until(b"\r\n")
        self.assertEqual(first, b"+OK %d octets\r\n" % size(self.big))
        got = bytearray(c.buf)
        c.buf = b""
        while not got.endswith(b"\r\n.\r\n"):
            data = c.s.recv(16384)
            if not data:
                break
            got += data
            time.sleep(0.002)
        self.assertEqual(bytes(got), self.big + b".\r\n")
        self.assertEqual(c.cmd("QUIT"), "+OK goodbye\r\n")
        c.close()
        self.wait_session_end("big", 1)
        self.assertEqual(self.index("big")[0][2], 6)  # marked downloaded

    # ---- other clients ----
    def curl(self, *args):
        r = subprocess.run(["curl", "-s", "-S", "--max-time", "20", "-u", "curlu:pwc"] + list(args),
                           capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_curl(self):
        url = "pop3://127.0.0.1:%d/" % self.port
        listing = self.curl(url)
        self.assertEqual(listing, b"1 %d\r\n2 %d\r\n" % (size(DOTTED), size(PLAIN)))
        self.assertEqual(self.curl(url + "1"), DOTTED[:-3])
        # The retrieved mail is marked downloaded; without sharing it is not offered again.
        uidl = self.curl("-X", "UIDL", url)
        plain, dotted = self.indexes["curlu"]
        self.assertRegex(uidl.decode(), r"^1 \d+\.%d\.%d\r\n$" % (plain, sent(PLAIN)))
        self.curl("-X", "DELE 1", "-I", url)
        self.wait_session_end("curlu", 4)
        self.assertEqual([(r[0], r[2]) for r in self.index("curlu")], [(dotted, 6)])

    def fetchmail(self, user, pw, keep, mbox):
        home = tempfile.mkdtemp(dir=self.tmp)
        rc = os.path.join(home, "fetchmailrc")
        with open(rc, "w") as f:
            f.write("set no bouncemail\n")
            f.write("poll 127.0.0.1 proto pop3 port %d uidl auth password:\n" % self.port)
            f.write("  user \"%s\" there with password \"%s\" is \"tester\" here %s sslproto ''\n"
                    % (user, pw, "keep" if keep else "nokeep"))
            f.write('  mda "/bin/sh -c \'cat >> %s\'"\n' % mbox)
        os.chmod(rc, 0o600)
        env = dict(os.environ, HOME=home)
        r = subprocess.run(["fetchmail", "-f", rc, "--nosyslog", "--idfile", os.path.join(home, "ids"),
                            "--pidfile", os.path.join(home, "pid"), "--nodetach", "-v"], env=env,
                           capture_output=True, text=True, timeout=60)
        self.assertIn(r.returncode, (0, 1), r.stdout + r.stderr)  # 1: no new mail
        # fetchmail compares what it receives with the size LIST announced.
        self.assertNotIn("not the expected length", r.stdout + r.stderr)
        return r

    def test_fetchmail_keep_and_nokeep(self):
        mbox = os.path.join(self.tmp, "fetchk.mbox")
        self.fetchmail("fetchk", "pwk", True, mbox)
        with open(mbox, "rb") as f:
            text = f.read()
        self.assertIn(b"Subject: plain", text)
        self.assertIn(b"Subject: dotted", text)
        self.wait_session_end("fetchk", 1)
        self.assertEqual(len(self.index("fetchk")), 2)

        mbox = os.path.join(self.tmp, "fetch.mbox")
        self.fetchmail("fetch", "pwf", False, mbox)
        with open(mbox, "rb") as f:
            text = f.read()
        self.assertIn(b"\n.stuffed line", text)
        self.assertNotIn(b"..stuffed", text)
        self.wait_session_end("fetch", 1)
        self.assertEqual(self.index("fetch"), [])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
