"""The IMAP role end to end on one running installation: a session of python's imaplib with exact
reply texts, the refusals by state over a raw socket, the folder views by read state, curl's
folder list and fetches, and the POP3 verbs after a tag with the work at the end of the session.
Accounts and mails are put in place by the fixture tool before the server starts."""
import imaplib
import os
import pty
import re
import select
import shutil
import smtplib
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, Server  # noqa: E402

GREETING = re.compile(r"^\* OK Hello\. a\.test \S+ \S+ IMAP4rev1 .*\r\n$")
DATE = r"\d\d-[A-Z][a-z][a-z]-\d{4} \d\d:\d\d:\d\d [-+]\d{4}"

RECEIVED = b"From: Lee <lee@b.test>\r\nTo: kim@a.test\r\nSubject: hello\r\nMessage-ID: <1@b.test>\r\n\r\n" \
           b"first line\r\n..stuffed\r\nlast\r\n"
READ = b"From: a@b.test\r\nSubject: read\r\n\r\nalready read\r\n.\r\n"
SENT = b"From: kim@a.test\r\nTo: lee@b.test\r\nSubject: sent\r\n\r\nmy copy\r\n"


def as_sent(stored):
    """The mail as its sender wrote it: the stored end-of-data line dropped, dot-stuffing undone."""
    if stored.endswith(b"\r\n.\r\n"):
        stored = stored[:-3]
    return b"\n".join(l[1:] if l.startswith(b".") else l for l in stored.split(b"\n"))


def pop3_size(stored):
    """What RETR sends of a stored body before its terminating ".\r\n"."""
    if stored.endswith(b"\r\n.\r\n"):
        return len(stored) - 3
    return len(stored) if stored.endswith(b"\n") else len(stored) + 2


class Raw:
    """A raw IMAP connection: exact bytes in and out."""

    def __init__(self, port):
        self.s = socket.create_connection(("127.0.0.1", port), timeout=20)
        self.buf = b""
        self.greeting = self.until(b"\r\n").decode()

    def until(self, end):
        while end not in self.buf:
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

    def cmd(self, line, end=None):
        """Sends one line; the reply up to and including the line that begins with `end` (the
        tag of the line when not given, or the first line for an untagged POP3 reply)."""
        self.s.sendall(line.encode() + b"\r\n")
        if end is None:
            end = line.split(" ", 1)[0] + " "
        out = b""
        while True:
            got = self.until(b"\r\n")
            out += got
            if not got or got.startswith(end.encode()):
                return out.decode("latin-1")

    def multi(self, line):
        """A POP3 reply of many lines: up to its terminating line."""
        self.s.sendall(line.encode() + b"\r\n")
        return self.until(b"\r\n.\r\n").decode("latin-1")

    def close(self):
        self.s.close()


