"""The small-phone HTML pages of the "wap." host in headless Chromium, 240 pixels wide, in Korean and
in English: log in, open the inbox, read a mail whose HTML carries a script and a handler, open the
reply form and send, open the write form and send, read an HTML mail with an inline image (shown);
every page is EUC-KR in one language, loads no
failing request and runs no script. The written mail reaches the local account. Screenshots of
each page are kept in <build>/e2e-artifacts/."""
import base64
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
PASSWORD = "secret1"

MAIL = (b"From: Alice <alice@remote.test>\r\nTo: kim@a.test\r\nSubject: Hello phone\r\n"
        b"Content-Type: text/html; charset=us-ascii\r\n\r\n"
        b"<p>Dear reader <b>bold</b></p><script>window.__pwned=1</script>"
        b"<img src=\"data:image/png;base64,AAAA\" onerror=\"window.__pwned=1\">\r\n")
# A 2 x 1 PNG shown inline through its Content-ID.
DOT = base64.b64decode("iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==")
PICTURE = (b"From: Alice <alice@remote.test>\r\nTo: kim@a.test\r\nSubject: Inline picture\r\nMIME-Version: 1.0\r\n"
           b"Content-Type: multipart/related; boundary=\"REL\"\r\n\r\n--REL\r\n"
           b"Content-Type: text/html; charset=us-ascii\r\n\r\n<p>Picture below</p><img src=\"cid:dot@remote.test\">\r\n"
           b"--REL\r\nContent-Type: image/png; name=\"dot.png\"\r\nContent-Transfer-Encoding: base64\r\n"
           b"Content-ID: <dot@remote.test>\r\n\r\n" + base64.b64encode(DOT) + b"\r\n--REL--\r\n")


def shown_rows(srv, user):
    out = harness.run_kelvtest("show", srv.home, user, errors="replace").stdout
    return [line.split("\t") for line in out.splitlines() if line]


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class WapInTheBrowser(unittest.TestCase):
    def check_page(self, b, lang, name):
        self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR", name)
        self.assertEqual(b.evaluate("document.documentElement.lang"), lang, name)
        # The browser's own probe for a site icon is not a file of the page.
        self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [], name)
        self.assertIsNone(b.evaluate("window.__pwned"), name)
        text = b.text()
        korean = any("\uac00" <= ch <= "\ud7a3" for ch in text)
        self.assertEqual(korean, lang == "ko", (name, text))
        b.screenshot("wap-%s-%s" % (name, lang))

    def click_link(self, b, fragment):
        # Waits for the new page itself: the old one may still answer for a while.
        b.click("a[href*=%s]" % json.dumps(fragment))

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        tmp = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "BlockOutlaw=0")
            for user in ("kim", "lee"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            tmp = srv.path("mail.eml")
            with open(tmp, "wb") as f:
                f.write(MAIL)
            kelvtest("addmail", srv.home, "kim", 4000, tmp, "Sender=Alice <alice@remote.test>",
                     "Subject=Hello phone")
            with open(tmp, "wb") as f:
                f.write(PICTURE)
            kelvtest("addmail", srv.home, "kim", 4001, tmp, "Sender=Alice <alice@remote.test>",
                     "Subject=Inline picture")
            srv.start()
            base = "http://wap.localhost:%d/" % srv.ports["HTTPPORT"]
            lang = language or "ko"
            with Browser(ARTIFACTS, width=240, height=480) as b:
                step = "start"
                try:
                    b.watch()
                    step = "login"
                    b.open(base)
                    self.check_page(b, lang, "login")
                    b.fill("#ID", "kim")
                    b.fill("#Password", PASSWORD)
                    b.click("#login")
                    self.assertIn("Job=WAPMailList", b.evaluate("document.body.innerHTML").replace("&amp;", "&"))
                    self.check_page(b, lang, "folders")
                    step = "inbox"
                    self.click_link(b, "Box=0&Page=0")
                    self.assertIn("Hello phone", b.text())
                    self.check_page(b, lang, "inbox")
                    step = "read"
                    self.click_link(b, "Job=WAPMailRead&mail=0&")
                    self.assertIn("Dear reader", b.text())
                    self.assertIn("alice@remote.test", b.text())
                    time.sleep(1)
                    self.check_page(b, lang, "read")
                    step = "reply"
                    self.click_link(b, "Job=WAPMailReplyPage")
                    self.check_page(b, lang, "reply")
                    b.fill("#Body", "Thanks from the phone")
                    b.click("#send")
                    self.assertIn("Hello phone", b.text())
                    self.check_page(b, lang, "replied")
                    step = "write"
                    self.click_link(b, "Job=WAPBoxList")
                    self.click_link(b, "Job=WAPMailWritePage")
                    self.check_page(b, lang, "write")
                    b.fill("#To", "lee@a.test")
                    b.fill("#Subject", "Phone note %s" % lang)
                    b.fill("#Body", "Written in Chromium")
                    b.click("#send")
                    self.check_page(b, lang, "written")
                    self.assertTrue(wait_for(lambda: any(r[7] == "Phone note %s" % lang for r in shown_rows(srv, "lee")),
                                             timeout=60), shown_rows(srv, "lee"))
                    step = "picture"
                    self.click_link(b, "Box=0&Page=0")
                    self.click_link(b, "Job=WAPMailRead&mail=1&")
                    self.assertIn("Picture below", b.text())
                    self.assertTrue(wait_for(lambda: b.evaluate(
                        "Array.from(document.images).map(i => i.complete + ':' + i.naturalWidth).join()") == "true:2",
                        timeout=10), b.evaluate("document.body.innerHTML"))
                    self.check_page(b, lang, "picture")
                    step = "logout"
                    self.click_link(b, "Job=WAPLogout")
                    self.assertTrue(b.exists("#Password"))
                except BaseException:
                    shot = b.screenshot("wap-%s-%s-failed" % (lang, step))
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
