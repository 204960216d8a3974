"""The administrator's mail end to end: the compose page filled from the account list's link; a mail
from EMAILID@DOMAINNAME through the send queue, read over POP3 by a local account (HTML when
HtmlText begins with 1, else plain text) and received by a peer on a loopback address; the account
list's mailing list reaches every listed account; nothing leaves by GET or without the form field,
and a mail the writer refuses or cannot write is reported as such. The page in headless Chromium in
both language packs."""
import email
import email.policy
import glob
import html as html_lib
import os
import poplib
import shutil
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import SmtpPeer, point_domain  # noqa: E402
from test_console_session import Browser as Console  # noqa: E402
from test_every_character import CASES  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ADMIN_PW = "Mail-Admin1"
SENT = "The mail was handed to the send queue."


def start(language="en"):
    srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=mail.test", "ID=admin", "Password=" + ADMIN_PW,
                 "EMAILID=postmaster", "NAME=Admin", "SENDDELAY=1", "SOCKETTIMEOUT=20")
        for uid in ("postmaster", "bob", "carl"):
            kelvtest("adduser", srv.home, uid, "pw-" + uid)
        point_domain(srv, "peer.test", 2)
        srv.start()
        srv.pgname = "kelv"
        return srv
    except BaseException:
        srv.close()
        raise


class Mailbox:
    """The mails of one account as POP3 hands them out (a read mail may leave the box: kept here)."""

    def __init__(self, srv, user):
        self.srv, self.user, self.mails = srv, user, []

    def fetch(self):
        box = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=10)
        try:
            box.user(self.user)
            box.pass_("pw-" + self.user)
            for i in range(1, len(box.list()[1]) + 1):
                raw = b"\r\n".join(box.retr(i)[1])
                self.mails.append(email.message_from_bytes(raw, policy=email.policy.default))
                box.dele(i)
        finally:
            box.quit()
        return self.mails

    def wait(self, subject, timeout=60):
        """The mail with this subject, once it is in the box; None when it does not come."""
        def found():
            return [m for m in self.fetch() if m["Subject"] == subject]
        wait_for(found, timeout=timeout)
        got = [m for m in self.mails if m["Subject"] == subject]
        return got[0] if got else None


