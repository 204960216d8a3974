"""Dates name the right instant: installations laid out and run under three time zones (UTC, +0900,
-0500) label the Received line of a mail taken over SMTP, its IMAP INTERNALDATE, and the Date
headers of a bounce with the zone the machine runs in, so that python's email.utils reads each of
them back to the instant the mail was sent. The bounce is declared 8bit: its text is EUC-KR."""
import datetime
import email
import email.utils
import imaplib
import os
import re
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, wait_for, Server  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402

# POSIX TZ values without summer time: the offset is the same all year.
ZONES = [("UTC0", 0), ("KST-9", 9), ("EST5", -5)]
SLACK = 120  # seconds between the send and a date that names it


def instant(text):
    """The moment an RFC 5322 date names, and its offset in hours."""
    when = email.utils.parsedate_to_datetime(text.strip())
    return when.timestamp(), when.utcoffset().total_seconds() / 3600


class DatesUnderZones(unittest.TestCase):
    def near(self, t, sent, what):
        self.assertLess(abs(t - sent), SLACK, "%s names %s, sent at %s" % (what, t, sent))

    def run_zone(self, tz, hours):
        saved = os.environ.get("TZ")
        os.environ["TZ"] = tz  # install.sh reads the machine's zone from the environment
        try:
            srv = Server(start=False)
            srv.setup()
        finally:
            if saved is None:
                del os.environ["TZ"]
            else:
                os.environ["TZ"] = saved
        peers = []
        try:
            with open(srv.path("data", "kelv.cfg")) as f:
                self.assertIn("\nGMTSHIFT %d\n" % hours, f.read())
            srv.env["TZ"] = tz
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDDELAY=1")
            kelvtest("adduser", srv.home, "alice", "pw")
            with open(srv.path("data", "relay.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            peers.append(route_to_peer(srv, "refuse.test", 3, rcpt="550 No such user here"))
            peers.append(route_to_peer(srv, "peer.test", 2))
            srv.start()
            sent = time.time()
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as s:
                s.sendmail("alice@example.com", ["alice@example.com"],
                           b"From: <alice@example.com>\r\nSubject: Own\r\n\r\nHello.\r\n")
                s.sendmail("alice@example.com", ["carol@refuse.test"],
                           b"From: <alice@example.com>\r\nSubject: Far\r\n\r\nHello.\r\n")
                s.sendmail("alice@example.com", ["bob@peer.test"],
                           b"From: <alice@example.com>\r\nSubject: Away\r\n\r\nHello.\r\n")

            def mails():
                # The reduced IMAP builds its mailbox view at the login: one session per look.
                im = imaplib.IMAP4("127.0.0.1", srv.ports["IMAPPORT"], timeout=20)
                try:
                    im.login("alice", "pw")
                    typ, count = im.select("INBOX", readonly=True)
                    if typ != "OK" or count[0] == b"0":
                        return []
                    typ, data = im.fetch("1:*", "(INTERNALDATE RFC822)")
                    return [d for d in data if isinstance(d, tuple)] if typ == "OK" else []
                finally:
                    im.logout()

            self.assertTrue(wait_for(lambda: len(mails()) == 2), srv.log("send.log"))
            got = mails()
            offset = "%+03d00" % hours
            for head, raw in got:
                m = re.search(rb'INTERNALDATE "([^"]+)"', head)
                self.assertIsNotNone(m, head)
                internal = datetime.datetime.strptime(m.group(1).decode(), "%d-%b-%Y %H:%M:%S %z")
                self.assertEqual(m.group(1).decode()[-5:], offset)
                self.near(internal.timestamp(), sent, "INTERNALDATE")
            msgs = [email.message_from_bytes(raw) for _, raw in got]
            own = [m for m in msgs if m["Subject"] == "Own"][0]
            bounce = [m for m in msgs if m["Subject"] != "Own"][0]
            # The Received line of RFC 5321: from, by, with, id and the date after the ';'.
            received = " ".join(own["Received"].split())
            self.assertRegex(received, r"^from \S+ \(\[127\.0\.0\.1\]\) by example\.com \(.* SMTP Server\) "
                                       r"with ESMTP id \d{10}; ")
            t, h = instant(received.rsplit(";", 1)[1])
            self.assertEqual(h, hours)
            self.near(t, sent, "Received")
            # The peer got the relayed mail with the same kind of line.
            self.assertTrue(wait_for(lambda: peers[1].mails), srv.log("send.log"))
            relayed = email.message_from_bytes(peers[1].mails[0][2])
            t, h = instant(" ".join(relayed["Received"].split()).rsplit(";", 1)[1])
            self.assertEqual(h, hours)
            self.near(t, sent, "Received of the relayed mail")
            # The bounce: its own Date and the failure time in its text.
            t, h = instant(bounce["Date"])
            self.assertEqual(h, hours)
            self.near(t, sent, "the bounce's Date")
            self.assertEqual(bounce["Content-Transfer-Encoding"], "8bit")
            text = bounce.get_payload(decode=True).decode("euc-kr")
            t, h = instant(re.search(r"^Date: (.*)$", text, re.M).group(1))
            self.assertEqual(h, hours)
            self.near(t, sent, "the failure time in the bounce")
        finally:
            srv.close()
            for p in peers:
                p.close()

    def test_three_zones(self):
        for tz, hours in ZONES:
            with self.subTest(tz=tz):
                self.run_zone(tz, hours)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
