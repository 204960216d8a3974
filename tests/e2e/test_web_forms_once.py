"""A form that sends or creates is taken once: two posts of one compose form at the same moment keep
one sent copy and deliver one mail, and both answer as the first did; a board article and a sign-up
posted twice are made once, the second answered with the first one's page. A fresh form sends
again, and a send that failed gives its form back. Saving a draft leaves the form's Send to come.
Only values the server drew for the page's owner are taken: made-up ones, another account's and
another address's are refused without a file written, and a value sent again with other fields
is refused, never answered as sent. One address keeps a bounded number of claims."""
import html
import http.client
import os
import poplib
import re
import secrets
import socket
import struct
import sys
import threading
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest, wait_for  # noqa: E402
from test_web_boards import pack  # noqa: E402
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
            for user in ("ann", "dan", "carol"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("addboard", srv.home, "b1", "title=Once", "permissions=33")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.texts = pack(srv, "languagepack.txt")
        cls.web = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = cls.web.login("ann", PASSWORD)
        assert status == 200, page
        cls.base = "/%s%s?" % (PGNAME, token_of(page))

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def form(self, page_query, web=None, base=None, user="ann"):
        """The one-time value and form key of a freshly drawn page of ann's (or of user's session)."""
        _, page, _ = (web or self.web).get((base or self.base) + "ID=%s&" % user + page_query)
        once, key = once_of(page), formkey_of(page)
        self.assertTrue(once and key, page[:300])
        return once, key

    def refused(self, page):
        """Whether the page is the answer to a form whose value is not (or no longer) its own."""
        return self.texts["409"] in html.unescape(page) and 'id="mailsent"' not in page

    def claims(self):
        """Every claim under session/once/ with its size and time."""
        top = self.srv.path("session", "once")
        out = {}
        for folder, _, files in os.walk(top):
            for name in files:
                st = os.stat(os.path.join(folder, name))
                out[os.path.relpath(os.path.join(folder, name), top)] = (st.st_size, st.st_mtime_ns)
        return out

    def arrives(self, user, subject):
        wait_for(lambda: subject in subjects(self.srv, user, PASSWORD), timeout=120)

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
        # A form drawn afresh sends again.
        once, key = self.form("next=khtmls/mailwrite.html")
        self.web.post(self.compose("after", once, key), path=self.base)
        got = []

        # The queue keeps no order between mails: wait for both.
        def arrived():
            got[:] = subjects(self.srv, "dan", PASSWORD)
            return "after" in got and "twice" in got
        wait_for(arrived, timeout=120)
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

    def test_made_up_values_write_nothing(self):
        before = self.claims()
        # A stranger without a login: 10,000 posts of a Job that takes no value, each with a value
        # of his own, from four addresses over kept connections.
        port, statuses = self.srv.ports["HTTPPORT"], []

        def flood(source, count):
            conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30, source_address=(source, 0))
            try:
                for _ in range(count):
                    body = urllib.parse.urlencode({"Job": "UserCheck", "ID": "q", "FormOnce": secrets.token_hex(16)})
                    conn.request("POST", "/" + PGNAME, body=body,
                                 headers={"Content-Type": "application/x-www-form-urlencoded"})
                    resp = conn.getresponse()
                    resp.read()
                    statuses.append(resp.status)
            finally:
                conn.close()
        threads = [threading.Thread(target=flood, args=(self.srv.loopback(10 + n % 4), 1250)) for n in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(timeout=600)
        self.assertEqual((len(statuses), set(statuses)), (10000, {200}))
        self.assertEqual(self.claims(), before)

        # Values the Jobs that claim one refuse, none of them written: made up, drawn for another
        # account's session, drawn for another address.
        made_up = secrets.token_hex(16)
        dan = WebClient(self.srv.ports["HTTPPORT"])
        _, page, _ = dan.login("dan", PASSWORD)
        dans, _ = self.form("next=khtmls/mailwrite.html", dan, "/%s%s?" % (PGNAME, token_of(page)), "dan")
        here = WebClient(self.srv.ports["HTTPPORT"], source=(self.srv.loopback(20), 0))
        _, page, _ = here.get("/%s?session=No&Next=khtmls/register.html" % PGNAME)
        elsewhere = WebClient(self.srv.ports["HTTPPORT"], source=(self.srv.loopback(21), 0))
        _, key = self.form("next=khtmls/mailwrite.html")
        signup = {"Job": "UserRegister", "Next": "khtmls/registerok.html", "Password1": "new-pw1",
                  "Password2": "new-pw1", "Name": "New"}
        for client, fields, made in (
                (self.web, self.compose("made-up", made_up, key), None),
                (self.web, self.compose("dan's value", dans, key), None),
                (elsewhere, dict(signup, ID="forged1", FormOnce=made_up), ("data", "userd", "forged1")),
                (elsewhere, dict(signup, ID="forged2", FormOnce=once_of(page)), ("data", "userd", "forged2"))):
            _, answer, _ = client.post(fields, path=self.base if client is self.web else "/" + PGNAME)
            self.assertTrue(self.refused(answer), (fields, answer[:400]))
            if made:
                self.assertFalse(os.path.exists(self.srv.path(*made)))
        self.assertEqual(self.sent_copies("made-up") + self.sent_copies("dan's value"), [])
        self.assertEqual(self.claims(), before)

    def test_a_draft_leaves_the_send(self):
        once, key = self.form("next=khtmls/mailwrite.html")
        fields = self.compose("drafted first", once, key)
        _, page, _ = self.web.post(fields + [("NoDeliver", "1")], path=self.base)
        self.assertFalse(self.refused(page), page[:400])
        # Back and Send: the same form, its value untouched by the draft, sends.
        _, page, _ = self.web.post(fields, path=self.base)
        self.assertIn('id="mailsent"', page)
        self.arrives("dan", "drafted first")
        self.assertEqual(len(self.sent_copies("drafted first")), 1)

    def test_a_repeat_with_other_fields_is_not_sent(self):
        once, key = self.form("next=khtmls/mailwrite.html")
        _, page, _ = self.web.post(self.compose("written once", once, key), path=self.base)
        self.assertIn('id="mailsent"', page)
        # A second mail written in a copy of the tab, and the same form posted by another account.
        changed = [kv for kv in self.compose("written twice", once, key) if kv[0] != "To"] + [("To", "carol@once.test")]
        dan = WebClient(self.srv.ports["HTTPPORT"])
        _, login, _ = dan.login("dan", PASSWORD)
        _, dans_key = self.form("next=khtmls/mailwrite.html", dan, "/%s%s?" % (PGNAME, token_of(login)), "dan")
        foreign = [("ID", "dan") if k == "ID" else ("FormKey", dans_key) if k == "FormKey" else (k, v)
                   for k, v in self.compose("written once", once, key)]
        for client, base, fields in ((self.web, self.base, changed),
                                     (dan, "/%s%s?" % (PGNAME, token_of(login)), foreign)):
            _, page, _ = client.post(fields, path=base)
            self.assertTrue(self.refused(page), page[:400])
        self.assertEqual(len(self.sent_copies("written once")), 1)
        self.assertEqual(self.sent_copies("written twice"), [])
        self.assertNotIn("written once", [r["subject"] for r in index_records(self.srv, "dan").values()
                                          if r["folder"] == 2])
        self.arrives("dan", "written once")
        self.assertNotIn("written twice", subjects(self.srv, "carol", PASSWORD))

    def test_an_address_keeps_a_bounded_number_of_claims(self):
        once, key = self.form("Board=b1&next=khtmls/boardwrite.html")
        self.web.post({"ID": "ann", "FormKey": key, "FormOnce": once, "Job": "NoteWrite", "Board": "b1",
                       "name": "Ann", "subject": "commented", "Body": "text\r\n", "Next": "khtmls/boardlist.html"},
                      path=self.base)
        with open(self.srv.path("data", "b1.board"), "rb") as f:
            index = struct.unpack_from("<i", f.read(), 64 + 8)[0]
        source = self.srv.loopback(30)
        guest = WebClient(self.srv.ports["HTTPPORT"], source=(source, 0))
        read = "/%s?Board=b1&BoardIndex=%d&Next=khtmls/guestboardread.html" % (PGNAME, index)
        group = "a" + socket.inet_aton(source).hex()
        for n in range(60):
            _, page, _ = guest.get(read)
            _, page, _ = guest.post({"FormOnce": once_of(page), "Board": "b1", "Job": "TailAdd", "BoardIndex": index,
                                     "Next": "khtmls/guestboardread.html", "Name": "Guest", "Password": "pw",
                                     "tail": "comment %d" % n}, path="/" + PGNAME)
            self.assertIn("comment %d" % n, page)
        kept = [k for k in self.claims() if k.startswith(group + os.sep)]
        self.assertEqual(len(kept), 50)


if __name__ == "__main__":
    unittest.main()
