"""The sending roads of the web besides the compose form's MailWrite, end to end with real clients:
MailPass forwarding a received mail whole and with chosen parts (as the read page's forms post
them; parts of a mail with a download link carry the link, which the receiver opens from another
address, or are refused naming a link that no longer serves its file), the mail templates' road (no Job, MailTemplate and NNext), each only for a POST with the
session's form key (a GET, a POST without the key or with another one sends and stores nothing);
MailPass without Index answers its error page. The retry of a relay mailing's failed receiver from
the delivery-status page (relay check mode): the list goes to the web role's remote command as the
requester and the receiver gets the mailing again, reported into the same copy."""
import email
import email.message
import email.policy
import glob
import html
import http.client
import os
import poplib
import re
import smtplib
import struct
import sys
import time
import unittest
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest, queued_mails, wait_for  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
REC = 216
PDF = bytes(range(256)) * 3
CSV = b"a,b\r\n1,2\r\n"


def records(srv, user):
    """{mail index: (folder, ReadMail, subject)} of the account's mailbox index."""
    with open(srv.path("data", "userd", user, "800.sec"), "rb") as f:
        b = f.read()
    out = {}
    for i in range(struct.unpack_from("<i", b, 0)[0]):
        r = b[8 + i * REC: 8 + (i + 1) * REC]
        out[struct.unpack_from("<i", r, 8)[0]] = (r[0], r[5], r[152:208].split(b"\0", 1)[0].decode("euc-kr", "replace"))
    return out


def pop3_messages(srv, user, password=PASSWORD):
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(password)
        return [email.message_from_bytes(b"\r\n".join(p.retr(n)[1]) + b"\r\n", policy=email.policy.default)
                for n in range(1, len(p.list()[1]) + 1)]
    finally:
        p.quit()


def head_of(srv, index):
    for path in glob.glob(srv.path("data", "head", "*", "%010d.pre" % index)):
        with open(path, "rb") as f:
            return f.read()
    return b""


class Session:
    def __init__(self, srv, user, password=PASSWORD):
        self.srv, self.user = srv, user
        self.c = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, password)
        assert status == 200, page
        self.token = token_of(page)
        self.formkey = formkey_of(self.page(next="khtmls/mailwrite.html"))
        assert self.token and self.formkey, page

    def path(self):
        return "/%s%s?" % (PGNAME, self.token)

    def page(self, **fields):
        _, page, _ = self.c.get(self.path()[:-1], dict(ID=self.user, **fields))
        return page

    def submit(self, fields, method="POST"):
        if method == "POST":
            status, page, _ = self.c.post(fields, path=self.path())
        else:
            status, page, _ = self.c.get(self.path()[:-1], fields)
        assert status == 200
        return page


