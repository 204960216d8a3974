"""Sending mail from the web over HTTP, as a logged-in user's compose form posts it: the stored copy
in the mailbox index (folder, ReadMail, exttype, sendsector), the local receiver's mail over POP3,
the peer's copy on this test's loopback address read with python's email module; drafts and
reserved mails, the copy's folder and Save switch, the sender of another account, a subject with
a line break, the size limit, the form key, the answered mark and the month's send counter."""
import email
import email.policy
import glob
import html
import os
import poplib
import re
import smtplib
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
REC = 216


def index_records(srv, user):
    """{mail index: dict of the record's fields} from 800.sec."""
    with open(srv.path("data", "userd", user, "800.sec"), "rb") as f:
        b = f.read()
    count = struct.unpack_from("<i", b, 0)[0]
    out = {}
    for i in range(count):
        r = b[8 + i * REC: 8 + (i + 1) * REC]
        out[struct.unpack_from("<i", r, 8)[0]] = {
            "folder": struct.unpack_from("<b", r, 0)[0], "addfile": r[4], "readmail": struct.unpack_from("<b", r, 5)[0],
            "exttype": r[6], "grade": r[7], "recvtime": struct.unpack_from("<i", r, 16)[0],
            "sender": r[24:140].split(b"\0", 1)[0].decode("euc-kr", "replace"),
            "subject": r[152:208].split(b"\0", 1)[0].decode("euc-kr", "replace"),
            "sendsector": struct.unpack_from("<i", r, 208)[0]}
    return out


def profile_i32(srv, user, offset):
    with open(srv.path("data", "userd", user, "100.sec"), "rb") as f:
        return struct.unpack_from("<i", f.read(), 8 + offset)[0]


def profile_i8(srv, user, offset):
    with open(srv.path("data", "userd", user, "100.sec"), "rb") as f:
        return struct.unpack_from("<b", f.read(), 8 + offset)[0]


SAVEOPTION = 308
LASTSENDDATE = 972


def pop3_messages(srv, user):
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        out = []
        for n in range(1, len(p.list()[1]) + 1):
            out.append(email.message_from_bytes(b"\r\n".join(p.retr(n)[1]) + b"\r\n", policy=email.policy.default))
        return out
    finally:
        p.quit()


class Session:
    def __init__(self, srv, user):
        self.srv = srv
        self.user = user
        self.c = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        status, page, _ = self.c.get("/%s%s?ID=%s&next=khtmls/mailwrite.html" % (PGNAME, self.token, user))
        self.formkey = formkey_of(page)
        assert self.token and self.formkey, page

    def write(self, job="MailWrite", method="POST", formkey=True, **fields):
        f = [("Job", job), ("ID", self.user), ("Next", "khtmls/mailsent.html"), ("Save", "1")]
        if formkey:
            f.append(("FormKey", self.formkey))
        f = [kv for kv in f if kv[0] not in fields] + list(fields.items())
        if method == "POST":
            status, page, _ = self.c.post(f, path="/%s%s?" % (PGNAME, self.token))
        else:
            status, page, _ = self.c.get("/%s%s?" % (PGNAME, self.token), f)
        assert status == 200
        return page


