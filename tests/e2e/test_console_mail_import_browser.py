"""The console's mail import page in headless Chromium, in Korean and in English: every file the
page asks for loads, no script error, one language and one charset; the settings form saves the
old server's settings; the bulk POP3 import and the editor's List answer with their progress pages.
Screenshots are kept in <build>/e2e-artifacts/ (mail-import-<language>-<page>.png)."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class MailImportPages(unittest.TestCase):
    def check_page(self, b, tag, name, english, wanted):
        b.screenshot("mail-import-%s-%s" % (tag, name))
        text = b.text()
        for w in wanted:
            self.assertIn(w, text, name)
        if english:
            self.assertIsNone(re.search("[\uac00-\ud7a3]", text), "no Korean in the English page " + name)
        self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR", name)
        self.assertEqual(b.problems(), [], name)

    def post_here(self, b, fields):
        """Posts fields with the page's anti-forgery field into this window, as the page's scripts
        post them into the work window."""
        js = ("(function(f){var x=document.createElement('form');x.method='post';x.action=kxProgram();"
              "f.CSRF=kxToken();for(var n in f){var i=document.createElement('input');i.type='hidden';"
              "i.name=n;i.value=f[n];x.appendChild(i);}x.id='kxHere';document.body.appendChild(x);})(%s)"
              % repr(fields).replace("'", '"'))
        b.evaluate(js)
        b.submit("#kxHere input")

    def journey(self, language, wanted):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=import.test", "ID=admin", "Password=Secret-Pass1")
            kelvtest("adduser", srv.home, "worker", "Work-pass1")
            srv.start()
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            tag = language or "ko"
            english = bool(language)
            with Browser(ARTIFACTS, width=1280, height=1600) as b:
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", "Secret-Pass1")
                b.click("input[type=submit]")
                b.watch()
                b.open(base + "?Job=RootData")
                self.check_page(b, tag, "page", english, wanted + ["worker"])
                for fn in ("AccImp", "AccPOP", "AccsImp", "AccsPOP", "AccsMod", "AccMod", "helpview"):
                    self.assertEqual(b.evaluate("typeof " + fn), "function", fn)
                # Nothing listens on this loopback address: the import says so and goes on.
                b.fill("input[name=popserver]", srv.loopback(9))
                b.fill("input[name=popport]", "1110")
                b.evaluate("document.forms['form_pop'].popreserve.checked = false")
                b.submit("input[name=popserver]")
                self.check_page(b, tag, "saved", english, wanted)
                with open(srv.path("data", "extpop.dat"), "rb") as f:
                    self.assertEqual(f.read(), ("%s\r\n1110\r\n0\r\n0\r\n" % srv.loopback(9)).encode())
                self.post_here(b, {"Job": "RootUserListPOP", "Checkworker": "1"})
                self.check_page(b, tag, "bulk", english, ["worker connect fail", "List pop 1 IDs END"])
                b.open(base + "?Job=RootData")
                self.post_here(b, {"Job": "RootUserEdit", "ID": "worker", "List": "1"})
                self.check_page(b, tag, "list", english, ["worker list"])
        finally:
            srv.close()

    def test_korean(self):
        self.journey("", ["\ubcf5\uc0ac\ubcf8 \ubcf4\uc874", "\uba54\uc77c\uc8fc\uc18c \ub85c\uadf8\uc778"])

    def test_english(self):
        self.journey("en", ["Copy preservation", "Email address login", "POP3 import"])


if __name__ == "__main__":
    unittest.main()
