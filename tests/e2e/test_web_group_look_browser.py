"""A board group's own look on the shipped user pages, in headless Chromium, in both language
packs: a member of the group sees its logo in the bar, its notice on the index page and its footer
below every page (the footer's script stripped); an account of another group sees the default
bar and neither notice nor footer. No failed request, no script error, one language."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
PASSWORD = "secret1"
HANGUL = re.compile("[\uac00-\ud7a3]")
GIF = bytes.fromhex("47494638396102000200800000ff0000ffffff2c000000000200020000020284510039")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class GroupLookInTheBrowser(unittest.TestCase):
    def login(self, b, base, user):
        b.open(base)
        b.fill("#ID", user)
        b.fill("#Password", PASSWORD)
        b.click("#loginbutton")

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            for user, group in (("member", 7), ("other", 3)):
                kelvtest("adduser", srv.home, user, PASSWORD)
                kelvtest("setuser", srv.home, user, "BoardGroup=%d" % group)
            with open(srv.path("skin", "common", "images", "midlogo_7.gif"), "wb") as f:
                f.write(GIF)
            with open(srv.path("skin", "common", "khtmls", "midtail_7.html"), "wb") as f:
                f.write(b"<b>Group seven footer</b><script>document.title='x'</script>\r\n")
            with open(srv.path("data", "notice_7.msg"), "wb") as f:
                f.write(b"Seven notice\r\nMeeting on Monday")
            srv.start()
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                step = "member index"
                try:
                    b.watch()
                    self.login(b, base, "member")
                    self.assertTrue(b.evaluate("document.querySelector('#grouplogo').src.endsWith('/images/midlogo_7.gif')"
                                               " && document.querySelector('#grouplogo').naturalWidth == 2"), b.text())
                    self.assertIn("Seven notice", b.evaluate("document.querySelector('#groupnotice').innerText"))
                    self.assertIn("Group seven footer", b.evaluate("document.querySelector('#grouptail').innerText"))
                    self.assertNotEqual(b.evaluate("document.title"), "x")
                    for link in ("#inboxlink", "#writelink", "#profilelink"):
                        step = "member " + link
                        b.click(link)
                        self.assertTrue(b.exists("#grouplogo"), link)
                        self.assertIn("Group seven footer", b.evaluate(
                            "document.querySelector('#grouptail').innerText"), link)
                    text = b.text()
                    if language:
                        self.assertIsNone(HANGUL.search(text), text)
                    self.assertEqual(b.problems(), [])
                    step = "other group"
                    b.click("#logoutbutton")
                    self.login(b, base, "other")
                    self.assertFalse(b.exists("#grouplogo") or b.exists("#groupnotice") or b.exists("#grouptail"))
                    b.click("#inboxlink")
                    self.assertFalse(b.exists("#grouplogo") or b.exists("#grouptail"))
                    self.assertEqual(b.problems(), [])
                except BaseException:
                    b.screenshot("group-look-%s-%s" % (language or "ko", step.replace(" ", "-").replace("#", "")))
                    raise
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
