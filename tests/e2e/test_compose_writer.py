"""The composed-mail writer end to end: `kelvtest compose` writes an outgoing mail into the temporary
send folder; moved into the send queue, the running SEND role delivers it to a peer on this test's
loopback address, where python's email module reads its parts; handed over as the web child does it
after the connection, it needs no help from the test. A large upload becomes a link file
that the DL endpoint serves to each receiver until its tries are used up."""
import email
import email.policy
import glob
import http.client
import os
import shutil
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, run_kelvtest, wait_for, Server  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402


class ComposeWriter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        cls.peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDTRYCOUNT=3", "SENDDELAY=1",
                     "SOCKETTIMEOUT=5", "MaxAttachSize=1")
            kelvtest("adduser", srv.home, "ann", "pw")
            cls.peer = route_to_peer(srv, "peer.test", 2)
            srv.start()
        except BaseException:
            if cls.peer is not None:
                cls.peer.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.peer.close()

    def compose(self, *fields):
        r = run_kelvtest("compose", self.srv.home, "ann", "From=ann@example.com", "FromName=Ann", *fields)
        index = int(r.stdout.strip())
        self.assertGreaterEqual(index, 0)
        return index

    def queue(self, index):
        """The hand-over as the web child makes it: body, then head, into the send queue."""
        folder = self.srv.path("data", "send", "%06d" % (index // 10000))
        os.makedirs(folder, exist_ok=True)
        for ext in ("eml", "pre"):
            shutil.move(self.srv.path("temp", "send", "%010d.%s" % (index, ext)),
                        os.path.join(folder, "%010d.%s" % (index, ext)))

    def delivered(self, subject):
        self.assertTrue(wait_for(lambda: len([m for m in self.peer.mails if subject.encode() in m[2]]) >= 1),
                        self.srv.log("send.log"))
        return [m for m in self.peer.mails if subject.encode() in m[2]]

    def test_each_receiver_gets_its_own_address_and_the_dots_survive(self):
        body = "<p>Hello</p>\n.x\n.\nbye"
        index = self.compose("To=bob@peer.test;carl@peer.test", "Subject=Twoway", "IsHTML=1", "UsingID=1",
                             "SepReceiver=1", "ReadCheckSector=5", "Body=" + body)
        self.queue(index)
        self.assertTrue(wait_for(lambda: len([m for m in self.peer.mails if b"Twoway" in m[2]]) >= 2),
                        self.srv.log("send.log"))
        for m in [m for m in self.peer.mails if b"Twoway" in m[2]]:
            rcpt = m[1][0].strip("<>")
            msg = email.message_from_bytes(m[2], policy=email.policy.default)
            self.assertIn(b"\r\nTo: <%s>\r\n" % rcpt.encode(), m[2])
            html = msg.get_body(("html",)).get_content()
            self.assertIn("RM=%s&SM=ann@example.com" % rcpt, html)
            # The lines that begin with a dot, the lone one too, reach the receiver as typed.
            self.assertIn("\r\n.x\r\n.\r\nbye", html.replace("\n", "\r\n").replace("\r\r\n", "\r\n"))
            self.assertIn("Hello\n.x\n.\nbye", msg.get_body(("plain",)).get_content().replace("\r\n", "\n")
                          .replace("<p>", "").replace("</p>", ""))

    def test_handed_over_mail_reaches_the_peer_once_and_leaves_nothing_staged(self):
        index = self.compose("To=gina@peer.test;hal@peer.test", "Subject=Handover", "Body=Sent from the web",
                             "Handover=1")
        staged = [self.srv.path("temp", "send", "%010d.%s" % (index, ext)) for ext in ("pre", "eml")]
        self.assertFalse(any(os.path.exists(p) for p in staged))
        self.delivered("Handover")
        queued = self.srv.path("data", "send", "%06d" % (index // 10000), "%010d.eml" % index)
        self.assertTrue(wait_for(lambda: not os.path.exists(queued)), self.srv.log("send.log"))
        mails = [m for m in self.peer.mails if b"Handover" in m[2]]
        self.assertEqual(sorted(r.strip("<>") for m in mails for r in m[1]), ["gina@peer.test", "hal@peer.test"])
        msg = email.message_from_bytes(mails[0][2], policy=email.policy.default)
        self.assertEqual(msg["Subject"], "Handover")
        self.assertIn("Sent from the web", msg.get_body(("plain",)).get_content())

    def test_fetched_beacon_marks_the_receivers_line_of_the_stored_copy(self):
        now = str(int(time.time()))
        copy = self.compose("To=erin@peer.test(Erin);fred@peer.test", "Subject=Beacon", "MailType=2",
                            "UsingID=1", "MailTime=" + now)
        head = self.srv.path("data", "head", "%06d" % (copy // 10000), "%010d.pre" % copy)
        with open(head, "rb") as f:
            self.assertEqual(f.read(), ("%s\r\nann@example.com\r\n\r\n[SubjWBeacon\r\n?erin@peer.test(Erin) 0000000000\r\n"
                                        "?fred@peer.test() 0000000000\r\n" % now).encode())
        index = self.compose("To=erin@peer.test", "Subject=Beacon", "UsingID=1", "ReadCheckSector=%d" % copy,
                             "CheckSector=%d" % copy, "MailTime=" + now)
        self.queue(index)
        mail = self.delivered("Beacon")[0]
        msg = email.message_from_bytes(mail[2], policy=email.policy.default)
        html = msg.get_body(("html",)).get_content()
        start = html.index("<img src=") + len("<img src=")
        url = urllib.parse.urlsplit(html[start:html.index(" ", start)])
        self.assertEqual(urllib.parse.parse_qs(url.query)["RM"], ["erin@peer.test"])
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=20)
        conn.request("GET", "/kelv?" + url.query)
        self.assertEqual(conn.getresponse().read()[:6], b"GIF87a")
        conn.close()
        with open(head, "rb") as f:
            lines = f.read().split(b"\r\n")
        self.assertTrue(lines[4].startswith(b"!erin@peer.test(Erin) "), lines)
        self.assertTrue(lines[5].startswith(b"?fred@peer.test() 0000000000"), lines)

    def test_large_upload_is_a_link_the_receiver_downloads_until_used_up(self):
        data = os.urandom(1200 * 1024)
        path = self.srv.path("upload.bin")
        with open(path, "wb") as f:
            f.write(data)
        index = self.compose("To=dora@peer.test", "Subject=Linked", "upload=" + path, "UnitRandom=77",
                             "ValidTry=2")
        self.queue(index)
        mail = self.delivered("Linked")[0]
        msg = email.message_from_bytes(mail[2], policy=email.policy.default)
        self.assertEqual([p for p in msg.iter_attachments()], [])
        html = msg.get_body(("html",)).get_content()
        start = html.index("?LK=")
        query = urllib.parse.parse_qs(html[start + 1:html.index("'", start)])
        self.assertEqual(query["RM"], ["dora@peer.test"])

        def download():
            conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=20)
            conn.request("GET", "/kelv?" + html[start + 1:html.index("'", start)].replace("&amp;", "&"))
            r = conn.getresponse()
            got = r.read()
            conn.close()
            return got

        self.assertEqual(download(), data)
        self.assertEqual(download(), data)
        self.assertIn(b'id="invalidlink"', download())
        links = glob.glob(self.srv.path("webdir", "ann", "_link", "*_atc_upload.bin"))
        self.assertEqual(len(links), 1)

    def test_two_link_mails_of_one_second_each_download_their_own_file(self):
        """Same second, same link number drawn, same file name: each receiver still gets its own file."""
        mailtime = str(int(time.time()))
        # An earlier test's link mail may carry the same second.
        records = lambda: set(glob.glob(self.srv.path("data", "userd", "ann", "temp", mailtime + "_*.link")))
        files = lambda: set(glob.glob(self.srv.path("webdir", "ann", "_link", "*_atc_same.bin")))
        records_before, files_before = records(), files()
        queries = {}
        for n in (1, 2):
            data = os.urandom(1100 * 1024)
            path = os.path.join(self.srv.tmp, "same%d" % n)
            os.makedirs(path, exist_ok=True)
            with open(os.path.join(path, "same.bin"), "wb") as f:
                f.write(data)
            # The compose page starts each mail with an empty link list.
            if os.path.exists(self.srv.path("temp", "ann.link")):
                os.unlink(self.srv.path("temp", "ann.link"))
            index = self.compose("To=link%d@peer.test" % n, "Subject=Samesecond%d" % n, "MailTime=" + mailtime,
                                 "UnitRandom=5", "upload=" + os.path.join(path, "same.bin"))
            self.queue(index)
            queries[n] = data
        for n, data in queries.items():
            mail = self.delivered("Samesecond%d" % n)[0]
            html = email.message_from_bytes(mail[2], policy=email.policy.default).get_body(("html",)).get_content()
            start = html.index("?LK=")
            query = html[start + 1:html.index("'", start)].replace("&amp;", "&")
            self.assertEqual(urllib.parse.parse_qs(query)["RM"], ["link%d@peer.test" % n])
            conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=20)
            conn.request("GET", "/kelv?" + query)
            got = conn.getresponse().read()
            conn.close()
            self.assertEqual(got, data, n)
        self.assertEqual(len(files() - files_before), 2)
        self.assertEqual(len(records() - records_before), 2)



class KeptComposedMail(unittest.TestCase):
    """A composed mail whose hand-over could not be made stays staged, and the start clean-up of
    the temporary folder keeps it (the daily clean-up hands it over)."""

    def setUp(self):
        self.srv = Server(start=False)
        try:
            self.srv.setup()
            kelvtest("setroot", self.srv.home, "DOMAINNAME=example.com", "SENDTRYCOUNT=3", "SENDDELAY=1",
                     "SOCKETTIMEOUT=5")
            kelvtest("adduser", self.srv.home, "ann", "pw")
            self.srv.start()
        except BaseException:
            self.srv.close()
            raise

    def tearDown(self):
        self.srv.close()

    def test_blocked_queue_keeps_the_mail_and_a_restart_does_not_remove_it(self):
        r = run_kelvtest("compose", self.srv.home, "ann", "From=ann@example.com", "To=ivy@peer.test",
                         "Subject=Blocked", "Body=kept")
        index = int(r.stdout.strip())
        self.assertGreaterEqual(index, 0)
        bucket = self.srv.path("data", "send", "%06d" % (index // 10000))
        if os.path.isdir(bucket):
            shutil.rmtree(bucket)  # made empty by the writer's index check
        with open(bucket, "w") as f:
            f.write("blocker")
        r = run_kelvtest("compose", self.srv.home, "ann", "From=ann@example.com", "To=ivy@peer.test",
                         "Subject=Blocked", "Body=kept", "MailTime=%d" % int(time.time()), "Handover=1")
        second = int(r.stdout.strip())
        staged = [self.srv.path("temp", "send", "%010d.%s" % (n, ext)) for n in (index, second)
                  for ext in ("pre", "eml")]
        self.assertTrue(all(os.path.exists(p) for p in staged), self.srv.log("error.log"))
        self.assertIn("Composed mail kept in the temporary folder", self.srv.log("error.log"))
        self.assertTrue(self.srv.stop())
        self.srv.start()
        self.assertTrue(all(os.path.exists(p) for p in staged))

if __name__ == "__main__":
    unittest.main()
