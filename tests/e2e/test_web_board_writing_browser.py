"""Writing on a board in headless Chromium, in Korean and in English: a member logs in, opens the
write page from the board list, posts an article with an attached file, sees it lead the list,
goes Back and posts the refilled page again without a second article (and, changed, is told to
open a new page), and opens it with its attachment; a guest opens the article on the guest pages
and comments on it, and opens the guest write page and the search. No failed request, no script error, one language
and the EUC-KR charset on each page. Screenshots go to <build>/e2e-artifacts/."""
import json
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
PAGE_CHECK = ("(function(){var bad=[...document.images].filter(function(i){return !i.closest('#mailbody')&&(!i.complete||!i.naturalWidth);})"
              ".map(function(i){return i.src;});"
              "return JSON.stringify({bad:bad,sheets:document.styleSheets.length,"
              "charset:document.characterSet,lang:document.documentElement.lang,"
              "langs:document.querySelectorAll('[lang]').length});})()")


def pack_text(srv, language, number):
    with open(srv.path("languagepacken.txt" if language == "en" else "languagepack.txt"), "rb") as f:
        for line in f:
            if line[:4] == b"%03d " % number:
                return line[4:].rstrip().decode("euc-kr")
    return None


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class BoardWritingInTheBrowser(unittest.TestCase):
    def check_page(self, b, lang):
        info = json.loads(b.evaluate(PAGE_CHECK))
        self.assertEqual(info["bad"], [], b.url())
        self.assertGreaterEqual(info["sheets"], 1)
        self.assertEqual(info["charset"].upper(), "EUC-KR")
        self.assertEqual(info["lang"], lang)
        self.assertEqual(info["langs"], 1)
        # The browser's own request for a site icon is no file of the page.
        self.assertEqual([p for p in b.problems() if "favicon.ico" not in p], [], b.url())

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        lang = language or "ko"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "kim", "secret1")
            kelvtest("setuser", srv.home, "kim", "Name=Kim")
            kelvtest("addboard", srv.home, "b1", "title=Board One", "permissions=33")
            attachment = os.path.join(srv.tmp, "report.txt")
            with open(attachment, "wb") as f:
                f.write(b"attached report\r\n" * 50)
            srv.start()
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                b.watch()
                step = "start"
                try:
                    step = "login"
                    b.open(base)
                    b.fill("#ID", "kim")
                    b.fill("#Password", "secret1")
                    b.click("#loginbutton")
                    b.click("#boardslink")
                    b.click("#userboards a")
                    self.check_page(b, lang)
                    step = "write"
                    b.click("#notewritelink")
                    self.check_page(b, lang)
                    b.fill("#name", "Kim")
                    b.fill("#subject", "browser article")
                    b.fill("#body", "written in the browser")
                    b.set_files("#upload0", [attachment])
                    b.screenshot("board-write-%s" % lang)
                    once = b.evaluate("document.querySelector('#noteform input[name=FormOnce]').value")
                    b.click("#postbutton")
                    self.assertIn("browser article", b.text())
                    self.check_page(b, lang)
                    b.screenshot("board-posted-%s" % lang)
                    with open(srv.path("data", "b1.board"), "rb") as f:
                        index = struct.unpack_from("<i", f.read(), 64 + 8)[0]
                    step = "back and post"
                    # Back shows the write page again, filled as it was sent: Post once more is
                    # the same article, answered as the first was and not written twice.
                    b.back()
                    self.assertEqual(b.evaluate("document.querySelector('#noteform input[name=FormOnce]').value"), once)
                    self.assertEqual(b.evaluate("document.querySelector('#subject').value"), "browser article")
                    b.click("#postbutton")
                    self.check_page(b, lang)
                    self.assertEqual(b.text().count("browser article"), 1, b.text())
                    with open(srv.path("data", "b1.board"), "rb") as f:
                        self.assertEqual(struct.unpack_from("<i", f.read(), 64 + 8)[0], index)
                    listing = b.url().split("?")[0] + "?ID=kim&Board=b1&next=khtmls/boardlist.html"
                    # Back once more and another article written over the sent one: not taken,
                    # and the page says why in the pack's words.
                    b.back()
                    b.fill("#subject", "second article")
                    b.click("#postbutton")
                    self.check_page(b, lang)
                    self.assertIn(pack_text(srv, language, 409), b.text())
                    with open(srv.path("data", "b1.board"), "rb") as f:
                        self.assertEqual(struct.unpack_from("<i", f.read(), 64 + 8)[0], index)
                    b.open(listing)
                    step = "read"
                    b.click("#n%d td.subject a" % index)
                    self.assertIn("written in the browser", b.text())
                    self.assertIn("report.txt", b.text())
                    self.check_page(b, lang)
                    step = "guest comment"
                    b.open(base + "kelv?Board=b1&BoardIndex=%d&Next=khtmls/guestboardread.html" % index)
                    self.check_page(b, lang)
                    b.fill("#tailname", "Visitor")
                    b.fill("#tailpw", "pw")
                    b.fill("#tailtext", "a guest's comment <b>bold?</b>")
                    b.click("#tailbutton")
                    self.assertIn("a guest's comment <b>bold?</b>", b.text())
                    self.check_page(b, lang)
                    b.screenshot("board-guest-comment-%s" % lang)
                    step = "guest pages"
                    b.open(base + "kelv?Board=b1&Next=khtmls/guestboardwrite.html")
                    self.check_page(b, lang)
                    b.open(base + "kelv?Board=b1&Job=NoteSearchIt&sert=1&sers=browser&Next=khtmls/guestboardlist.html")
                    self.assertIn("browser article", b.text())
                    self.check_page(b, lang)
                    b.screenshot("board-guest-search-%s" % lang)
                except BaseException:
                    shot = b.screenshot("board-writing-%s-%s" % (lang, step))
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
