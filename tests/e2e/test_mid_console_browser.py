"""The mid console in headless Chromium, in Korean and in English: a mid administrator logs in to
web mail, opens his account list, registers an account through the skin's form, edits one account
from its ID link and bulk-edits two ticked accounts through the skin's scripts. Every file the pages
ask for loads, no script error, one language and one charset; a name with markup shows as text.
Screenshots are kept in <build>/e2e-artifacts/ (mid-console-<language>-<step>.png)."""
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
MARKUP = "<i>x</i>"
WATCH = """
window.__alerts = 0;
window.alert = function () { window.__alerts++; };
window.confirm = function () { return true; };
"""


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def use_relay(srv, uid):
    with open(srv.path("data", "userd", uid, "100.sec"), "rb") as f:
        return struct.unpack_from("b", f.read(), 8 + 920)[0]


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class MidConsolePages(unittest.TestCase):
    def clean(self, b, step):
        problems = [p for p in b.problems() if "/favicon.ico" not in p]
        self.assertEqual(problems, [], step)
        self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR", step)

    def journey(self, language, packfile, korean_expected):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=mid.test", "EMAILID=boss", "TotalDiskSize=10240")
            kelvtest("adduser", srv.home, "mid", "Mid-pass1")
            kelvtest("setuser", srv.home, "mid", "MidAdmin=1", "BoardGroup=5", "MaxUser=10", "MaxCapa=1000",
                     "MultiIP=1")
            kelvtest("adduser", srv.home, "u1", "U1-pass1")
            kelvtest("setuser", srv.home, "u1", "BoardGroup=5", "Name=" + MARKUP, "NickName=" + MARKUP)
            srv.start()
            texts = pack(srv, packfile)
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            tag = language or "ko"
            with Browser(ARTIFACTS, width=1280, height=2400) as b:
                step = "start"
                try:
                    b.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
                    b.keep_texts()
                    b.watch()
                    step = "login"
                    b.open(base)
                    b.fill("#ID", "mid")
                    b.fill("#Password", "Mid-pass1")
                    b.click("#loginbutton")
                    # The program path with the session's token, as the mail pages' links carry it.
                    prog = base + b.evaluate("document.querySelector('form[action^=\"/kelv\"]')"
                                             ".getAttribute('action')")[1:]
                    listing = prog + "Job=MidUserList&ID=mid&listtype=2"
                    step = "list"
                    b.open(listing)
                    self.assertEqual(b.evaluate("typeof AccMod"), "function")
                    self.assertIn(MARKUP, b.text())  # shown as text, not as markup
                    self.assertEqual(b.evaluate("document.querySelectorAll('i').length"), 0)
                    if language:
                        self.assertIsNone(re.search("[\uac00-\ud7a3]", b.text()), "no Korean in the English page")
                    else:
                        self.assertIn(korean_expected, b.text())
                    self.clean(b, step)
                    b.screenshot("mid-console-%s-list" % tag)
                    step = "register"
                    href = b.evaluate("document.querySelector('a[target=selfwindow1]').href")
                    b.open(href)
                    self.assertIn(texts[540], b.text())
                    for sel, value in (("#workid", "fresh"), ("#pw1", "Fresh-pw1"), ("#pw2", "Fresh-pw1"),
                                       ("#name", "Fresh")):
                        b.fill(sel, value)
                    b.click("#register")
                    self.assertIn(texts[551], b.text())
                    self.assertTrue(os.path.exists(srv.path("data", "user", "fresh")))
                    self.clean(b, step)
                    b.screenshot("mid-console-%s-registered" % tag)
                    step = "edit"
                    b.open(listing)
                    b.click("a[href=\"javascript:AccMod('mid','u1')\"]")
                    self.assertEqual(b.evaluate("document.querySelector('input[name=NickName]').value"), MARKUP)
                    self.assertEqual(b.evaluate("document.querySelector('input[name=Password]').value"), "")
                    b.fill("input[name=Name]", "Edited")
                    b.shown_texts()
                    b.click("#save")
                    # The answer moves on to the list by itself a second after it loads, in the same
                    # session; however late the test looks, it was shown.
                    self.assertTrue(b.wait_moved_on("Job=MidUserList"))
                    self.assertIn("Edited", b.text(), "the list")
                    self.assertTrue([t for t in b.shown_texts() if texts[204] in t])
                    self.clean(b, step)
                    step = "bulk"
                    b.open(listing)
                    # The work window is this window here, so the driver sees the answer.
                    b.evaluate("window.open = function () { return null; };"
                               "document.forms['Form51'].target = '_self';"
                               "document.forms['Form51'].elements['Checku1'].click();"
                               "document.forms['Form51'].elements['Checkfresh'].click();")
                    self.assertEqual(b.evaluate("document.getElementById('trChecku1').style.backgroundColor"),
                                     "rgb(255, 242, 204)")
                    b.click("a[href=\"javascript:AccsMod('mid')\"]")
                    self.assertEqual(b.evaluate("document.querySelectorAll('input[type=hidden][name^=Check]').length"),
                                     2)
                    b.evaluate("document.querySelector('input[name=SelUseRelay]').checked = true;"
                               "document.querySelector('input[name=UseRelay]').checked = true;")
                    b.screenshot("mid-console-%s-bulk" % tag)
                    b.click("#save")
                    self.assertIn("List modify 2 IDs END", b.text())
                    self.assertEqual((use_relay(srv, "u1"), use_relay(srv, "fresh"), use_relay(srv, "mid")), (1, 1, 0))
                    self.clean(b, step)
                    self.assertEqual(b.evaluate("window.__alerts"), 0)
                except BaseException:
                    shot = b.screenshot("mid-console-%s-failed-%s" % (tag, step))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            srv.close()

    def test_korean(self):
        self.journey("", "languagepack.txt", "\uacc4\uc815")

    def test_english(self):
        self.journey("en", "languagepacken.txt", None)


if __name__ == "__main__":
    unittest.main()
