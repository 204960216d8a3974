"""Send again and Cancel on the delivery-status page in headless Chromium, in both language packs:
a mail to a receiver whose peer answers 451 (still waiting), one whose peer refuses the data for
good and a local account. The page tells how many receivers still wait; Send again asks naming the
mail and how many go (declined: nothing is queued), then answers with its line; Cancel asks naming
the mail (declined: no line changes), then answers. No failed request, no script error, one
language and one charset. Screenshots go to <build>/e2e-artifacts/."""
import glob
import html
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
DIALOGS = "window.__asked = []; window.confirm = function (q) { window.__asked.push(q); return !!window.__yes; };"


def queue_heads(srv):
    """Every send-queue head's bytes, for a failure's message."""
    out = {}
    for path in sorted(glob.glob(srv.path("data", "send", "*", "*.pre"))):
        with open(path, "rb") as f:
            out[os.path.basename(path)] = f.read()
    return out


def send_queue(srv):
    return sorted(glob.glob(srv.path("data", "send", "*", "*.pre")))


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class SendAgainInTheBrowser(unittest.TestCase):
    def journey(self, language):
        texts = harness.pack_texts(language)
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        peers = []
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=20",
                     "SENDTRYCOUNT=5")
            for user in ("ann", "bob"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            peers.append(route_to_peer(srv, "temp.test", 2, rcpt="451 Try later"))
            bad = route_to_peer(srv, "bad.test", 3, data_end="554 Refused for good")
            peers.append(bad)
            srv.start()
            web = Session(srv, "ann")
            before = copies(srv, "ann")
            web.write(To="w@temp.test; f@bad.test; bob@" + DOMAIN, Subject="Asked", Body="hello")
            copy, = [i for i in copies(srv, "ann") if i not in before]
            head = lambda: head_of(srv, copy)  # noqa: E731
            # The page's count of waiting receivers needs all three settled as the test expects: bob's
            # copy is handed to this server's own SMTP side, which a loaded machine may answer late.
            settled = (b"\r\n+f@bad.test(", b"\r\n>w@temp.test(", b"\r\n*bob@" + DOMAIN.encode() + b"(")
            self.assertTrue(wait_for(lambda: all(m in head() for m in settled), 60), head())
            bad.data_end = "250 OK"
            lang = language or "ko"
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                step = "login"
                try:
                    b.watch()
                    b.call("Page.addScriptToEvaluateOnNewDocument", source=DIALOGS)
                    b.open(base)
                    b.fill("#ID", "ann")
                    b.fill("#Password", PASSWORD)
                    b.click("#loginbutton")
                    b.click("#inboxlink")
                    status = b.url().split("?", 1)[0] + "?ID=ann&MailIndex=%d&next=khtmls/sendcheck.html" % copy
                    b.open(status)
                    step = "page"
                    self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR")
                    self.assertEqual(b.evaluate("document.documentElement.lang"), lang)
                    note = b.evaluate("(document.getElementById('waitingnote') || {}).textContent")
                    self.assertEqual(note, harness.pack_filled(texts[99], "", 1), (head(), queue_heads(srv)))
                    if lang == "en":
                        self.assertNotIn("\ubc1b\ub294", b.text())
                    else:
                        self.assertNotIn("Send again", b.text())
                    step = "send again declined"
                    queued = send_queue(srv)
                    was = head()
                    b.evaluate("window.__yes = 0; document.querySelector('#retrybutton').click()")
                    self.assertEqual(b.evaluate("window.__asked"), [harness.pack_filled(texts[94], "Asked", 1)])
                    self.assertEqual((send_queue(srv), head()), (queued, was))
                    step = "send again accepted"
                    b.evaluate("window.__yes = 1")
                    b.click("#retrybutton")
                    self.assertEqual(html.unescape(b.evaluate("document.getElementById('saved').textContent")),
                                     harness.pack_filled(texts[96], "Asked", 1, 1))
                    self.assertTrue(wait_for(lambda: len(bad.mails) == 1, 60), srv.log("send.log")[-2000:])
                    self.assertTrue(wait_for(lambda: b"\r\n*f@bad.test(" in head(), 30), head())
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                    b.screenshot("sendagain-%s" % lang)
                    step = "cancel declined"
                    b.open(status)
                    was = head()
                    b.evaluate("window.__yes = 0; window.__asked = []; document.querySelector('#cancelbutton').click()")
                    self.assertEqual(b.evaluate("window.__asked"), [harness.pack_filled(texts[424], "Asked")])
                    self.assertEqual(head(), was)
                    step = "cancel accepted"
                    b.evaluate("window.__yes = 1")
                    b.click("#cancelbutton")
                    self.assertEqual(html.unescape(b.evaluate("document.getElementById('saved').textContent")),
                                     harness.pack_filled(texts[459], "Asked"))
                    self.assertIn(b"\r\n/w@temp.test(", head())
                    self.assertIn(b"\r\n*f@bad.test(", head())
                    self.assertFalse(b.exists("#waitingnote"))
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                except BaseException:
                    shot = b.screenshot("sendagain-%s-%s" % (lang, step.replace(" ", "-")))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            for p in peers:
                p.close()
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
