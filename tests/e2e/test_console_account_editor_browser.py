"""The console's account editor page in headless Chromium, in Korean and in English: every file
the page asks for loads, no script error, one language and one charset; stored values that look
like markup (a name, a signature closing its text area, a forwarding address closing the script
string of its button) run no script and show as they are; the button of that forwarding address
deletes exactly it; a save from the page comes back with the new value. Screenshots are kept in
<build>/e2e-artifacts/ (account-editor-<language>-<step>.png)."""
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_bulk_pages_browser import http_status  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
EVIL_NAME = '"><script>'
EVIL_SIGN = "</textarea><script>window.__ran=1</script>"
EVIL_FORWARD = 'a");alert(1);("@x.org'
WATCH = """
window.__errors = [];
window.__alerts = 0;
window.addEventListener('error', function (e) { window.__errors.push(String(e.message || e.type)); }, true);
window.__alerted = [];
window.alert = function (t) { window.__alerts++; window.__alerted.push(String(t)); };
window.confirm = function () { return true; };
"""


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class AccountEditorPage(unittest.TestCase):
    def journey(self, language, packfile, label, other_label, hint):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=editor.test", "ID=admin", "Password=Secret-Pass1")
            kelvtest("adduser", srv.home, "eve", "Eve-pass1")
            kelvtest("setuser", srv.home, "eve", "Name=" + EVIL_NAME, "AddText=" + EVIL_SIGN)
            for addr in (EVIL_FORWARD, "keep@x.org"):
                kelvtest("addforward", srv.home, "eve", addr)
            srv.start()
            texts = pack(srv, packfile)
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            tag = language or "ko"
            with Browser(ARTIFACTS, width=1280, height=3200) as b:
                step = "start"
                try:
                    b.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
                    b.keep_texts()
                    step = "login"
                    b.open(base + "?Job=RootLogin")
                    b.fill("input[name=ID]", "admin")
                    b.fill("input[name=Password]", "Secret-Pass1")
                    b.click("input[type=submit]")
                    step = "list"
                    # The ID on the account list opens the account's page.
                    b.open(base + "?Job=RootUserList")
                    self.assertEqual(b.evaluate("typeof AccMod"), "function", "the list page's script loads")
                    b.click("a[href=\"javascript:AccMod('eve')\"]")
                    step = "page"
                    self.assertIn("Job=RootUserEdit&ID=eve", b.url())
                    b.screenshot("account-editor-%s-page" % tag)
                    page = b.text()
                    self.assertIn(label, page)
                    self.assertNotIn(other_label, page)
                    self.assertIn(hint, page)
                    self.assertIn(texts[80], page)
                    if language:
                        self.assertIsNone(re.search("[\uac00-\ud7a3]", page), "no Korean in the English page")
                    self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR")
                    self.assertEqual(b.evaluate("document.querySelector('input[name=Name]').value"), EVIL_NAME)
                    self.assertEqual(b.evaluate("document.querySelector('textarea[name=AddText]').value"), EVIL_SIGN)
                    self.assertEqual(b.evaluate("Array.from(document.scripts).map(s => s.getAttribute('src'))"),
                                     ["/images/ask.js", "/images/accountedit.js"], "only the skin's scripts")
                    self.assertIsNone(b.evaluate("window.__ran"))
                    self.assertEqual(b.evaluate("window.__alerts"), 0)
                    self.assertEqual(b.evaluate("window.__errors"), [])
                    resources = b.evaluate("performance.getEntriesByType('resource').map(function(e){return e.name})")
                    self.assertTrue(any(r.endswith("/images/accountedit.js") for r in resources), resources)
                    for url in resources:
                        self.assertEqual(http_status(srv, url), 200, url)
                    self.assertEqual(b.evaluate("typeof AccDelFW"), "function")
                    step = "format-checks"
                    # The checks of a new ID and of an address answer in the pack's words.
                    b.evaluate("var f = kxEditForm(); f.NewID.value = ''; NewIDcheck(); f.NewID.value = 'new.id'; "
                               "NewIDcheck(); f.NewID.value = '.x'; NewIDcheck(); f.Domain.value = 'a b'; Emailcheck(); "
                               "f.Domain.value = 'eve@editor.test'; Emailcheck(); f.NewID.value = ''; "
                               "f.Domain.value = ''; window.__alerts = 0;")
                    self.assertEqual(b.evaluate("window.__alerted"),
                                     [texts[417], texts[419] % "new.id", texts[418], texts[421], texts[420]])
                    step = "delete-forward"
                    click = ("Array.prototype.filter.call(document.querySelectorAll('div.forward'), function(d){"
                             "return d.textContent.indexOf(%s) >= 0;})[0].querySelector('input')"
                             % json.dumps(EVIL_FORWARD))
                    self.assertTrue(b.evaluate("!!(%s)" % click))
                    b.evaluate("(%s).setAttribute('id', 'evilbutton')" % click)
                    b.shown_texts()
                    b.click("#evilbutton")
                    # The answer moves on to the account's page a second after it loads: read as shown.
                    self.assertTrue(b.wait_moved_on("Job=RootUserEdit&ID=eve"))
                    self.assertTrue([t for t in b.shown_texts() if texts[229] in t])
                    self.assertEqual(b.evaluate("window.__alerts"), 0)
                    self.assertEqual(os.listdir(srv.path("data", "userd", "eve", "forward")), ["keep@x.org"])
                    step = "save"
                    b.open(base + "?Job=RootUserEdit&ID=eve")
                    b.fill("input[name=Name]", "Eve")
                    b.fill("input[name=TotalDiskSize]", "77")
                    b.shown_texts()
                    b.click("#save")
                    self.assertTrue(b.wait_moved_on("Job=RootUserEdit&ID=eve"))
                    self.assertTrue([t for t in b.shown_texts() if texts[204] in t])
                    b.open(base + "?Job=RootUserEdit&ID=eve")
                    self.assertEqual(b.evaluate("document.querySelector('input[name=Name]').value"), "Eve")
                    self.assertEqual(b.evaluate("document.querySelector('input[name=TotalDiskSize]').value"), "77")
                    self.assertEqual(b.evaluate("document.querySelector('textarea[name=AddText]').value"), EVIL_SIGN)
                    self.assertEqual(b.evaluate("window.__errors"), [])
                    b.screenshot("account-editor-%s-saved" % tag)
                except BaseException:
                    shot = b.screenshot("account-editor-%s-failed-%s" % (tag, step))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            srv.close()

    def test_korean(self):
        self.journey("", "languagepack.txt", "사용자 기본 설정", "User base setting", "개 (보통:10, 최대:100)")

    def test_english(self):
        self.journey("en", "languagepacken.txt", "User base setting", "사용자 기본 설정", "EA (Normal:10, Max:100)")


if __name__ == "__main__":
    unittest.main()
