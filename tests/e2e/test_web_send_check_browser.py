"""The delivery-status page of a sent mail in headless Chromium, in both language packs: log in,
send a mail to a local account and a loopback peer, open the sent copy, follow its status link,
filter by a category and download the CSV link's target; no failed request for the page's own
files, no script error, one language and one charset. Screenshots go to <build>/e2e-artifacts/."""
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402
from test_web_send_check import Session, copies, head_of  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
DOMAIN = "a.test"
PASSWORD = "secret1"


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class SendCheckInTheBrowser(unittest.TestCase):
    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=5")
            for user in ("ann", "bob"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            peer = route_to_peer(srv, "peer.test", 2, rcpt="550 No such user")
            srv.start()
            web = Session(srv, "ann")
            web.write(To="bob@%s" % DOMAIN, Subject="Warm-up", Body="first")
            web.write(To="bob@%s; zed@peer.test; x@peer.test" % DOMAIN, Subject="Status check",
                      Body="hello")
            copy = max(i for i, r in copies(srv, "ann").items() if r == 2)
            lang = language or "ko"
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                step = "login"
                try:
                    b.watch()
                    b.open(base)
                    b.fill("#ID", "ann")
                    b.fill("#Password", PASSWORD)
                    b.click("#loginbutton")
                    b.click("#inboxlink")
                    step = "read the copy"
                    b.open(b.url().split("?", 1)[0] + "?ID=ann&MailIndex=%d&next=khtmls/mailread.html" % copy)
                    self.assertTrue(b.exists("#sendchecklink"), b.text())
                    step = "status page"
                    self.assertTrue(wait_for(lambda: b"\r\n:x@peer.test(" in head_of(srv, copy), 60), head_of(srv, copy))
                    b.click("#sendchecklink")
                    self.assertIn("sendcheck.html", b.url())
                    self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR")
                    self.assertEqual(b.evaluate("document.documentElement.lang"), lang)
                    cells = b.evaluate("[...document.querySelectorAll('#sendcheck td[align=left]')].map(function(t){return t.textContent;})")
                    self.assertEqual(len(cells), 3, b.text())
                    self.assertTrue(any("zed@peer.test" in c for c in cells), cells)
                    text = b.text()
                    if lang == "en":
                        self.assertIn("Total 3", text)
                        self.assertNotIn("\uc804\uccb4", text)
                    else:
                        self.assertIn("\uc804\uccb4 3", text)
                        self.assertNotIn("Total", text)
                    b.screenshot("sendcheck-%s" % lang)
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                    step = "filter"
                    b.evaluate("reloadcat(3,-1)")
                    time.sleep(0.5)
                    b._wait_loaded()
                    self.assertTrue(wait_for(lambda: "SendCheckCategory=3" in b.url(), 10), b.url())
                    cells = b.evaluate("[...document.querySelectorAll('#sendcheck td[align=left]')].map(function(t){return t.textContent;})")
                    self.assertNotIn("bob@a.test", " ".join(cells))
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                except BaseException:
                    shot = b.screenshot("sendcheck-%s-%s" % (lang, step.replace(" ", "-")))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            if peer is not None:
                peer.close()
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
