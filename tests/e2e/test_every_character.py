"""Text outside EUC-KR arrives unchanged: a table of subjects and names (ASCII, Korean, Latin
accents, symbols, emoji) posted from the compose page as a browser posts them from an EUC-KR page
(EUC-KR bytes, other characters as numeric references) and sent in over SMTP as UTF-8 encoded
words, read back from the mailbox list, the read page, the sent copy, POP3 and IMAP; attachment
names in RFC 2231 form, the download's RFC 6266 file name and the attachment zip's UTF-8 entry
names; an HTML mail in UTF-8 keeps its inline image and its links. A name keeps its blanks (a
mailing list's ^n, a receiver's display name), a composed text or attachment name holding
characters EUC-KR lacks leaves in UTF-8 and reads back the same."""
import email
import email.header
import email.policy
import html
import http.client
import imaplib
import io
import os
import poplib
import re
import smtplib
import sys
import unittest
import urllib.parse
import zipfile
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
CASES = [
    ("ascii", "Weekly report 12"),
    ("korean", "\ud68c\uc758 \uc790\ub8cc"),
    ("latin", "Caf\u00e9 cr\u00e8me br\u00fbl\u00e9e"),
    ("symbols", "\ud68c\uc758 \uc790\ub8cc \u2013 12\uc6d4 Caf\u00e9 \u2615"),
    ("emoji", "Party \U0001F389 time"),
]


def posted(text):
    """What a browser posts for text typed into a form of an EUC-KR page."""
    return text.encode("euc-kr", "xmlcharrefreplace")


def records(srv, user):
    out = harness.run_kelvtest("show", srv.home, user, errors="replace").stdout
    return [line.split("\t") for line in out.splitlines() if line]


def section(page, ident):
    m = re.search(r'<(\w+)[^>]*\bid="%s"[^>]*>(.*?)</\1>' % re.escape(ident), page, re.S)
    return m.group(2) if m else None


def text_of(fragment):
    t = re.sub(r"<[^>]+>", "", fragment or "")
    return " ".join(html.unescape(t).split())


def header_text(value):
    return str(email.header.make_header(email.header.decode_header(value)))


class Session:
    def __init__(self, srv, user):
        self.srv = srv
        self.user = user
        self.c = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        _, page, _ = self.c.get("/%s%s?ID=%s&next=khtmls/mailwrite.html" % (PGNAME, self.token, user))
        self.formkey = formkey_of(page)

    def get(self, **fields):
        status, page, _ = self.c.get("/%s%s" % (PGNAME, self.token), dict(ID=self.user, **fields))
        assert status == 200
        return page

    def write(self, **fields):
        f = dict(Job="MailWrite", ID=self.user, Next="khtmls/mailsent.html", Save="1", FormKey=self.formkey)
        f.update(fields)
        status, page, _ = self.c.post(f, path="/%s%s?" % (PGNAME, self.token))
        assert status == 200
        return page

    def write_with_file(self, filename, data, **fields):
        """MailWrite as the compose page posts it with a file: a form of the EUC-KR page, the
        file name in the page's charset with the characters it lacks as references."""
        f = dict(Job="MailWrite", ID=self.user, Next="khtmls/mailsent.html", Save="1", FormKey=self.formkey)
        f.update(fields)
        boundary = "----kelvevery"
        body = b""
        for k, v in f.items():
            body += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n" % (boundary, k)).encode()
            body += (v if isinstance(v, bytes) else v.encode("euc-kr")) + b"\r\n"
        body += ("--%s\r\nContent-Disposition: form-data; name=\"AddFile1\"; filename=\"" % boundary).encode()
        body += posted(filename) + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n"
        body += ("--%s--\r\n" % boundary).encode()
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=60)
        try:
            conn.request("POST", "/%s%s?" % (PGNAME, self.token), body,
                         {"Content-Type": "multipart/form-data; boundary=" + boundary,
                          "Cookie": "; ".join("%s=%s" % kv for kv in self.c.cookies.items())})
            resp = conn.getresponse()
            assert resp.status == 200
            return resp.read().decode("euc-kr", "replace")
        finally:
            conn.close()

    def fetch(self, link):
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=60)
        try:
            conn.request("GET", "/" + link, headers={"Cookie": "; ".join("%s=%s" % kv for kv in self.c.cookies.items())})
            resp = conn.getresponse()
            return resp.getheader("Content-Disposition"), resp.read()
        finally:
            conn.close()


def pop3_subjects(srv, user):
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        out = []
        for n in range(1, len(p.list()[1]) + 1):
            m = email.message_from_bytes(b"\r\n".join(p.retr(n)[1]) + b"\r\n", policy=email.policy.default)
            out.append((str(m["Subject"]), m["From"].addresses[0].display_name))
        return out
    finally:
        p.quit()


def pop3_raw(srv, user):
    """Every mail of the mailbox as POP3 hands it over."""
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        return [b"\r\n".join(p.retr(n)[1]) + b"\r\n" for n in range(1, len(p.list()[1]) + 1)]
    finally:
        p.quit()


