"""The refusal link of a sent mail, followed in headless Chromium as its receiver does, without a
login, in both language packs: a mail written on the web reaches a peer on this test's loopback
address with its refusal link; the link opens the confirmation page (the sender and the receiver's
address, one language, one charset, every file loaded, no script error), whose button refuses
through the refusal endpoint: the accept page, and the refusal file of the receiver's address.
Screenshots go to <build>/e2e-artifacts/ (refusal-<lang>-*.png)."""
import email
import email.policy
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402
from test_web_mailbox_browser import PAGE_CHECK  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
LINK = re.compile(r"href=(http://127\.0\.0\.1:\d+/kelv\?[^ >]*next=khtmls/midrefusingconfirmlink\.html)")


def refusal_link(data):
    """The refusal link of a mail as the peer received it, from its decoded text."""
    msg = email.message_from_bytes(data, policy=email.policy.default)
    for part in msg.walk():
        if part.get_content_maintype() == "text":
            m = LINK.search(part.get_content())
            if m:
                return m.group(1)
    return None


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class RefusalConfirmInTheBrowser(unittest.TestCase):
    def check_page(self, b, lang):
        r = b.evaluate(PAGE_CHECK)
        self.assertEqual(r["lang"], lang, b.url())
        self.assertEqual(r["charset"].lower(), "euc-kr", b.url())
        self.assertEqual([u for u in r["bad"] if not u.endswith("/favicon.ico")], [], b.url())
        self.assertEqual(r["errors"], [], b.url())
        self.assertEqual([p for p in b.problems() if "favicon.ico" not in p], [], b.url())
        if lang == "en":
            self.assertNotRegex(b.text(), "[\uac00-\ud7a3]", b.url())
        else:
            self.assertRegex(b.text(), "[\uac00-\ud7a3]", b.url())

    def journey(self, language):
        cfg = {"REFUSECHECK": 1}
        if language:
            cfg["LANGUAGE"] = language
        srv = Server(start=False, cfg=cfg)
        peer = None
        lang = language or "ko"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=5")
            kelvtest("adduser", srv.home, "ann", "secret1")
            kelvtest("setuser", srv.home, "ann", "Name=Ann", "SaveOption=1")
            os.makedirs(srv.path("smx"), exist_ok=True)
            with open(srv.path("smx", "peer.test"), "w") as f:
                f.write("%s\r\n" % srv.loopback(2))
            peer = SmtpPeer(srv.loopback(2))
            srv.start()
            c = WebClient(srv.ports["HTTPPORT"])
            _, page, _ = c.login("ann", "secret1")
            token = token_of(page)
            _, page, _ = c.get("/%s%s?ID=ann&next=khtmls/mailwrite.html" % (PGNAME, token))
            c.post([("Job", "MailWrite"), ("ID", "ann"), ("FormKey", formkey_of(page)), ("Save", "1"),
                    ("To", "zed@peer.test"), ("Subject", "Newsletter"), ("Body", "News of the month"),
                    ("Next", "khtmls/mailsent.html")], path="/%s%s?" % (PGNAME, token))
            self.assertTrue(wait_for(lambda: peer.mails, 60), srv.log("send.log") + srv.log("webmail.log"))
            link = refusal_link(peer.mails[0][2])
            self.assertIsNotNone(link, peer.mails[0][2][:3000])
            self.assertIn("DN=zed@peer.test", link)
            refusal = srv.path("refuse", "zed@peer.test")
            with Browser(ARTIFACTS) as b:
                b.watch()
                step = "confirm"
                try:
                    b.open(link)
                    self.check_page(b, lang)
                    self.assertEqual(b.evaluate("document.getElementById('refusalsender').innerText"), "ann@a.test")
                    self.assertEqual(b.evaluate("document.getElementById('refusaladdress').innerText"), "zed@peer.test")
                    b.screenshot("refusal-%s-confirm" % lang)
                    # Seeing the page refuses nothing; the button does.
                    self.assertFalse(os.path.exists(refusal))
                    # The button of a form whose fields were changed refuses nothing and says so.
                    for field, value in (("RT", "x"), ("FN", ""), ("DM", "zed\u0001@peer.test"), ("SM", "")):
                        step = "changed " + field
                        b.evaluate("document.querySelector('#refusalform input[name=%s]').value = %s"
                                   % (field, json.dumps(value)))
                        b.click("#refusalbutton")
                        self.assertTrue(b.exists("#refusaldenied"), b.text())
                        self.assertFalse(os.path.exists(refusal))
                        b.open(link)
                    step = "refuse"
                    b.click("#refusalbutton")
                    self.assertTrue(b.exists("#refusalaccepted"), b.text())
                    r = b.evaluate(PAGE_CHECK)
                    self.assertEqual(r["charset"].lower(), "euc-kr")
                    self.assertEqual([u for u in r["bad"] if not u.endswith("/favicon.ico")], [])
                    self.assertEqual([p for p in b.problems() if "favicon.ico" not in p], [])
                    b.screenshot("refusal-%s-accepted" % lang)
                    self.assertTrue(os.path.exists(refusal))
                    self.assertTrue(srv.wait_log("webmail.log", "Accept mail refusing noti. (snd:ann@a.test rcv:zed@peer.test"))
                except BaseException:
                    shot = b.screenshot("refusal-%s-%s" % (lang, step))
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