def multipart(session, fields, name, data):
    """A compose POST of the session with one upload field upload0; the answer page."""
    boundary = uuid.uuid4().hex.encode()
    body = b"".join(b'--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                    % (boundary, k.encode(), v.encode()) for k, v in fields)
    body += (b'--%s\r\nContent-Disposition: form-data; name="upload0"; filename="%s"\r\n'
             b"Content-Type: application/octet-stream\r\n\r\n%s\r\n--%s--\r\n" % (boundary, name.encode(), data, boundary))
    conn = http.client.HTTPConnection("127.0.0.1", session.srv.ports["HTTPPORT"], timeout=120)
    try:
        conn.request("POST", session.path(), body,
                     {"Content-Type": "multipart/form-data; boundary=" + boundary.decode(),
                      "Cookie": "; ".join("%s=%s" % kv for kv in session.c.cookies.items())})
        r = conn.getresponse()
        return "%d %s" % (r.status, r.read().decode("euc-kr", "replace"))
    finally:
        conn.close()


def hidden_fields(page):
    """The compose form's hidden fields, as the browser posts them (not those of the page's other forms)."""
    form = re.search(r'<form [^>]*id="composeform">(.*?)</form>', page, re.S)
    assert form, page
    return [(html.unescape(n), html.unescape(v))
            for n, v in re.findall(r'<input type="hidden" name="([^"]+)" value="([^"]*)">', form.group(1))]


class ComposeRoads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(start=False)
        cls.peer = None
        try:
            srv.setup()
            # Uploads above 1 MB go out as download links.
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "SENDTRYCOUNT=3", "SENDDELAY=1", "SOCKETTIMEOUT=20",
                     "BlockOutlaw=0", "MaxAttachSize=1")
            for user in ("ann", "bob"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            cls.peer = route_to_peer(srv, "peer.test", 2)
            srv.start()
            # A received mail with two attachments, delivered over SMTP.
            msg = email.message.EmailMessage()
            msg["From"] = "Lee <lee@peer.test>"
            msg["To"] = "ann@" + DOMAIN
            msg["Subject"] = "Papers"
            msg.set_content("The papers are attached.\n")
            msg.add_attachment(PDF, maintype="application", subtype="pdf", filename="a.pdf")
            msg.add_attachment(CSV, maintype="text", subtype="csv", filename="b.csv")
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="peer.test", timeout=60) as c:
                c.sendmail("lee@peer.test", ["ann@" + DOMAIN], msg.as_bytes())
            assert wait_for(lambda: any(s == "Papers" for _, _, s in records(srv, "ann").values()), 30)
            cls.papers, = [i for i, (_, _, s) in records(srv, "ann").items() if s == "Papers"]
            cls.ann = Session(srv, "ann")
        except BaseException:
            if cls.peer is not None:
                cls.peer.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.peer.close()

    def peer_mails(self, subject):
        return [(rcpts, msg) for rcpts, msg, _ in self.peer.mails_with_subject(subject)]

    def form(self, mode):
        page = self.ann.page(MailIndex=self.papers, Mode=mode, next="khtmls/mailwrite.html")
        return page, hidden_fields(page)

    def refused_forms(self, fields, subject):
        """A GET, a POST without the form key and one with another key: nothing stored or sent."""
        before = records(self.srv, "ann")
        plain = [kv for kv in fields if kv[0] != "FormKey"]
        self.ann.submit(fields, method="GET")
        self.ann.submit(plain)
        self.ann.submit(plain + [("FormKey", "B" * 22)])
        time.sleep(2)
        self.assertEqual(records(self.srv, "ann"), before)
        self.assertEqual(self.peer_mails(subject), [])
        self.assertEqual(glob.glob(self.srv.path("temp", "send", "*")), [])

    def test_forward_whole(self):
        page, fields = self.form("forward")
        self.assertIn(("Job", "MailPass"), fields)
        self.assertIn(("Index", str(self.papers)), fields)
        self.assertIn(("FwdIdx", "%d|" % self.papers), fields)
        fields = [kv for kv in fields if kv[0] != "Next"] + [("Next", "khtmls/mailsent.html")]
        mail = fields + [("To", "fw@peer.test"), ("Subject", "Fw: Papers"), ("Body", "See below"), ("Save", "1")]
        self.refused_forms(mail, "Fw: Papers")
        before = records(self.srv, "ann")
        page = self.ann.submit(mail)
        self.assertIn('id="sentmessage"', page)
        new = {k: v for k, v in records(self.srv, "ann").items() if k not in before}
        self.assertEqual([(f, r) for f, r, _ in new.values()], [(2, 2)], page)
        self.assertTrue(wait_for(lambda: self.peer_mails("Fw: Papers"), 60), self.srv.log("send.log"))
        (rcpt, msg), = self.peer_mails("Fw: Papers")
        self.assertEqual(rcpt, ["<fw@peer.test>"])
        self.assertIn("See below", msg.get_body(("plain", "html")).get_content())
        # The received mail goes along whole as a file "<ID>_<mail index>.eml", its own attachments
        # inside it byte for byte.
        inner = [p for p in msg.iter_attachments() if p.get_filename() == "ann_%010d.eml" % self.papers]
        self.assertEqual(len(inner), 1, [p.get_filename() for p in msg.iter_attachments()])
        original = email.message_from_bytes(inner[0].get_payload(decode=True), policy=email.policy.default)
        self.assertEqual(str(original["Subject"]), "Papers")
        got = {p.get_filename(): p.get_payload(decode=True) for p in original.iter_attachments()}
        self.assertEqual(got, {"a.pdf": PDF, "b.csv": CSV})

    def test_forward_with_chosen_parts(self):
        page, fields = self.form("withparts")
        self.assertIn(("AttachCategory", "1"), fields)
        boxes = dict((html.unescape(v).split("_", 2)[2], n) for n, v in
                     re.findall(r"<input type='checkbox' name='(Include\d\d)' value='([^']*)'", page))
        self.assertEqual(sorted(boxes), ["a.pdf", "b.csv"], page)
        values = dict(re.findall(r"<input type='checkbox' name='(Include\d\d)' value='([^']*)'", page))
        pick = boxes["a.pdf"]
        fields = [kv for kv in fields if kv[0] != "Next"] + [("Next", "khtmls/mailsent.html")]
        mail = fields + [("To", "parts@peer.test"), ("Subject", "Only the PDF"), ("Body", "One part"),
                         (pick, html.unescape(values[pick]))]
        self.refused_forms(mail, "Only the PDF")
        page = self.ann.submit(mail)
        self.assertIn('id="sentmessage"', page)
        self.assertTrue(wait_for(lambda: self.peer_mails("Only the PDF"), 60), self.srv.log("send.log"))
        (_, msg), = self.peer_mails("Only the PDF")
        got = {p.get_filename(): p.get_payload(decode=True) for p in msg.iter_attachments()}
        self.assertEqual(got, {"a.pdf": PDF})
        # Without Index: the error page, nothing sent.
        before = records(self.srv, "ann")
        page = self.ann.submit([("ID", "ann"), ("Job", "MailPass"), ("FormKey", self.ann.formkey),
                                ("To", "noindex@peer.test"), ("Subject", "No index"), ("Body", "x")])
        with open(self.srv.path("languagepack.txt"), "rb") as f:
            text133 = [l[4:].rstrip().decode("euc-kr") for l in f if l.startswith(b"133 ")][0]
        self.assertIn(text133, page)
        time.sleep(1)
        self.assertEqual(records(self.srv, "ann"), before)
        self.assertEqual(self.peer_mails("No index"), [])

    def test_forward_with_parts_carries_the_download_link(self):
        big = os.urandom(1200 * 1024)
        bob = Session(self.srv, "bob")
        page = multipart(bob, [("ID", "bob"), ("Job", "MailWrite"), ("FormKey", bob.formkey),
                               ("Next", "khtmls/mailsent.html"), ("To", "ann@" + DOMAIN), ("Subject", "Big file"),
                               ("Body", "The file is linked")], "big.bin", big)
        self.assertTrue(page.startswith("200 ") and 'id="sentmessage"' in page, page[:3000])
        self.assertTrue(wait_for(lambda: any(s == "Big file" for _, _, s in records(self.srv, "ann").values()), 60))
        index, = [i for i, (_, _, s) in records(self.srv, "ann").items() if s == "Big file"]

        def forward(subject):
            # Each forward opens the page anew: a compose form is taken once.
            page = self.ann.page(MailIndex=index, Mode="withparts", next="khtmls/mailwrite.html")
            fields = [kv for kv in hidden_fields(page) if kv[0] != "Next"] + [("Next", "khtmls/mailsent.html")]
            return self.ann.submit(fields + [("To", "carl@peer.test"), ("Subject", subject), ("Body", "Have a look")])

        self.assertIn('id="sentmessage"', forward("Fw: Big file"))
        self.assertTrue(wait_for(lambda: self.peer_mails("Fw: Big file"), 60), self.srv.log("send.log"))
        (_, msg), = self.peer_mails("Fw: Big file")
        body = msg.get_body(("html",)).get_content()
        links = re.findall(r"href='http://[^/']+/(%s\?(?:ML=1&)?LK=[^']+)'" % PGNAME, body)
        self.assertEqual(len(links), 2, body)  # the link and its phone twin
        name = urllib.parse.parse_qs(html.unescape(links[0]).split("?", 1)[1])["DL"][0]
        # The receiver opens the link from an outside address.
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=60,
                                          source_address=("127.0.0.2", 0))
        try:
            conn.request("GET", "/" + html.unescape(links[0]))
            self.assertEqual(conn.getresponse().read(), big)
        finally:
            conn.close()
        # A link whose file is gone cannot be carried: the page names it and nothing is stored or sent.
        linked, = glob.glob(self.srv.path("webdir", "bob", "_link", "*_atc_big.bin"))
        os.rename(linked, linked + ".gone")
        self.addCleanup(os.rename, linked + ".gone", linked)
        before, queued = records(self.srv, "ann"), queued_mails(self.srv)
        page = forward("Fw: gone")
        with open(self.srv.path("languagepack.txt"), "rb") as f:
            text149 = [l[4:].rstrip().decode("euc-kr") for l in f if l.startswith(b"149 ")][0]
        self.assertIn(text149.replace("%s", name), page)
        self.assertNotIn('id="sentmessage"', page)
        self.assertEqual(records(self.srv, "ann"), before)
        self.assertEqual(queued_mails(self.srv) - queued, set())
        self.assertEqual(glob.glob(self.srv.path("temp", "send", "*")), [])

    def test_mail_template_road(self):
        fields = [("ID", "ann"), ("MailTemplate", "./mailskin/template_1.html"), ("NNext", "khtmls/maillist.html"),
                  ("Next", "khtmls/mailsent.html"), ("FormKey", self.ann.formkey), ("To", "bob@" + DOMAIN),
                  ("Subject", "Framed note"), ("Body", "Inside the frame"), ("Save", "1")]
        self.refused_forms(fields, "Framed note")
        self.assertFalse([m for m in pop3_messages(self.srv, "bob") if m["Subject"] == "Framed note"])
        page = self.ann.submit(fields)
        self.assertIn('id="sentmessage"', page)
        got = []
        self.assertTrue(wait_for(lambda: got.extend(m for m in pop3_messages(self.srv, "bob")
                                                    if m["Subject"] == "Framed note") or got, 60),
                        self.srv.log("send.log"))
        self.assertEqual(len(got), 1)
        text = got[0].get_body(("html",)).get_content()
        self.assertIn("Inside the frame", text)
        self.assertIn('class="frame"', text)


