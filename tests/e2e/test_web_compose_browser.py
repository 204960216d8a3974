"""Writing mail in headless Chromium, as a person does it, in both language packs: log in, open the
compose page from the mailbox, write to a local account and a peer on this test's loopback address
with two chosen files, send; then from a received mail's read page reply, forward it whole and pass
it on with its attachment. POP3 and the peer's copies are read with python's email module; the
pages load without a failed request or a script error. Screenshots of the compose and progress
pages go to <build>/e2e-artifacts/."""
import email
import email.policy
import os
import poplib
import smtplib
import struct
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
REC = 216

QUESTION = (b"From: Lee <lee@peer.test>\r\nTo: ann@a.test\r\nSubject: Plans\r\nMIME-Version: 1.0\r\n"
            b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\n"
            b"Shall we meet?\r\n--b1\r\nContent-Type: text/plain; name=\"agenda.txt\"\r\n"
            b"Content-Disposition: attachment; filename=\"agenda.txt\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            b"SXRlbSBvbmUNCg==\r\n--b1--\r\n")


def readmail_of(srv, user):
    with open(srv.path("data", "userd", user, "800.sec"), "rb") as f:
        b = f.read()
    count = struct.unpack_from("<i", b, 0)[0]
    return {struct.unpack_from("<i", b, 8 + i * REC + 8)[0]: struct.unpack_from("<b", b, 8 + i * REC + 5)[0]
            for i in range(count)}


def pop3_messages(srv, user):
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        return [email.message_from_bytes(b"\r\n".join(p.retr(n)[1]) + b"\r\n", policy=email.policy.default)
                for n in range(1, len(p.list()[1]) + 1)]
    finally:
        p.quit()


def attachments(msg):
    return {part.get_filename(): part.get_payload(decode=True) for part in msg.iter_attachments() if part.get_filename()}


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class ComposeInTheBrowser(unittest.TestCase):
    def peer_mail(self, peer, subject):
        for rcpts, msg, _ in peer.mails_with_subject(subject):
            return rcpts, msg
        return None

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=20")
            for user in ("ann", "bob"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("setuser", srv.home, "ann", "Name=Ann", "SaveOption=1")
            peer = route_to_peer(srv, "peer.test", 2)
            srv.start()
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="peer.test", timeout=60) as c:
                c.sendmail("lee@peer.test", ["ann@" + DOMAIN], QUESTION)
            self.assertTrue(wait_for(lambda: readmail_of(srv, "ann")))
            (question, _), = readmail_of(srv, "ann").items()
            lang = language or "ko"
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with tempfile.TemporaryDirectory() as tmp, Browser(ARTIFACTS, width=1000, height=1000) as b:
                files = []
                for name, data in (("report.txt", b"Figures for the year\n"), ("photo.bin", bytes(range(256)) * 8)):
                    files.append(os.path.join(tmp, name))
                    with open(files[-1], "wb") as f:
                        f.write(data)
                step = "login"
                try:
                    b.watch()
                    b.open(base)
                    b.fill("#ID", "ann")
                    b.fill("#Password", PASSWORD)
                    b.click("#loginbutton")
                    step = "compose"
                    b.click("#inboxlink")
                    b.click("#writelink")
                    self.assertTrue(b.exists("#composeform"), b.text())
                    b.screenshot("compose-write-%s" % lang)
                    b.fill("#to", "bob@%s; zed@peer.test" % DOMAIN)
                    b.fill("#subject", "Yearly figures")
                    b.fill("#body", "Please find the files attached.")
                    b.set_files("#upload0", files[:1])
                    b.set_files("#upload1", files[1:])
                    b.click("#sendbutton")
                    self.assertTrue(b.exists("#sentmessage"), b.text())
                    b.screenshot("compose-sent-%s" % lang)
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                    step = "delivered"
                    self.assertTrue(wait_for(lambda: self.peer_mail(peer, "Yearly figures")), srv.log("send.log"))
                    rcpt, msg = self.peer_mail(peer, "Yearly figures")
                    self.assertEqual([r.strip("<>") for r in rcpt], ["zed@peer.test"])
                    self.assertEqual(attachments(msg), {"report.txt": b"Figures for the year\n",
                                                        "photo.bin": bytes(range(256)) * 8})
                    got = []
                    self.assertTrue(wait_for(lambda: got.extend(pop3_messages(srv, "bob")) or got))
                    local = got[0]
                    self.assertEqual(local["Subject"], "Yearly figures")
                    self.assertEqual(attachments(local), attachments(msg))
                    read = "?ID=ann&MailIndex=%d&next=khtmls/mailread.html" % question
                    for link, subject_prefix, to in (("#replylink", "Re: ", None), ("#forwardlink", "Fw: ", "fwd@peer.test"),
                                                      ("#passlink", "Fw: ", "pass@peer.test")):
                        step = link
                        b.open(b.url().split("?", 1)[0] + read)
                        b.click(link)
                        self.assertTrue(b.exists("#composeform"), b.text())
                        if link == "#replylink":
                            b.screenshot("compose-reply-%s" % lang)
                            self.assertEqual(b.evaluate("document.querySelector('#to').value"), "lee@peer.test")
                        if to is not None:
                            b.fill("#to", to)
                        if link == "#passlink":
                            b.evaluate("document.querySelectorAll('#includes input[type=checkbox]')"
                                       ".forEach(function(c){c.checked=true;})")
                        b.click("#sendbutton")
                        self.assertTrue(b.exists("#sentmessage"), b.text())
                        self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                        subject = subject_prefix + "Plans"
                        want = to or "lee@peer.test"
                        self.assertTrue(wait_for(lambda: any(r.strip("<>") == want for r in
                                                             (self.peer_mail(peer, subject) or ([], None))[0])
                                                 if subject_prefix == "Re: " else
                                                 any(want in str(m[1]) for m in peer.mails)), srv.log("send.log"))
                    self.assertEqual(readmail_of(srv, "ann")[question], 3)
                    fwd = [email.message_from_bytes(m[2], policy=email.policy.default) for m in peer.mails
                           if "fwd@peer.test" in str(m[1])][0]
                    whole = [v for k, v in attachments(fwd).items() if k.endswith(".eml")]
                    self.assertEqual(len(whole), 1, fwd.as_string()[:2000])
                    self.assertEqual(email.message_from_bytes(whole[0])["Subject"], "Plans")
                    passed = [email.message_from_bytes(m[2], policy=email.policy.default) for m in peer.mails
                              if "pass@peer.test" in str(m[1])][0]
                    self.assertEqual(attachments(passed).get("agenda.txt", b"").strip(), b"Item one")
                except BaseException:
                    shot = b.screenshot("compose-%s-%s" % (lang, step.strip("#")))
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