class AdministratorMail(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start()
        cls.peer = SmtpPeer(cls.srv.loopback(2))
        cls.admin = Console(cls.srv, "127.0.0.1")
        cls.csrf = cls.admin.token(cls.admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html"))
        cls.boxes = {uid: Mailbox(cls.srv, uid) for uid in ("postmaster", "bob", "carl")}

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.peer.close()

    def send(self, **fields):
        return self.admin.request(dict(fields, Job="RootWriteMail", OK="Send", CSRF=self.csrf,
                                       Next="khtmls/rootwritemail.html"))

    def written(self):
        return self.srv.log("webmail.log").count("Write mail.")

    def staged(self):
        return glob.glob(self.srv.path("temp", "send", "*"))

    def test_compose_page_takes_the_list_link(self):
        page = self.admin.request({"Job": "RootWriteMail", "recvmaillist": "rootuserlist@mail.test"}, post=False)
        self.assertIn('name="To" size="60" value="rootuserlist@mail.test"', page)
        self.assertIn('name="CSRF" value="%s"' % self.csrf, page)
        self.assertNotIn(SENT, page)
        page = self.admin.request({"Job": "RootWriteMail", "recvmaillist": '"><script>x</script>'}, post=False)
        self.assertNotIn("<script>x", page)
        page = self.admin.request({"Job": "RootWriteMail"}, post=False)
        self.assertIn('name="To" size="60">', page)
        self.assertNotIn("unknown[", page)
        # The console's start page leads here.
        self.assertIn("Job=RootWriteMail", self.admin.request({"Job": "Root", "Next": "khtmls/rootmain.html"},
                                                              post=False))

    def test_html_and_plain_mail_to_an_account(self):
        self.assertIn(SENT, self.send(To="bob@mail.test", Subject="Html notice", Body="<p>Hello <b>all</b></p>",
                                      HtmlText="1"))
        self.assertIn(SENT, self.send(To="bob@mail.test", Subject="Plain notice", Body="Hello <b>all</b>\r\n",
                                      HtmlText="0 1"))
        box = self.boxes["bob"]
        html, plain = box.wait("Html notice"), box.wait("Plain notice")
        self.assertIsNotNone(html, self.srv.log("send.log"))
        self.assertIsNotNone(plain, self.srv.log("send.log"))
        for m in (html, plain):
            self.assertEqual(m["From"].addresses[0].addr_spec, "postmaster@mail.test")
            self.assertEqual(m["From"].addresses[0].display_name, "Admin")
        self.assertIn("<b>all</b>", html.get_body(("html",)).get_content())
        self.assertEqual(html.get_body(("html",)).get_content_type(), "text/html")
        # Plain text: the markup is text, shown as such in the HTML alternative.
        self.assertIn("Hello <b>all</b>", plain.get_body(("plain",)).get_content())
        self.assertNotIn("<b>all</b>", plain.get_body(("html",)).get_content())
        self.assertIn("R(127.0.0.1): Write mail.", self.srv.log("webmail.log"))

    def test_mail_to_a_peer_and_an_account_with_a_hidden_copy(self):
        self.assertIn(SENT, self.send(To="someone@peer.test", Cc="carl@mail.test", Bcc="other@peer.test",
                                      Subject="Out", Body="Leaves."))
        self.assertTrue(wait_for(lambda: len([m for m in self.peer.mails if b"Subject: Out" in m[2]]) >= 2,
                                 timeout=60), self.srv.log("send.log"))
        got = sorted((m for m in self.peer.mails if b"Subject: Out" in m[2]), key=lambda m: m[1])
        self.assertEqual([m[1] for m in got], [["<other@peer.test>"], ["<someone@peer.test>"]])
        for mail_from, _, data in got:
            self.assertEqual(mail_from, "<postmaster@mail.test>")
            self.assertNotIn(b"other@peer.test", data.split(b"\r\n\r\n")[0], "a hidden copy stands in no header")
            self.assertIn(b"Leaves.", data)
        mail = self.boxes["carl"].wait("Out")
        self.assertIsNotNone(mail, self.srv.log("send.log"))
        self.assertIn("carl@mail.test", mail["Cc"])

    def test_receiver_names_in_every_part(self):
        # ^n of the table of strings, posted as the EUC-KR page posts it, to an account and a peer:
        # every text part holds the name as characters of the charset it names.
        for label, text in CASES:
            to = '"%s" <bob@mail.test>, "%s" <n-%s@peer.test>' % (text, text, label)
            self.assertIn(SENT, self.send(To=to.encode("euc-kr", "xmlcharrefreplace"), Subject="Names " + label,
                                          Body="Dear ^n,"))
        for label, text in CASES:
            with self.subTest(label=label):
                at_peer = lambda: [m for m in self.peer.mails if m[1] == ["<n-%s@peer.test>" % label]]  # noqa: E731
                self.assertTrue(wait_for(at_peer, timeout=60), self.srv.log("send.log"))
                mails = [email.message_from_bytes(at_peer()[0][2], policy=email.policy.default),
                         self.boxes["bob"].wait("Names " + label)]
                for mail in mails:
                    for kind in ("plain", "html"):
                        part = mail.get_body((kind,))
                        decoded = part.get_payload(decode=True).decode(part.get_content_charset(), "strict")
                        self.assertIn("Dear %s," % text, decoded.replace("&nbsp;", " "), kind)

    def test_names_in_the_subject_and_long_lines_leave_within_bounds(self):
        # ^n in the subject and the text, a typed line of 2,600 bytes, plain and HTML: every header
        # decodes without a defect, no line passes 998 bytes, the names read as typed.
        long_line = " ".join(["\ud68c\uc758 \uc790\ub8cc long-line"] * 110)
        names = [("cp949", "\ub620\ubc29 \ud74f\uc790 \ucc4d"), ("quoted", "Tom \"T\" O'Neil")] + CASES[1:2]
        for kind in ("1", "0 1"):
            for label, text in names:
                quoted = text.replace("\\", "\\\\").replace('"', '\\"')
                to = '"%s" <bob@mail.test>, "%s" <w%s-%s@peer.test>' % (quoted, quoted, kind[0], label)
                body = ("<p>Dear ^n,</p>\n" if kind == "1" else "Dear ^n,\n") + long_line + "\n"
                self.assertIn(SENT, self.send(To=to.encode("cp949", "xmlcharrefreplace"), Subject="Wide ^n news",
                                              Body=body.encode("cp949"), HtmlText=kind))
        for kind in ("1", "0 1"):
            for label, text in names:
                with self.subTest(kind=kind, label=label):
                    at_peer = lambda: [m for m in self.peer.mails if m[1] == ["<w%s-%s@peer.test>" % (kind[0], label)]]  # noqa: E731
                    self.assertTrue(wait_for(at_peer, timeout=60), self.srv.log("send.log"))
                    raw = at_peer()[0][2]
                    self.assertEqual([len(x) for x in raw.split(b"\r\n") if len(x) > 998], [])
                    mail = email.message_from_bytes(raw, policy=email.policy.default)
                    for key, value in mail.items():
                        self.assertEqual(value.defects, (), key)
                    self.assertEqual(str(mail["Subject"]), "Wide %s news" % text)
                    for part_kind in ("plain", "html"):
                        part = mail.get_body((part_kind,))
                        decoded = part.get_payload(decode=True).decode(part.get_content_charset(), "strict")
                        decoded = html_lib.unescape(decoded.replace("&nbsp;", " "))
                        self.assertIn("Dear %s," % text, decoded, part_kind)
                        self.assertIn(long_line, decoded.replace("\r\n", "\n"), part_kind)
        # The local copies over POP3: every one whole and within bounds.
        self.assertTrue(wait_for(lambda: len([m for m in self.boxes["bob"].fetch()
                                              if str(m["Subject"]).startswith("Wide ")]) >= 2 * len(names), timeout=60))
        got = sorted(str(m["Subject"]) for m in self.boxes["bob"].mails if str(m["Subject"]).startswith("Wide "))
        self.assertEqual(got, sorted("Wide %s news" % t for _, t in names for _ in (0, 1)))

    def test_account_list_mailing_list_reaches_every_listed_account(self):
        self.admin.request({"Job": "RootUserList", "Sort": "1"}, post=False)
        self.assertTrue(os.path.exists(self.srv.path("data", "rootuserlist@mail.test.list")))
        self.assertIn(SENT, self.send(To="rootuserlist@mail.test", Subject="To everyone", Body="All of you."))
        for uid in ("bob", "carl", "postmaster"):
            mail = self.boxes[uid].wait("To everyone")
            self.assertIsNotNone(mail, uid + "\n" + self.srv.log("send.log"))
            # The header names the list, never its members.
            self.assertEqual([a.addr_spec for a in mail["To"].addresses], ["rootuserlist@mail.test"])
            head = str(mail).split("\n\n")[0]
            for other in ("bob@", "carl@"):
                self.assertNotIn(other, head, uid)
        self.assertNotIn("rootuserlist", self.srv.log("send.log"))

    def test_nothing_leaves_by_get_or_without_the_field(self):
        before = self.written()
        fields = {"Job": "RootWriteMail", "OK": "Send", "To": "bob@mail.test", "Subject": "forged", "Body": "x"}
        self.assertNotIn(SENT, self.admin.request(fields, post=False))
        self.assertNotIn(SENT, self.admin.request(fields))
        self.assertNotIn(SENT, self.admin.request(dict(fields, CSRF=self.csrf), post=False))
        self.assertEqual(self.written(), before)
        self.assertEqual(self.staged(), [])
        self.assertNotIn("forged", self.srv.log("webmail.log"))

    def test_a_mail_not_written_is_reported_and_nothing_is_queued(self):
        before = self.written()
        # No receiver at all: the writer's refusal page, not the confirmation.
        page = self.send(To=" ; ", Cc="", Bcc="", Subject="Nobody", Body="x")
        self.assertNotIn(SENT, page)
        self.assertIn("there is no receiver", page)
        # The send folder cannot be written: the failure is shown and nothing is logged as sent.
        folder = self.srv.path("temp", "send")
        shutil.rmtree(folder, ignore_errors=True)
        with open(folder, "w") as f:
            f.write("not a folder")
        try:
            page = self.send(To="bob@mail.test", Subject="Unwritable", Body="x")
        finally:
            os.unlink(folder)
            os.makedirs(folder)
        self.assertNotIn(SENT, page)
        self.assertIn("The mail could not be stored.", page)
        self.assertEqual(self.written(), before)
        self.assertEqual(self.staged(), [])
        self.assertNotIn("subj:Unwritable", self.srv.log("webmail.log"))


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class WriteMailPageInChromium(unittest.TestCase):
    def journey(self, language):
        srv = start(language)
        try:
            texts = pack(srv, "languagepacken.txt" if language else "languagepack.txt")
            other = pack(srv, "languagepack.txt" if language else "languagepacken.txt")
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1280, height=1600) as b:
                b.watch()
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", ADMIN_PW)
                b.click("input[type=submit]")
                self.assertTrue(b.exists("a[href*='Job=RootWriteMail']"), b.text())
                b.problems()
                b.open(base + "?Job=RootWriteMail&recvmaillist=rootuserlist@mail.test")
                self.assertEqual(b.problems(), [])
                text = b.text()
                self.assertNotIn("\ufffd", text)
                self.assertNotIn("unknown[", text)
                self.assertEqual(b.evaluate("document.characterSet").lower(), "euc-kr")
                self.assertEqual(b.evaluate("document.title"), texts[950], text)
                self.assertIn(texts[956], text)
                self.assertNotIn(other[956], text)
                self.assertEqual(b.evaluate("document.forms['Form10'].To.value"), "rootuserlist@mail.test")
                b.fill("input[name=To]", "bob@mail.test")
                b.fill("input[name=Subject]", "From the page")
                b.fill("textarea[name=Body]", "<i>Body</i> text")
                b.evaluate("document.forms['Form10'].HtmlText.checked = true")
                b.click("input[type=submit]")
                b.screenshot("console-writemail-%s" % (language or "ko"))
                self.assertEqual(b.problems(), [])
                self.assertIn(texts[958], b.text())
                mail = Mailbox(srv, "bob").wait("From the page")
                self.assertIsNotNone(mail, srv.log("send.log"))
                self.assertIn("<i>Body</i>", mail.get_body(("html",)).get_content())
        finally:
            srv.close()

    def test_english(self):
        self.journey("en")

    def test_korean(self):
        self.journey("")


if __name__ == "__main__":
    unittest.main()
