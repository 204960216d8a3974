"""Mail leaves as the user wrote it, driven through the shipped compose page in headless Chromium in
both language packs: receiver fields with commas and display names (local accounts read over POP3,
outside receivers at a loopback SMTP peer), a field with an item that holds no address refused by
name with nothing sent or stored, the signature starting a new mail, a personal mailing list opened
from its page with ^n and ^r filled in the Subject and both text parts, an upload over
MaxAttachSize that leaves as a link file whatever LimitSize holds, a mail downloaded and forwarded
whole byte for byte as written, and a forward with its parts ticked. Screenshots of failed steps go
to <build>/e2e-artifacts/."""
import email
import email.policy
import os
import poplib
import re
import smtplib
import sys
import tempfile
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
DOMAIN = "a.test"
PASSWORD = "secret1"

# A mail from outside with a line that begins with a dot (stuffed on the wire and in the store)
# and an attachment.
PLANS = (b"From: Lee <lee@peer.test>\r\nTo: ann@a.test\r\nSubject: Plans\r\nMIME-Version: 1.0\r\n"
         b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
         b".dot line\r\nShall we meet?\r\n--b1\r\nContent-Type: text/plain; name=\"agenda.txt\"\r\n"
         b"Content-Disposition: attachment; filename=\"agenda.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
         b"SXRlbSBvbmUNCg==\r\n--b1--\r\n")


def pop3_messages(srv, user):
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        return [email.message_from_bytes(b"\r\n".join(p.retr(n)[1]) + b"\r\n", policy=email.policy.default)
                for n in range(1, len(p.list()[1]) + 1)]
    finally:
        p.quit()


def with_subject(messages, subject):
    return [m for m in messages if m["Subject"] == subject]


def text_of(msg, kind):
    part = msg.get_body(preferencelist=(kind,))
    return part.get_content() if part is not None else ""


