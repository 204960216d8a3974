"""Who a mail is from, read one way by the sender check and by the pages. After AUTH on the relay
port (python's smtplib) each From form of a table is refused (550, nothing delivered) or accepted;
every accepted one reads back from the receiver's mailbox over POP3 as it was sent, and its read
page and reply composer name the address the check allowed. The same forms sent in from outside
on the SMTP port without AUTH are delivered, and the read page shows and the reply composer writes
to the address the reader picks, a resend's resender behind it. A resend as s-nail sends it (the
original From kept, Resent-From the account's) passes the check."""
import base64
import email
import email.policy
import html
import os
import poplib
import re
import smtplib
import subprocess
import sys
import tempfile
import unittest

poplib._MAXLINE = 65536  # the folded names' lines are longer than poplib takes by default
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_every_character as every  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402

DOMAIN = "a.test"
PASSWORD = every.PASSWORD
LONG = "x" * 130
# A display name that decodes to "Alice <alice@a.test>".
ENCODED_ALICE = "=?UTF-8?B?%s?=" % base64.b64encode(b"Alice <alice@a.test>").decode()
FOLDED_NAME = '"' + "y" * 2500 + '"\r\n "' + "z" * 2500 + '"'

# (label, the header lines, refused after AUTH as mallory, the address the reader picks)
FORMS = [
    ("two brackets", "From: <alice@a.test> <mallory@a.test>", True, "alice@a.test"),
    ("second From", "From: mallory@a.test\r\nFrom: alice@a.test", True, "mallory@a.test"),
    ("long quoted name", 'From: "%s" <alice@a.test>' % LONG, True, "alice@a.test"),
    ("long comment", "From: (%s) alice@a.test" % LONG, True, "alice@a.test"),
    ("encoded name", "From: %s <mallory@a.test>" % ENCODED_ALICE, True, "mallory@a.test"),
    ("address in a name", 'From: "alice@a.test" <mallory@a.test>', True, "mallory@a.test"),
    ("address in a name after a broken one", 'From: "x@y alice@a.test" <mallory@a.test>', True, "mallory@a.test"),
    ("folded long name", "From: %s <alice@a.test>" % FOLDED_NAME, True, "alice@a.test"),
    ("Sender of the account", "Sender: mallory@a.test\r\nFrom: Alice <alice@a.test>", True, "alice@a.test"),
    ("resent by another", "Resent-From: alice@a.test\r\nFrom: Bob <bob@a.test>", True, "bob@a.test"),
    ("own", "From: Mallory <mallory@a.test>", False, "mallory@a.test"),
    ("own long quoted name", 'From: "%s" <mallory@a.test>' % LONG, False, "mallory@a.test"),
    ("own long comment", "From: (%s) mallory@a.test" % LONG, False, "mallory@a.test"),
    ("own folded long name", "From: %s <mallory@a.test>" % FOLDED_NAME, False, "mallory@a.test"),
    ("own encoded name", "From: =?UTF-8?Q?Mallory_K=C3=BCrz?= <mallory@a.test>", False, "mallory@a.test"),
    ("resend", "Resent-From: mallory@a.test\r\nFrom: Bob <bob@a.test>", False, "bob@a.test"),
]


def resender_of(headers):
    """The address of a Resent-From written above the From: the pages name it as the resender."""
    first = headers.split("\r\n")[0]
    return first[len("Resent-From: "):] if first.startswith("Resent-From: ") else None


def mail(headers, subject):
    return ("%s\r\nTo: bob@a.test\r\nSubject: %s\r\nMessage-ID: <%s@a.test>\r\n\r\nbody\r\n"
            % (headers, subject, subject)).encode()