class Compose(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        cls.peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "SENDTRYCOUNT=3", "SENDDELAY=1", "SOCKETTIMEOUT=20",
                     "BlockOutlaw=0", "EMAILID=admin")
            for user in ("ann", "bob", "carl", "admin"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            cls.peer = route_to_peer(srv, "peer.test", 2)
            srv.start()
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
        """The peer's transactions whose decoded Subject begins with subject."""
        out = []
        for m in list(self.peer.mails):
            msg = email.message_from_bytes(m[2], policy=email.policy.default)
            if str(msg["Subject"] or "").startswith(subject):
                out.append(m)
        return out

    def staged(self):
        return glob.glob(self.srv.path("temp", "send", "*"))

    def new_records(self, user, before):
        now = index_records(self.srv, user)
        return {k: v for k, v in now.items() if k not in before}

    def test_send_to_a_local_account_and_a_peer(self):
        s = Session(self.srv, "ann")
        before = index_records(self.srv, "ann")
        page = s.write(To="bob@%s; zed@peer.test" % DOMAIN, Subject="First mail", Body="Hello from the web")
        self.assertIn('id="sentmessage"', page)
        copies = self.new_records("ann", before)
        self.assertEqual(len(copies), 1, page)
        (copy_index, copy), = copies.items()
        self.assertEqual((copy["folder"], copy["readmail"], copy["exttype"]), (2, 2, 1))
        self.assertGreater(copy["sendsector"], 0)
        # The copy is the sender's own mail: its From is the sender.
        self.assertEqual(copy["sender"], "ann@%s" % DOMAIN)
        self.assertEqual(copy["subject"], "First mail")
        self.assertTrue(wait_for(lambda: self.peer_mails("First mail")), self.srv.log("send.log"))
        peer = email.message_from_bytes(self.peer_mails("First mail")[0][2], policy=email.policy.default)
        self.assertEqual(peer["Subject"], "First mail")
        self.assertIn("ann@%s" % DOMAIN, peer["From"])
        self.assertIn("Hello from the web", peer.get_body(("plain", "html")).get_content())
        self.assertTrue(wait_for(lambda: any(m["Subject"] == "First mail" for m in pop3_messages(self.srv, "bob"))))
        self.assertTrue(wait_for(lambda: not self.staged()), self.staged())

    def test_form_table(self):
        srv = self.srv
        s = Session(srv, "carl")
        kelvtest("setuser", srv.home, "carl", "SaveOption=1")
        # A user folder 6 to keep copies in.
        page = s.write(job="FoldAdd", name="Keep", Next="khtmls/folderlist.html")
        cases = [
            # (name, fields, expected new copy (folder, readmail, exttype) or None, sent to the peer)
            ("draft", dict(To="d1@peer.test", Subject="Case draft", NoDeliver="1"), (4, 2, 255), False),
            ("folder 3 is the sent folder", dict(To="d2@peer.test", Subject="Case folder3", Folder="3"), (2, 2, 1), True),
            ("folder 6", dict(To="d3@peer.test", Subject="Case folder6", Folder="6"), (6, 2, 1), True),
            ("folder 99", dict(To="d4@peer.test", Subject="Case folder99", Folder="99"), (2, 2, 1), True),
            ("Save 0 keeps no copy", dict(To="d5@peer.test", Subject="Case nosave", Save="0"), None, True),
        ]
        for name, fields, want, sent in cases:
            with self.subTest(name):
                before = index_records(srv, "carl")
                page = s.write(**fields)
                new = self.new_records("carl", before)
                if want is None:
                    self.assertEqual(new, {}, page)
                else:
                    self.assertEqual(len(new), 1, page)
                    r = list(new.values())[0]
                    self.assertEqual((r["folder"], r["readmail"], r["exttype"]), want)
                subject = fields["Subject"]
                if sent:
                    self.assertTrue(wait_for(lambda: self.peer_mails(subject)), srv.log("send.log"))
                else:
                    time.sleep(1)
                    self.assertEqual(self.peer_mails(subject), [])
        self.assertEqual(profile_i8(srv, "carl", SAVEOPTION), 0)

    def test_sender_subject_size_and_form_key(self):
        srv = self.srv
        s = Session(srv, "bob")
        s.write(To="e1@peer.test", Subject="Line\r\nBcc: x@peer.test", From="ann@%s" % DOMAIN, FromName="Bob B")
        self.assertTrue(wait_for(lambda: self.peer_mails("Line")), srv.log("send.log"))
        raw = self.peer_mails("Line")[0]
        self.assertEqual(raw[1], ["<e1@peer.test>"] if raw[1][0].startswith("<") else ["e1@peer.test"])
        msg = email.message_from_bytes(raw[2], policy=email.policy.default)
        self.assertIn("bob@%s" % DOMAIN, msg["From"])
        self.assertNotIn("ann@", msg["From"])
        self.assertIsNone(msg["Bcc"])
        # Too large: nothing staged, nothing stored.
        kelvtest("setroot", srv.home, "LimitSize=2000")
        srv.call(harness.CTRL_RELOAD_SETTINGS, role=harness.ROLE_HTTP)
        before = index_records(srv, "bob")
        page = s.write(To="e2@peer.test", Subject="Too large", Body="x" * 2001)
        kelvtest("setroot", srv.home, "LimitSize=0")
        srv.call(harness.CTRL_RELOAD_SETTINGS, role=harness.ROLE_HTTP)
        self.assertIn("KB", page)
        self.assertEqual(self.new_records("bob", before), {})
        self.assertEqual(self.staged(), [])
        # GET, or a POST without the form key: refused, nothing written.
        for method, key in (("GET", True), ("POST", False)):
            before = index_records(srv, "bob")
            s.write(method=method, formkey=key, To="e3@peer.test", Subject="Forged")
            self.assertEqual(self.new_records("bob", before), {})
        time.sleep(1)
        self.assertEqual(self.peer_mails("Forged"), [])

    def test_answered_mark_and_month_rollover(self):
        srv = self.srv
        kelvtest("adduser", srv.home, "dave", PASSWORD)
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as c:
            c.sendmail("alice@remote.test", ["dave@%s" % DOMAIN], b"Subject: Question\r\n\r\nWhat?\r\n")
        self.assertTrue(wait_for(lambda: index_records(srv, "dave")))
        (asked, _), = index_records(srv, "dave").items()
        kelvtest("setroot", srv.home, "SENDLIMIT=1")
        srv.call(harness.CTRL_RELOAD_SETTINGS, role=harness.ROLE_HTTP)
        kelvtest("setuser", srv.home, "dave", "LastSendDate=20200105", "MonthSendQty=7")
        s = Session(srv, "dave")
        s.write(To="f1@peer.test", Subject="Answer", ReplyIndex=str(asked))
        kelvtest("setroot", srv.home, "SENDLIMIT=0")
        srv.call(harness.CTRL_RELOAD_SETTINGS, role=harness.ROLE_HTTP)
        records = index_records(srv, "dave")
        self.assertEqual(records[asked]["readmail"], 3)
        copy = [n for n, r in records.items() if r["readmail"] == 2][0]
        # Neither an answered mail nor a stored copy is marked again.
        s.write(To="f2@peer.test", Subject="Answer again", ReplyIndex=str(asked))
        s.write(To="f3@peer.test", Subject="Answer copy", ReplyIndex=str(copy))
        records = index_records(srv, "dave")
        self.assertEqual((records[asked]["readmail"], records[copy]["readmail"]), (3, 2))
        now = time.localtime()
        year, month = (now.tm_year - 1, 12) if now.tm_mon == 1 else (now.tm_year, now.tm_mon - 1)
        with open(srv.path("monthlysent_%04d%02d.txt" % (year, month)), "rb") as f:
            self.assertEqual(f.read(), b"dave - 7\r\n")
        self.assertEqual(profile_i32(srv, "dave", LASTSENDDATE), int(time.strftime("%Y%m%d", now)))

    def test_reserved_mail_waits_for_its_minute(self):
        srv = self.srv
        s = Session(srv, "ann")
        when = time.localtime(time.time() + 60)
        before = index_records(srv, "ann")
        s.write(To="g1@peer.test", Subject="Reserved", Reserve="1", Year=str(when.tm_year), Mon=str(when.tm_mon),
                Mday=str(when.tm_mday), Hour=str(when.tm_hour), Min=str(when.tm_min))
        start = time.mktime(time.struct_time(when[:5] + (0,) + when[6:]))
        copy = list(self.new_records("ann", before).values())
        self.assertEqual([(c["folder"], c["exttype"], c["recvtime"]) for c in copy], [(2, 3, int(start))])
        self.assertTrue(wait_for(lambda: self.peer_mails("Reserved"), timeout=150), srv.log("send.log"))
        self.assertGreaterEqual(time.time(), start)

    def test_reply_to_all_from_the_read_page_and_the_quota(self):
        srv = self.srv
        kelvtest("adduser", srv.home, "eve", PASSWORD)
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="peer.test", timeout=60) as c:
            c.sendmail("lee@peer.test", ["eve@%s" % DOMAIN],
                       ("From: Lee <lee@peer.test>\r\nTo: eve@%s, Kay <kay@peer.test>\r\nCc: bob@%s\r\n"
                        "Subject: Meeting\r\n\r\nWho comes?\r\n" % (DOMAIN, DOMAIN)).encode())
        self.assertTrue(wait_for(lambda: index_records(srv, "eve")))
        (asked, _), = index_records(srv, "eve").items()
        s = Session(srv, "eve")
        _, page, _ = s.c.get("/%s%s?ID=eve&MailIndex=%d&Mode=replyall&next=khtmls/mailwrite.html" % (PGNAME, s.token, asked))
        to = html.unescape(re.search(r'name="To" id="to" size="60" value="([^"]*)"', page).group(1))
        cc = html.unescape(re.search(r'<textarea name="Cc" id="cc"[^>]*>([^<]*)</textarea>', page).group(1))
        subject = html.unescape(re.search(r'name="Subject" id="subject" size="60" value="([^"]*)"', page).group(1))
        self.assertIn("lee@peer.test", to)
        self.assertIn("kay@peer.test", cc)
        self.assertIn("bob@%s" % DOMAIN, cc)
        self.assertEqual(subject, "Re: Meeting")
        page = s.write(To=to, Cc=cc, Subject=subject, Body="I do.", ReplyIndex=str(asked))
        self.assertIn('id="sentmessage"', page)
        self.assertTrue(wait_for(lambda: {r for m in self.peer_mails("Re: Meeting") for r in m[1]} >=
                                 {"<lee@peer.test>", "<kay@peer.test>"}), srv.log("send.log"))
        self.assertTrue(wait_for(lambda: any(m["Subject"] == "Re: Meeting" for m in pop3_messages(srv, "bob"))))
        self.assertEqual(index_records(srv, "eve")[asked]["readmail"], 3)
        # At or over the quota there is no room for the copy: the size refusal, nothing stored or sent.
        kelvtest("setuser", srv.home, "eve", "TotalDiskSize=10", "UseDiskSize=10", "SaveOption=1")
        before = index_records(srv, "eve")
        page = s.write(To="quota@peer.test", Subject="Over quota", Body="x")
        with open(srv.path("languagepack.txt"), "rb") as f:
            text158 = [l[4:].rstrip().decode("euc-kr") for l in f if l.startswith(b"158 ")][0]
        self.assertIn(text158.split("(")[0].strip(), page)
        self.assertEqual(self.new_records("eve", before), {})
        self.assertEqual(self.staged(), [])
        time.sleep(1)
        self.assertEqual(self.peer_mails("Over quota"), [])

    def test_form_mail_goes_to_the_administrator_only(self):
        srv = self.srv
        c = WebClient(srv.ports["HTTPPORT"])
        subject = "S" * 300
        base = [("Job", "FormMail"), ("sendmail", "kim@far.test"), ("sendname", "Kim"), ("_Name", "Kim Minsu"),
                ("_Phone", "123"), ("body", "Please call."), ("Next", "khtmls/message.html")]
        status, page, _ = c.post(base + [("recvmail", "ADMIN@" + DOMAIN), ("subject", subject)])
        self.assertEqual(status, 200)
        c.post(base + [("recvmail", "bob@" + DOMAIN), ("subject", "Elsewhere")])
        _, bad, _ = c.post([("Job", "FormMail"), ("sendmail", "kim <x>@far.test"), ("recvmail", "admin@" + DOMAIN),
                            ("subject", "Bad sender")])
        with open(srv.path("languagepack.txt"), "rb") as f:
            text175 = [l[4:].rstrip().decode("euc-kr") for l in f if l.startswith(b"175 ")][0]
        self.assertIn(text175, bad)
        got = []
        self.assertTrue(wait_for(lambda: got.extend(pop3_messages(srv, "admin")) or got), srv.log("send.log"))
        self.assertEqual(len(got), 1, [m["Subject"] for m in got])
        msg = got[0]
        self.assertEqual(msg["Subject"], "[FormMail] " + "S" * 240)
        text = msg.get_body(("plain", "html")).get_content()
        for line in ("IP : 127.0.0.1", "Sender : kim@far.test (Kim)", "Name: Kim Minsu", "Phone: 123", "Please call.",
                     "FormMail"):
            self.assertIn(line, text)
        # Nothing proves who typed the form: it comes from the server, the typed address to answer.
        self.assertEqual(msg["From"].addresses[0].addr_spec.lower(), "postmaster@" + DOMAIN)
        self.assertEqual(str(msg["Reply-To"]), "kim@far.test")
        self.assertTrue(all(m["Subject"] != "[FormMail] Elsewhere" for m in pop3_messages(srv, "bob")))


if __name__ == "__main__":
    unittest.main()