def attachments(msg):
    return {part.get_filename(): part.get_payload(decode=True) for part in msg.iter_attachments() if part.get_filename()}


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class ComposeAsWritten(unittest.TestCase):
    def mail_of(self, srv, user, subject):
        """The mail of user with subject, waited for; every mail a POP3 session gave is kept, since
        the maildrop may let go of what was read."""
        box = self.boxes.setdefault(user, [])

        def look():
            box.extend(pop3_messages(srv, user))
            return with_subject(box, subject)
        self.assertTrue(wait_for(look), "%s: %s not in %s" % (user, subject, [m["Subject"] for m in box]))
        found = with_subject(box, subject)
        self.assertEqual(len(found), 1, [m["Subject"] for m in box])
        return found[0]

    def peer_rcpts(self, peer, subject):
        return sorted(r.strip("<>") for rcpts, _, _ in peer.mails_with_subject(subject) for r in rcpts)

    def peer_msg(self, peer, rcpt):
        for _, rcpts, data in list(peer.mails):
            if any(r.strip("<>") == rcpt for r in rcpts):
                return email.message_from_bytes(data, policy=email.policy.default)
        return None

    def send(self, b, to, subject, body=None, cc=None):
        b.fill("#to", to)
        if cc is not None:
            b.fill("#cc", cc)
        b.fill("#subject", subject)
        if body is not None:
            b.fill("#body", body)
        b.click("#sendbutton")

    def journey(self, language):
        self.boxes = {}
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        peer = point = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=20",
                     "MaxAttachSize=1", "LimitSize=0")
            for user in ("ann", "bob", "carl"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("setuser", srv.home, "ann", "Name=Ann", "SaveOption=1", "ListMailing=1", "UseSign=1",
                     "AddText=Ann of a.test")
            peer = route_to_peer(srv, "peer.test", 2)
            point = route_to_peer(srv, "outside.test", 3)
            srv.start()
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="peer.test", timeout=60) as c:
                c.sendmail("lee@peer.test", ["ann@" + DOMAIN], PLANS)
            lang = language or "ko"
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with tempfile.TemporaryDirectory() as tmp, Browser(ARTIFACTS, width=1000, height=1000) as b:
                step = "login"
                try:
                    b.watch()
                    b.open(base)
                    b.fill("#ID", "ann")
                    b.fill("#Password", PASSWORD)
                    b.click("#loginbutton")
                    program = None

                    step = "receivers"
                    b.click("#inboxlink")
                    program = b.url().split("?", 1)[0]
                    b.click("#writelink")
                    # The signature starts a new mail, as typed.
                    self.assertIn("Ann of a.test", b.evaluate("document.querySelector('#body').value"))
                    self.send(b, "bob, partner@outside.test", "Commas", cc="Carl Kim <carl@%s>" % DOMAIN)
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    b.open(program + "?ID=ann&Next=khtmls/mailwrite.html")
                    self.send(b, "John Smith john@peer.test; jo@peer.test Smith", "Names around")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    self.assertTrue(wait_for(lambda: self.peer_rcpts(point, "Commas") == ["partner@outside.test"]),
                                    srv.log("send.log"))
                    self.assertTrue(wait_for(lambda: self.peer_rcpts(peer, "Names around") ==
                                             ["jo@peer.test", "john@peer.test"]), srv.log("send.log"))
                    for user in ("bob", "carl"):
                        self.assertIn("Ann of a.test", text_of(self.mail_of(srv, user, "Commas"), "plain"))
                    self.assertEqual(self.mail_of(srv, "carl", "Commas")["Cc"].addresses[0].addr_spec, "carl@%s" % DOMAIN)

                    step = "refused"
                    b.open(program + "?ID=ann&Next=khtmls/mailwrite.html")
                    self.send(b, "bob, John Smith", "Never sent")
                    self.assertFalse(b.exists("#sentmessage"))
                    self.assertIn("John Smith", b.text())
                    b.screenshot("compose-refused-%s" % lang)
                    self.assertEqual(b.evaluate("document.documentElement.lang"), "en" if language else "ko")

                    step = "mailing list"
                    with open(srv.path("data", "userd", "ann", "ml", "members.txt"), "w") as f:
                        f.write("bob@%s,Bobby\ncarl@%s,Carly\n" % (DOMAIN, DOMAIN))
                    b.open(program + "?ID=ann&Job=ListMailing")
                    b.screenshot("compose-lists-%s" % lang)
                    b.click("a.mllist")
                    self.assertTrue(b.exists("#composeform"), b.text())
                    self.assertEqual(b.evaluate("document.querySelector('#to').value"), "/members.txt/")
                    self.send(b, "/members.txt/", "News for ^n", body="Dear ^n, this is for ^r.")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    for user, name in (("bob", "Bobby"), ("carl", "Carly")):
                        msg = self.mail_of(srv, user, "News for " + name)
                        want = "Dear %s, this is for %s@%s." % (name, user, DOMAIN)
                        self.assertIn(want, text_of(msg, "plain"))
                        self.assertIn(want, text_of(msg, "html"))
                        self.assertEqual(str(msg["To"]), "%s@%s" % (user, DOMAIN))

                    step = "big attachment"
                    big = os.path.join(tmp, "big.bin")
                    data = bytes(range(256)) * (6 * 1024)  # 1.5 MB, over MaxAttachSize 1
                    with open(big, "wb") as f:
                        f.write(data)
                    b.open(program + "?ID=ann&Next=khtmls/mailwrite.html")
                    b.set_files("#upload0", [big])
                    self.send(b, "far@peer.test", "Big one", body="See the link.")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    self.assertTrue(wait_for(lambda: self.peer_msg(peer, "far@peer.test")), srv.log("send.log"))
                    msg = self.peer_msg(peer, "far@peer.test")
                    self.assertEqual(attachments(msg), {})
                    html = text_of(msg, "html")
                    found = re.search(r"href='http://[^/]+/([^']*DL=[^']*big\.bin)'", html)
                    self.assertIsNotNone(found, html[:3000])
                    link = found.group(1)
                    with urllib.request.urlopen(base + link.replace("&amp;", "&"), timeout=60) as r:
                        self.assertEqual(r.read(), data)

                    step = "download"
                    b.open(program + "?ID=ann&next=khtmls/maillist.html")
                    index = int(b.evaluate("(function(){var a=[].slice.call(document.querySelectorAll('a'))"
                                           ".filter(function(x){return x.textContent.indexOf('Plans')>=0;})[0];"
                                           "return a.href.match(/MailIndex=(\\d+)/)[1];})()"))
                    b.open(program + "?ID=ann&MailIndex=%d&Next=khtmls/mailread.html" % index)
                    got = b.call("Runtime.evaluate", awaitPromise=True, returnByValue=True, expression=(
                        "fetch(document.querySelector('#emllink').href).then(function(r){return r.arrayBuffer();})"
                        ".then(function(a){return Array.from(new Uint8Array(a));})"))["result"]["value"]
                    # The server's trace lines, then the mail as it was written.
                    downloaded = bytes(got)
                    self.assertTrue(downloaded.startswith(b"Return-Path: <lee@peer.test>\r\n"), downloaded[:300])
                    self.assertTrue(downloaded.endswith(b"\r\n\r\n" + PLANS.split(b"\r\n\r\n", 1)[1]), downloaded)

                    step = "forward whole"
                    b.click("#forwardlink")
                    self.send(b, "fwd@peer.test", "Fw: Plans")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    self.assertTrue(wait_for(lambda: self.peer_msg(peer, "fwd@peer.test")), srv.log("send.log"))
                    whole = [v for k, v in attachments(self.peer_msg(peer, "fwd@peer.test")).items()
                             if k.endswith(".eml")]
                    self.assertEqual(whole, [downloaded])

                    step = "forward with parts"
                    b.open(program + "?ID=ann&MailIndex=%d&Next=khtmls/mailread.html" % index)
                    b.click("#passlink")
                    boxes = b.evaluate("[].map.call(document.querySelectorAll('#includes input[type=checkbox]'),"
                                       "function(c){return c.checked;})")
                    self.assertEqual(boxes, [True])
                    self.send(b, "pass@peer.test", "Fw: Plans")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    self.assertTrue(wait_for(lambda: self.peer_msg(peer, "pass@peer.test")), srv.log("send.log"))
                    self.assertEqual(attachments(self.peer_msg(peer, "pass@peer.test")).get("agenda.txt", b"").strip(),
                                     b"Item one")

                    step = "draft"
                    note = os.path.join(tmp, "note.txt")
                    with open(note, "wb") as f:
                        f.write(b"draft attachment\n")
                    b.open(program + "?ID=ann&Next=khtmls/mailwrite.html")
                    b.fill("#to", "bob, Dora <dora@peer.test>")
                    b.fill("#cc", "cc@peer.test")
                    b.fill("#bcc", "\uc774\ube0c <eve@peer.test>")
                    b.fill("#subject", "Half done")
                    b.fill("#body", "Still writing")
                    b.set_files("#upload0", [note])
                    b.click("#draftbutton")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    b.open(program + "?ID=ann&FoldIndex=4&next=khtmls/maillist.html")
                    self.assertIn("Half done", b.text())
                    self.assertNotIn("dora@peer.test", b.evaluate("document.querySelector('#maillist').textContent"))
                    b.evaluate("[].filter.call(document.querySelectorAll('#maillist a'),function(a){"
                               "return a.textContent.indexOf('Half done')>=0;})[0].id='draftopen'")
                    b.click("#draftopen")
                    self.assertTrue(b.exists("#composeform"), b.text())
                    b.screenshot("compose-draft-%s" % lang)
                    value = lambda sel: b.evaluate("document.querySelector(%r).value" % sel)  # noqa: E731
                    self.assertEqual(value("#to"), "bob@%s; \"Dora\" <dora@peer.test>" % DOMAIN)
                    self.assertEqual(value("#cc"), "cc@peer.test")
                    self.assertEqual(value("#bcc"), "\"\uc774\ube0c\" <eve@peer.test>")
                    self.assertEqual(value("#subject"), "Half done")
                    self.assertIn("Still writing", value("#body"))
                    boxes = b.evaluate("[].map.call(document.querySelectorAll('#includes input[type=checkbox]'),"
                                       "function(c){return c.checked;})")
                    self.assertEqual(boxes, [True])
                    b.fill("#body", "Now finished")
                    b.click("#sendbutton")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    msg = self.mail_of(srv, "bob", "Half done")
                    self.assertIn("Now finished", text_of(msg, "plain"))
                    self.assertEqual(attachments(msg), {"note.txt": b"draft attachment\n"})
                    self.assertIsNone(msg["Bcc"])
                    self.assertTrue(wait_for(lambda: sorted(self.peer_rcpts(peer, "Half done")) ==
                                             ["cc@peer.test", "dora@peer.test", "eve@peer.test"]), srv.log("send.log"))
                    # The blind receiver stays blind in the heads of what went out.
                    self.assertNotIn(b"eve@peer.test", b"".join(raw.split(b"\r\n\r\n", 1)[0]
                                                                for _, _, raw in peer.mails_with_subject("Half done")))
                    b.open(program + "?ID=ann&FoldIndex=4&next=khtmls/maillist.html")
                    self.assertNotIn("Half done", b.text())
                    b.open(program + "?ID=ann&FoldIndex=2&next=khtmls/maillist.html")
                    self.assertIn("Half done", b.text())
                    # Every stored copy shows its sender, never a receiver.
                    shown = b.evaluate("document.querySelector('#maillist').textContent")
                    self.assertIn("Ann", shown)
                    self.assertNotIn("bob", shown)

                    step = "web folder picks"
                    folder = srv.path("webdir", "ann")
                    os.makedirs(folder, exist_ok=True)
                    with open(os.path.join(folder, "plan.txt"), "wb") as f:
                        f.write(b"the plan\n")
                    shared = bytes(range(200, 256)) * 50
                    with open(os.path.join(folder, "share.bin"), "wb") as f:
                        f.write(shared)
                    b.open(program + "?ID=ann&Next=khtmls/mailwrite.html")
                    # The picker opens as the link's named window would, with this page as its opener.
                    b.call("Runtime.evaluate", userGesture=True, expression=(
                        "window.__pick = window.open(document.querySelector('#wfpicklink').href, 'kxwfpick'); 1"))
                    self.assertTrue(b.evaluate("!!window.__pick"))
                    pick = ("(function(fn, name){var w = window.__pick; if (!w || w.document.readyState != 'complete') "
                            "return false; var a = [].filter.call(w.document.querySelectorAll('a'), function(x){"
                            "var o = x.getAttribute('onclick') || ''; return o.indexOf(fn + \"('\" + name + \"'\") == 0;})[0];"
                            "if (!a) return false; a.click(); return true;})")
                    self.assertTrue(wait_for(lambda: b.evaluate(pick + "('kxAttachFileAdd', 'plan.txt')")),
                                    b.evaluate("window.__pick.document.documentElement.outerHTML"))
                    self.assertTrue(b.evaluate(pick + "('kxLinkFileAdd', 'share.bin')"))
                    b.evaluate("window.__pick.close(); 1")
                    self.assertTrue(b.evaluate("document.querySelector('#kxattachfile').value").endswith("plan.txt|"))
                    self.send(b, "wf@peer.test", "From the folder", body="Picked files.")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    self.assertTrue(wait_for(lambda: self.peer_msg(peer, "wf@peer.test")), srv.log("send.log"))
                    msg = self.peer_msg(peer, "wf@peer.test")
                    self.assertEqual(attachments(msg), {"plan.txt": b"the plan\n"})
                    html = text_of(msg, "html")
                    found = re.search(r"href='http://[^/]+/([^']*DL=[^']*share\.bin)'", html)
                    self.assertIsNotNone(found, html[:3000])
                    with urllib.request.urlopen(base + found.group(1).replace("&amp;", "&"), timeout=60) as r:
                        self.assertEqual(r.read(), shared)

                    step = "group tree"
                    for path, text in (("data/userd/ann/group.dat", "root/team/"), ("data/group/root/team/ann", "root/"),
                                       ("data/group/root/team/bob", "root/"), ("data/group/root/carl", "root/")):
                        os.makedirs(os.path.dirname(srv.path(*path.split("/"))), exist_ok=True)
                        with open(srv.path(*path.split("/")), "w") as f:
                            f.write(text)
                    b.open(program + "?ID=ann&next=khtmls/grouplist.html")
                    b.screenshot("compose-grouptree-%s" % lang)
                    self.assertTrue(b.exists("a.gtrcpt"), b.text())
                    b.evaluate("document.querySelector('a.gtrcpt').click(); 1")
                    token = b.evaluate("document.querySelector('#rcptTo').value")
                    self.assertTrue(token.startswith("{"), token)
                    b.click("#gtwrite")
                    self.assertTrue(b.exists("#composeform"), b.text())
                    self.assertEqual(b.evaluate("document.querySelector('#to').value"), token)
                    self.send(b, token, "Team news", body="For the whole group.")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    self.assertIn("For the whole group.", text_of(self.mail_of(srv, "bob", "Team news"), "plain"))
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                except BaseException:
                    shot = b.screenshot("compose-as-written-%s-%s" % (lang, step.replace(" ", "-")))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
            # Nothing of the refused mail was stored or sent.
            self.assertEqual(peer.mails_with_subject("Never sent"), [])
            self.assertFalse(with_subject(self.boxes["bob"] + pop3_messages(srv, "bob"), "Never sent"))
        finally:
            for p in (peer, point):
                if p is not None:
                    p.close()
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
