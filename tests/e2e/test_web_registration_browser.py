"""Sign-up in headless Chromium, in Korean and in English: from the login page to the registration
page, the ID check shown in its frame, the registration, the page that follows, the login with
the new account and its profile page (name and auto-reply saved), the private and common address books (a group and
an entry each), a backup and the mailbox archive's page. Every page shows one language and one charset, loads all of its own files and
raises no script error. Screenshots are kept in <build>/e2e-artifacts/ (register-<lang>-<step>.png)."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_web_mailbox_browser import PAGE_CHECK  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")


def own_problems(b):
    """The browser's own guess of a site icon is no file of the pages."""
    return [p for p in b.problems() if "favicon.ico" not in p]


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class RegistrationInTheBrowser(unittest.TestCase):
    def check_page(self, b, lang):
        r = b.evaluate(PAGE_CHECK)
        self.assertEqual(r["lang"], lang, b.url())
        self.assertEqual(r["charset"].lower(), "euc-kr", b.url())
        self.assertEqual([u for u in r["bad"] if not u.endswith("/favicon.ico")], [], b.url())
        self.assertEqual(own_problems(b), [], b.url())
        text = b.text()
        if lang == "en":
            self.assertNotRegex(text, "[\uac00-\ud7a3]", b.url())
        else:
            self.assertRegex(text, "[\uac00-\ud7a3]", b.url())

    def frame_text(self, b, frame, ident):
        """The answer of a check button, read in the frame that stands right below that button."""
        deadline = time.time() + 60
        while time.time() < deadline:
            t = b.evaluate("(function(){var f=document.getElementById(%r), d=f.contentDocument;"
                           "if(f.hidden||!f.previousElementSibling.hasAttribute('data-job')) return 'misplaced';"
                           "var e=d&&d.getElementById(%r);return e?e.innerText:'';})()" % (frame, ident))
            if t:
                return t
            time.sleep(0.1)
        return ""

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        lang = language or "ko"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "kim", "secret1")
            srv.start()
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS) as b:
                b.answer_questions()
                b.watch()
                step = "start"
                try:
                    step = "login"
                    b.open(base)
                    self.check_page(b, lang)
                    step = "register-page"
                    b.click("#registerlink")
                    self.check_page(b, lang)
                    self.assertTrue(b.exists("#registerform"), b.text())
                    self.assertLessEqual(b.evaluate("document.documentElement.scrollWidth"),
                                         b.evaluate("window.innerWidth"))
                    step = "check-taken"
                    b.fill("#ID", "kim")
                    b.evaluate("document.getElementById('idcheck').click()")
                    self.assertIn("kim", self.frame_text(b, "idcheckframe", "taken"))
                    step = "check-free"
                    b.fill("#ID", "newbie")
                    b.evaluate("document.getElementById('idcheck').click()")
                    self.assertIn("newbie", self.frame_text(b, "idcheckframe", "free"))
                    # The second address's check answers below its own button; the ID's answer stays.
                    b.fill("#Domain", "second@a.test")
                    b.evaluate("document.getElementById('emailcheck').click()")
                    self.assertIn("second@a.test", self.frame_text(b, "emailcheckframe", "free"))
                    self.assertIn("newbie", self.frame_text(b, "idcheckframe", "free"))
                    b.fill("#Domain", "")
                    self.assertEqual(own_problems(b), [])
                    b.screenshot("register-%s-form" % lang)
                    step = "register"
                    b.fill("#Password1", "new-pw1")
                    b.fill("#Password2", "new-pw1")
                    b.fill("#Name", "Newbie")
                    b.click("#registerbutton")
                    self.check_page(b, lang)
                    self.assertTrue(b.exists("#registered"), b.text())
                    step = "login-new"
                    b.fill("#Password", "new-pw1")
                    b.click("#loginbutton")
                    self.check_page(b, lang)
                    self.assertIn("Newbie (newbie)", b.text())
                    step = "profile"
                    b.click("#profilelink")
                    self.check_page(b, lang)
                    b.fill("#Name", "Newer")
                    b.click("#profilesave")
                    self.check_page(b, lang)
                    self.assertIn("Newer (newbie)", b.text())
                    step = "auto-reply"
                    b.fill("#autoreplybody", "Away")
                    b.evaluate("document.getElementById('autoreplyuse').checked = true")
                    b.click("#autoreplysave")
                    self.check_page(b, lang)
                    self.assertTrue(b.evaluate("document.getElementById('autoreplyuse').checked"))
                    b.screenshot("register-%s-profile" % lang)
                    step = "address-book"
                    b.click("#addresslink")
                    self.check_page(b, lang)
                    b.fill("#pgroupname", "Friends")
                    b.click("#pgroupadd")
                    self.check_page(b, lang)
                    b.fill("#pname", "Kim")
                    b.fill("#pemail", "kim@a.test")
                    b.evaluate("document.getElementById('pgroup').value = '1'")
                    b.click("#padd")
                    self.check_page(b, lang)
                    self.assertIn("kim@a.test", b.text())
                    self.assertIn("Friends", b.text())
                    # An entry added under "No group" is listed under no group, not "All".
                    b.fill("#pname", "Lee")
                    b.fill("#pemail", "lee@a.test")
                    b.evaluate("document.getElementById('pgroup').value = '0'")
                    b.click("#padd")
                    self.check_page(b, lang)
                    self.assertEqual(b.evaluate("[...document.querySelectorAll('#entries tr')].filter(r => "
                                                "r.innerText.includes('lee@a.test'))[0].querySelector('.group')"
                                                ".innerText"), "No group" if language else "\uadf8\ub8f9 \uc5c6\uc74c")
                    b.screenshot("register-%s-addressbook" % lang)
                    step = "common-book"
                    b.click("#commonlink")
                    self.check_page(b, lang)
                    b.fill("#cemail", "team@a.test")
                    b.click("#cadd")
                    self.check_page(b, lang)
                    self.assertIn("team@a.test", b.text())
                    b.click("#profilelink")
                    step = "backup"
                    b.click("#backupbutton")
                    self.check_page(b, lang)
                    step = "zip"
                    b.click("#zipbutton")
                    self.assertTrue(b.exists("#userziplink"), b.text())
                    # The progress page is the brief frame with the fixed progress lines: its charset,
                    # its files and its scripts are checked.
                    r = b.evaluate(PAGE_CHECK)
                    self.assertEqual(r["charset"].lower(), "euc-kr")
                    self.assertEqual([u for u in r["bad"] if not u.endswith("/favicon.ico")], [])
                    self.assertEqual(own_problems(b), [])
                except BaseException:
                    shot = b.screenshot("register-%s-%s" % (lang, step))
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
