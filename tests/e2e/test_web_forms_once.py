"""A form that sends or creates is taken once: two posts of one compose form at the same moment keep
one sent copy and deliver one mail, and both answer as the first did; a board article and a sign-up
posted twice are made once, the second answered with the first one's page. A fresh form sends
again, and a send that failed gives its form back."""
import os
import poplib
import re
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest, wait_for  # noqa: E402
from test_web_compose import index_records  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

PASSWORD = "secret1"


def once_of(page):
    m = re.search(r'name="FormOnce" value="([0-9a-f]{32})"', page)
    return m.group(1) if m else None


def subjects(srv, user, password):
    box = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        box.user(user)
        box.pass_(password)
        out = []
        for n in range(1, box.stat()[0] + 1):
            for line in box.top(n, 0)[1]:
                if line.lower().startswith(b"subject:"):
                    out.append(line[8:].strip().decode("ascii", "replace"))
        return out
    finally:
        box.quit()


class FormsOnce(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=once.test", "EMAILID=ann")
            for user in ("ann", "dan"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("addboard", srv.home, "b1", "title=Once", "permissions=33")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.web = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = cls.web.login("ann", PASSWORD)
        assert status == 200, page
        cls.base = "/%s%s?" % (PGNAME, token_of(page))

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def form(self, page_query):
        """The one-time value and form key of a freshly drawn page of ann's."""
        _, page, _ = self.web.get(self.base + "ID=ann&" + page_query)
        once, key = once_of(page), formkey_of(page)
        self.assertTrue(once and key, page[:300])
        return once, key

    def post_together(self, fields, count=2):
        """Posts the same fields from count threads at once; the answers' pages."""
        gate = threading.Barrier(count)
        pages = [None] * count

        def post(i):
            gate.wait(timeout=30)
            status, page, _ = WebClient(self.srv.ports["HTTPPORT"]).request(
                "POST", self.base, fields, headers={"Cookie": "; ".join("%s=%s" % kv for kv in self.web.cookies.items())})
            pages[i] = (status, page)
        threads = [threading.Thread(target=post, args=(i,)) for i in range(count)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=120)
        return pages

    def sent_copies(self, subject):
        return [r for r in index_records(self.srv, "ann").values() if r["subject"] == subject and r["folder"] == 2]

    def compose(self, subject, once, key):
        return [("Job", "MailWrite"), ("ID", "ann"), ("Next", "khtmls/mailsent.html"), ("Save", "1"), ("FormKey", key),
                ("FormOnce", once), ("To", "dan@once.test"), ("Subject", subject), ("Body", "hello\r\n")]

    def test_one_send_is_one_mail(self):
        once, key = self.form("next=khtmls/mailwrite.html")
        fields = self.compose("twice", once, key)
        for status, page in self.post_together(fields):
            self.assertEqual(status, 200)
            self.assertIn('id="mailsent"', page)
        self.assertEqual(len(self.sent_copies("twice")), 1)
        # The same form once more, later (the back button): the same answer, nothing sent.
        status, page, _ = self.web.post(fields, path=self.base)
        self.assertIn('id="mailsent"', page)
        self.assertEqual(len(self.sent_copies("twice")), 1)
        # A form drawn afresh sends again; it travels behind the two posts of the first.
        once, key = self.form("next=khtmls/mailwrite.html")
        self.web.post(self.compose("after", once, key), path=self.base)
        got = []

        def arrived():
            got[:] = subjects(self.srv, "dan", PASSWORD)
            return "after" in got
        wait_for(arrived, timeout=60)
        self.assertEqual(got.count("twice"), 1, got)
        self.assertEqual(len(self.sent_copies("after")), 1)

    def test_failed_send_gives_the_form_back(self):
        once, key = self.form("next=khtmls/mailwrite.html")
        # No receiver: refused, nothing sent; the corrected form (same value) is then taken.
        fields = self.compose("fixed", once, key)
        refused = [kv for kv in fields if kv[0] != "To"] + [("To", "")]
        _, page, _ = self.web.post(refused, path=self.base)
        self.assertNotIn('id="mailsent"', page)
        before = len(self.sent_copies("fixed"))
        status, page, _ = self.web.post(fields, path=self.base)
        self.assertIn('id="mailsent"', page)
        self.assertEqual(len(self.sent_copies("fixed")), before + 1)

    def test_article_and_sign_up_are_made_once(self):
        once, key = self.form("Board=b1&next=khtmls/boardwrite.html")
        article = {"ID": "ann", "FormKey": key, "FormOnce": once, "Job": "NoteWrite", "Board": "b1", "name": "Ann",
                   "subject": "only-once", "Body": "text\r\n", "Next": "khtmls/boardlist.html"}
        for status, page in self.post_together(article):
            self.assertIn('id="boardlist"', page)
        _, listing, _ = self.web.get(self.base + "ID=ann&Board=b1&next=khtmls/boardlist.html")
        self.assertEqual(listing.count("only-once"), 1)
        # A visitor's sign-up sent twice: one account, and the second answer is the first one's page.
        visitor = WebClient(self.srv.ports["HTTPPORT"])
        _, page, _ = visitor.get("/%s?session=No&Next=khtmls/register.html" % PGNAME)
        once = once_of(page)
        self.assertTrue(once, page[:300])
        signup = {"Job": "UserRegister", "Next": "khtmls/registerok.html", "ID": "newbie", "Password1": "new-pw1",
                  "Password2": "new-pw1", "Name": "New", "FormOnce": once}
        answers = [visitor.post(signup)[1] for _ in range(2)]
        for page in answers:
            self.assertIn('id="registered"', page)
        self.assertTrue(os.path.isdir(self.srv.path("data", "userd", "newbie")))


if __name__ == "__main__":
    unittest.main()
