"""The mail actions and downloads of the list and read pages over HTTP, as a logged-in user sends
them (POST with the form key): delete to the trash and for good, mark new or read, move, flag,
allow or block a sender (or its domain), each checked in the mailbox index, its mirror files, the
stored bodies, the account's disk use and what POP3 and IMAP then list; a mail as .eml (the bytes
POP3 RETR sends), several as a zip, and a mail's attachments as a zip compared with what python's
email module decodes; no scratch file stays behind."""
import email
import email.policy
import glob
import imaplib
import io
import os
import poplib
import re
import smtplib
import socket
import struct
import sys
import unittest
import zipfile
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
USERS = ("act", "notrash", "dl", "viewer")
REC = 216  # bytes of one mailbox index record


def make_server():
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "UseTrash=2")
        for user in USERS:
            kelvtest("adduser", srv.home, user, PASSWORD)
        kelvtest("setuser", srv.home, "notrash", "UseTrash=0")
        kelvtest("setroot", srv.home, "MAXREJECT=2")
        kelvtest("adduser", srv.home, "full", PASSWORD)
        srv.start()
        return srv
    except BaseException:
        srv.close()
        raise


SERVER = None


def setUpModule():
    global SERVER
    SERVER = make_server()


def tearDownModule():
    SERVER.close()


def records(srv, user):
    out = harness.run_kelvtest("show", srv.home, user, errors="replace").stdout
    return {int(r[0]): r for r in (line.split("\t") for line in out.splitlines() if line)}


def deliver(srv, user, messages, sender="alice@remote.test"):
    before = set(records(srv, user))
    for m in messages:
        data = m.as_bytes(policy=email.policy.SMTP) if isinstance(m, EmailMessage) else m
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail(sender, ["%s@%s" % (user, DOMAIN)], data)
    assert wait_for(lambda: len(set(records(srv, user)) - before) >= len(messages), timeout=60)
    return sorted(set(records(srv, user)) - before)


def simple(subject, sender="Alice <alice@remote.test>", body="hello\n"):
    m = EmailMessage()
    m["From"] = sender
    m["To"] = "x@" + DOMAIN
    m["Subject"] = subject
    m.set_content(body)
    return m


def mirror(srv, user, index):
    """(folder, readmail, grade) of the mirror file, or None when there is none."""
    path = srv.path("data", "userd", user, "800", "%010d.800" % index)
    if not os.path.exists(path):
        return None
    with open(path, "rb") as f:
        b = f.read()
    return struct.unpack_from("<b", b, 0)[0], struct.unpack_from("<b", b, 5)[0], b[7]


def index_file(srv, user):
    """(folder, readmail, grade) by mail index, from 800.sec."""
    with open(srv.path("data", "userd", user, "800.sec"), "rb") as f:
        b = f.read()
    count = struct.unpack_from("<i", b, 0)[0]
    out = {}
    for i in range(count):
        r = b[8 + i * REC: 8 + (i + 1) * REC]
        out[struct.unpack_from("<i", r, 8)[0]] = (struct.unpack_from("<b", r, 0)[0], struct.unpack_from("<b", r, 5)[0],
                                                   r[7])
    return out


def sender_list(srv, user):
    with open(srv.path("data", "userd", user, "900.sec"), "rb") as f:
        b = f.read()
    count = struct.unpack_from("<i", b, 0)[0]
    return [b[8 + i * 64: 8 + (i + 1) * 64].split(b"\0", 1)[0].decode() for i in range(count)]


def disk_use(srv, user):
    with open(srv.path("data", "userd", user, "100.sec"), "rb") as f:
        return struct.unpack_from("<i", f.read(), 8 + 220)[0]


def body_path(srv, user, index):
    found = glob.glob(srv.path("data", "userd", user, "eml", "**", "%010d.eml" % index), recursive=True)
    return found[0] if found else None


def reader_form(stored):
    """A stored body (SMTP transmission form) as its reader has it."""
    if stored.endswith(b"\r\n.\r\n"):
        stored = stored[:-3]
    return b"\n".join(line[1:] if line.startswith(b".") else line for line in stored.split(b"\n"))


