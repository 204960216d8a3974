"""Debian's mail programs against one running installation, each mail compared byte for byte.

POP3: fetchmail with `keep` (which reads every mail with TOP n 99999999), getmail6 and mpop (RETR)
deliver a mail with a 1,500-character line, a line whose 1,024th character is a dot, trailing
blanks, dot lines and 8-bit text exactly as it was sent (after the trace lines the server put on
top; these programs hand it on with LF line ends), and none fetches it twice (stable UIDLs);
poplib's TOP gives the header and the first k body lines, and TOP n 99999999 is RETR. fetchmail
in its default mode (LAST, no UIDL), with and without `keep`, takes every mail, the newest too,
and on its next run the mail that came in between.
A password with a blank, a double quote and a backslash opens POP3 (poplib), IMAP LOGIN (imaplib's
quoted string, literals, mbsync) and SMTP AUTH alike.
Submission: s-nail with PLAIN after its empty challenge, neomutt with an authorisation identity,
msmtp with PLAIN, LOGIN and CRAM-MD5 and swaks with PLAIN, all with a password holding blanks;
each mail arrives as the program sent it."""
import base64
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
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, LineClient, Server, wait_for  # noqa: E402
from test_imap_clients import mbsync_rc  # noqa: E402

PASSWORD = "pass word 1"  # ann's: blanks inside
MARKED = 'a b"c\\d'  # dan's: a blank, a double quote and a backslash

# The mail the POP3 programs fetch: lines longer than any buffer of 1,024 bytes, one whose
# 1,024th byte is a dot, trailing blanks, a lone dot, a dotted line and 8-bit text.
MAIL = (b"From: Lee <lee@b.test>\r\nTo: bob@a.test\r\nSubject: long lines  \r\nMessage-ID: <long@b.test>\r\n\r\n"
        b"first\r\n" + b"L" * 1500 + b"\r\n" + b"z" * 1023 + b".\r\n" + b"trailing blanks  \t \r\n"
        b"\xed\x95\x9c\xea\xb8\x80 8-bit \xc3\xbc\r\n.\r\n..two\r\n\r\nlast line\r\n")


def unstuffed(stored):
    """A stored body as its sender wrote it: no stuffed dots, no end-of-data line."""
    if stored.endswith(b"\r\n.\r\n"):
        stored = stored[:-3]
    return re.sub(rb"(?m)^\.", b"", stored)


def without_trace(mail):
    """The mail less the Return-Path and Received fields the server put on top."""
    m = re.match(rb"(?:(?:Return-Path|Received):[^\r\n]*\r\n(?:[ \t][^\r\n]*\r\n)*)*", mail)
    return mail[m.end():]


def lf(mail):
    return mail.replace(b"\r\n", b"\n")


