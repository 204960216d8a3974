"""The web pages as a person uses them, in headless Chromium on a phone-sized window: the root URL
gives the login page, a login shows the index page with the account's name, a wrong password the
refusal text, logging out the login page again; in Korean and in English. A failed step keeps a
screenshot in <build>/e2e-artifacts/."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from test_web_login import make_server  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class BrowserJourneys(unittest.TestCase):
    def journey(self, language, packfile):
        srv = make_server(cfg={"LANGUAGE": language} if language else None)
        try:
            texts = pack(srv, packfile)
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS) as b:
                step = "start"
                try:
                    step = "login-page"
                    b.open(base)
                    self.assertTrue(b.exists("#loginform"), b.text())
                    self.assertIn(texts["523"], b.text())
                    # The form fits the phone-sized window: no sideways scrolling.
                    self.assertLessEqual(b.evaluate("document.documentElement.scrollWidth"),
                                         b.evaluate("window.innerWidth"))
                    step = "wrong-password"
                    b.fill("#ID", "kim")
                    b.fill("#Password", "not-it")
                    b.click("#loginbutton")
                    self.assertIn(texts["104"], b.text())
                    self.assertNotIn("Kim Minsu", b.text())
                    step = "login"
                    b.open(base)
                    b.fill("#ID", "kim")
                    b.fill("#Password", "secret1")
                    b.click("#loginbutton")
                    page = b.text()
                    self.assertIn("Kim Minsu", page)
                    self.assertIn(texts["524"], page)
                    self.assertIn(texts["526"], page)
                    # The session cookie is out of the page scripts' reach.
                    self.assertNotIn("userAuth", b.evaluate("document.cookie") or "")
                    step = "logout"
                    b.click("#logoutbutton")
                    self.assertTrue(b.exists("#loginform"), b.text())
                    self.assertNotIn("Kim Minsu", b.text())
                except BaseException:
                    shot = b.screenshot("%s-%s" % (language or "ko", step))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            srv.close()

    def test_korean(self):
        self.journey("", "languagepack.txt")

    def test_english(self):
        self.journey("en", "languagepacken.txt")


if __name__ == "__main__":
    unittest.main()
