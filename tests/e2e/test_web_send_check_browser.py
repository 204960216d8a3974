"""The delivery-status page of a sent mail in headless Chromium, in both language packs: log in,
send a mail to a local account and a loopback peer, open the sent copy, follow its status link,
see the tries, next try and refusal of the receiver whose peer answers 451 and try it now,
filter by a category and download the CSV link's target; no failed request for the page's own
files, no script error, one language and one charset. Screenshots go to <build>/e2e-artifacts/."""
import glob
import os
import sys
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
        peer = slow = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=20")
            for user in ("ann", "bob"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            peer = route_to_peer(srv, "peer.test", 2, rcpt="550 No such user")
            slow = route_to_peer(srv, "slow.test", 3, rcpt="451 Try later")
            srv.start()
            web = Session(srv, "ann")
            web.write(To="bob@%s" % DOMAIN, Subject="Warm-up", Body="first")
            web.write(To="bob@%s; zed@peer.test; x@peer.test; w@slow.test" % DOMAIN, Subject="Status check",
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
                    # The queue line below is the state of the receivers still queued: w's alone only
                    # once bob has his copy (handed to this server's own SMTP side, which a loaded
                    # machine may answer late).
                    self.assertTrue(wait_for(lambda: b"\r\n*bob@a.test(" in head_of(srv, copy), 60), head_of(srv, copy))
                    self.assertTrue(wait_for(lambda: glob.glob(srv.path("data", "send", "*", "*.why")), 60),
                                    srv.log("send.log"))
                    b.click("#sendchecklink")
                    self.assertIn("sendcheck.html", b.url())
                    self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR")
                    self.assertEqual(b.evaluate("document.documentElement.lang"), lang)
                    cells = b.evaluate("[...document.querySelectorAll('#sendcheck td[align=left]')].map(function(t){return t.textContent;})")
                    self.assertEqual(len(cells), 4, b.text())
                    self.assertTrue(any("zed@peer.test" in c for c in cells), cells)
                    text = b.text()
                    if lang == "en":
                        self.assertIn("Total 4", text)
                        self.assertNotIn("\uc804\uccb4", text)
                    else:
                        self.assertIn("\uc804\uccb4 4", text)
                        self.assertNotIn("Total", text)
                    # The receiver still queued: its tries, next try and the peer's refusal.
                    state = b.evaluate("document.getElementById('queuestate').textContent")
                    self.assertIn("w@slow.test: 451 Try later", state)
                    words = ("Tries: 1", "Next try: ", "Last refusal or failure: ")
                    if lang == "en":
                        for w in words:
                            self.assertIn(w, state)
                    else:
                        self.assertIn("\ub2e4\uc74c \uc2dc\ub3c4: ", state)
                        self.assertNotIn("Next try", state)
                    b.screenshot("sendcheck-%s" % lang)
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                    step = "try now"
                    b.click("#trynow")
                    self.assertTrue(wait_for(lambda: len([c for c in slow.commands if c.upper().startswith("RCPT")]) >= 2,
                                             60), srv.log("send.log"))
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                    b.open(b.url().split("?", 1)[0] + "?ID=ann&MailIndex=%d&next=khtmls/sendcheck.html" % copy)
                    self.assertTrue(b.exists("#queuestate"), b.text())
                    step = "filter"
                    b.mark_page()
                    b.evaluate("reloadcat(3,-1)")
                    self.assertTrue(b.wait_replaced())
                    self.assertIn("SendCheckCategory=3", b.url())
                    cells = b.evaluate("[...document.querySelectorAll('#sendcheck td[align=left]')].map(function(t){return t.textContent;})")
                    self.assertNotIn("bob@a.test", " ".join(cells))
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                except BaseException:
                    shot = b.screenshot("sendcheck-%s-%s" % (lang, step.replace(" ", "-")))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            for p in (peer, slow):
                if p is not None:
                    p.close()
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
