"""Relay mailing end to end: with RELAYMAILING on, a mail relayed by an authenticated session is
answered 250 only once each recipient's content set is stored (the decoded HTML part, the
attachment, the subject's addition) and listed in the account's relay-mailing list; the LIST role
asks the web role to send it as that account; and a queued mailing of the LIST queue is filled
from the content set by its ^b ^f ^a ^m markers (and ^k by the receiver's link key) on the way to a peer on this test's loopback."""
import base64
import glob
import os
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, wait_for, write_whole, Server  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402
from test_web_public_endpoints import SERVER_KEY, link_key  # noqa: E402

PDF = bytes(range(256)) * 3

MAIL = (b"From: Bob <bob@example.com>\r\nTo: Xena <x@peer.test>\r\nSubject: Offer|Special for you\r\n"
        b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n"
        b"--BB\r\nContent-Type: text/html; charset=\"euc-kr\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
        b"<p>Price =3D low</p>\r\n.dot line\r\n"
        b"--BB\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
        b"Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n"
        + base64.encodebytes(PDF).replace(b"\n", b"\r\n") + b"--BB--\r\n")


def read(path):
    with open(path, "rb") as f:
        return f.read()


class RelayMailing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"RELAYMAILING": 1, "RELAYWAIT": 0, "SENDDELAYLIST": 1})
        cls.srv = srv
        cls.peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "StoreSelfRelay=1", "SENDTRYCOUNTLIST=1")
            # (an envelope sender every authenticated account may name)
            with open(srv.path("data", "authsender.cfg"), "w") as f:
                f.write("news@example.com\n")
            kelvtest("adduser", srv.home, "bob", "pw")
            os.makedirs(srv.path("smx"), exist_ok=True)
            with open(srv.path("smx", "peer.test"), "w") as f:
                f.write("%s\r\n" % srv.loopback(2))
            cls.peer = SmtpPeer(srv.loopback(2))
            with open(srv.path("data", "server.key"), "wb") as f:
                f.write(SERVER_KEY.hex().encode())
            srv.start()
        except BaseException:
            if cls.peer:
                cls.peer.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.peer.close()

    def test_content_sets_list_and_the_queued_mailing(self):
        srv = self.srv
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as s:
            s.login("bob", "pw")
            # The envelope sender names someone else: the mailing is still bob's.
            s.sendmail("news@example.com", ["X@peer.test", "y@peer.test"], MAIL)
        folder = srv.path("temp", "content", "bob@example.com^Offer")
        base = os.path.join(folder, "%s^Offer.%s.00")
        self.assertEqual(read(base % ("x@peer.test", "body")),
                         b"euc-kr\r\n<p>Price = low</p>\r\n.dot line\r\n")
        attachment = read(base % ("x@peer.test", "file0")).split(b"\r\n", 2)
        self.assertEqual(attachment[:2], [b"a.pdf", b"base64"])
        self.assertEqual(base64.b64decode(attachment[2]), PDF)
        self.assertEqual(read(base % ("y@peer.test", "sadd")), b"Special for you\r\n")
        # Nothing went to the send queue, and the relay spool is gone.
        self.assertFalse(glob.glob(srv.path("data", "send", "*", "*.eml")))
        self.assertTrue(wait_for(lambda: not glob.glob(srv.path("temp", "send", "*"))))
        # The LIST role takes the list and hands it to the web role, which has no sender for it yet:
        # the taken list stays to be sent. The list rests no time here, so the take may come between
        # the session's lines; a line after it starts a new list, and the two hold each receiver once.
        self.assertTrue(srv.wait_log("send.log", "S: Relay mailing call fail. (file:bob@example.com^Offer"))
        self.assertTrue(os.path.exists(srv.path("temp", "list", "bob@example.com^Offer.taken")))
        head = b"-1\r\n-1\r\nOffer\r\nbob@example.com,Bob\r\n"
        receivers = []
        for ext in (".taken", ".list"):
            path = srv.path("temp", "list", "bob@example.com^Offer" + ext)
            if os.path.exists(path):
                text = read(path)
                self.assertTrue(text.startswith(head), text)
                receivers += text[len(head):].split(b"\r\n")[:-1]
        self.assertEqual(sorted(receivers), [b"x@peer.test_00,Xena", b"y@peer.test_00,"])

        # A second mail of the same subject takes the next slot.
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as s:
            s.login("bob", "pw")
            s.sendmail("bob@example.com", ["x@peer.test"], MAIL)
        self.assertTrue(os.path.exists(base.replace(".00", ".01") % ("x@peer.test", "body")))

        # The mailing as the web composer queues it: the markers take the recipient's content set.
        now = int(time.time()) - 5
        head = ("%d\r\nbob@example.com\r\n\r\n9 0000000000\r\n[SubjMOffer\r\n77\r\n\r\n9x@peer.test_00,Xena\r\n"
                % now).encode()
        body = (b"Subject: Offer\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"CC\"\r\n\r\n"
                b"--CC\r\n^b\r\nFor ^n: ^a\r\nFN=77&RT=%d&K=^k&RM=^c\r\n^f--CC\r\n--CC--\r\n.\r\n" % now)
        bucket = srv.path("data", "list", "%06d" % (99950 // 10000))
        os.makedirs(bucket, exist_ok=True)
        write_whole(os.path.join(bucket, "%010d.pre" % 99950), head)
        write_whole(os.path.join(bucket, "%010d.eml" % 99950), body)
        self.assertTrue(wait_for(lambda: any(m[1] == ["<x@peer.test>"] for m in self.peer.mails)), srv.log("send.log"))
        sent = [m for m in self.peer.mails if m[1] == ["<x@peer.test>"]][0][2]
        self.assertIn(b"--CC\r\nContent-Type: text/html; charset=\"euc-kr\"\r\n\r\n<p>Price = low</p>\r\n"
                      b".dot line\r\n\r\n", sent)
        self.assertIn(b"For Xena: Special for you\r\n", sent)
        self.assertIn(b"FN=77&RT=%d&K=%s&RM=x@peer.test\r\n" % (now, link_key(77, now, "x@peer.test").encode()), sent)
        self.assertIn(b"--CC\r\nContent-Transfer-Encoding: base64\r\nContent-Disposition: attachment;\r\n"
                      b" filename=\"a.pdf\"\r\nContent-Type: application/octet-stream;\r\n name=\"a.pdf\"\r\n\r\n", sent)
        self.assertIn(base64.encodebytes(PDF).replace(b"\n", b"\r\n") + b"--CC--\r\n", sent)
        self.assertTrue(sent.endswith(b"--CC--\r\n"), sent[-40:])
        # The mailing stays queued while its list is being worked through, and goes once the list has.
        queued = os.path.join(bucket, "%010d.eml" % 99950)
        time.sleep(3)
        self.assertTrue(os.path.exists(queued))
        for ext in (".list", ".taken", ".cont"):
            path = srv.path("temp", "list", "bob@example.com^Offer" + ext)
            if os.path.exists(path):
                os.remove(path)
        self.assertTrue(wait_for(lambda: not os.path.exists(queued), 60), srv.log("send.log"))

    def test_unauthenticated_relay_is_queued_normally(self):
        with open(self.srv.path("data", "relay.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        try:
            with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
                s.sendmail("bob@example.com", ["z@peer.test"], b"Subject: Plain relay\r\n\r\nHi\r\n")
            self.assertTrue(wait_for(lambda: any(m[1] == ["<z@peer.test>"] for m in self.peer.mails)),
                            self.srv.log("send.log"))
            self.assertFalse(os.path.exists(self.srv.path("temp", "list", "bob@example.com^Plain relay.list")))
        finally:
            os.remove(self.srv.path("data", "relay.cfg"))


if __name__ == "__main__":
    unittest.main()
