"""The refusal list of mass mailings in headless Chromium, in both language packs: "Delete
checked" removes exactly the ticked addresses, a row's own delete button removes its address
alone (ticked rows stay), and the next page keeps its place; no failed request, no script error,
one language and one charset."""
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


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class RefusalListInTheBrowser(unittest.TestCase):
    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language, "REFUSINGPERPAGE": 4} if language
                     else {"REFUSINGPERPAGE": 4})
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "ml", PASSWORD)
            kelvtest("setuser", srv.home, "ml", "ListMailing=1")
            srv.start()
            refuse = srv.path("refuse")
            names = ["r%d@x.test" % i for i in range(9)]
            for n in names:
                with open(os.path.join(refuse, n), "w") as f:
                    f.write("2026.01.02 03:04:05")
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                b.answer_questions()
                step = "login"
                try:
                    b.watch()
                    b.open(base)
                    b.fill("#ID", "ml")
                    b.fill("#Password", PASSWORD)
                    b.click("#loginbutton")
                    b.click("#inboxlink")
                    b.click("#refusallink")
                    self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR")
                    shown = lambda: b.evaluate(  # noqa: E731
                        "[...document.querySelectorAll('#refusals input[type=checkbox]')].map(function(e){"
                        "return e.name.substring(5);})")
                    first = shown()
                    self.assertEqual(len(first), 4, b.text())
                    step = "delete checked"
                    ticked = [first[1], first[3]]
                    for n in ticked:
                        b.evaluate("document.querySelector('input[name=\"Check%s\"]').click()" % n)
                    b.click("#deletechecked")
                    left = sorted(os.listdir(refuse))
                    self.assertEqual(left, sorted(set(names) - set(ticked)))
                    step = "row delete"
                    rows = shown()
                    b.evaluate("document.querySelector('input[name=\"Check%s\"]').click()" % rows[1])
                    b.click("button[name=filename][value=\"%s\"]" % rows[0])
                    self.assertEqual(sorted(os.listdir(refuse)), sorted(set(left) - {rows[0]}))
                    step = "next page"
                    b.click("#nextpage")
                    self.assertEqual(len(shown()), 2, b.text())
                    text = b.text()
                    if language:
                        self.assertIsNone(HANGUL.search(text), text)
                    else:
                        self.assertIsNone(re.search(r"\b(Delete|Refusal|Address|Page)\b", text), text)
                    self.assertEqual(b.problems(), [])
                except BaseException:
                    b.screenshot("refusal-list-%s-%s" % (language or "ko", step.replace(" ", "-")))
                    raise
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