class ClientPrograms(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False)
        try:
            srv.setup()
            # Shared mailboxes: a mail fetched by one program stays offered to the next.
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "SharePOP3=1", "UseRelay=1", "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "ann", PASSWORD)
            kelvtest("adduser", srv.home, "bob", "pw2")
            kelvtest("adduser", srv.home, "carol", "pw3")
            kelvtest("adduser", srv.home, "dan", MARKED)
            cls.tmp = tempfile.mkdtemp(dir=srv.tmp)
            # Three mails for each default-mode fetchmail; the last one added is message 1.
            index = 300
            for user in ("fnokeep", "fkeep"):
                kelvtest("adduser", srv.home, user, "pw")
                for n in range(1, 4):
                    path = os.path.join(cls.tmp, "m%d.eml" % index)
                    with open(path, "wb") as f:
                        f.write(b"From: a@b.test\r\nSubject: %s old %d\r\n\r\nbody\r\n" % (user.encode(), n))
                    kelvtest("addmail", srv.home, user, index, path)
                    index += 1
            srv.start()
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.b.test", timeout=30) as s:
                s.sendmail("lee@b.test", ["bob@a.test"], MAIL)
            [path] = cls.wait_stored("bob", b"<long@b.test>")
            with open(path, "rb") as f:
                stored = f.read()
            cls.expected = stored[:stored.index(MAIL[:20])] + MAIL
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    @classmethod
    def wait_stored(cls, user, marker):
        """The stored bodies of user's mailbox that hold marker, once there is one."""
        def found():
            out = []
            for p in glob.glob(cls.srv.path("data", "userd", user, "eml", "*.eml")):
                with open(p, "rb") as f:
                    if marker in f.read():
                        out.append(p)
            return out
        wait_for(found, 30)
        return found()

    def arrived(self, marker):
        """The mail holding marker that reached carol, as its sender wrote it."""
        paths = self.wait_stored("carol", marker)
        self.assertEqual(len(paths), 1, marker)
        with open(paths[0], "rb") as f:
            return without_trace(unstuffed(f.read()))

    def folder(self):
        return tempfile.mkdtemp(dir=self.tmp)

    def delivered(self, out, marker=b"<long@b.test>"):
        """The one file a program delivered into folder out that holds marker."""
        found = []
        for p in glob.glob(os.path.join(out, "*")):
            with open(p, "rb") as f:
                data = f.read()
            if marker in data:
                found.append(data)
        self.assertEqual(len(found), 1, os.listdir(out))
        return found[0]

    def pop_client(self, args, **kw):
        """Runs a POP3 client program; one that does not end says what the server logged."""
        try:
            return subprocess.run(args, capture_output=True, timeout=120, **kw)
        except subprocess.TimeoutExpired as e:
            self.fail("%s did not end: %r %r\n--- POP3 log:\n%s\n--- server log:\n%s" % (
                args[0], e.stdout, e.stderr, self.srv.log("outlook.log")[-4000:], self.srv.log("webmail.log")[-3000:]))

    def mda(self, out):
        """A delivery command writing each mail into its own file of folder out."""
        return "cat > $(mktemp -p %s m.XXXXXX)" % out

    # ---- POP3 ----

    def fetchmail(self, home, out, user="bob", password="pw2", uidl=True, keep=True):
        rc = os.path.join(home, "fetchmailrc")
        with open(rc, "w") as f:
            f.write("set no bouncemail\nset invisible\n")
            f.write("poll 127.0.0.1 proto pop3 port %d %sauth password:\n"
                    % (self.srv.ports["POP3PORT"], "uidl " if uidl else ""))
            f.write('  user "%s" there with password "%s" is "tester" here %s no rewrite sslproto \'\'\n'
                    % (user, password, "keep" if keep else "nokeep"))
            f.write("  mda \"/bin/sh -c '%s'\"\n" % self.mda(out))
        os.chmod(rc, 0o600)
        r = self.pop_client(["fetchmail", "-f", rc, "--nosyslog", "--idfile", os.path.join(home, "ids"), "--pidfile",
                             os.path.join(home, "pid"), "--nodetach", "-v"], env=dict(os.environ, HOME=home),
                            text=True, errors="replace")
        self.assertIn(r.returncode, (0, 1), r.stdout + r.stderr)  # 1: no new mail
        return r.stdout + r.stderr

    def test_fetchmail_keep_reads_with_top_and_gets_every_byte(self):
        home, out = self.folder(), self.folder()
        log = self.fetchmail(home, out)
        self.assertRegex(log, r"POP3> TOP \d+ 99999999")
        self.assertNotIn("not the expected length", log)
        self.assertEqual(self.delivered(out), lf(self.expected))
        # The UIDs it kept still name the same mails: nothing is fetched again.
        again = self.folder()
        log = self.fetchmail(home, again)
        self.assertIn("(1 seen)", log)
        self.assertEqual(os.listdir(again), [])

    def subjects(self, out):
        """The subjects of the mails a program delivered into folder out."""
        found = []
        for p in glob.glob(os.path.join(out, "*")):
            with open(p, "rb") as f:
                found += re.findall(rb"(?m)^Subject: ([^\r\n]*)", f.read())
        return sorted(found)

    def test_fetchmail_default_mode_takes_every_new_mail(self):
        # Without uidl fetchmail asks LAST after the login and takes the mails above it for new.
        for user, keep in (("fnokeep", False), ("fkeep", True)):
            home, out = self.folder(), self.folder()
            log = self.fetchmail(home, out, user=user, password="pw", uidl=False, keep=keep)
            self.assertIn("POP3> LAST", log)
            old = [b"%s old %d" % (user.encode(), n) for n in (1, 2, 3)]
            self.assertEqual(self.subjects(out), old, log)
            new = b"%s new" % user.encode()
            with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.b.test", timeout=30) as s:
                s.sendmail("lee@b.test", ["%s@a.test" % user], b"From: lee@b.test\r\nSubject: " + new + b"\r\n\r\nx\r\n")
            self.wait_stored(user, b"Subject: " + new)
            again = self.folder()
            log = self.fetchmail(home, again, user=user, password="pw", uidl=False, keep=keep)
            # The new mail comes either way; with keep the kept ones may come again.
            got = self.subjects(again)
            self.assertIn(new, got, log)
            self.assertEqual(got, sorted(set(got) & set(old + [new])) if keep else [new], log)

    def test_a_password_with_a_blank_a_quote_and_a_backslash_opens_every_door(self):
        p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=20)
        p.user("dan")
        self.assertTrue(p.pass_(MARKED).startswith(b"+OK maildrop locked"))
        p.quit()
        port = self.srv.ports["IMAPPORT"]
        m = imaplib.IMAP4("127.0.0.1", port, timeout=20)  # a quoted string with \" and \\
        self.assertEqual(m.login("dan", MARKED)[0], "OK")
        m.logout()
        c = LineClient(port)
        try:
            c.line()
            more = b"+ Ready for literal data\r\n"
            self.assertEqual(c.ask(b"a LOGIN {3}\r\n"), more)
            self.assertEqual(c.ask(b"dan {%d}\r\n" % len(MARKED)), more)
            self.assertEqual(c.ask(MARKED.encode() + b"\r\n"), b"a OK LOGIN completed\r\n")
            self.assertEqual(c.ask(b"b LOGOUT\r\n", 2), b"* BYE IMAP4rev1 Server logging out\r\nb OK LOGOUT completed\r\n")
        finally:
            c.close()
        home = self.folder()
        with open(os.path.join(home, "pw"), "w") as f:
            f.write(MARKED)
        # mbsync sends LOGIN with a quoted string; the password comes from a file, as written.
        rc = mbsync_rc(home, port, "dan", 'PassCmd "cat %s/pw"' % home, home)
        r = subprocess.run(["timeout", "60", "mbsync", "-c", rc, "-V", "inbox"], capture_output=True, text=True,
                           errors="replace", env=dict(os.environ, HOME=home), timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        for mech in ("PLAIN", "LOGIN"):
            with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="c.test", timeout=30) as s:
                s.ehlo()
                s.user, s.password = "dan", MARKED
                self.assertEqual(s.auth(mech, getattr(s, "auth_" + mech.lower()))[0], 235, mech)

    def test_getmail_and_mpop_retrieve_every_byte(self):
        port = self.srv.ports["POP3PORT"]
        gm, out = self.folder(), self.folder()
        with open(os.path.join(gm, "getmailrc"), "w") as f:
            f.write("[retriever]\ntype = SimplePOP3Retriever\nserver = 127.0.0.1\nport = %d\nusername = bob\n"
                    "password = pw2\n\n[destination]\ntype = MDA_external\npath = /bin/sh\n"
                    "arguments = (\"-c\", \"%s\")\nallow_root_commands = true\n\n[options]\nread_all = false\n"
                    "delete = false\n"
                    "delivered_to = false\nreceived = false\nverbose = 0\n" % (port, self.mda(out)))
        for _ in range(2):  # the second run finds nothing new: getmail kept the UIDLs it saw
            r = self.pop_client(["getmail", "--getmaildir", gm, "--rcfile", "getmailrc"], text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.delivered(out), lf(self.expected))

        home, out = self.folder(), self.folder()
        rc = os.path.join(home, "mpoprc")
        with open(rc, "w") as f:
            f.write("account default\nhost 127.0.0.1\nport %d\ntls off\nauth user\nuser bob\npassword pw2\n"
                    "keep on\nonly_new on\nreceived_header off\nuidls_file %s\ndelivery mda \"/bin/sh -c '%s'\"\n"
                    % (port, os.path.join(home, "uidls"), self.mda(out)))
        os.chmod(rc, 0o600)
        for _ in range(2):
            r = self.pop_client(["mpop", "-C", rc, "-q"], text=True)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertEqual(self.delivered(out), lf(self.expected))

    def test_top_sends_the_header_and_k_body_lines_as_retr_does(self):
        p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=20)
        try:
            p.user("bob")
            p.pass_("pw2")
            n = 1
            head, body = self.expected.split(b"\r\n\r\n", 1)
            head_lines = head.split(b"\r\n") + [b""]
            body_lines = body.split(b"\r\n")[:-1]
            for k in (0, 1, 3, 6, len(body_lines), 99999999):
                resp, lines, _ = p.top(n, k)
                self.assertEqual(resp, b"+OK Top %d lines of message %d" % (k, n))
                self.assertEqual(lines, head_lines + body_lines[:k], k)
            p.quit()
        except BaseException:
            p.close()
            raise
        # On the wire TOP n 99999999 is RETR, stuffed dots included.
        with socket.create_connection(("127.0.0.1", self.srv.ports["POP3PORT"]), timeout=20) as s:
            f = s.makefile("rb")
            f.readline()
            for command in (b"USER bob", b"PASS pw2"):
                s.sendall(command + b"\r\n")
                f.readline()
            replies = []
            for command in (b"RETR 1", b"TOP 1 99999999"):
                s.sendall(command + b"\r\n")
                f.readline()
                wire = b""
                while not wire.endswith(b"\r\n.\r\n"):
                    wire += f.readline()
                replies.append(wire)
            self.assertEqual(replies[0], replies[1])
            self.assertIn(b"\r\n..\r\n...two\r\n", replies[1])
            s.sendall(b"QUIT\r\n")
            f.readline()

    # ---- submission ----

    def test_s_nail_sends_with_plain_after_the_empty_challenge(self):
        body = b"s-nail body  \n\xed\x95\x9c\xea\xb8\x80 8-bit\n.dot line\n" + b"S" * 900 + b"\n"
        env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000", HOME=self.folder())

        def snail(*settings):
            args = ["s-nail", "-:/", "-v", "-v", "-S", "from=ann@a.test", "-S", "message-id-disable", "-S", "ttycharset=utf-8",
                    "-s", "s-nail plain"] + [a for s in settings for a in ("-S", s)] + ["carol@a.test"]
            r = subprocess.run(args, input=body, capture_output=True, env=env, timeout=60)
            self.assertEqual(r.returncode, 0, r.stderr)
            return r
        # What s-nail sends, from its file MTA (an mbox: a From_ line first, an empty line last).
        mbox = os.path.join(self.folder(), "sent")
        snail("mta=test://" + mbox)
        with open(mbox, "rb") as f:
            sent = f.read().split(b"\n", 1)[1][:-1].replace(b"\n", b"\r\n")
        r = snail("mta=smtp://127.0.0.1:%d" % self.srv.ports["SMTPPORT"], "smtp-auth=plain", "smtp-auth-user=ann",
                  "smtp-auth-password=" + PASSWORD)
        self.assertIn(b">>> AUTH PLAIN\n", r.stderr)
        self.assertEqual(self.arrived(b"Subject: s-nail plain"), sent)

    def test_neomutt_sends_with_an_authorisation_identity(self):
        home = self.folder()
        rc = os.path.join(home, "muttrc")
        with open(rc, "w") as f:
            f.write('set smtp_url="smtp://ann@127.0.0.1:%d/"\nset smtp_pass="%s"\nset smtp_authenticators="plain"\n'
                    'set ssl_starttls=no\nset ssl_force_tls=no\nset from="ann@a.test"\nset realname="Ann"\n'
                    'set record=""\nset hostname="a.test"\nset send_charset="utf-8"\n'
                    % (self.srv.ports["SMTPPORT"], PASSWORD))
        log = os.path.join(home, "log")
        r = subprocess.run(["neomutt", "-n", "-F", rc, "-d", "5", "-l", log, "-s", "neomutt authzid", "carol@a.test"],
                           input=b"neomutt body  \nGr\xc3\xbc\xc3\x9fe\n", capture_output=True, timeout=60,
                           env=dict(os.environ, HOME=home))
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(log + "0", "rb") as f:
            # Every write to the server, as it went.
            written = re.findall(rb"mutt_socket_write_d\(\) \d+> ([^\n]*\n)", f.read())
        # The PLAIN response names ann twice: as the identity to act as and as the one logging in.
        auth = [w for w in written if w.startswith(b"AUTH PLAIN ")]
        self.assertEqual([base64.b64decode(w[11:]) for w in auth], [b"ann\0ann\0" + PASSWORD.encode()])
        data = written[written.index(b"DATA\r\n") + 1:]
        sent = b"".join(data[:data.index(b".\r\n")])
        self.assertEqual(self.arrived(b"Subject: neomutt authzid"), sent)

    def test_msmtp_and_swaks_with_a_password_holding_blanks(self):
        rc = os.path.join(self.folder(), "msmtprc")
        with open(rc, "w") as f:
            f.write("account default\nhost 127.0.0.1\nport %d\ntls off\nuser ann\npassword %s\nfrom ann@a.test\n"
                    % (self.srv.ports["SMTPPORT"], PASSWORD))
        os.chmod(rc, 0o600)
        for mech in ("plain", "login", "cram-md5"):
            mail = (b"Date: Wed, 16 Dec 2026 10:00:00 +0000\r\nFrom: Ann <ann@a.test>\r\nTo: carol@a.test\r\n"
                    b"Subject: msmtp %s\r\nMessage-ID: <%s@a.test>\r\n\r\nline  \r\n.dot\r\n\xc7\xd1\xb1\xdb\r\n"
                    % (mech.encode(), mech.encode()))
            r = subprocess.run(["msmtp", "-C", rc, "--auth=" + mech, "carol@a.test"], input=mail,
                               capture_output=True, timeout=60)
            self.assertEqual(r.returncode, 0, (mech, r.stderr))
            self.assertEqual(self.arrived(b"Subject: msmtp " + mech.encode()), mail)
        mail = (b"Date: Wed, 16 Dec 2026 10:00:00 +0000\r\nFrom: ann@a.test\r\nTo: carol@a.test\r\n"
                b"Subject: swaks plain\r\nMessage-ID: <swaks@a.test>\r\n\r\nswaks  body\r\n..dots\r\n")
        path = os.path.join(self.folder(), "mail")
        with open(path, "wb") as f:
            f.write(mail[:-2])  # swaks ends the data with CR LF "." CR LF itself
        r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % self.srv.ports["SMTPPORT"], "--auth", "PLAIN",
                            "--auth-user", "ann", "--auth-password", PASSWORD, "--from", "ann@a.test", "--to",
                            "carol@a.test", "--data", path], capture_output=True, text=True, timeout=60)
        self.assertIn("235 OK. AUTH response.", r.stdout, r.stderr)
        self.assertEqual(self.arrived(b"Subject: swaks plain"), mail)

    def test_plain_exchange_on_the_wire(self):
        ok = base64.b64encode(b"\0ann\0" + PASSWORD.encode()) + b"\r\n"
        cases = [
            # (lines sent after EHLO, answers expected, session still open)
            ([b"AUTH PLAIN\r\n", ok], [b"334 \r\n", b"235 OK. AUTH response.\r\n"], True),
            ([b"AUTH PLAIN\r\n", b"*\r\n"], [b"334 \r\n", b"501 Error. AUTH is cancelled.\r\n"], True),
            ([b"AUTH PLAIN " + base64.b64encode(b"ANN\0ann\0" + PASSWORD.encode()) + b"\r\n"],
             [b"235 OK. AUTH response.\r\n"], True),
            ([b"AUTH PLAIN " + base64.b64encode(b"bob\0ann\0" + PASSWORD.encode()) + b"\r\n"],
             [b"535 authorization failed.\r\n"], False),
        ]
        source = 0
        for sent, answers, open_after in cases:
            source += 1
            c = LineClient(self.srv.ports["SMTPPORT"], self.srv.loopback(source), timeout=30)
            try:
                c.line()
                c.sock.sendall(b"EHLO c.test\r\n")
                while not c.line().startswith(b"250 "):
                    pass
                self.assertEqual([c.ask(line) for line in sent], answers, sent)
                if open_after:
                    self.assertEqual(c.ask(b"NOOP\r\n"), b"250 OK. NOOP response.\r\n")
                else:
                    self.assertRaises((EOFError, ConnectionResetError), c.line)
            finally:
                c.close()


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
