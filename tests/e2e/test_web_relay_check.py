"""Relay check mode end to end (RELAYCHECK on, RELAYMAILING off): a mail relayed under SMTP AUTH to
two outside addresses is listed and handed by the SMTP session itself to the web role's remote
command (MailWriteCMD with the original's spool index, "0|Success"); the web role writes it as a
relay mailing of the account that is never split: one mail per receiver through the send queue,
each peer mail with the decoded HTML and the attachment and the read-check image naming its
receiver and carrying his key (his beacon marks him, turned to another receiver it marks nobody);
the sender's copy (ReadMail 5) lists the receivers and holds the original as the relay
receiver staged it; the list, its .cont and the staged original are gone afterwards. A second
mailing of the same list name is sent again on its own."""
import base64
import glob
import http.client
import os
import re
import smtplib
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, wait_for, Server  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402

PDF = bytes(range(256)) * 3
KEY = "relay-check-key1"
REC = 216
LIST = "bob@example.com^Offer"


def mail(subject, to):
    return (("From: Bob <bob@example.com>\r\nTo: %s\r\nSubject: %s\r\n" % (to, subject)).encode() +
            b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n"
            b"--BB\r\nContent-Type: text/html; charset=\"euc-kr\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            b"<p>Price =3D low</p>\r\n"
            b"--BB\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
            b"Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n"
            + base64.encodebytes(PDF).replace(b"\n", b"\r\n") + b"--BB--\r\n")


def copies(srv, user):
    """(mail index, size) of every relay-mailing copy (ReadMail 5) in the account's mailbox."""
    with open(srv.path("data", "userd", user, "800.sec"), "rb") as f:
        b = f.read()
    count = struct.unpack_from("<i", b, 0)[0]
    found = []
    for i in range(count):
        at = 8 + i * REC
        if struct.unpack_from("<b", b, at + 5)[0] == 5:
            found.append(struct.unpack_from("<i", b, at + 8)[0])
    return found