class ImapRole(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False)
        try:
            srv.setup()
            cls.tmp = tempfile.mkdtemp(prefix="kelv-imap-")
            home = srv.home
            # MobilePOP3Mails above the largest mailbox: imaplib's CAPABILITY makes its sessions mobile.
            kelvtest("setroot", home, "DOMAINNAME=a.test", "MobilePOP3Mails=50", "BlockOutlaw=0")
            cls.next_index = 100
            # Oldest first: the sent copy, then the received mails; UIDs follow this order.
            for name, pw in (("kim", "pw1"), ("views", "pw2"), ("curlu", "pw3"), ("pop", "pw4"), ("raw", "pw5"),
                             ("mutt", "pw6"), ("deliv", "pw7")):
                kelvtest("adduser", home, name, pw)
            cls.kim = [cls.add("kim", SENT, "ReadMail=2"), cls.add("kim", READ, "ReadMail=1"),
                       cls.add("kim", RECEIVED)]
            # Every read state: unread, read, replied, downloaded; sent copies of three kinds.
            for readmail in (2, 0, 4, 1, 5, 3, 6, 0):
                cls.add("views", READ, "ReadMail=%d" % readmail)
            cls.curl = [cls.add("curlu", RECEIVED)]
            cls.pop = [cls.add("pop", READ), cls.add("pop", RECEIVED), cls.add("pop", RECEIVED)]
            cls.add("mutt", RECEIVED)
            srv.start()
            cls.port = srv.ports["IMAPPORT"]
        except BaseException:
            srv.close()
            raise

    @classmethod
    def add(cls, name, body, *fields):
        idx = cls.next_index
        cls.next_index += 1
        path = os.path.join(cls.tmp, "m%d.eml" % idx)
        with open(path, "wb") as f:
            f.write(body)
        kelvtest("addmail", cls.srv.home, name, idx, path, *fields)
        return idx

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def index(self, name):
        """The mailbox index as (mail index, ReadMail) pairs in stored order."""
        rows = [line.split("\t") for line in kelvtest("show", self.srv.home, name).splitlines()]
        return [(int(r[0]), int(r[2])) for r in rows]

    def eml(self, name, idx):
        return self.srv.path("data", "userd", name, "eml", "%010d.eml" % idx)

    def raw(self):
        r = Raw(self.port)
        self.addCleanup(r.close)
        return r

    def test_imaplib_session(self):
        im = imaplib.IMAP4("127.0.0.1", self.port)
        try:
            self.assertTrue(GREETING.match(im.welcome.decode() + "\r\n"), im.welcome)
            self.assertEqual(im.capabilities, ("IMAP4REV1", "AUTH=LOGIN", "AUTH=PLAIN"))
            self.assertEqual(im.login("kim", "pw1"), ("OK", [b"LOGIN completed"]))
            self.assertEqual(im.list(), ("OK", [b'(\\Marked) "/" Inbox', b'() "/" Outbox']))
            self.assertEqual(im.lsub(), ("OK", [None]))
            self.assertEqual(im.status("Inbox", "(MESSAGES RECENT UIDNEXT)"),
                             ("OK", [b"Inbox (MESSAGES 2 RECENT 1 UIDNEXT 4)"]))
            self.assertEqual(im.status("OUTBOX", "(MESSAGES)"), ("OK", [b"OUTBOX (MESSAGES 1)"]))

            self.assertEqual(im.select("Inbox", readonly=True), ("OK", [b"2"]))
            self.assertEqual(im.response("RECENT"), ("RECENT", [b"1"]))
            validity = im.response("UIDVALIDITY")[1][0]
            self.assertRegex(validity, rb"^[1-9]\d*$")
            self.assertEqual(im.response("UIDNEXT"), ("UIDNEXT", [b"4"]))
            self.assertEqual(im.response("PERMANENTFLAGS"), ("PERMANENTFLAGS", [b"()"]))
            self.assertEqual(im.response("READ-ONLY"), ("READ-ONLY", [b""]))
            self.assertEqual(im.response("FLAGS"), ("FLAGS", [b"(\\Seen \\Answered \\Flagged \\Deleted)"]))
            self.assertEqual(im.search(None, "ALL"), ("OK", [b""]))
            # Oldest first: message 2 is the newest mail, UID 3 after the sent copy (1) and the read
            # mail (2). Its literal is the mail as sent, byte for byte, under the item name asked.
            typ, data = im.fetch("2", "(RFC822)")
            self.assertEqual(typ, "OK")
            self.assertEqual(data, [(b"2 (RFC822 {%d}" % len(as_sent(RECEIVED)), as_sent(RECEIVED)), b")"])
            with open(self.eml("kim", self.kim[2]), "rb") as f:
                self.assertEqual(f.read(), RECEIVED)  # the stored file is unchanged
            typ, data = im.fetch("1:*", "(BODY[])")
            self.assertEqual([d[1] for d in data if isinstance(d, tuple)], [as_sent(READ), as_sent(RECEIVED)])
            typ, data = im.fetch("1", "(UID FLAGS INTERNALDATE RFC822.SIZE)")
            self.assertRegex(data[0].decode(), r'^1 \(UID 2 FLAGS \(\\Seen\) INTERNALDATE "%s" RFC822\.SIZE %d\)$'
                             % (DATE, len(as_sent(READ))))
            with self.assertRaises(imaplib.IMAP4.error):
                im.fetch("3", "(FLAGS)")  # past EXISTS
            with self.assertRaises(imaplib.IMAP4.error):
                im.fetch("1", "(ENVELOPE)")  # not built: refused, never answered with other content

            typ, data = im.uid("FETCH", "1:*", "(FLAGS)")
            # Only the Inbox's mails answer, each with its number in the Inbox.
            self.assertEqual(data, [b"1 (UID 2 FLAGS (\\Seen))", b"2 (UID 3 FLAGS (\\Seen))"])
            typ, data = im.uid("FETCH", "9:*", "(BODY.PEEK[])")  # past the highest UID: the newest
            self.assertEqual(data, [(b"2 (UID 3 BODY[] {%d}" % len(as_sent(RECEIVED)), as_sent(RECEIVED)), b")"])
            typ, data = im.uid("FETCH", "3", "(BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])")
            fields = b"From: Lee <lee@b.test>\r\nSubject: hello\r\n\r\n"
            self.assertEqual(data[0], (b"2 (UID 3 BODY[HEADER.FIELDS (FROM SUBJECT)] {%d}" % len(fields), fields))
            self.assertEqual(im.store("1", "+FLAGS", "(\\Deleted)")[0], "NO")
            self.assertEqual(im.store("1", "+FLAGS", "(\\Seen)"), ("OK", [b"1 (FLAGS (\\Seen))"]))
            self.assertEqual(im.close(), ("OK", [b"CLOSE completed"]))

            self.assertEqual(im.select("outbox", readonly=True), ("OK", [b"1"]))
            typ, data = im.uid("FETCH", "1:*", "BODY[TEXT]")
            self.assertEqual(data[0], (b"1 (UID 1 BODY[TEXT] {9}", b"my copy\r\n"))
            # SELECT while a folder is selected.
            self.assertEqual(im.select("INBOX", readonly=True), ("OK", [b"2"]))
            im.close()
            self.assertEqual(im.logout(), ("BYE", [b"IMAP4rev1 Server logging out"]))
        except BaseException:
            im.shutdown()
            raise
        # Reading over IMAP changes nothing in the mailbox; the UIDs stay for the next session.
        self.assertEqual(self.index("kim"), [(self.kim[0], 2), (self.kim[1], 1), (self.kim[2], 0)])
        im = imaplib.IMAP4("127.0.0.1", self.port)
        try:
            im.authenticate("PLAIN", lambda _: b"kim\0kim\0pw1")
            im.select("INBOX", readonly=True)
            self.assertEqual(im.response("UIDVALIDITY")[1][0], validity)
            self.assertEqual(im.fetch("1:*", "UID")[1], [b"1 (UID 2)", b"2 (UID 3)"])
            im.logout()
        except BaseException:
            im.shutdown()
            raise

    def test_long_command_lines_are_answered_with_their_tag(self):
        def scattered(size):
            """A set of UIDs as a client writes it for the mails it knows: 2 and 3, then many more."""
            parts, n = ["2", "3"], 1001
            while len(",".join(parts)) < size:
                parts.append(str(n))
                n += 7
            return ",".join(parts)
        im = imaplib.IMAP4("127.0.0.1", self.port, timeout=30)
        try:
            im.login("kim", "pw1")
            im.select("Inbox", readonly=True)
            self.assertEqual(im.uid("FETCH", scattered(2000), "(FLAGS)"),
                             ("OK", [b"1 (UID 2 FLAGS (\\Seen))", b"2 (UID 3 FLAGS (\\Seen))"]))
            # Past what a line may hold: the command's own tag answers at once, and the session goes on.
            with self.assertRaisesRegex(imaplib.IMAP4.error, "BAD.*line is too long"):
                im.uid("FETCH", scattered(10000), "(FLAGS)")
            self.assertEqual(im.noop()[0], "OK")
            im.logout()
        except BaseException:
            im.shutdown()
            raise

    def test_refusals_by_state(self):
        r = self.raw()
        self.assertTrue(GREETING.match(r.greeting), r.greeting)
        table = [
            # not authenticated
            ("a LIST \"\" *", "a BAD LIST must use Authenticated state\r\n"),
            ("a LSUB \"\" *", "a BAD LSUB must use Authenticated state\r\n"),
            ("a STATUS Inbox", "a BAD STATUS must use Authenticated state\r\n"),
            ("a SELECT Inbox", "a BAD SELECT must use Authenticated state\r\n"),
            ("a EXAMINE Inbox", "a BAD EXAMINE must use Authenticated state\r\n"),
            ("a UID FETCH 1 (FLAGS)", "a BAD UID must use Selected state\r\n"),
            ("a SEARCH ALL", "a BAD SEARCH must use Selected state\r\n"),
            ("a FETCH 1 (FLAGS)", "a BAD FETCH must use Selected state\r\n"),
            ("a CLOSE", "a BAD CLOSE must use Selected state\r\n"),
            ("a _LIST", "-ERR LIST must use Authenticated state\r\n"),
            ("a RETR 1", "-ERR RETR must use TRANSACTION state\r\n"),
            ("a STORE 1 +FLAGS (\\Deleted)", "a BAD STORE must use Selected state\r\n"),
            ("a CHECK", "a BAD CHECK must use Selected state\r\n"),
            ("a EXPUNGE", "a BAD EXPUNGE must use Selected state\r\n"),
            ("lonely", "lonely BAD not supported\r\n"),
            ("a NOOP", "a OK NOOP completed\r\n"),
            # failed logins leave the session where it was
            ("b LOGIN", "b BAD ID is must exist\r\n"),
            ("b LOGIN nobody pw", "b BAD invalid password\r\n"),
            ("b LOGIN raw@other.test pw5", "b BAD invalid password\r\n"),
            ("b LOGIN ../raw pw5", "b BAD invalid password\r\n"),
            ("b LOGIN raw", "b BAD Password is must exist\r\n"),
            ("b LOGIN raw wrong", "b BAD invalid password\r\n"),
            ("b LOGIN raw@a.test pw5", "b OK LOGIN completed\r\n"),
            # authenticated
            ("c LOGIN raw pw5", "c BAD LOGIN must use Nonauthenticated state\r\n"),
            ("c FETCH 1 (FLAGS)", "c BAD FETCH must use Selected state\r\n"),
            ("c LIST", "c BAD Foldername is must exist\r\n"),
            ("c STATUS", "c BAD Foldername is must exist\r\n"),
            ("c STATUS Trash (MESSAGES)", "c BAD sorry, I do not know this folder\r\n"),
            ("c SELECT \"Drafts\"", "c BAD sorry, I do not know this folder\r\n"),
            ("c RETR 1", "-ERR RETR must use TRANSACTION state\r\n"),
            ("c SELECT inbox", "c OK [READ-ONLY] SELECT completed\r\n"),
            # selected: the commands of the authenticated state work on
            ("d EXAMINE Outbox", "d OK [READ-ONLY] EXAMINE completed\r\n"),
            ("d LIST \"\" *", "d OK LIST completed\r\n"),
            ("d LSUB \"\" *", "d OK LSUB completed\r\n"),
            ("d STATUS Inbox (MESSAGES)", "d OK STATUS completed\r\n"),
            ("d SELECT Inbox", "d OK [READ-ONLY] SELECT completed\r\n"),
            ("d _UIDL", "-ERR LIST must use Authenticated state\r\n"),
            ("d UID", "d BAD Command is must exist\r\n"),
            ("d UID STORE 1 -FLAGS (\\Seen)", "d NO flags never change here\r\n"),
            ("d STORE 1 +FLAGS (\\Deleted)", "d NO flags never change here\r\n"),
            ("d STORE 1 FLAGS ()", "d NO flags never change here\r\n"),
            ("d UID COPY 1 Outbox", "d BAD not supported\r\n"),
            # a checkpoint: the store writes through; nothing is ever expunged, a refusal clients go on after
            ("d CHECK", "d OK CHECK completed\r\n"),
            ("d EXPUNGE", "d NO the folder is read-only, nothing is expunged\r\n"),
            ("d UID EXPUNGE 1:*", "d NO the folder is read-only, nothing is expunged\r\n"),
            ("d UID NOOP", "d OK NOOP completed\r\n"),
            ("d SEARCH", "d BAD Pattern is must exist\r\n"),
            ("d FETCH", "d BAD Index is must exist\r\n"),
            ("d FETCH 0 (FLAGS)", "d BAD sorry, I can not process this index\r\n"),
            ("d FETCH 3:2 (FLAGS)", "d BAD sorry, I can not process this index\r\n"),  # no such mail
            ("d FETCH 1:* (FLAGS)", "d OK FETCH completed\r\n"),  # an empty folder: nothing
            ("d FETCH 1:* (FLAGS ENVELOPE)", "d BAD sorry, I can not process these items\r\n"),
            ("d DELE 1", "-ERR No such message\r\n"),
            ("d CLOSE", "d OK CLOSE completed\r\n"),
            ("e CLOSE", "e BAD CLOSE must use Selected state\r\n"),
        ]
        for line, want in table:
            got = r.cmd(line, want.split(" ", 1)[0] + " ")
            self.assertEqual(got[-len(want):], want, line)
        self.assertEqual(r.cmd("f LOGOUT"), "* BYE IMAP4rev1 Server logging out\r\nf OK LOGOUT completed\r\n")
        self.assertEqual(r.s.recv(10), b"")
        log = self.srv.log("outlook.log")
        self.assertIn("IMAP(127.0.0.1): Invalid password error. (ID:raw)\n", log)
        self.assertNotIn("wrong", log)

    def test_denied_address_gets_one_line_and_no_greeting(self):
        deny = self.srv.path("data", "deny.cfg")
        with open(deny, "w") as f:
            f.write("127.0.0.1\n")
        self.addCleanup(os.remove, deny)
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        self.addCleanup(s.close)
        got = b""
        while True:
            data = s.recv(4096)
            if not data:
                break
            got += data
        self.assertEqual(got, b"BAD IP 127.0.0.1 is blocked\r\n")
        self.assertTrue(self.srv.wait_log("outlook.log", "IMAP(127.0.0.1:%d): Denied IP is refused.\n" % self.port))

    def test_folder_views(self):
        r = self.raw()
        r.cmd("a LOGIN views pw2")
        self.assertEqual(r.cmd("b LIST \"\" \"*\""), "* LIST (\\Marked) \"/\" Inbox\r\n"
                                                    "* LIST () \"/\" Outbox\r\nb OK LIST completed\r\n")
        # Received mails (ReadMail 0, 1, 3, 6) are the Inbox, unread ones its recent mails; the
        # stored copies of sent mail (2, 4, 5) are the Outbox. Names in any case, echoed as written.
        self.assertEqual(r.cmd("c STATUS \"iNbOx\" (MESSAGES RECENT)"),
                         "* STATUS iNbOx (MESSAGES 5 RECENT 2)\r\nc OK STATUS completed\r\n")
        self.assertEqual(r.cmd("c STATUS OUTBOX (MESSAGES RECENT)"),
                         "* STATUS OUTBOX (MESSAGES 3 RECENT 0)\r\nc OK STATUS completed\r\n")
        self.assertRegex(r.cmd("d EXAMINE OutBox"),
                         r"^\* 3 EXISTS\r\n\* 0 RECENT\r\n\* OK \[UIDVALIDITY [1-9]\d*\] UIDs valid\r\n"
                         r"\* OK \[UIDNEXT 9\] Predicted next UID\r\n"
                         r"\* FLAGS \(\\Seen \\Answered \\Flagged \\Deleted\)\r\n"
                         r"\* OK \[PERMANENTFLAGS \(\)\] No permanent flags\r\n"
                         r"d OK \[READ-ONLY\] EXAMINE completed\r\n$")
        r.cmd("e CLOSE")
        self.assertRegex(r.cmd("f SELECT INBOX"), r"^\* 5 EXISTS\r\n\* 2 RECENT\r\n(.*\r\n)*f OK \[READ-ONLY\] SELECT completed\r\n$")
        # Mail numbers run 1..EXISTS over the Inbox's mails alone (the sent copies between them in
        # the mailbox take no number), oldest first, their UIDs ascending with them.
        got = r.cmd("g FETCH 1:* (UID FLAGS)")
        self.assertEqual(re.findall(r"^\* (\d+) FETCH \(UID \d+ FLAGS", got, re.M), ["1", "2", "3", "4", "5"])
        inbox = [n + 1 for n, (_, readmail) in enumerate(self.index("views")) if readmail in (0, 1, 3, 6)]
        self.assertEqual(re.findall(r"UID (\d+)", got), [str(i) for i in inbox])
        for n in range(1, 6):
            self.assertRegex(r.cmd("h%d FETCH %d (UID RFC822)" % (n, n)),
                             r"^\* %d FETCH \(UID %d RFC822 \{" % (n, inbox[n - 1]))
        self.assertEqual(r.cmd("i FETCH 6 (RFC822)"), "i BAD sorry, I can not process this index\r\n")
        got = r.cmd("j UID FETCH 1:* (FLAGS)")
        self.assertEqual([int(u) for u in re.findall(r"UID (\d+)", got)], inbox)
        r.cmd("h LOGOUT")

    def test_curl_lists_and_fetches(self):
        url = "imap://127.0.0.1:%d/" % self.port

        def curl(*args):
            out = subprocess.run(["curl", "-sS", "--max-time", "20", "-u", "curlu:pw3"] + list(args),
                                 capture_output=True)
            self.assertEqual(out.returncode, 0, out.stderr)
            return out.stdout
        self.assertEqual(curl(url), b'* LIST (\\Marked) "/" Inbox\r\n* LIST () "/" Outbox\r\n')
        self.assertEqual(curl(url + "INBOX;MAILINDEX=1"), as_sent(RECEIVED))
        self.assertEqual(curl(url + "INBOX;UID=1"), as_sent(RECEIVED))
        log = self.srv.log("outlook.log")
        self.assertIn("IMAP(127.0.0.1): AUTHENTICATE (method:PLAIN)\n", log)
        self.assertNotIn("pw3", log)

    def test_pop3_verbs_after_a_tag_and_the_end_of_the_session(self):
        first, second, third = self.pop  # message 1 is `third`, the newest
        r = self.raw()
        r.cmd("a LOGIN pop pw4")
        self.assertEqual(r.multi("b _LIST"), "+OK\r\n1 %d\r\n2 %d\r\n3 %d\r\n.\r\n"
                         % (pop3_size(RECEIVED), pop3_size(RECEIVED), pop3_size(READ)))
        r.cmd("c SELECT Inbox")
        self.assertEqual(r.multi("d RETR 1"),
                         "+OK %d octets\r\n%s.\r\n" % (pop3_size(RECEIVED), RECEIVED.decode()))
        self.assertEqual(r.cmd("e DELE 3", "+OK"), "+OK message 3 deleted\r\n")
        self.assertEqual(r.cmd("e DELE 3", "-ERR"), "-ERR message 3 is already deleted\r\n")
        # CLOSE expunges nothing; the mark is applied when the session ends.
        self.assertEqual(r.cmd("f CLOSE"), "f OK CLOSE completed\r\n")
        self.assertTrue(os.path.exists(self.eml("pop", first)))
        r.cmd("g LOGOUT")
        self.assertTrue(self.srv.wait_log("outlook.log", "IMAP(127.0.0.1): (Suc:1)/(Req:1)/(List:3) "
                                                         "mails transferred. (ID:pop)"))
        # A session that deleted a mail leaves the mail it retrieved unmarked.
        self.assertEqual(self.index("pop"), [(second, 0), (third, 0)])
        self.assertFalse(os.path.exists(self.eml("pop", first)))

        # A RETR without a deletion marks the mail downloaded, also when the client just goes.
        r = self.raw()
        r.cmd("a LOGIN pop pw4")
        r.cmd("c SELECT Inbox")
        r.multi("d RETR 2")
        r.close()
        self.assertTrue(self.srv.wait_log("outlook.log", "IMAP(127.0.0.1): Mail transferred. (ID:pop"))
        self.assertTrue(self.srv.wait_log("outlook.log", "(Suc:1)/(Req:1)/(List:2) mails transferred. (ID:pop)"))
        self.assertEqual(self.index("pop"), [(second, 6), (third, 0)])

    def test_mail_delivered_over_smtp_is_fetched_as_sent(self):
        mail = ("From: Alice <alice@remote.test>\r\nTo: deliv@a.test\r\nSubject: Tea at five\r\n\r\n"
                ".leading dot\r\nsecond line\r\n")
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=30) as s:
            self.assertEqual(s.sendmail("alice@remote.test", ["deliv@a.test"], mail), {})
        deadline = time.time() + 60
        while not self.index("deliv") and time.time() < deadline:
            time.sleep(0.2)
        [(idx, readmail)] = self.index("deliv")
        with open(self.eml("deliv", idx), "rb") as f:
            stored = f.read()
        im = imaplib.IMAP4("127.0.0.1", self.port)
        try:
            im.login("deliv@a.test", "pw7")
            self.assertEqual(im.select("INBOX", readonly=True), ("OK", [b"1"]))
            typ, data = im.fetch("1", "(RFC822)")
            # The mail as sent, after the trace lines the server put on top.
            trace = stored[:stored.index(b"From: Alice")]
            for field in re.split(rb"\r\n(?![ \t])", trace)[:-1]:
                self.assertRegex(field, rb"^(Return-Path|Received): ", trace)
            self.assertEqual(data[0][1], trace + mail.encode())
            self.assertIn(b"\r\n..leading dot\r\n", stored)  # the store keeps the transmission form
            typ, data = im.uid("FETCH", "1", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
            self.assertEqual(data[0][1], b"Subject: Tea at five\r\n\r\n")
            im.logout()
        except BaseException:
            im.shutdown()
            raise
        self.assertTrue(self.srv.wait_log("outlook.log", "IMAP(127.0.0.1): Mail pushed into list. "
                                                         "(ID:deliv snd:Alice <alice@remote.test> subj:Tea at five"))
        self.assertEqual(self.index("deliv"), [(idx, 0)])

    @unittest.skipUnless(shutil.which("mutt"), "mutt is not installed")
    def test_mutt_opens_the_inbox_read_only_and_shows_a_message(self):
        home = tempfile.mkdtemp(prefix="kelv-mutt-")
        self.addCleanup(shutil.rmtree, home, True)
        os.makedirs(os.path.join(home, "Mail"))
        rc = os.path.join(home, "muttrc")
        with open(rc, "w") as f:
            f.write("set imap_user=mutt\nset imap_pass=pw6\nset read_only=yes\nset header_cache=''\n"
                    "set message_cachedir=''\nset ssl_starttls=no\nset ssl_force_tls=no\nset mail_check=0\n"
                    "set timeout=1\nset wait_key=no\n")
        env = dict(os.environ, HOME=home, TERM="vt100", LANG="C.UTF-8")
        pid, fd = pty.fork()
        if pid == 0:
            try:
                os.execvpe("mutt", ["mutt", "-n", "-F", rc, "-R", "-f", "imap://127.0.0.1:%d/INBOX" % self.port], env)
            finally:
                os._exit(127)
        screen = [b""]

        def wait_for(text, timeout=30):
            deadline = time.time() + timeout
            while text not in screen[0] and time.time() < deadline:
                ready, _, _ = select.select([fd], [], [], 0.2)
                if ready:
                    try:
                        screen[0] += os.read(fd, 65536)
                    except OSError:
                        break
            return text in screen[0]
        try:
            self.assertTrue(wait_for(b"hello"), screen[0][-2000:])  # the index shows the subject
            os.write(fd, b"\r")  # open the message
            self.assertTrue(wait_for(b"stuffed"), screen[0][-2000:])
            os.write(fd, b"qq")
            wait_for(b"Closing connection", 10)
        finally:
            try:
                os.kill(pid, 9)
            except OSError:
                pass
            os.waitpid(pid, 0)
            os.close(fd)
        self.assertTrue(self.srv.wait_log("outlook.log", "IMAP(127.0.0.1): EXAMINE (ID:mutt Folder:INBOX)"))


if __name__ == "__main__":
    unittest.main()
