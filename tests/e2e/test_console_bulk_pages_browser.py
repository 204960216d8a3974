"""The console's bulk editor, mid administrator list and board-group account list in headless
Chromium, in Korean and in English: every file the pages ask for loads, no script error, one
language and one charset; the board number of the mid administrator list opens the accounts of
that board group. Screenshots are kept in <build>/e2e-artifacts/ (bulk-pages-<language>-<page>.png)."""
import http.client
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
WATCH = """
window.__errors = [];
window.addEventListener('error', function (e) { window.__errors.push(String(e.message || e.type)); }, true);
"""


def http_status(srv, url):
    """The status the server answers to a GET of url (a page's own file)."""
    parts = urllib.parse.urlsplit(url)
    conn = http.client.HTTPConnection("127.0.0.1", srv.ports["HTTPPORT"], timeout=30)
    try:
        conn.request("GET", parts.path + ("?" + parts.query if parts.query else ""))
        r = conn.getresponse()
        r.read()
        return r.status
    finally:
        conn.close()


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class BulkPages(unittest.TestCase):
    def check_page(self, b, srv, tag, name, english, wanted):
        b.screenshot("bulk-pages-%s-%s" % (tag, name))
        text = b.text()
        for w in wanted:
            self.assertIn(w, text, name)
        if english:
            self.assertIsNone(re.search("[\uac00-\ud7a3]", text), "no Korean in the English page " + name)
        self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR", name)
        self.assertEqual(b.evaluate("window.__errors"), [], name)
        resources = b.evaluate("performance.getEntriesByType('resource').map(function(e){return e.name})")
        self.assertTrue(any(r.endswith("/images/rootaccount.js") for r in resources), resources)
        for url in resources:
            self.assertEqual(http_status(srv, url), 200, url)

    def journey(self, language, wanted):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=bulk.test", "ID=admin", "Password=Secret-Pass1")
            kelvtest("adduser", srv.home, "boss", "Boss-pass1")
            kelvtest("setuser", srv.home, "boss", "BoardGroup=7", "MidAdmin=1", "MaxUser=30", "MaxCapa=500")
            kelvtest("adduser", srv.home, "worker", "Work-pass1")
            kelvtest("setuser", srv.home, "worker", "BoardGroup=7")
            srv.start()
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            tag = language or "ko"
            with Browser(ARTIFACTS, width=1280, height=2400) as b:
                b.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", "Secret-Pass1")
                b.click("input[type=submit]")
                b.open(base + "?Job=RootUserListEdit&Checkworker=1")
                self.check_page(b, srv, tag, "editor", bool(language), wanted["editor"])
                self.assertEqual(b.evaluate("document.querySelector('input[name=Checkworker]').value"), "1")
                b.open(base + "?Job=RootMidList")
                self.check_page(b, srv, tag, "midlist", bool(language), wanted["midlist"])
                b.click("a[href=\"javascript:SubAccList(7)\"]")
                self.assertIn("Job=RootMidUserList&BoardGroup=7", b.url())
                self.check_page(b, srv, tag, "grouplist", bool(language), ["worker", "boss"])
        finally:
            srv.close()

    def test_korean(self):
        self.journey("", {"editor": ["\uc800\uc7a5 \ud55c\ub3c4 \uc124\uc815"], "midlist": ["\uc18c\uc18d \uacc4\uc815"]})

    def test_english(self):
        self.journey("en", {"editor": ["Storage limit setting", "(Mac:2000000)"], "midlist": ["Regiment account"]})


if __name__ == "__main__":
    unittest.main()