class FromHeaderReader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"UPDATECYCLE": 0})
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "UseRelay=1", "BlockOutlaw=0", "SOCKETTIMEOUT=10")
            for user in ("alice", "mallory", "bob", "carol"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            srv.start()
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def pop3_mails(self, user):
        """Every mail of the mailbox as POP3 hands it over, by subject."""
        raws = every.pop3_raw(self.srv, user)
        return {email.message_from_bytes(r, policy=email.policy.compat32)["Subject"]: r for r in raws}

    def shown(self, user, count):
        """For each mail of the mailbox: the read page's sender line and the reply's receiver."""
        self.assertTrue(wait_for(lambda: len(every.records(self.srv, user)) >= count, timeout=60))
        s = every.Session(self.srv, user)
        out = {}
        for rec in every.records(self.srv, user):
            read = s.get(MailIndex=rec[0], next="khtmls/mailread.html")
            reply = s.get(MailIndex=rec[0], Mode="reply", next="khtmls/mailwrite.html")
            to = re.search(r'<input[^>]*id="to"[^>]*value="([^"]*)"', reply)
            out[every.text_of(every.section(read, "subject"))] = (
                every.text_of(every.section(read, "from")), html.unescape(to.group(1)) if to else None)
        return out

    def check_shown(self, shown, subject, address, resender=None):
        """The read page names the address (a resend its resender behind it, in the pack's words) and
        the reply goes to the address."""
        self.assertIn(subject, shown)
        line, to = shown[subject]
        if resender:
            with open(self.srv.path("languagepack.txt"), "rb") as f:
                words = [x[4:].rstrip().decode("euc-kr") for x in f if x.startswith(b"570 ")][0]
            suffix = ", " + words.replace("%s", resender)
            self.assertTrue(line.endswith(suffix), (subject, line))
            line = line[:-len(suffix)]
        self.assertTrue(line.endswith("<%s>" % address), (subject, line))
        self.assertEqual(to, address, subject)

    def submit(self, port, sender, rcpt, raw, login=None):
        """One mail in its own session: a session takes only so many transactions."""
        with smtplib.SMTP("127.0.0.1", self.srv.ports[port], local_hostname="client.remote.test", timeout=60) as s:
            if login:
                s.login(login, PASSWORD)
            return s.sendmail(sender, [rcpt], raw)

    def test_forms_after_auth_on_the_relay_port(self):
        sent = {}
        for i, (label, headers, refused, _) in enumerate(FORMS):
            subject = "auth-%02d" % i
            with self.subTest(label=label):
                if refused:
                    with self.assertRaises(smtplib.SMTPDataError) as e:
                        self.submit("RELAYPORT", "mallory@a.test", "bob@a.test", mail(headers, subject), "mallory")
                    self.assertEqual(e.exception.smtp_code, 550, label)
                else:
                    self.assertEqual(
                        self.submit("RELAYPORT", "mallory@a.test", "bob@a.test", mail(headers, subject), "mallory"), {})
                    sent[subject] = (mail(headers, subject), FORMS[i][3], resender_of(headers))
        shown = self.shown("bob", len(sent))
        arrived = self.pop3_mails("bob")
        self.assertEqual(sorted(k for k in arrived if k.startswith("auth-")), sorted(sent))
        for subject, (raw, address, resender) in sent.items():
            with self.subTest(subject=subject):
                self.assertTrue(arrived[subject].endswith(raw), arrived[subject][-300:])
                self.check_shown(shown, subject, address, resender)

    def test_forms_from_outside_show_the_readers_address(self):
        for i, (_, headers, _, _) in enumerate(FORMS):
            self.submit("SMTPPORT", "someone@remote.test", "carol@a.test", mail(headers, "outside-%02d" % i))
        shown = self.shown("carol", len(FORMS))
        for i, (label, headers, _, address) in enumerate(FORMS):
            with self.subTest(label=label):
                self.check_shown(shown, "outside-%02d" % i, address, resender_of(headers))

    def test_resend_as_s_nail_sends_it(self):
        before = len(every.records(self.srv, "carol"))
        home = tempfile.mkdtemp(prefix="snail-", dir=self.srv.home)
        box = os.path.join(home, "in.mbox")
        with open(box, "wb") as f:
            f.write(b"From bob@a.test Thu Dec 17 10:00:00 2026\nFrom: Bob <bob@a.test>\nTo: mallory@a.test\n"
                    b"Subject: snail-resend\nMessage-ID: <snail@a.test>\n\nhello\n\n")
        r = subprocess.run(
            ["s-nail", "-:/", "-#", "-S", "from=mallory@a.test",
             "-S", "mta=smtp://127.0.0.1:%d" % self.srv.ports["RELAYPORT"], "-S", "smtp-auth=plain",
             "-S", "smtp-auth-user=mallory", "-S", "smtp-auth-password=" + PASSWORD, "-f", box],
            input=b"resend 1 carol@a.test\nquit\n", capture_output=True, timeout=60, env=dict(os.environ, HOME=home))
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_for(lambda: len(every.records(self.srv, "carol")) > before, timeout=60),
                        self.srv.log("recv.log"))
        raw = self.pop3_mails("carol")["snail-resend"]
        self.assertIn(b"\r\nResent-From: mallory@a.test\r\n", raw)
        self.assertIn(b"\r\nFrom: Bob <bob@a.test>\r\n", raw)
        self.check_shown(self.shown("carol", 1), "snail-resend", "bob@a.test", "mallory@a.test")


if __name__ == "__main__":
    unittest.main()