SINGLE = ("From: Bob <bob@example.com>\r\nTo: x@peer.test\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
          "Content-Type: text/html; charset=\"us-ascii\"\r\n\r\n<p>Price is low</p>\r\n")
MULTI = ("From: Bob <bob@example.com>\r\nTo: x@peer.test\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
         "Content-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n--BB\r\n"
         "Content-Type: text/html; charset=\"us-ascii\"\r\n\r\n<p>Price is low</p>\r\n--BB--\r\n")


class RelayRetry(unittest.TestCase):
    """Relay check mode: a mailing relayed under SMTP AUTH to a receiver that takes it and one that
    refuses; the copy's status lines show both (the copy number's suffix matched); the refused
    receiver retried from the status page gets the mailing with its text, once."""
    KEY = "relay-retry-key1"

    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(start=False, cfg={"RELAYCHECK": 1, "RELAYMAILING": 0})
        cls.peers = []
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "StoreSelfRelay=1", "RemoteKey=" + cls.KEY,
                     "AllowRemote=1", "BlockOutlaw=0", "SENDDELAY=1", "SENDTRYCOUNT=3", "SOCKETTIMEOUT=5")
            kelvtest("adduser", srv.home, "bob", "pw-Bob-1")
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            cls.ok = route_to_peer(srv, "peer.test", 2)
            cls.peers.append(cls.ok)
            cls.refuse = route_to_peer(srv, "refuse.test", 3, rcpt="550 No such user")
            cls.peers.append(cls.refuse)
            srv.start()
        except BaseException:
            for p in cls.peers:
                p.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        for p in cls.peers:
            p.close()

    def retry_case(self, shape, subject):
        srv = self.srv
        self.refuse.rcpt_reply = "550 No such user"
        before = [i for i, (_, r, _) in records(srv, "bob").items() if r == 5]
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=30) as s:
            s.login("bob", "pw-Bob-1")
            s.sendmail("bob@example.com", ["x@peer.test", "no@refuse.test"], (shape % subject).encode())
        new = lambda: [i for i, (_, r, _) in records(srv, "bob").items() if r == 5 and i not in before]
        self.assertTrue(wait_for(new, 60), srv.log("send.log") + srv.log("webmail.log"))
        copy, = new()
        head = lambda: head_of(srv, copy)
        self.assertTrue(wait_for(lambda: b"\r\n*x@peer.test_00(" in head() and b"\r\n:no@refuse.test_00(" in head(),
                                 60), (head(), srv.log("send.log")))
        (_, msg, data), = self.ok.mails_with_subject(subject)
        self.assertIn("Price is low", msg.get_body(("html", "plain")).get_content(), data.decode(errors="replace"))
        # The receiver now takes mail; bob retries the refused one from the status page.
        self.refuse.rcpt_reply = "250 OK"
        s = Session(srv, "bob", "pw-Bob-1")
        page = s.submit([("ID", "bob"), ("Next", "khtmls/sendcheck.html"), ("MailIndex", str(copy)),
                         ("RetryMailing", "1"), ("FormKey", s.formkey), ("selrecv", "1"), ("SendCheckRetryCycle", "1")])
        self.assertNotIn("unknown[", page)
        # The list goes to the relay check once the page's connection has closed, without waiting
        # for the account's lock the page held.
        done = "S: Relay check call success. (file:bob@example.com^%s code:0)" % subject
        self.assertTrue(wait_for(lambda: srv.log("send.log").count(done) == 2, 30),
                        srv.log("send.log") + srv.log("webmail.log"))
        self.assertNotIn("S: Relay check call fail.", srv.log("send.log"))
        self.assertTrue(wait_for(lambda: self.refuse.mails_with_subject(subject), 60), srv.log("send.log"))
        (rcpts, msg, data), = self.refuse.mails_with_subject(subject)
        self.assertEqual(rcpts, ["<no@refuse.test>"])
        self.assertIn("Price is low", msg.get_body(("html", "plain")).get_content(), data.decode(errors="replace"))
        # The result is reported into the same copy; nobody got the mailing twice.
        self.assertTrue(wait_for(lambda: b"\r\n*no@refuse.test_00(" in head(), 60), head())
        time.sleep(2)
        self.assertEqual(len(self.ok.mails_with_subject(subject)), 1)
        self.assertEqual(len(self.refuse.mails_with_subject(subject)), 1)
        self.assertEqual(new(), [copy])
        for ext in ("list", "cont", "cycle"):
            self.assertFalse(os.path.exists(srv.path("temp", "list", "bob@example.com^%s.%s" % (subject, ext))), ext)

    def test_a_one_part_mailing(self):
        self.retry_case(SINGLE, "Offer")

    def test_a_multipart_mailing(self):
        self.retry_case(MULTI, "Deal")


if __name__ == "__main__":
    unittest.main()