class RelayCheck(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"RELAYCHECK": 1, "RELAYMAILING": 0})
        cls.srv = srv
        cls.peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "StoreSelfRelay=1", "RemoteKey=" + KEY,
                     "AllowRemote=1", "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=5", "LISTSEND=1")
            kelvtest("adduser", srv.home, "bob", "pw")
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            cls.peer = route_to_peer(srv, "peer.test", 2)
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

    def received(self, address, subject):
        return [msg for rcpts, msg, _ in self.peer.mails_with_subject(subject) if rcpts == ["<%s>" % address]]

    def relay(self, receivers, subject):
        for attempt in range(10):
            try:
                with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=30) as s:
                    s.login("bob", "pw")
                    s.sendmail("bob@example.com", receivers, mail(subject, receivers[0]))
                return
            except smtplib.SMTPDataError as e:
                if e.smtp_code // 100 != 4 or attempt == 9:
                    raise
                time.sleep(2)

    def test_relay_check_sends_through_the_send_queue_with_the_original_as_copy(self):
        srv = self.srv
        self.relay(["x@peer.test", "y@peer.test"], "Offer")
        # The session itself asked the web role, and the web role answered success.
        log = srv.log("send.log")
        self.assertIn("S: Relay check begin. (file:%s)" % LIST, log)
        self.assertIn("S: Relay check call success. (file:%s code:0)" % LIST, log, log + srv.log("webmail.log"))
        self.assertIn("S: Relay check end. (file:%s)" % LIST, log)
        for ext in ("list", "cont", "cycle"):
            self.assertFalse(os.path.exists(srv.path("temp", "list", "%s.%s" % (LIST, ext))), ext)
        for address in ("x@peer.test", "y@peer.test"):
            self.assertTrue(wait_for(lambda: self.received(address, "Offer"), 60), srv.log("send.log"))
        # Never split, even above LISTSEND: nothing went to the list queue.
        self.assertEqual(glob.glob(srv.path("data", "list", "*", "*.pre")), [])
        self.assertIn("U: EML copy all. (ID:bob", srv.log("webmail.log"))
        (copy,) = copies(srv, "bob")
        beacons = {}
        for address in ("x@peer.test", "y@peer.test"):
            (msg,) = self.received(address, "Offer")
            self.assertIn("<p>Price = low</p>", msg.get_body(("html",)).get_content())
            pdf = [p for p in msg.iter_attachments() if p.get_filename() == "a.pdf"]
            self.assertEqual(pdf[0].get_payload(decode=True), PDF)
            # The read-check image names this receiver and the sender's copy.
            html = msg.get_body(("html",)).get_content()
            beacon = re.search(r"<img src=(\S+)", html).group(1)
            self.assertIn("FN=%d" % copy, beacon)
            self.assertIn("RM=%s" % address, beacon)
            beacons[address] = beacon
        head = glob.glob(srv.path("data", "head", "*", "%010d.pre" % copy))[0]
        with open(head, "rb") as f:
            text = f.read()
        self.assertIn(b"x@peer.test_00(", text)
        self.assertIn(b"y@peer.test_00(", text)

        def fetch(url, source):
            conn = http.client.HTTPConnection("127.0.0.1", srv.ports["HTTPPORT"], timeout=20,
                                              source_address=(source, 0))
            try:
                conn.request("GET", url[url.index("/kelv?"):])
                return conn.getresponse().read()
            finally:
                conn.close()

        def marks():
            with open(head, "rb") as f:
                return {l[1:l.index(b"_")]: l[:1] for l in f.read().split(b"\r\n") if b"@peer.test_00(" in l}

        forger = srv.loopback(70)
        fetch(re.sub(r"RM=[^&]*", "RM=y@peer.test", beacons["x@peer.test"]), forger)
        self.assertTrue(srv.wait_log("webmail.log", "Read(%s): Read link key failed. (rcv:y@peer.test" % forger))
        self.assertEqual(fetch(beacons["x@peer.test"], srv.loopback(71))[:6], b"GIF87a")
        self.assertTrue(wait_for(lambda: marks()[b"x@peer.test"] == b"!", 60), marks())
        self.assertNotEqual(marks()[b"y@peer.test"], b"!")
        # The copy's body is the original as the relay receiver staged it (quoted-printable as sent),
        # and its record counts that body's size.
        body = [p for p in glob.glob(srv.path("**", "%010d.eml" % copy), recursive=True)
                if "/data/" in p and "/send/" not in p and "/list/" not in p]
        self.assertEqual(len(body), 1, body)
        with open(body[0], "rb") as f:
            stored = f.read()
        self.assertIn(b"<p>Price =3D low</p>", stored)
        self.assertIn(mail("Offer", "x@peer.test").split(b"\r\n\r\n", 1)[1].replace(b"\r\n.", b"\r\n.."), stored)
        shown = [l.split("\t") for l in kelvtest("show", srv.home, "bob").splitlines()]
        self.assertEqual([int(f[5]) for f in shown if f[0] == str(copy)], [len(stored)])
        # The staged original and the staged outgoing mails are gone.
        self.assertTrue(wait_for(lambda: not glob.glob(srv.path("temp", "send", "*"))),
                        os.listdir(srv.path("temp", "send")))
        # Each receiver got the mailing once.
        time.sleep(2)
        self.assertEqual(len(self.received("x@peer.test", "Offer")), 1)
        self.assertEqual(len(self.received("y@peer.test", "Offer")), 1)

        # A second mailing of the same list name starts anew: no continuation of the first.
        self.relay(["z@peer.test"], "Offer")
        self.assertTrue(wait_for(lambda: self.received("z@peer.test", "Offer"), 60), srv.log("send.log"))
        self.assertEqual(srv.log("send.log").count("S: Relay check call success. (file:%s code:0)" % LIST), 2)
        self.assertEqual(len(copies(srv, "bob")), 2)
        self.assertNotIn("U: Prepare additional list success.", srv.log("webmail.log"))
        self.assertEqual(len(self.received("x@peer.test", "Offer")), 1)


if __name__ == "__main__":
    unittest.main()
