"""The board pages in headless Chromium, in Korean and in English: a member logs in, opens his
boards, a board's list and an EUC-KR article whose HTML carries an onerror handler and a
javascript: link, and a guest reads the same article on the guest pages. No script runs, the
comment holding a script tag shows as text, every image and the style sheet of the page load,
and each page has one language and the EUC-KR charset. Screenshots go to <build>/e2e-artifacts/."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")

ARTICLE = ("From: =?euc-kr?B?sejB9rz2?= <kim@a.test>\r\n"
           "To: board@a.test\r\n"
           "Subject: attack\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: text/html; charset=euc-kr\r\n"
           "Content-Transfer-Encoding: 8bit\r\n\r\n").encode() + (
    "<p>\uac8c\uc2dc\ud310 \uae00 Dear reader</p>\r\n"
    "<img src=\"missing.png\" onerror=\"window.__pwned=1\">\r\n"
    "<a class=\"jslink\" href=\"javascript:window.__pwned=1\">open</a>\r\n"
    "<script>window.__pwned=1</script>\r\n").encode("euc-kr") + b".\r\n"

# Every image of the page itself (not of the article) complete and drawn, every style sheet of the page loaded, one charset and language.
PAGE_CHECK = ("(function(){var bad=[...document.images].filter(function(i){return !i.closest('#mailbody')&&(!i.complete||!i.naturalWidth);})"
              ".map(function(i){return i.src;});"
              "return JSON.stringify({bad:bad,sheets:document.styleSheets.length,"
              "charset:document.characterSet,lang:document.documentElement.lang,"
              "langs:document.querySelectorAll('[lang]').length});})()")


# The numbers a reader sees in the first column of a board's list, top down.
NUMBERS = "[...document.querySelectorAll('table.mails tr[id^=n] td:first-child')].map(t => t.innerText.trim())"


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class BoardsInTheBrowser(unittest.TestCase):
    def check_page(self, b, lang):
        import json
        info = json.loads(b.evaluate(PAGE_CHECK))
        self.assertEqual(info["bad"], [], b.url())
        self.assertGreaterEqual(info["sheets"], 1)
        self.assertEqual(info["charset"].upper(), "EUC-KR")
        self.assertEqual(info["lang"], lang)
        self.assertEqual(info["langs"], 1)
        self.assertIsNone(b.evaluate("window.__pwned"))

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        lang = language or "ko"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "kim", "secret1")
            kelvtest("setuser", srv.home, "kim", "Name=Kim Minsu")
            kelvtest("addboard", srv.home, "b1", "title=Board One", "permissions=22")
            path = os.path.join(srv.tmp, "attack.eml")
            with open(path, "wb") as f:
                f.write(ARTICLE)
            plain = os.path.join(srv.tmp, "plain.eml")
            with open(plain, "wb") as f:
                f.write(b"Subject: first\r\n\r\nfirst article\r\n.\r\n")
            # Stored in slot 14, it is still article 1 to a reader.
            harness.run_kelvtest("addnote", srv.home, "b1", plain, "subject=first", "date=1700000000", "index=14")
            index = int(harness.run_kelvtest("addnote", srv.home, "b1", path, "subject=attack article",
                                             "comment=kim|Kim|<script>window.__pwned=1</script>").stdout)
            srv.start()
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                step = "start"
                try:
                    step = "login"
                    b.open(base)
                    b.fill("#ID", "kim")
                    b.fill("#Password", "secret1")
                    b.click("#loginbutton")
                    step = "boards"
                    b.click("#boardslink")
                    self.assertIn("Board One", b.text())
                    self.check_page(b, lang)
                    step = "list"
                    b.mark_page()
                    b.evaluate("document.querySelector('#userboards a').click()")
                    self.assertTrue(b.wait_replaced())
                    self.assertIn("attack article", b.text())
                    self.assertTrue(b.exists("#n14"))
                    self.assertEqual(b.evaluate(NUMBERS), ["2", "1"])
                    self.check_page(b, lang)
                    b.screenshot("board-list-%s" % lang)
                    step = "read"
                    b.mark_page()
                    b.evaluate("document.querySelector('#n%d td.subject a').click()" % index)
                    self.assertTrue(b.wait_replaced())
                    page = b.url()
                    self.assertIn("Dear reader", b.text())
                    self.assertIn("<script>window.__pwned=1</script>", b.text())
                    b.evaluate("(function(){var e=document.querySelector('#mailbody a.jslink'); if(e) e.click();})()")
                    time.sleep(1)
                    self.assertEqual(b.url(), page)
                    self.check_page(b, lang)
                    b.screenshot("board-read-%s" % lang)
                    step = "guest"
                    b.open(base + "kelv?Board=b1&Next=khtmls/guestboardlist.html")
                    self.assertIn("attack article", b.text())
                    self.assertEqual(b.evaluate(NUMBERS), ["2", "1"])
                    self.check_page(b, lang)
                    b.open(base + "kelv?Board=b1&BoardIndex=%d&Next=khtmls/guestboardread.html" % index)
                    self.assertIn("Dear reader", b.text())
                    self.assertIn("<script>window.__pwned=1</script>", b.text())
                    time.sleep(1)
                    self.check_page(b, lang)
                    b.screenshot("board-guest-read-%s" % lang)
                except BaseException:
                    shot = b.screenshot("board-%s-%s" % (lang, step))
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
