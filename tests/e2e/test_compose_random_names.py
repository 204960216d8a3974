"""Names a composed mail draws must not collide between requests of the same second: twenty
senders forwarding a stored mail as an attachment at the same moment each deliver exactly their own
mail to their own receiver, and fifty mails one account writes in quick succession carry fifty
Message-IDs."""
import email
import email.policy
import glob
import os
import re
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402
from test_web_send_roads import Session, hidden_fields, records  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
PAIRS = 20


class RandomNames(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(start=False)
        cls.peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "SENDDELAY=1", "BlockOutlaw=0")
            for n in range(PAIRS):
                kelvtest("adduser", srv.home, "snd%d" % n, PASSWORD)
            kelvtest("adduser", srv.home, "many", PASSWORD)
            cls.peer = route_to_peer(srv, "peer.test", 2)
            srv.start()
            for n in range(PAIRS):
                body = os.path.join(srv.tmp, "own%d.eml" % n)
                with open(body, "w") as f:
                    f.write("From: lee@peer.test\r\nSubject: Own %d\r\n\r\nThe mail of sender %d.\r\n" % (n, n))
                kelvtest("addmail", srv.home, "snd%d" % n, str(5000 + n), body)
            assert wait_for(lambda: all(records(srv, "snd%d" % n) for n in range(PAIRS)), 60)
        except BaseException:
            if cls.peer is not None:
                cls.peer.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.peer.close()

    def test_senders_forwarding_at_once_each_send_their_own_mail(self):
        forms = []
        for n in range(PAIRS):
            s = Session(self.srv, "snd%d" % n)
            index, = records(self.srv, "snd%d" % n)
            page = s.page(MailIndex=index, Mode="forward", next="khtmls/mailwrite.html")
            fields = [kv for kv in hidden_fields(page) if kv[0] != "Next"] + [("Next", "khtmls/mailsent.html")]
            self.assertIn(("FwdIdx", "%d|" % index), fields)
            forms.append((s, fields + [("To", "rcv%d@peer.test" % n), ("Subject", "Fw %d" % n),
                                       ("Body", "from sender %d" % n)]))
        start = threading.Barrier(PAIRS)
        pages = [None] * PAIRS

        def send(n):
            s, fields = forms[n]
            start.wait()
            pages[n] = s.submit(fields)

        threads = [threading.Thread(target=send, args=(n,)) for n in range(PAIRS)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        for n in range(PAIRS):
            self.assertIn('id="sentmessage"', pages[n], n)
        self.assertTrue(wait_for(lambda: all(self.peer.mails_with_subject("Fw %d" % n) for n in range(PAIRS)), 120),
                        self.srv.log("send.log"))
        for n in range(PAIRS):
            got = self.peer.mails_with_subject("Fw %d" % n)
            self.assertEqual(len(got), 1, n)
            rcpts, msg, _ = got[0]
            self.assertEqual(rcpts, ["<rcv%d@peer.test>" % n])
            inner = [p for p in msg.iter_attachments() if p.get_filename(" ").endswith(".eml")]
            self.assertEqual(len(inner), 1, (n, [p.get_filename() for p in msg.iter_attachments()]))
            original = email.message_from_bytes(inner[0].get_payload(decode=True), policy=email.policy.default)
            self.assertEqual(str(original["Subject"]), "Own %d" % n)
            self.assertIn("The mail of sender %d." % n, original.get_body(("plain",)).get_content())
        # The staging files went with their requests.
        self.assertEqual([f for f in os.listdir(self.srv.path("temp")) if f.endswith(".file")], [])

    def test_mails_of_one_account_have_distinct_message_ids(self):
        s = Session(self.srv, "many")
        for n in range(50):
            # A compose form is taken once, so each mail opens the page anew, as a person does.
            fields = [kv for kv in hidden_fields(s.page(next="khtmls/mailwrite.html")) if kv[0] != "Next"]
            page = s.submit(fields + [("Next", "khtmls/mailsent.html"), ("To", "sink@peer.test"),
                                      ("Subject", "Many %d" % n), ("Body", "n %d" % n), ("Save", "1")])
            self.assertIn('id="sentmessage"', page, n)
        ids = []
        for path in glob.glob(self.srv.path("data", "userd", "many", "eml", "*.eml")):
            with open(path, "rb") as f:
                m = re.search(rb"^Message-ID: <([^>]*)>", f.read(), re.M | re.I)
                self.assertIsNotNone(m, path)
                ids.append(m.group(1))
        self.assertEqual(len(ids), 50)
        self.assertEqual(len(set(ids)), 50)
        # Mails of one second (the number before the dot) differ by their tags.
        seconds = [i.split(b".", 1)[0] for i in ids]
        print("mails sharing a second:", len(seconds) - len(set(seconds)))


if __name__ == "__main__":
    unittest.main()
