"""The refusal list of mass mailings on the web (khtmls/refusemanage.html), end to end: 150 refused
addresses in pages of 100 (page 2 holds the last 50 in directory order), a name with markup shown
as text, the search across pages, the delete button (a POST with the form key; a GET that asks
for a delete removes nothing), and an account without the mailing-list option seeing none; the
page in headless Chromium in both language packs."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_web_send_check import Session  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
DOMAIN = "a.test"
PASSWORD = "secret1"


def rows(page):
    return re.findall(r"<tr id='trCheck([^']*)'", page)


def fill(srv, n=149):
    os.makedirs(srv.path("refuse"), exist_ok=True)
    names = ["r%03d@x.test" % i for i in range(n)] + ["<b>bold@x.test"]
    for name in names:
        with open(srv.path("refuse", name), "w") as f:
            f.write("2026.12.15 08:00:00")
    return names


def listing(srv):
    """The entries in directory order, as the server walks them."""
    return [e for e in os.listdir(srv.path("refuse")) if os.path.isfile(srv.path("refuse", e))]


class RefusalList(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0")
            for user in ("ann", "bob"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("setuser", srv.home, "ann", "ListMailing=1")
            fill(srv)
            srv.start()
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def page(self, s, **fields):
        f = {"ID": s.user, "next": "khtmls/refusemanage.html"}
        f.update(fields)
        status, page, _ = s.c.get(s.path()[:-1], f)
        self.assertEqual(status, 200)
        return page

    def test_pages_search_markup_and_delete(self):
        srv = self.srv
        ann = Session(srv, "ann")
        order = listing(srv)
        first = self.page(ann)
        self.assertIn('id="refusallink"', first)
        second = self.page(ann, MailingRefusingPage=1)
        self.assertEqual(len(rows(first)), 100)
        self.assertEqual(len(rows(second)), 50)
        shown = [r.replace("&lt;", "<").replace("&gt;", ">") for r in rows(first) + rows(second)]
        self.assertEqual(shown, order)
        both = first + second
        self.assertIn("&lt;b&gt;bold@x.test", both)
        self.assertNotIn("<b>bold", both)
        self.assertNotIn("unknown[", both)
        found = self.page(ann, SearchReceiver="r01")
        self.assertEqual(sorted(rows(found)), ["r%03d@x.test" % i for i in range(10, 20)])
        # A GET asking for a delete removes nothing; the button's POST with the form key does.
        s, _, _ = ann.c.get(ann.path()[:-1], {"ID": "ann", "Job": "MailingRefusing", "work": "delete",
                                              "filename": "r000@x.test", "next": "khtmls/refusemanage.html"})
        self.assertTrue(os.path.exists(srv.path("refuse", "r000@x.test")))
        self.assertIn("name='filename' value='r001@x.test'", first + second)  # the row's delete button
        form = re.search(r'name="FormKey" value="([^"]+)"', first)
        self.assertTrue(form)
        status, _, _ = ann.c.post([("Job", "MailingRefusing"), ("ID", "ann"), ("work", "delete"),
                                   ("filename", "r001@x.test"), ("Next", "khtmls/refusemanage.html"),
                                   ("FormKey", form.group(1))], path=ann.path())
        self.assertEqual(status, 200)
        self.assertFalse(os.path.exists(srv.path("refuse", "r001@x.test")))

    def test_an_account_without_mailing_lists_sees_none(self):
        bob = Session(self.srv, "bob")
        p = self.page(bob)
        self.assertEqual(rows(p), [])
        self.assertNotIn('id="refusallink"', p)
        self.assertNotIn("unknown[", p)


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class RefusalListInTheBrowser(unittest.TestCase):
    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "ann", PASSWORD)
            kelvtest("setuser", srv.home, "ann", "ListMailing=1")
            fill(srv, 5)
            srv.start()
            lang = language or "ko"
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                step = "login"
                try:
                    b.watch()
                    b.open(base)
                    b.fill("#ID", "ann")
                    b.fill("#Password", PASSWORD)
                    b.click("#loginbutton")
                    step = "list"
                    b.click("#inboxlink")
                    b.click("#refusallink")
                    self.assertEqual(b.evaluate("document.querySelectorAll('#refusals tr[id]').length"), 6, b.text())
                    self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR")
                    self.assertEqual(b.evaluate("document.documentElement.lang"), lang)
                    self.assertIn("<b>bold@x.test", b.text())
                    b.evaluate("document.querySelector('#refusals input[type=checkbox]').click()")
                    b.screenshot("refusals-%s" % lang)
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                    step = "delete"
                    b.mark_page()
                    b.evaluate("document.querySelector('#refusals button[name=filename]').click()")
                    self.assertTrue(b.wait_replaced())
                    self.assertTrue(harness.wait_for(lambda: len(os.listdir(srv.path("refuse"))) == 5, 60))
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                except BaseException:
                    shot = b.screenshot("refusals-%s-%s" % (lang, step))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
