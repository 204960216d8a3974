"""The console's file manager in headless Chromium, in both language packs: a text file holding a
closing script tag, quotes, backslashes, tabs and CRLF line ends is shown in the edit area less its
CR and saved back as shown; a file with a NUL byte gets no edit area; the page loads its own files
and raises no script error. Screenshots in <build>/e2e-artifacts/ (console-fm-<lang>-<step>.png)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ADMIN_PW = "Files-Admin3"
TEXT = b'first "line" \\ back\ttab\r\n</script><script>alert(1)</script>\r\nlast'


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class FileManagerInChromium(unittest.TestCase):
    def journey(self, language):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        lang = language or "ko"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=fmb.test", "ID=admin", "Password=" + ADMIN_PW)
            os.makedirs(srv.path("notes"))
            with open(srv.path("notes", "t.txt"), "wb") as f:
                f.write(TEXT)
            with open(srv.path("notes", "b.dat"), "wb") as f:
                f.write(b"bin\0ary")
            srv.start()
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1280, height=1200) as b:
                step = "login"
                try:
                    b.open(base + "?Job=RootLogin")
                    b.fill("input[name=ID]", "admin")
                    b.fill("input[name=Password]", ADMIN_PW)
                    b.click("input[type=submit]")
                    b.watch()
                    step = "folder"
                    b.open(base + "?Job=RootFV&path=./notes/")
                    self.assertEqual(b.problems(), [])
                    self.assertIn("t.txt", b.text())
                    self.assertNotIn("\ufffd", b.text())
                    b.screenshot("console-fm-%s-folder" % lang)
                    step = "edit"
                    # The folder page gives way to the editor's: waited for as long as a loaded
                    # machine may take to answer, not a fixed five seconds.
                    b.mark_page()
                    b.evaluate("[].forEach.call(document.querySelectorAll('input[name^=Check]'), function(e, i){"
                               "if (e.value == 't.txt') RootFileWork('edit', e.name.substring(5));})")
                    self.assertTrue(b.wait_replaced())
                    self.assertEqual(b.problems(), [])
                    self.assertEqual(b.evaluate("document.querySelector('#body').value"),
                                     TEXT.replace(b"\r", b"").decode())
                    b.screenshot("console-fm-%s-edit" % lang)
                    b.click("#editsave")
                    with open(srv.path("notes", "t.txt"), "rb") as f:
                        self.assertEqual(f.read(), TEXT)  # saved unchanged: every byte, CR LF kept
                    self.assertEqual(b.problems(), [])
                    step = "binary"
                    # The answer to the edit of a binary file is looked at, not the page before it.
                    b.mark_page()
                    b.evaluate("[].forEach.call(document.querySelectorAll('input[name^=Check]'), function(e){"
                               "if (e.value == 'b.dat') RootFileWork('edit', e.name.substring(5));})")
                    self.assertTrue(b.wait_replaced())
                    self.assertFalse(b.exists("#body"))
                    self.assertEqual(b.problems(), [])
                except BaseException:
                    b.screenshot("console-fm-%s-failed-%s" % (lang, step))
                    raise
        finally:
            srv.close()

    def test_english(self):
        self.journey("en")

    def test_korean(self):
        self.journey("")


if __name__ == "__main__":
    unittest.main()
