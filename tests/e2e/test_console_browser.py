"""The administration console as an administrator uses it, in headless Chromium: the login form,
the console's start page, the server settings form, a change saved and shown again (also after
opening the form anew), the logout; in Korean and in English. Screenshots of the login, the form
and the saved form are kept in <build>/e2e-artifacts/ (console-<language>-<step>.png)."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server  # noqa: E402
from test_console_session import kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
MAXDIRECTORY, POP3MAILS, STATE = 908, 360, 372  # offsets in ./data/root.data


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class ConsoleJourneys(unittest.TestCase):
    def root(self, srv, offset, fmt):
        with open(srv.path("data", "root.data"), "rb") as f:
            return struct.unpack_from(fmt, f.read(), offset)[0]

    def journey(self, language, packfile, words):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=journey.test", "ID=admin", "Password=Secret-Pass1")
            srv.start()
            texts = pack(srv, packfile)
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            tag = language or "ko"
            with Browser(ARTIFACTS, width=1280, height=3900) as b:
                step = "start"
                try:
                    step = "login"
                    b.open(base + "?Job=RootLogin")
                    self.assertTrue(b.exists("input[name=Password]"), b.text())
                    b.screenshot("console-%s-login" % tag)
                    b.fill("input[name=ID]", "admin")
                    b.fill("input[name=Password]", "Secret-Pass1")
                    b.click("input[type=submit]")
                    self.assertIn("journey.test", b.text())
                    # The console session cookie is out of the page scripts' reach.
                    self.assertNotIn("rootSession", b.evaluate("document.cookie") or "")
                    step = "settings"
                    b.click("#settingslink")
                    page = b.text()
                    for word in words:
                        self.assertIn(word, page)
                    self.assertEqual(b.evaluate("document.querySelector('input[name=Domain]').value"), "journey.test")
                    self.assertEqual(b.evaluate("document.querySelector('select[name=state]').selectedOptions[0]"
                                                ".text"), texts[411])
                    b.screenshot("console-%s-settings" % tag)
                    step = "save"
                    b.fill("input[name=MaxDirectory]", "55")
                    b.fill("input[name=POP3Mails]", "250")
                    b.fill("select[name=state]", "2")
                    b.click("input[type=image]")
                    self.assertEqual(b.evaluate("document.querySelector('input[name=MaxDirectory]').value"), "55")
                    b.screenshot("console-%s-saved" % tag)
                    self.assertEqual(self.root(srv, MAXDIRECTORY, "<i"), 55)
                    self.assertEqual(self.root(srv, POP3MAILS, "<i"), 250)
                    self.assertEqual(self.root(srv, STATE, "b"), 2)
                    step = "seen-again"
                    b.open(base + "?Job=RootModifyEnv")
                    self.assertEqual(b.evaluate("document.querySelector('input[name=POP3Mails]').value"), "250")
                    self.assertEqual(b.evaluate("document.querySelector('select[name=state]').selectedOptions[0]"
                                                ".text"), texts[413])
                    step = "logout"
                    b.open(base + "?Job=Root&Next=khtmls/rootmain.html")
                    b.click("input[type=submit]")
                    self.assertTrue(b.exists("input[name=Password]"), b.text())
                    b.open(base + "?Job=RootModifyEnv")
                    self.assertIn(texts[161], b.text())
                    self.assertFalse(b.exists("input[name=MaxDirectory]"))
                except BaseException:
                    shot = b.screenshot("console-%s-failed-%s" % (tag, step))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            srv.close()

    def test_korean(self):
        self.journey("", "languagepack.txt", ["기본 설정", "기본 도메인 *", "대량 메일 엔진", "(보통:10, 최대:100)"])

    def test_english(self):
        self.journey("en", "languagepacken.txt", ["Base setting", "Base domain *", "Mass mailing engine",
                                                  "(Normal:10, Max:100)"])


if __name__ == "__main__":
    unittest.main()
