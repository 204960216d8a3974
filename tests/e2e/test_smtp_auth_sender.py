"""The sender of an authenticated submission, with python's smtplib: MAIL FROM paths that are not
one address answered 501, another account's address 553, the account's own addresses (its ID in a
second domain, a virtual address standing for it) accepted; a null sender that stays null in the
next transaction of the session; and a From header naming another account refused (550) with
nothing delivered, while the account's own From is delivered."""
import glob
import os
import poplib
import smtplib
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, Server  # noqa: E402

DOMAIN = "a.test"


def hosts_table(pairs):
    data = struct.pack("<i", len(pairs))
    for virtual, real in pairs:
        data += virtual.encode().ljust(64, b"\0") + real.encode().ljust(64, b"\0")
    return data


class AuthSender(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"UPDATECYCLE": 0})
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "UseRelay=1", "BlockOutlaw=0", "SOCKETTIMEOUT=10")
            for user in ("alice", "mallory", "bob"):
                kelvtest("adduser", srv.home, user, "Secret" + user)
            with open(srv.path("data", "hosts.data"), "wb") as f:
                f.write(hosts_table([("mal@b.test", "mallory@" + DOMAIN)]))
            with open(srv.path("data", "domain.cfg"), "a") as f:
                f.write("b.test\n")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.port = srv.ports["SMTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def session(self):
        s = smtplib.SMTP("127.0.0.1", self.port, local_hostname="client.remote.test", timeout=60)
        s.ehlo()
        s.login("mallory", "Secretmallory")
        return s

    def bob_subjects(self):
        p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        try:
            p.user("bob")
            p.pass_("Secretbob")
            out = []
            for i in range(1, len(p.list()[1]) + 1):
                out += [line.decode(errors="replace") for line in p.top(i, 0)[1] if line.startswith(b"Subject:")]
            return out
        finally:
            p.quit()

    def test_mail_from_paths(self):
        cases = [
            # (the path as sent, the expected reply code)
            ('<"alice"@a.test>', 501),
            ("<alice @a.test>", 501),
            ("<@x.test:alice@a.test>", 501),
            ("<alice@[127.0.0.1]>", 501),
            ("<mallory@a.test,alice@a.test>", 501),
            ("<alice@a.test", 501),
            ("<alice@a.test>", 553),
            ("<ALICE@A.TEST>", 553),
            ("<bob@b.test>", 553),
            ("<mallory@a.test>", 250),
            ("<Mallory@A.test>", 250),
            ("<mallory@b.test>", 250),
            ("<mal@b.test>", 250),
            ("mallory@a.test", 250),
            ("<>", 250),
        ]
        with self.session() as s:
            for path, code in cases:
                got = s.docmd("MAIL", "FROM:" + path)
                self.assertEqual(got[0], code, (path, got))
                s.rset()

    def test_null_sender_stays_null_and_from_must_be_the_accounts(self):
        queued = self.srv.path("data", "send")
        before = set(glob.glob(os.path.join(queued, "*", "*.pre")))
        with self.session() as s:
            # A null sender whose From is the account's own: delivered; its From is remembered nowhere.
            s.sendmail("", ["bob@a.test"], "From: Mallory <mallory@a.test>\r\nSubject: first null\r\n\r\nx\r\n")
            # The next null sender of the session stays null on its way out.
            s.sendmail("", ["far@remote.test"], "From: mallory@a.test\r\nSubject: second null\r\n\r\nx\r\n")
            # A From naming another account is refused, whatever the envelope says.
            for header in ("Alice <alice@a.test>", "alice@a.test", '"mallory@a.test" <alice@a.test>',
                           "Mallory <mallory@a.test>, Alice <alice@a.test>", "Boss <boss@a.test.>"):
                with self.assertRaises(smtplib.SMTPDataError) as e:
                    s.sendmail("mallory@a.test", ["bob@a.test"],
                               "From: %s\r\nSubject: forged %s\r\n\r\nx\r\n" % (header, header))
                self.assertEqual(e.exception.smtp_code, 550, header)
        # The account's own addresses as From are delivered.
        with self.session() as s:
            for header in ("mal@b.test", "MALLORY@a.test", "(me) mallory@b.test"):
                self.assertEqual(s.sendmail("mal@b.test", ["bob@a.test"],
                                            "From: %s\r\nSubject: own %s\r\n\r\nx\r\n" % (header, header)), {})
        subjects = self.bob_subjects()
        self.assertIn("Subject: first null", subjects)
        self.assertFalse([x for x in subjects if "forged" in x], subjects)
        self.assertEqual(len([x for x in subjects if x.startswith("Subject: own")]), 3, subjects)
        heads = []
        for p in set(glob.glob(os.path.join(queued, "*", "*.pre"))) - before:
            with open(p, "rb") as f:
                text = f.read()
            if b"far@remote.test" in text:
                heads.append(text.split(b"\r\n"))
        self.assertEqual(len(heads), 1)
        self.assertEqual(heads[0][1], b"", heads[0][:3])


if __name__ == "__main__":
    unittest.main()
