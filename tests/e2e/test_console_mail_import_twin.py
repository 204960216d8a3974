"""The POP3 import with a second installation of this server as the old server: mails delivered
there over SMTP (one with lines beginning ".") come over byte for byte (RETR here equals RETR
there, IMAP here gives what was sent), and with copies not kept the old mailbox is empty
afterwards."""
import imaplib
import os
import poplib
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_accounts import DOMAIN, AccountsBase, make_server, texts  # noqa: E402

OLD_DOMAIN = "old.test"
MAILS = [
    b"From: a@remote.test\r\nTo: twin@old.test\r\nSubject: first\r\n\r\nplain body\r\n",
    b"From: b@remote.test\r\nTo: twin@old.test\r\nSubject: dots\r\n\r\n.\r\n..two\r\n.three\r\nend\r\n",
    b"From: c@remote.test\r\nTo: twin@old.test\r\nSubject: third\r\n\r\n" + b"line of text\r\n" * 500,
]


class TwinServer(AccountsBase):
    @classmethod
    def setUpClass(cls):
        cls.srv = make_server()
        try:
            cls.text = texts(cls.srv)
            cls.console = cls.admin_browser()
            old = Server(cfg={"LANGUAGE": "en"}, start=False)
            cls.old = old
            old.setup()
            kelvtest("setroot", old.home, "DOMAINNAME=" + OLD_DOMAIN, "SharePOP3=1")
            for uid in ("twin", "twind"):
                kelvtest("adduser", old.home, uid, "Twin-pw1")
            old.start()
        except BaseException:
            cls.srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.old.close()
        cls.srv.close()

    def deliver_there(self, uid):
        with smtplib.SMTP("127.0.0.1", self.old.ports["SMTPPORT"], local_hostname="mx.remote.test",
                          timeout=30) as s:
            for m in MAILS:
                self.assertEqual(s.sendmail("a@remote.test", ["%s@%s" % (uid, OLD_DOMAIN)], m), {})
        harness.wait_for(lambda: self.retr(self.old, uid) is not None and len(self.retr(self.old, uid)) == 3, 30)

    def retr(self, srv, uid):
        p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
        try:
            p.user(uid)
            p.pass_("Twin-pw1")
            return sorted(b"\r\n".join(p.retr(i + 1)[1]) + b"\r\n" for i in range(len(p.list()[1])))
        finally:
            p.quit()

    def settings(self, keep):
        fields = {"Job": "RootData", "work": "setpop", "popserver": "127.0.0.1",
                  "popport": str(self.old.ports["POP3PORT"])}
        if keep:
            fields["popreserve"] = "1"
        self.console_post(fields)

    def test_mails_come_over_byte_for_byte(self):
        self.deliver_there("twin")
        there = self.retr(self.old, "twin")
        kelvtest("adduser", self.srv.home, "twin", "Twin-pw1")
        self.settings(keep=True)
        page = self.console_post({"Job": "RootUserEdit", "ID": "twin", "POP": "1"})
        self.assertIn("twin pop 3 mails END", page)
        m = imaplib.IMAP4("127.0.0.1", self.srv.ports["IMAPPORT"], timeout=30)
        try:
            m.login("twin", "Twin-pw1")
            _, data = m.select("INBOX", readonly=True)
            bodies = [m.fetch(str(n), "(RFC822)")[1][0][1] for n in range(1, int(data[0]) + 1)]
        finally:
            m.logout()
        self.assertEqual(sorted(bodies), there)
        for sent in MAILS:
            self.assertTrue(any(b.endswith(sent) for b in bodies), sent[:60])
        self.assertEqual(self.retr(self.srv, "twin"), there)

    def test_copies_not_kept_empty_the_old_mailbox(self):
        self.deliver_there("twind")
        kelvtest("adduser", self.srv.home, "twind", "Twin-pw1")
        self.settings(keep=False)
        page = self.console_post({"Job": "RootUserEdit", "ID": "twind", "POP": "1"})
        self.assertIn("twind pop 3 mails END", page)
        self.assertEqual(self.retr(self.old, "twind"), [])
        self.assertEqual(len(self.retr(self.srv, "twind")), 3)


if __name__ == "__main__":
    unittest.main()
