"""The user's calendar in headless Chromium, in Korean and in English: a member opens the month
page from the mail bar, selects a day, opens its memo popup, saves his private memo and his group's
common memo, and sees both on the month page; a common memo holding a closing textarea and a script
runs nothing for the other member of the group. Every page has one language, the EUC-KR charset,
no failed request of its own and no script error. Screenshots go to <build>/e2e-artifacts/."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ATTACK = "</textarea><script>window.__pwned=1</script>"
PAGE_CHECK = ("(function(){var bad=[...document.images].filter(function(i){return !i.complete||!i.naturalWidth;})"
              ".map(function(i){return i.src;});return JSON.stringify({bad:bad,charset:document.characterSet,"
              "lang:document.documentElement.lang,langs:document.querySelectorAll('[lang]').length});})()")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class CalendarInTheBrowser(unittest.TestCase):
    def check_page(self, b, lang):
        info = json.loads(b.evaluate(PAGE_CHECK))
        self.assertEqual([], info["bad"], b.url())
        self.assertEqual("EUC-KR", info["charset"].upper())
        self.assertEqual(lang, info["lang"])
        self.assertEqual(1, info["langs"])
        self.assertIsNone(b.evaluate("window.__pwned"))
        found = [p for p in b.problems() if "/favicon.ico" not in p and "close" not in p]
        self.assertEqual([], found, b.url())

    def login(self, b, base, user):
        b.open(base)
        b.fill("#ID", user)
        b.fill("#Password", "secret1")
        b.click("#loginbutton")

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        lang = language or "ko"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            for user in ("kim", "lee"):
                kelvtest("adduser", srv.home, user, "secret1")
                kelvtest("setuser", srv.home, user, "BoardGroup=7")
            srv.start()
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            today = time.localtime()
            day = 10 if today.tm_mday != 10 else 11
            stamp = "%04d%02d%02d" % (today.tm_year, today.tm_mon, day)
            with Browser(ARTIFACTS, width=1100, height=900) as b:
                step = "start"
                try:
                    b.watch()
                    step = "login"
                    self.login(b, base, "kim")
                    b.problems()
                    step = "month"
                    b.click("#calendarlink")
                    self.assertTrue(b.exists("#calgrid"), b.text())
                    self.check_page(b, lang)
                    step = "select"
                    b.click("#d%d" % day)
                    self.assertEqual("#c0c0c0", b.evaluate(
                        "document.querySelector('#d%d').getAttribute('bgcolor').toLowerCase()" % day))
                    self.check_page(b, lang)
                    b.screenshot("calendar-month-%s" % lang)
                    step = "popup"
                    # The popup opens in this tab: the window carries the popup's name.
                    b.evaluate("window.name='calmemo'")
                    b.click("#d%d" % day)
                    self.assertTrue(b.exists("#form_cal_memo"), b.text())
                    self.check_page(b, lang)
                    popup = b.url()
                    b.screenshot("calendar-memo-%s" % lang)
                    b.fill("#Memo", "dentist at nine")
                    b.click("#RegisterCalMemo")
                    b.open(popup)
                    self.assertIn("dentist at nine", b.evaluate("document.querySelector('#Memo').value"))
                    b.fill("#CommonMemo", "team lunch\n" + ATTACK)
                    b.click("#RegisterCalCommonMemo")
                    b.problems()
                    with open(srv.path("data", "cal", "7_%s.txt" % stamp), "rb") as f:
                        self.assertEqual(b"team lunch\r\n" + ATTACK.encode(), f.read())
                    step = "shown"
                    b.open(popup.split("?")[0] + "?ID=kim&Job=UserCalendar&year=%d&mon=%d&mday=%d"
                           % (today.tm_year, today.tm_mon, day))
                    cell = b.evaluate("document.querySelector('#d%d').innerText" % day)
                    self.assertIn("dentist at nine", cell)
                    self.assertIn("team lunch", cell)
                    self.check_page(b, lang)
                    b.screenshot("calendar-memos-%s" % lang)
                    b.click("#calmode")
                    self.assertTrue(b.exists("#calyear"), b.text())
                    self.check_page(b, lang)
                    b.screenshot("calendar-year-%s" % lang)
                finally:
                    if step != "shown":
                        sys.stderr.write("screenshot of the failed step: %s\n"
                                         % b.screenshot("calendar-%s-%s" % (lang, step)))
            with Browser(ARTIFACTS, width=1100, height=900) as b:
                b.watch()
                self.login(b, base, "lee")
                b.problems()
                b.click("#calendarlink")
                b.open(b.url().split("?")[0] + "?ID=lee&Job=UserCalendarMemo&year=%d&mon=%02d&mday=%02d&wday=x"
                       % (today.tm_year, today.tm_mon, day))
                self.assertEqual("team lunch\n" + ATTACK + "\n",
                                 b.evaluate("document.querySelector('#CommonMemo').value").replace("\r\n", "\n"))
                self.assertEqual("", b.evaluate("document.querySelector('#Memo').value"))
                self.check_page(b, lang)
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
