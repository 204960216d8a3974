"""Mails whose From name and Subject come as raw 8-bit text without encoded words (as phones and
some programs write them), in headless Chromium and in both language packs: raw UTF-8 headers show
their characters on the mailbox list and the read page (never as EUC-KR mojibake, never as "&#"
text), a raw EUC-KR header shows as before, and a UTF-8 body reads right beside them. One language
and one charset a page, no failed request for its own files, no script error. Screenshots of a
failed step are kept in <build>/e2e-artifacts/."""
import json
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
NAME = "Zo\u00eb \u03a9mega"
SUBJECT = "\ud68c\uc758 \uc790\ub8cc \u2615 caf\u00e9"
BODY = "Gr\u00fc\u00dfe \ud55c\uad6d\uc5b4 \U0001F600"
KOREAN_NAME = "\ud64d\uae38\ub3d9"
KOREAN_SUBJECT = "\ud55c\uad6d\uc5b4 \ud3b8\uc9c0"
MAILS = [
    ("From: %s <zoe@remote.test>\r\nTo: kim@a.test\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%s\r\n"
     % (NAME, SUBJECT, BODY)).encode("utf-8"),
    ("From: %s <hong@remote.test>\r\nTo: kim@a.test\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
     "Content-Type: text/plain; charset=euc-kr\r\n\r\n%s\r\n" % (KOREAN_NAME, KOREAN_SUBJECT, KOREAN_SUBJECT))
    .encode("euc-kr"),
]


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class RawHeadersInTheBrowser(unittest.TestCase):
    def shows(self, b, lang, texts):
        self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [], b.url())
        self.assertEqual(b.evaluate("document.characterSet").lower(), "euc-kr", b.url())
        self.assertEqual(b.evaluate("document.documentElement.lang"), lang)
        visible = b.text()
        self.assertNotIn("&#", visible)
        for t in texts:
            self.assertIn(t, visible, b.url())

    def journey(self, language):
        lang = language or "ko"
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "kim", "secret1")
            srv.start()
            for raw in MAILS:
                with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
                    s.sendmail("zoe@remote.test", ["kim@a.test"], raw)
            self.assertTrue(wait_for(lambda: len([l for l in harness.run_kelvtest(
                "show", srv.home, "kim", errors="replace").stdout.splitlines() if l]) == 2, timeout=120))
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                step = "login"
                try:
                    b.watch()
                    b.open("http://127.0.0.1:%d/" % srv.ports["HTTPPORT"])
                    b.fill("#ID", "kim")
                    b.fill("#Password", "secret1")
                    b.click("#loginbutton")
                    step = "inbox"
                    b.click("#inboxlink")
                    self.shows(b, lang, [NAME, SUBJECT, KOREAN_NAME, KOREAN_SUBJECT])
                    step = "read"
                    b.mark_page()
                    ok = b.evaluate("(function(){var l=[...document.querySelectorAll('#maillist td.subject a')]"
                                    ".filter(function(a){return a.textContent.indexOf(%s)==0;});"
                                    "if(!l.length) return false; l[0].click(); return true;})()" % json.dumps(SUBJECT))
                    self.assertTrue(ok, b.text())
                    self.assertTrue(b.wait_replaced())
                    self.assertIn("mailread.html", b.url())
                    self.assertEqual(b.evaluate("document.getElementById('subject').textContent"), SUBJECT)
                    self.assertIn(NAME, b.evaluate("document.getElementById('from').textContent"))
                    self.shows(b, lang, [BODY])
                except BaseException:
                    shot = b.screenshot("raw-headers-%s-%s" % (lang, step))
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
