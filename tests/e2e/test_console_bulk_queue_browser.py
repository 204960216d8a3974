"""Console pages of whole-request and queue behaviour in headless Chromium, in Korean and in
English: 270 accounts imported through the account list's own form, then every one of them ticked
runs "Arrange" on all of them (the request reader takes every field), the queue viewer and the system page load whole (every
file, no script error, one language, one charset), and the system page's stop ends its own
installation while a second one beside it runs on. Screenshots go to <build>/e2e-artifacts/
(bulk-queue-<language>-<page>.png)."""
import os
import re
import socket
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import CTRL_ALIVE, ROLE_HTTP, ROLE_SMTP, Server, kelvtest, wait_for  # noqa: E402
from test_console_bulk_pages_browser import WATCH, http_status  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ACCOUNTS = 270


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class BulkAndQueuePages(unittest.TestCase):
    def check_page(self, b, srv, tag, name, english, wanted):
        b.screenshot("bulk-queue-%s-%s" % (tag, name))
        text = b.text()
        for w in wanted:
            self.assertIn(w, text, name)
        if english:
            self.assertIsNone(re.search("[\uac00-\ud7a3]", text), "no Korean in the English page " + name)
        self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR", name)
        self.assertEqual(b.evaluate("window.__errors"), [], name)
        resources = b.evaluate("performance.getEntriesByType('resource').map(function(e){return e.name})")
        for url in resources:
            self.assertEqual(http_status(srv, url), 200, url)

    def journey(self, language, wanted):
        first = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        second = Server(start=False)
        try:
            first.setup()
            kelvtest("setroot", first.home, "DOMAINNAME=bulk.test", "ID=admin", "Password=Secret-Pass1")
            first.start()
            second.setup()
            second.start()
            base = "http://127.0.0.1:%d/kelv" % first.ports["HTTPPORT"]
            tag = language or "ko"
            with Browser(ARTIFACTS, width=1280, height=2400) as b:
                b.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", "Secret-Pass1")
                b.click("input[type=submit]")
                # The accounts come from the list page's own import form, one line each.
                csv = os.path.join(first.tmp, "accounts.csv")
                with open(csv, "w") as f:
                    f.write("".join("u%03d,Pass-word1,U%03d,\r\n" % (i, i) for i in range(ACCOUNTS)))
                b.open(base + "?Job=RootUserList")
                b.set_files("form[name=form_acc_upload] input[name=File1]", [csv])
                b.click("form[name=form_acc_upload] input[name=accept]")
                # Every account on one page (a search shows all rows), every one ticked, "Arrange".
                b.open(base + "?Job=RootUserList&searchtarget=1&searchstr=u")
                self.check_page(b, first, tag, "list", bool(language), ["u%03d" % (ACCOUNTS - 1)])
                b.click("input[name=SelAcc]")
                ticked = "document.querySelectorAll('form[name=Form51] input[type=checkbox]:checked').length"
                self.assertEqual(b.evaluate(ticked), ACCOUNTS + 1)
                b.evaluate("document.forms['Form51'].target = '_self'; AccsSum(); true")
                self.assertTrue(wait_for(lambda: "List resum %d/%d IDs END" % (ACCOUNTS, ACCOUNTS) in b.text(),
                                         timeout=120), b.text()[-500:])
                b.open(base + "?Job=RootSystemInfo&ViewLog=8")
                self.check_page(b, first, tag, "queue", bool(language), wanted["queue"])
                b.open(base + "?Job=RootSystemInfo")
                self.check_page(b, first, tag, "system", bool(language), wanted["system"])
                # Stop from the first installation's own page: the second one runs on.
                b.evaluate("(function(){var f=[].filter.call(document.forms,function(f){"
                           "return f.elements['ControlJob'] && f.elements['ControlJob'].value=='2';})[0];"
                           "f.submit(); return true;})()")
                self.assertTrue(first.wait_gone(60), "processes left: %s" % first.pids())
            for role in (ROLE_HTTP, ROLE_SMTP, harness.ROLE_FREE):
                self.assertEqual(second.call(CTRL_ALIVE, role=role), 0, role)
            with socket.create_connection(("127.0.0.1", second.ports["SMTPPORT"]), timeout=10) as s:
                self.assertTrue(s.recv(512).startswith(b"220"))
        finally:
            first.close()
            second.close()

    def test_korean(self):
        self.journey("", {"queue": ["\uc77c\ubc18 \uba54\uc77c 0\ud1b5 \ub05d"], "system": ["\uc218\ub3d9"]})

    def test_english(self):
        self.journey("en", {"queue": ["0 normal mails END"], "system": ["[Manual]"]})


if __name__ == "__main__":
    unittest.main()
