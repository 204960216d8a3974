"""What mail clients get of a mail delivered over SMTP: imaplib in every FETCH form the server
answers, poplib and a raw POP3 RETR, curl over IMAP and POP3 and mutt in a terminal (tmux) all see
the mail byte for byte as it was sent, after the trace lines the server adds at its top; the sizes
announced are the bytes received; the stored file keeps its transmission form. Log lines keep the
whole 8-bit subject (UTF-8, EUC-KR) and show control bytes escaped."""
import glob
import imaplib
import os
import poplib
import re
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import run_kelvtest, Server  # noqa: E402


# Lines that begin with a dot, a lone dot and a last line: smtplib stuffs them on the wire.
MAIL = (b"From: Lee <lee@b.test>\r\nTo: ann@a.test\r\nSubject: dots\r\nMessage-ID: <dots@b.test>\r\n\r\n"
        b"first line\r\n.x\r\n.leading dot\r\n..two dots\r\n.\r\nlast line\r\n")
BODY = MAIL[MAIL.index(b"\r\n\r\n") + 4:]

SUBJECTS = [
    # (the Subject header as sent, the subject as the log line holds it)
    # Raw 8-bit text that is well-formed UTF-8 is read as UTF-8 into the stored form, like a word.
    (b"Gr\xc3\xbc\xc3\x9fe \xed\x95\x9c\xea\xb8\x80 raw", b"Gr&#252;\xa9\xace \xc7\xd1\xb1\xdb raw"),
    (b"\xc7\xd1\xb1\xdb \xc1\xa6\xb8\xf1 euc", b"\xc7\xd1\xb1\xdb \xc1\xa6\xb8\xf1 euc"),
    # A UTF-8 encoded word is kept in EUC-KR; the character EUC-KR lacks is a reference, nothing is
    # cut, and a Q word's '_' is a blank.
    (b"=?UTF-8?Q?Gr=C3=BC=C3=9Fe_=ED=95=9C=EA=B8=80_word?=", b"Gr&#252;\xa9\xace \xc7\xd1\xb1\xdb word"),
    (b"esc\x1b[31mred", b"esc\\x1b[31mred"),
]


def kelvtest(*args):
    return run_kelvtest(*args, errors="replace").stdout


class MailClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False)
        try:
            srv.setup()
            # Shared mailboxes: a mail fetched over POP3 stays offered to the next client.
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "SharePOP3=1", "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "ann", "pw1")
            kelvtest("adduser", srv.home, "bob", "pw2")
            srv.start()
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.b.test", timeout=30) as s:
                s.sendmail("lee@b.test", ["ann@a.test"], MAIL)
                for subject, _ in SUBJECTS:
                    s.sendmail("lee@b.test", ["bob@a.test"],
                               b"From: lee@b.test\r\nTo: bob@a.test\r\nSubject: " + subject + b"\r\n\r\nhi\r\n")
            deadline = time.time() + 60
            while time.time() < deadline and (not cls.index("ann") or len(cls.index("bob")) < len(SUBJECTS)):
                time.sleep(0.2)
            [cls.uid] = cls.index("ann")
            with open(srv.path("data", "userd", "ann", "eml", "%010d.eml" % cls.uid), "rb") as f:
                cls.stored = f.read()
            # What every client must get: the trace lines the server put on top, then the mail as sent.
            cls.trace = cls.stored[:cls.stored.index(MAIL[:20])]
            cls.expected = cls.trace + MAIL
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    @classmethod
    def index(cls, name):
        return [int(line.split("\t")[0]) for line in kelvtest("show", cls.srv.home, name).splitlines()]

    def test_the_store_keeps_the_transmission_form(self):
        for field in re.split(rb"\r\n(?![ \t])", self.trace)[:-1]:
            self.assertRegex(field, rb"^(Return-Path|Received): ")
        self.assertTrue(self.stored.endswith(b"\r\n..\r\nlast line\r\n.\r\n"), self.stored[-40:])
        self.assertIn(b"\r\n..leading dot\r\n...two dots\r\n", self.stored)

    def test_imaplib_every_fetch_form(self):
        im = imaplib.IMAP4("127.0.0.1", self.srv.ports["IMAPPORT"])
        try:
            im.login("ann", "pw1")
            self.assertEqual(im.select("INBOX", readonly=True), ("OK", [b"1"]))
            size = b"RFC822.SIZE %d " % len(self.expected)
            for items, name in (("(RFC822.SIZE RFC822)", b"RFC822"), ("(RFC822.SIZE BODY[])", b"BODY[]"),
                                ("(RFC822.SIZE BODY.PEEK[])", b"BODY[]")):
                typ, data = im.fetch("1", items)
                self.assertEqual(typ, "OK")
                self.assertEqual(data[0][1], self.expected, items)
                self.assertEqual(data[0][0], b"1 (" + size + name + b" {%d}" % len(self.expected), items)
            # The account's first mail over IMAP has UID 1.
            for items in ("(BODY[])", "(BODY.PEEK[])"):
                typ, data = im.uid("FETCH", "1", items)
                self.assertEqual(data[0][1], self.expected, items)
            typ, data = im.uid("FETCH", "1", "(BODY[TEXT])")
            self.assertEqual(data[0][1], BODY)
            typ, data = im.uid("FETCH", "1", "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[HEADER.FIELDS (DATE FROM)])")
            self.assertIn(size, data[0][0])
            self.assertIn(b"From: Lee <lee@b.test>\r\n", data[0][1])
            im.logout()
        except BaseException:
            im.shutdown()
            raise

    def test_pop3_sends_the_mail_with_one_terminating_line(self):
        p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=20)
        p.user("ann")
        p.pass_("pw1")
        wire = self.stored[:-3]  # what RETR sends before its ".\r\n": the stuffed mail
        # Sizes are the mail's own (RFC 1939): what poplib counts once it has undone the stuffing.
        self.assertEqual(p.stat(), (1, len(self.expected)))
        self.assertEqual(p.list()[1], [b"1 %d" % len(self.expected)])
        self.assertTrue(p.uidl(1).endswith(b".%d.%d" % (self.uid, len(wire))))
        resp, lines, octets = p.retr(1)
        self.assertEqual(resp, b"+OK %d octets" % len(self.expected))
        self.assertEqual(octets, len(self.expected))
        self.assertEqual(b"\r\n".join(lines) + b"\r\n", self.expected)
        p.quit()
        # The bytes on the wire: the stored form, one terminating line and nothing else.
        with socket.create_connection(("127.0.0.1", self.srv.ports["POP3PORT"]), timeout=20) as s:
            f = s.makefile("rb")
            f.readline()
            for line in (b"USER ann", b"PASS pw1", b"RETR 1"):
                s.sendall(line + b"\r\n")
                reply = f.readline()
            self.assertEqual(reply, b"+OK %d octets\r\n" % len(self.expected))
            got = b""
            while not got.endswith(b"\r\n.\r\n"):
                got += f.read1(65536)
            self.assertEqual(got, wire + b".\r\n")
            s.sendall(b"QUIT\r\n")
            self.assertEqual(f.readline(), b"+OK goodbye\r\n")

    def curl(self, *args):
        r = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "ann:pw1"] + list(args), capture_output=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return r.stdout

    def test_curl_over_imap_and_pop3(self):
        imap = "imap://127.0.0.1:%d/INBOX" % self.srv.ports["IMAPPORT"]
        self.assertEqual(self.curl(imap + ";MAILINDEX=1"), self.expected)
        self.assertEqual(self.curl(imap + ";UID=1"), self.expected)
        pop3 = "pop3://127.0.0.1:%d/" % self.srv.ports["POP3PORT"]
        self.assertEqual(self.curl(pop3 + "1"), self.expected)

    @unittest.skipUnless(shutil.which("mutt") and shutil.which("tmux"), "mutt or tmux is not installed")
    def test_mutt_shows_no_end_of_data_line(self):
        home = tempfile.mkdtemp(prefix="kelv-mutt-")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, "Mail"))
        rc = os.path.join(home, "muttrc")
        with open(rc, "w") as f:
            f.write("set imap_user=ann\nset imap_pass=pw1\nset read_only=yes\nset header_cache=''\n"
                    "set message_cachedir=''\nset ssl_starttls=no\nset ssl_force_tls=no\nset mail_check=0\n"
                    "set timeout=1\nset wait_key=no\nset pager_stop=yes\nset markers=no\n"
                    "ignore *\nunignore subject\n")
        sock = os.path.join(home, "tmux.sock")
        tmux = ["tmux", "-S", sock]
        env = dict(os.environ, HOME=home, LANG="C.UTF-8")
        subprocess.run(tmux + ["new-session", "-d", "-x", "100", "-y", "40", "-s", "m",
                               "mutt -n -F %s -R -f imap://127.0.0.1:%d/INBOX" % (rc, self.srv.ports["IMAPPORT"])],
                       env=env, check=True)
        self.addCleanup(subprocess.run, tmux + ["kill-server"], env=env, capture_output=True)

        def screen():
            return subprocess.run(tmux + ["capture-pane", "-p", "-t", "m"], env=env, capture_output=True,
                                  text=True).stdout

        def wait_for(text, timeout=30):
            deadline = time.time() + timeout
            while text not in screen() and time.time() < deadline:
                time.sleep(0.2)
            return screen()

        self.assertIn("dots", wait_for("dots"), "the index shows the subject")
        subprocess.run(tmux + ["send-keys", "-t", "m", "Enter"], env=env, check=True)
        shown = wait_for("last line")
        lines = [line.rstrip() for line in shown.splitlines()]
        self.assertIn("last line", lines, shown)
        at = lines.index("last line")
        # The mail's own lines as written, and no "." line after its last one.
        self.assertEqual(lines[at - 5:at], ["first line", ".x", ".leading dot", "..two dots", "."], shown)
        self.assertNotIn(".", [line for line in lines[at + 1:] if line], shown)
        subprocess.run(tmux + ["send-keys", "-t", "m", "q", "q"], env=env)

    def test_log_lines_hold_the_whole_subject(self):
        self.assertTrue(self.srv.wait_log("receive.log", "esc"))
        text = b""
        for path in glob.glob(self.srv.path("logs", "[0-9]" * 8 + "receive.log")):
            with open(path, "rb") as f:
                text += f.read()
        received = [line for line in text.split(b"\n") if b"Mail receive success." in line]
        for sent, logged in SUBJECTS:
            self.assertTrue(any(b" subj:" + logged + b" idx:" in line for line in received),
                            (logged, received))
        self.assertNotIn(b"\x1b", text)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
