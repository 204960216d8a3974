""""Collect now" of the external POP3 accounts, in headless Chromium and both language packs: the
answer page says how many mails came from which account, and why none came (nothing new, the
password refused), in the page's one language and character set, without a failed request or a
script error, and leads back to the account list. The POP3 server is a script of this test on a
loopback address."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from outbound_peers import FakePop3  # noqa: E402
from test_pop_collection import message  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
PASSWORD = "secret1"
HANGUL = re.compile("[\uac00-\ud7a3]")
# The answers as each pack words them: mails collected, nothing new, the password refused.
WORDS = {"ko": ("\uba54\uc77c 2\ud1b5\uc744 \uac00\uc838\uc654\uc2b5\ub2c8\ub2e4",
                "\uc0c8 \uba54\uc77c\uc774 \uc5c6\uc2b5\ub2c8\ub2e4",
                "\ube44\ubc00\ubc88\ud638\uac00 \uac70\ubd80\ub418\uc5c8\uc2b5\ub2c8\ub2e4: -ERR bad password"),
         "en": ("2 mails collected", "no new mail", "The password was refused: -ERR bad password")}


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class CollectNowAnswers(unittest.TestCase):
    def journey(self, language):
        cfg = {"EXTPOP3PRIVATE": 1, "EXTPOP3PORTS": "1024-65535"}
        if language:
            cfg["LANGUAGE"] = language
        srv = Server(start=False, cfg=cfg)
        fakes = []
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "POP3Mails=5")
            kelvtest("adduser", srv.home, "ann", PASSWORD)
            srv.start()
            lang = language or "ko"
            good = FakePop3(srv.loopback(110), [message("one"), message("two")])
            fakes.append(good)
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                step = "login"
                try:
                    b.watch()
                    b.open("http://127.0.0.1:%d/" % srv.ports["HTTPPORT"])
                    b.fill("#ID", "ann")
                    b.fill("#Password", PASSWORD)
                    b.click("#loginbutton")
                    b.click("#inboxlink")
                    b.click("#popslink")
                    step = "collect"
                    self.add_account(b, "me@ext.test", good)
                    b.click("#collectall")
                    self.assert_answer(b, language, ["me@ext.test: " + WORDS[lang][0]])
                    b.screenshot("collect-now-%s" % lang)
                    step = "again"
                    b.click("#poplist")
                    self.assertTrue(b.exists("#collectall"), b.text())
                    bad = FakePop3(srv.loopback(110), [message("three")], "err_pass")
                    fakes.append(bad)
                    self.add_account(b, "you@ext.test", bad)
                    b.click("#collectall")
                    self.assert_answer(b, language, ["me@ext.test: " + WORDS[lang][1], "you@ext.test: "])
                    self.assertIn(WORDS[lang][2], b.text())
                except BaseException:
                    sys.stderr.write("screenshot of the failed step: %s\n" % b.screenshot("collect-now-%s-%s" % (lang, step)))
                    raise
        finally:
            for f in fakes:
                f.close()
            srv.close()

    def add_account(self, b, email, fake):
        b.fill("#popemail", email)
        b.fill("#popserver", fake.host)
        b.fill("#popport", str(fake.port))
        b.fill("#popid", "me")
        b.fill("#poppassword", "x")
        b.click("#popsave")

    def assert_answer(self, b, language, starts):
        lines = b.evaluate("Array.from(document.querySelectorAll('#collected li')).map(function(e){"
                           "return e.textContent;}).join('\\n')").split("\n")
        self.assertEqual(len(lines), len(starts), lines)
        for line, start in zip(lines, starts):
            self.assertTrue(line.startswith(start), (line, start))
        self.assertEqual(b.evaluate("document.documentElement.lang"), language or "ko")
        self.assertEqual(b.evaluate("document.characterSet").upper(), "EUC-KR")
        if language == "en":
            self.assertIsNone(HANGUL.search(b.text()), b.text())
        self.assertEqual(b.problems(), [])

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