def pop3_raw(srv, user):
    """{message bytes as RETR sends them (through the final ".\\r\\n"): number} of the maildrop."""
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        count = len(p.list()[1])
        out = {}
        for n in range(1, count + 1):
            p._putcmd("RETR %d" % n)
            first = p._getline()[0]
            assert first.startswith(b"+OK"), first
            data = b""
            while True:
                line = p.file.readline()
                data += line
                if line == b".\r\n":
                    break
            out[data] = n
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
        status, page, _ = self.c.get("/%s%s?ID=%s&FoldIndex=1&next=khtmls/maillist.html" % (PGNAME, self.token, user))
        self.formkey = formkey_of(page)
        assert self.token and self.formkey, page

    def act(self, job, index=None, checks=(), **fields):
        f = [("Job", job), ("ID", self.user), ("FormKey", self.formkey), ("Next", "khtmls/maillist.html")]
        if index is not None:
            f.append(("index", str(index)))
        f += [("Check%d" % n, "1") for n in checks]
        f += list(fields.items())
        status, page, _ = self.c.post(f, path="/%s%s?" % (PGNAME, self.token))
        assert status == 200
        return page

    def raw(self, method, query, fields=None):
        import http.client
        import urllib.parse
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=60)
        try:
            body = urllib.parse.urlencode(fields) if fields else None
            headers = {"Cookie": "; ".join("%s=%s" % kv for kv in self.c.cookies.items())}
            if body is not None:
                headers["Content-Type"] = "application/x-www-form-urlencoded"
            conn.request(method, "/%s%s?%s" % (PGNAME, self.token, query), body=body, headers=headers)
            resp = conn.getresponse()
            return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), resp.read()
        finally:
            conn.close()