def pop3_messages(srv, user):
    return [email.message_from_bytes(raw, policy=email.policy.default) for raw in pop3_raw(srv, user)]


def imap_subjects(srv, user):
    im = imaplib.IMAP4("127.0.0.1", srv.ports["IMAPPORT"])
    try:
        im.login("%s@%s" % (user, DOMAIN), PASSWORD)
        im.select("INBOX", readonly=True)
        _, data = im.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (SUBJECT)])")
        return [header_text(email.message_from_bytes(d[1])["Subject"]) for d in data if isinstance(d, tuple)]
    finally:
        im.logout()


class EveryCharacter(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0")
            for user in ("ann", "bob", "cho", "dan", "eve", "fay", "gus"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            srv.start()
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def deliver(self, user, message):
        before = len(records(self.srv, user))
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail("alice@remote.test", ["%s@%s" % (user, DOMAIN)], message.as_bytes(policy=email.policy.SMTP))
        self.assertTrue(wait_for(lambda: len(records(self.srv, user)) > before, timeout=60))
        return int(records(self.srv, user)[-1][0])

    def test_subjects_and_names_from_compose_and_smtp(self):
        ann = Session(self.srv, "ann")
        for _, text in CASES:
            ann.write(To="bob@%s" % DOMAIN, Subject=posted(text), FromName=posted(text + " Kim"), Body="body")
        self.assertTrue(wait_for(lambda: len(records(self.srv, "bob")) >= len(CASES), timeout=60))
        # The mail as it left: the same characters over POP3 and IMAP.
        self.assertEqual(sorted(pop3_subjects(self.srv, "bob")), sorted((text, text + " Kim") for _, text in CASES))
        self.assertEqual(sorted(imap_subjects(self.srv, "bob")), sorted(text for _, text in CASES))
        # The same mails in over SMTP as UTF-8 encoded words.
        for _, text in CASES:
            m = EmailMessage()
            m["From"] = "%s <alice@remote.test>" % text
            m["To"] = "cho@%s" % DOMAIN
            m["Subject"] = text
            m.set_content("body\n")
            self.deliver("cho", m)
        # The lists and read pages of the receivers and of the sender's copies.
        for user in ("bob", "cho", "ann"):
            s = Session(self.srv, user)
            recs = records(self.srv, user)
            self.assertEqual(len(recs), len(CASES), user)
            page = s.get(FoldIndex="0", next="khtmls/maillist.html")
            shown = []
            for rec in recs:
                subject = text_of(section(s.get(MailIndex=rec[0], next="khtmls/mailread.html"), "subject"))
                self.assertIn(subject, text_of(section(page, "m%s" % rec[0])), user)
                shown.append(subject)
            self.assertEqual(sorted(shown), sorted(text for _, text in CASES), user)

    def test_attachment_names_downloads_and_the_zip(self):
        name = "\ud68c\uc758\ub85d_2026.txt"
        m = EmailMessage()
        m["From"] = "alice@remote.test"
        m["To"] = "dan@%s" % DOMAIN
        m["Subject"] = "minutes"
        m.set_content("see attached\n")
        m.add_attachment(b"first file\n", maintype="text", subtype="plain", filename=name)  # RFC 2231 form
        m.add_attachment(b"second\n", maintype="application", subtype="octet-stream",
                         filename="=?utf-8?b?%s?=" % __import__("base64").b64encode("\ubcf4\uace0.bin".encode()).decode())
        raw = m.as_bytes(policy=email.policy.SMTP)
        self.assertIn(b"filename*=utf-8''", raw)
        index = self.deliver("dan", m)
        s = Session(self.srv, "dan")
        page = s.get(MailIndex=str(index), next="khtmls/mailread.html")
        shown = text_of(section(page, "attachments"))
        self.assertIn(name, shown)
        self.assertIn("\ubcf4\uace0.bin", shown)
        links = [html.unescape(x) for x in re.findall(r"href='([^']*Job=UserDownload[^']*)'", section(page, "attachments"))]
        disposition, data = s.fetch(links[0])
        self.assertEqual(data, b"first file\n")
        self.assertEqual(disposition, "attachment; filename=\"____2026.txt\"; filename*=UTF-8''%s" %
                         urllib.parse.quote(name.encode(), safe=""))
        # All attachments as one zip: entries named by the attachment alone, in UTF-8, flagged so.
        link = html.unescape(re.search(r"href='([^']*Job=AttachDownload[^']*)'", page).group(1))
        disposition, data = s.fetch(link)
        with zipfile.ZipFile(io.BytesIO(data)) as z:
            infos = z.infolist()
            self.assertEqual(sorted(i.filename for i in infos), sorted([name, "\ubcf4\uace0.bin"]))
            self.assertTrue(all(i.flag_bits & 0x800 for i in infos))
            self.assertEqual(z.read(name), b"first file\n")

    def test_html_mail_in_utf8_keeps_inline_images_and_links(self):
        for charset in ("utf-8", "euc-kr"):
            with self.subTest(charset=charset):
                m = EmailMessage()
                m["From"] = "alice@remote.test"
                m["To"] = "dan@%s" % DOMAIN
                m["Subject"] = "picture " + charset
                m.set_content("plain\n")
                m.add_alternative('<html><body><p>\ud55c\uae00 \u2013 <img src="cid:pic1@x"></p>'
                                  '<p>see http://example.test/page here</p></body></html>\n',
                                  subtype="html", charset=charset if charset == "utf-8" else "utf-8")
                if charset == "euc-kr":
                    html_part = m.get_body(("html",))
                    html_part.set_content('<html><body><p>\ud55c\uae00 <img src="cid:pic1@x"></p>'
                                          '<p>see http://example.test/page here</p></body></html>\n',
                                          subtype="html", charset="euc-kr")
                m.get_body(("html",)).add_related(b"GIF89a-picture", maintype="image", subtype="gif", cid="<pic1@x>")
                index = self.deliver("dan", m)
                s = Session(self.srv, "dan")
                body = section(s.get(MailIndex=str(index), next="khtmls/mailread.html"), "mailbody")
                self.assertRegex(body, r"<img src=\"[^\"]*Job=UserDownload[^\"]*\"")
                self.assertRegex(body, r"<a href=['\"]?http://example.test/page")
                self.assertIn("\ud55c\uae00", text_of(body))
                if charset == "utf-8":
                    self.assertIn("\ud55c\uae00 \u2013", text_of(body))

    def test_blanks_in_names_stay_blanks(self):
        os.makedirs(self.srv.path("data", "userd", "gus", "ml"), exist_ok=True)
        with open(self.srv.path("data", "userd", "gus", "ml", "friends"), "wb") as f:
            f.write(b"eve@%s,Eve  Kim\r\n" % DOMAIN.encode())
        gus = Session(self.srv, "gus")
        before = len(records(self.srv, "eve"))
        gus.write(To="/friends/", Subject="list", Body="Dear ^n,")
        gus.write(To="Eve Kim <eve@%s>" % DOMAIN, Subject="plain", Body="hello")
        self.assertTrue(wait_for(lambda: len(records(self.srv, "eve")) >= before + 2, timeout=60))
        mails = {str(m["Subject"]): m for m in pop3_messages(self.srv, "eve")}
        self.assertIn("Dear Eve  Kim,", mails["list"].get_body(("plain",)).get_content())
        self.assertEqual(mails["plain"]["To"].addresses[0].display_name, "Eve Kim")

    def test_text_and_attachment_names_euckr_lacks(self):
        name = "Caf\u00e9 \u2615.txt"
        text = "\ud68c\uc758 \u2013 12\uc6d4 Caf\u00e9 \u2615 & #1 <b>"
        # Composed: the text part and the attachment's name leave in UTF-8.
        gus = Session(self.srv, "gus")
        gus.write_with_file(name, b"coffee\n", To="fay@%s" % DOMAIN, Subject="composed", Body=posted(text))
        # In over SMTP: the name in RFC 2231 form.
        m = EmailMessage()
        m["From"] = "alice@remote.test"
        m["To"] = "fay@%s" % DOMAIN
        m["Subject"] = "received"
        m.set_content(text + "\n")
        m.add_attachment(b"coffee\n", maintype="text", subtype="plain", filename=name)
        self.deliver("fay", m)
        self.assertTrue(wait_for(lambda: len(records(self.srv, "fay")) >= 2, timeout=60))
        mails = {str(m["Subject"]): m for m in pop3_messages(self.srv, "fay")}
        sent = mails["composed"]
        plain = sent.get_body(("plain",))
        self.assertEqual(plain.get_content_charset(), "utf-8")
        self.assertIn(text, plain.get_content())
        self.assertEqual([a.get_filename() for a in sent.iter_attachments()], [name])
        self.assertEqual([a.get_content() for a in sent.iter_attachments()], [b"coffee\n"])
        s = Session(self.srv, "fay")
        for rec in records(self.srv, "fay"):
            page = s.get(MailIndex=rec[0], next="khtmls/mailread.html")
            with self.subTest(subject=text_of(section(page, "subject"))):
                self.assertIn(text, text_of(section(page, "mailbody")))
                self.assertIn(name, text_of(section(page, "attachments")))
                links = [html.unescape(x) for x in
                         re.findall(r"href='([^']*Job=UserDownload[^']*)'", section(page, "attachments"))]
                disposition, data = s.fetch(links[-1])
                self.assertEqual(data, b"coffee\n")
                self.assertTrue(disposition.endswith("filename*=UTF-8''%s" % urllib.parse.quote(name.encode(), safe="")),
                                disposition)
                link = html.unescape(re.search(r"href='([^']*Job=AttachDownload[^']*)'", page).group(1))
                with zipfile.ZipFile(io.BytesIO(s.fetch(link)[1])) as z:
                    self.assertEqual([i.filename for i in z.infolist()], [name])


if __name__ == "__main__":
    unittest.main()
