"""A draft keeps everything it names, in headless Chromium and both language packs: a mail with an
upload over MaxAttachSize (a link file) and a file picked from the web folder as a link is saved as
a draft, reopened from the drafts folder and sent; the peer on this test's loopback address gets
a link table whose links download both files. A kept link whose file is gone refuses the mail,
naming the file, and nothing leaves. Pages load without a failed request or a script error."""
import email
import email.policy
import glob
import http.client
import os
import re
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
DOMAIN = "a.test"
PASSWORD = "secret1"
PLAN = b"The plan, picked from the web folder\n"


def link_targets(html):
    """The download addresses of a mail's link table (without the mobile ones)."""
    return [m.replace("&amp;", "&") for m in re.findall(r"href='http://[^/']+/(kelv\?LK=[^']*)'", html)]


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class DraftKeepsItsLinks(unittest.TestCase):
    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=5",
                     "MaxAttachSize=1")
            kelvtest("adduser", srv.home, "ann", PASSWORD)
            os.makedirs(srv.path("webdir", "ann", "docs"), exist_ok=True)
            with open(srv.path("webdir", "ann", "docs", "plan.txt"), "wb") as f:
                f.write(PLAN)
            peer = route_to_peer(srv, "peer.test", 2)
            srv.start()
            lang = language or "ko"
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            big = os.urandom(1200 * 1024)
            with tempfile.TemporaryDirectory() as tmp, Browser(ARTIFACTS, width=1000, height=1000) as b:
                upload = os.path.join(tmp, "big.bin")
                with open(upload, "wb") as f:
                    f.write(big)
                step = "login"
                try:
                    b.watch()
                    b.open(base)
                    b.fill("#ID", "ann")
                    b.fill("#Password", PASSWORD)
                    b.click("#loginbutton")
                    step = "draft"
                    b.click("#writelink")
                    b.fill("#to", "zed@peer.test")
                    b.fill("#subject", "Draft with links")
                    b.fill("#body", "Both files are linked.")
                    b.set_files("#upload0", [upload])
                    # What the web-folder picker writes into the form for a file chosen as a link.
                    b.fill("#kxlinkfile", "./webdir/ann/docs/plan.txt|")
                    b.click("#draftbutton")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    self.assertEqual(b.problems(), [])
                    self.assertEqual(peer.mails, [])

                    def reopen():
                        b.open(b.url().split("?", 1)[0] + "?ID=ann&FoldIndex=4&next=khtmls/maillist.html")
                        b.click("td.subject a")
                        self.assertTrue(b.exists("#keptlinks"), b.text())

                    step = "reopen"
                    reopen()
                    b.screenshot("draft-links-%s" % lang)
                    kept = b.evaluate("Array.from(document.querySelectorAll('#keptlinks input:checked'))"
                                      ".map(function(e){return e.value;}).join('|')").split("|")
                    self.assertEqual(sorted(os.path.basename(k).split("_", 4)[-1] for k in kept),
                                     ["big.bin", "plan.txt"], kept)
                    self.assertEqual(b.problems(), [])
                    # A kept link whose file went meanwhile: refused, named, nothing sent.
                    step = "missing"
                    plan = glob.glob(srv.path("webdir", "ann", "_link", "*_wfa_plan.txt"))[0]
                    shutil.move(plan, plan + ".away")
                    b.click("#sendbutton")
                    self.assertIn("plan.txt", b.text())
                    self.assertFalse(b.exists("#sentmessage"), b.text())
                    shutil.move(plan + ".away", plan)
                    step = "send"
                    reopen()
                    b.click("#sendbutton")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    self.assertEqual(b.problems(), [])
                except BaseException:
                    shot = b.screenshot("draft-links-%s-%s" % (lang, step))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
            self.assertTrue(wait_for(lambda: peer.mails_with_subject("Draft with links")), srv.log("send.log"))
            self.assertEqual(len(peer.mails), 1)
            (rcpts, msg, _), = peer.mails_with_subject("Draft with links")
            self.assertEqual(rcpts, ["<zed@peer.test>"])
            html = msg.get_body(("html",)).get_content()
            got = {}
            for target in link_targets(html):
                conn = http.client.HTTPConnection("127.0.0.1", srv.ports["HTTPPORT"], timeout=30)
                try:
                    conn.request("GET", "/" + target)
                    # The link names the link file: its stamp, its kind, then the file's own name.
                    got[re.search(r"DL=([^&]*)", target).group(1).split("_", 3)[-1]] = conn.getresponse().read()
                finally:
                    conn.close()
            self.assertEqual(sorted(got), ["big.bin", "plan.txt"], html[:3000])
            self.assertTrue(got["big.bin"] == big, got["big.bin"][:300])
            self.assertEqual(got["plan.txt"], PLAN)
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