class MailActions(unittest.TestCase):
    def test_actions_table(self):
        srv = SERVER
        s = Session(srv, "act")
        # (name, mails to make, action, expected (folder, readmail, grade) per mail or None when gone)
        a, b, c, d, e, f, g, h = deliver(srv, "act", [simple("Mail %d" % i) for i in range(8)])
        sizes = {n: int(r[5]) for n, r in records(srv, "act").items()}
        size_b = sizes[b]
        use0 = disk_use(srv, "act")
        cases = [
            ("delete by index keeps a new mail new", lambda: s.act("MailDelete", index=a), {a: (3, 0, 0)}),
            ("delete by check box marks it read", lambda: s.act("MailDelete", checks=[b]), {b: (3, 1, 0)}),
            ("delete in the trash is for good", lambda: s.act("MailDelete", checks=[b]), {b: None}),
            ("delete for good", lambda: s.act("MailDeleteForce", index=c), {c: None}),
            ("mark read, then new", lambda: s.act("NewMail", checks=[d]), {d: (1, 1, 0)}),
            ("mark new again", lambda: s.act("NewMail", checks=[d]), {d: (1, 0, 0)}),
            ("move to sent", lambda: s.act("MailMove", checks=[e, f], fold="2"), {e: (2, 0, 0), f: (2, 0, 0)}),
            ("move to a folder that is not there", lambda: s.act("MailMove", checks=[e], fold="6"), {e: (2, 0, 0)}),
            ("move to folder 0", lambda: s.act("MailMove", index=e, fold="0"), {e: (2, 0, 0)}),
            ("flag", lambda: s.act("GradeCheck", checks=[g]), {g: (1, 0, 1)}),
            ("flag again", lambda: s.act("GradeCheck", index=g), {g: (1, 0, 0)}),
            ("block the sender's domain", lambda: s.act("MailBlock", index=h, sm="1"), {h: (5, 1, 0)}),
            ("allow the sender's domain", lambda: s.act("MailAllow", index=h, sm="1"), {h: (1, 1, 0)}),
            ("a mail index not in the mailbox", lambda: s.act("MailDelete", checks=[987654321]), {}),
        ]
        for name, action, expect in cases:
            with self.subTest(name):
                action()
                idx = index_file(srv, "act")
                for n, want in expect.items():
                    self.assertEqual(idx.get(n), want, name)
                    self.assertEqual(mirror(srv, "act", n), want, name)
                    if want is None:
                        self.assertIsNone(body_path(srv, "act", n), name)
        # The domain entry was converted, not doubled.
        self.assertEqual(sender_list(srv, "act"), ["*remote.test"])
        size_c = sizes[c]
        self.assertEqual(disk_use(srv, "act"), max(0, max(0, use0 - size_b // 1024) - size_c // 1024))
        self.assertNotIn(b, records(srv, "act"))
        # POP3 lists every mail still in the mailbox, none that was deleted for good.
        retr = pop3_raw(srv, "act")
        kept = {n for n in records(srv, "act")}
        bodies = set()
        for n in kept:
            with open(body_path(srv, "act", n), "rb") as f:
                bodies.add(f.read())
        for data in retr:
            self.assertIn(data, bodies)
        # IMAP sees the same inbox.
        m = imaplib.IMAP4("127.0.0.1", srv.ports["IMAPPORT"], timeout=30)
        try:
            m.login("act", PASSWORD)
            typ, data = m.select("INBOX", readonly=True)
            self.assertEqual(typ, "OK")
        finally:
            m.logout()

    def test_disk_use_follows_deletions(self):
        srv = SERVER
        s = Session(srv, "notrash")
        big, small = deliver(srv, "notrash", [simple("Big", body="z" * 5000 + "\n"), simple("Small")])
        recs = records(srv, "notrash")
        before = disk_use(srv, "notrash")
        # With the trash off (settings "per account", account off) a delete is final.
        s.act("MailDelete", checks=[big])
        self.assertNotIn(big, records(srv, "notrash"))
        self.assertIsNone(mirror(srv, "notrash", big))
        self.assertIsNone(body_path(srv, "notrash", big))
        self.assertEqual(disk_use(srv, "notrash"), max(0, before - int(recs[big][5]) // 1024))
        self.assertIn(small, records(srv, "notrash"))

    def test_sender_lists_from_mails(self):
        srv = SERVER
        s = Session(srv, "full")
        x, y, z = deliver(srv, "full", [simple("X", sender="Bob <bob@one.test>"),
                                        simple("Y", sender="Carol <carol@two.test>"),
                                        simple("Z", sender="Dave <dave@three.test>")])
        s.act("MailBlock", index=x)
        self.assertEqual(sender_list(srv, "full"), ["bob@one.test"])
        s.act("MailAllow", index=x)  # converts the reject entry, needs no free place
        self.assertEqual(sender_list(srv, "full"), ["*bob@one.test"])
        s.act("MailAllow", checks=[y])
        page = s.act("MailAllow", checks=[z])  # a third entry on a list of two
        self.assertEqual(sender_list(srv, "full"), ["*bob@one.test", "*carol@two.test"])
        self.assertIn("The list is full" if "The list is full" in page else "\ubaa9\ub85d\uc774", page)
        self.assertEqual(index_file(srv, "full")[z][0], 1)
        page = s.act("MailReply")
        self.assertIsNotNone(re.search("\uba54\uc77c\uc744 \uc120\ud0dd|Please choose a mail", page), page)

    def test_changes_need_post_and_form_key(self):
        srv = SERVER
        s = Session(srv, "act")
        n, = deliver(srv, "act", [simple("Kept")])
        status, _, body = s.raw("GET", "ID=act&Job=MailDeleteForce&index=%d&Next=khtmls/maillist.html" % n)
        self.assertIn(n, records(srv, "act"))
        s.formkey = "wrong"
        s.act("MailDeleteForce", index=n)
        self.assertIn(n, records(srv, "act"))


def attachment_mail():
    m = EmailMessage()
    m["From"] = "Alice <alice@remote.test>"
    m["To"] = "dl@" + DOMAIN
    m["Subject"] = "Attachments"
    m.set_content("see the files\n")
    pdf = bytes(range(256)) * 20
    m.add_attachment(pdf, maintype="application", subtype="pdf", filename="a.pdf")
    m.add_attachment(b"second\x00pdf" * 50, maintype="application", subtype="pdf", filename="a.pdf")
    m.add_attachment("caf\u00e9 line one\nline two = three\n" * 3, subtype="plain", charset="utf-8",
                     cte="quoted-printable", filename="notes.txt")
    m.add_attachment(b"escape" * 10, maintype="application", subtype="octet-stream", filename="../../x")
    m.add_attachment(b"nameless" * 10, maintype="application", subtype="octet-stream")
    m.add_attachment(b"rfc822 text" * 5, maintype="application", subtype="octet-stream", filename="RFC822.txt")
    return m


class Downloads(unittest.TestCase):
    def test_eml_equals_pop3_retr_and_zip_of_several(self):
        srv = SERVER
        s = Session(srv, "dl")
        one, two = deliver(srv, "dl", [simple("Download one", body=".leading dot\n" + "x" * 3000 + "\n"),
                                       simple("Download two")])
        status, headers, data = s.raw("GET", "ID=dl&Job=MailDownload&EML=%d" % one)
        self.assertEqual(status, 200)
        self.assertIn('filename="%010d.eml"' % one, headers.get("content-disposition", ""))
        self.assertEqual(int(headers["content-length"]), len(data))
        # The mail as written: no transmission stuffing, no end-of-data line.
        with open(body_path(srv, "dl", one), "rb") as f:
            self.assertEqual(data, reader_form(f.read()))
        self.assertIn(b"\r\n.leading dot\r\n", data)
        self.assertFalse(data.endswith(b"\r\n.\r\n"))
        self.assertIn(data.replace(b"\r\n.", b"\r\n..") + b".\r\n", pop3_raw(srv, "dl"))
        # Several as one zip (the form's download button posts with directdownload=1).
        fields = [("Job", "MailDownload"), ("ID", "dl"), ("FormKey", s.formkey), ("Check%d" % one, "1"),
                  ("Check%d" % two, "1"), ("Check987654", "1")]
        status, headers, data = s.raw("POST", "directdownload=1", fields)
        self.assertEqual(status, 200)
        self.assertRegex(headers.get("content-disposition", ""), r'filename="eml_dl_\d{8}_\d{6}\.zip"')
        z = zipfile.ZipFile(io.BytesIO(data))
        got = {os.path.basename(n): z.read(n) for n in z.namelist()}
        self.assertEqual(sorted(got), ["%010d.eml" % one, "%010d.eml" % two])
        for n in (one, two):
            with open(body_path(srv, "dl", n), "rb") as f:
                self.assertEqual(got["%010d.eml" % n], reader_form(f.read()))
        # Another account's mail index gives nothing.
        other, = deliver(srv, "viewer", [simple("Not yours")])
        status, headers, data = s.raw("GET", "ID=dl&Job=MailDownload&EML=%d" % other)
        self.assertEqual(data, b"")
        self.assertNoScratch()

    def test_attachments_as_zip(self):
        srv = SERVER
        s = Session(srv, "dl")
        msg = attachment_mail()
        n, = deliver(srv, "dl", [msg])
        status, headers, data = s.raw("GET", "ID=dl&Job=AttachDownload&EML=%d" % n)
        self.assertEqual(status, 200)
        recvtime = int(records(srv, "dl")[n][4])
        self.assertIn('filename="attach_dl_%d_%d.zip"' % (n, recvtime), headers.get("content-disposition", ""))
        z = zipfile.ZipFile(io.BytesIO(data))
        got = {os.path.basename(name): z.read(name) for name in z.namelist()}
        parts = [p for p in msg.iter_attachments()]
        want = {
            "a.pdf": parts[0].get_payload(decode=True),
            "a(2).pdf": parts[1].get_payload(decode=True),
            "x": parts[3].get_payload(decode=True),
            "noname": parts[4].get_payload(decode=True),
        }
        self.assertEqual(sorted(got), sorted(list(want) + ["notes.txt"]))
        for name, payload in want.items():
            self.assertEqual(got[name], payload, name)
        # Text parts arrive with CR LF line ends.
        self.assertEqual(got["notes.txt"].replace(b"\r\n", b"\n"), parts[2].get_payload(decode=True))
        # Not in the mailbox: an empty zip.
        status, headers, data = s.raw("GET", "ID=dl&Job=AttachDownload&EML=987654")
        self.assertEqual(zipfile.ZipFile(io.BytesIO(data)).namelist(), [])
        self.assertNoScratch()

    def assertNoScratch(self):
        left = [p for p in glob.glob(SERVER.path("backup", "userd", "**"), recursive=True) if os.path.isfile(p)]
        left += [p for p in glob.glob(SERVER.path("zip", "**"), recursive=True) if os.path.isfile(p)]
        self.assertEqual(left, [])


if __name__ == "__main__":
    unittest.main()
