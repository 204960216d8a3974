"""The mail pages over HTTP after a web login: fixture mails go in over SMTP, and the inbox, the
folder list and the read page are compared with what python's email module says of the same
mails (sender, subject, body text, attachments and their sizes, recipients, reply-to-all, raw
header and source); paging of 25 mails at 10 a page; every page number and mail index from the
request clamped to the data; reading marks the mail read in the mailbox index and its mirror, as
POP3 and IMAP then see it."""
import email
import email.policy
import html
import http.client
import imaplib
import os
import poplib
import re
import smtplib
import sys
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

DOMAIN = "a.test"
USERS = ("kim", "pager", "reader", "folders")
PASSWORD = "secret1"


def make_server(cfg=None):
    srv = Server(start=False, cfg=cfg)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0")
        for user in USERS:
            kelvtest("adduser", srv.home, user, PASSWORD)
        kelvtest("setuser", srv.home, "kim", "Name=Kim Minsu")
        srv.start()
        return srv
    except BaseException:
        srv.close()
        raise


def records(srv, user):
    """The mailbox index: (index, folder, readmail, doubt, recvtime, size, sender, subject) rows."""
    out = harness.run_kelvtest("show", srv.home, user, errors="replace").stdout
    return [line.split("\t") for line in out.splitlines() if line]


def deliver(srv, user, messages):
    """Sends each message to user over SMTP and waits until all are in the mailbox; their indexes."""
    before = len(records(srv, user))
    for m in messages:  # one connection each: a connection takes a few transactions only
        data = m.as_bytes(policy=email.policy.SMTP) if isinstance(m, EmailMessage) else m
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail("alice@remote.test", ["%s@%s" % (user, DOMAIN)], data)
    assert wait_for(lambda: len(records(srv, user)) >= before + len(messages), timeout=60)
    return [int(r[0]) for r in records(srv, user)[before:]]


def simple(subject, body="hello\n", sender="Alice <alice@remote.test>", to="kim@a.test"):
    m = EmailMessage()
    m["From"] = sender
    m["To"] = to
    m["Subject"] = subject
    m.set_content(body)
    return m


def section(page, ident):
    """The inner HTML of the element with id ident (up to its closing tag of the same kind)."""
    m = re.search(r'<(\w+)[^>]*\bid="%s"[^>]*>(.*?)</\1>' % re.escape(ident), page, re.S)
    return m.group(2) if m else None


def text_of(fragment):
    """What a reader sees of an HTML fragment: tags dropped, entities resolved, blanks collapsed."""
    t = re.sub(r"<br\s*/?>", "\n", fragment or "", flags=re.I)
    t = re.sub(r"<[^>]+>", "", t)
    return " ".join(html.unescape(t).split())


SERVER = None


def setUpModule():
    global SERVER
    SERVER = make_server(cfg={"SENDNEW": "1"})


def tearDownModule():
    SERVER.close()


class PagesBase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = SERVER
        cls.port = SERVER.ports["HTTPPORT"]

    def session(self, user="kim"):
        c = WebClient(self.port)
        status, page, _ = c.login(user, PASSWORD)
        self.assertEqual(status, 200)
        token = token_of(page)
        self.assertTrue(token, page)
        return c, token

    def page(self, c, token, user, **fields):
        query = "&".join("%s=%s" % kv for kv in [("ID", user)] + list(fields.items()))
        status, page, _ = c.get("/%s%s?%s" % (PGNAME, token, query))
        self.assertEqual(status, 200)
        return page

    def read_page(self, user, index, template="mailread"):
        c, token = self.session(user)
        return self.page(c, token, user, MailIndex=index, next="khtmls/%s.html" % template)


class MailLists(PagesBase):

    def test_paging_of_25_mails_at_10_a_page(self):
        indexes = deliver(self.srv, "pager", [simple("Mail %02d" % i) for i in range(25)])
        c, token = self.session("pager")
        rows = []
        expected_links = [(False, True), (True, True), (True, False)]
        for number in range(3):
            page = self.page(c, token, "pager", FoldIndex=1, MailPage=number, next="khtmls/maillist.html")
            ids = [int(x) for x in re.findall(r'<tr class="(?:un)?read" id="m(\d+)"', page)]
            self.assertEqual(len(ids), 10 if number < 2 else 5, page)
            rows += ids
            self.assertEqual(text_of(section(page, "thispage")), "%d / 3" % (number + 1))
            self.assertEqual(('id="prevpage"' in page, 'id="nextpage"' in page), expected_links[number])
        # Newest first, every mail once.
        self.assertEqual(rows, list(reversed(indexes)))
        # Page numbers from the request are clamped to the list.
        for asked, shown in (("99", "3 / 3"), ("-5", "1 / 3"), ("x", "1 / 3")):
            page = self.page(c, token, "pager", MailPage=asked, next="khtmls/maillist.html")
            self.assertEqual(text_of(section(page, "thispage")), shown, asked)

    def test_list_row_shows_sender_subject_date_size_and_marks(self):
        long_subject = "A subject well beyond forty-eight bytes that the list cuts short"
        plain = simple("=?UTF-8?B?7ZWc6riAIOuplOydvA==?=", sender="=?UTF-8?B?6rmA66+87IiY?= <minsu@remote.test>")
        attached = simple(long_subject)
        attached.add_attachment(b"x" * 500, maintype="application", subtype="octet-stream", filename="a.bin")
        first, second = deliver(self.srv, "kim", [plain, attached])
        recs = {int(r[0]): r for r in records(self.srv, "kim")}
        c, token = self.session()
        page = self.page(c, token, "kim", FoldIndex=1, next="khtmls/maillist.html")
        row1 = section(page, "m%d" % first)
        row2 = section(page, "m%d" % second)
        self.assertIn("\ud55c\uae00 \uba54\uc77c", text_of(row1))  # the decoded subject
        self.assertIn("\uae40\ubbfc\uc218", text_of(row1))  # the decoded sender name
        self.assertIn(long_subject[:44] + "...", text_of(row2))
        self.assertNotIn(long_subject[:45], text_of(row2))
        size = int(recs[second][5])
        self.assertIn("%dKB" % ((size + 1023) // 1024), text_of(row2))
        self.assertRegex(text_of(row2), r"\d{4}\.\d\d\.\d\d \d\d:\d\d")
        self.assertIn('class="attach"', row2)
        self.assertNotIn('class="attach"', row1)
        self.assertIn('class="new"', row1)

    def test_values_from_mails_are_escaped_in_the_list(self):
        hostile = simple('"><img src=x onerror=alert(1)> & more',
                         sender='"<script>alert(2)</script>" <evil@remote.test>')
        index, = deliver(self.srv, "kim", [hostile])
        c, token = self.session()
        page = self.page(c, token, "kim", FoldIndex=0, next="khtmls/maillist.html")
        row = section(page, "m%d" % index)
        self.assertEqual(re.findall(r"<(\w+)", row), ["td", "input", "td", "span", "td", "td", "a", "td", "td"], row)

    def test_folder_list_counts_and_sizes(self):
        deliver(self.srv, "folders", [simple("F%d" % i, body="y" * (700 * (i + 1))) for i in range(3)])
        recs = records(self.srv, "folders")
        c, token = self.session("folders")
        page = self.page(c, token, "folders", next="khtmls/folderlist.html")
        total = sum(int(r[5]) for r in recs)
        for fold, count, size in ((0, 3, total), (1, 3, total), (2, 0, 0), (5, 0, 0)):
            row = section(page, "f%d" % fold)
            cells = re.findall(r"<td[^>]*>(.*?)</td>", row, re.S)
            self.assertEqual([text_of(x) for x in cells[1:]], [str(count), str(count), str((size + 1023) // 1024)],
                             fold)
        self.assertIn("Inbox" if "Inbox" in page else "\ubc1b\uc740 \uba54\uc77c\ud568", text_of(section(page, "f1")))



    def test_mail_index_outside_the_mailbox_and_the_page_policy(self):
        deliver(self.srv, "kim", [simple("Policy")])
        c, token = self.session()
        page = self.page(c, token, "kim", MailIndex=999999, next="khtmls/mailread.html")
        self.assertIsNotNone(section(page, "nomail"))
        self.assertIsNone(section(page, "mailbody"))
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        cookie = "; ".join("%s=%s" % kv for kv in c.cookies.items())
        conn.request("GET", "/%s%s?ID=kim&FoldIndex=1&next=khtmls/maillist.html" % (PGNAME, token),
                     headers={"Cookie": cookie})
        resp = conn.getresponse()
        resp.read()
        policy = resp.getheader("Content-Security-Policy") or ""
        conn.close()
        # The one script allowed is the skin's question script, by its whole address.
        host = "127.0.0.1:%d" % self.port
        self.assertIn("script-src http://%s/images/ask.js https://%s/images/ask.js;" % (host, host), policy)


class ReadPage(PagesBase):

    def test_read_page_body_attachments_and_headers(self):
        m = EmailMessage()
        m["From"] = "Alice <alice@remote.test>"
        m["To"] = "kim@a.test, Bob <bob@remote.test>"
        m["Cc"] = "carol@remote.test"
        m["Subject"] = "Quarterly figures"
        m.set_content("First line of the text.\nSecond line, with = and some more.\n", charset="utf-8",
                      cte="quoted-printable")
        m.add_attachment(b"\0" * 500, maintype="application", subtype="octet-stream", filename="small.bin")
        m.add_attachment(os.urandom(1500000), maintype="application", subtype="octet-stream", filename="big.bin")
        index, = deliver(self.srv, "kim", [m])
        c, token = self.session("kim")
        page = self.page(c, token, "kim", MailIndex=index, next="khtmls/mailread.html")
        parsed = email.message_from_bytes(m.as_bytes(policy=email.policy.SMTP), policy=email.policy.default)
        self.assertEqual(text_of(section(page, "subject")), parsed["Subject"])
        self.assertIn("alice@remote.test", text_of(section(page, "from")))
        self.assertEqual(text_of(section(page, "mailbody")), " ".join(parsed.get_body(("plain",)).get_content().split()))
        names = [p.get_filename() for p in parsed.iter_attachments()]
        shown = text_of(section(page, "attachments"))
        for name in names:
            self.assertIn(name, shown)
        # Sizes from the encoded length less the Base64 overhead.
        self.assertIn("small.bin (1KB)", shown)
        self.assertIn("big.bin (1.4MB)", shown)
        links = [html.unescape(x) for x in re.findall(r"href='([^']*Job=UserDownload[^']*)'", section(page, "attachments"))]
        self.assertEqual(len(links), 2)
        # Each link gives the decoded attachment; a link to another account's mail gives nothing.
        for link, part in zip(links, parsed.iter_attachments()):
            conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
            conn.request("GET", "/" + link, headers={"Cookie": "; ".join("%s=%s" % kv for kv in c.cookies.items())})
            resp = conn.getresponse()
            data = resp.read()
            conn.close()
            self.assertEqual(data, part.get_content(), link[:80])
            self.assertIn("attachment", resp.getheader("Content-Disposition") or "")
        status, other, _ = c.get("/" + links[0].replace("RN=kim", "RN=reader"))
        self.assertEqual(other, "")
        # A refused download still answers a whole page: its head before the error text.
        token, rest = links[0].split("?", 1)
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        conn.request("GET", "/%s%s?%s" % (PGNAME, "A" * (len(token) - len(PGNAME)), rest),
                     headers={"Cookie": "; ".join("%s=%s" % kv for kv in c.cookies.items())})
        resp = conn.getresponse()
        refused = resp.read()
        conn.close()
        self.assertIn("text/html", resp.getheader("Content-type") or "", refused[:200])
        self.assertIn(b"<p>", refused)
        # Reply-to-all: everybody but the reader.
        self.assertEqual(text_of(section(page, "replyall")).split(";"), ["bob@remote.test", " carol@remote.test", ""])

    def test_multipart_alternative_shows_the_html_part(self):
        m = EmailMessage()
        m["From"] = "Alice <alice@remote.test>"
        m["To"] = "kim@a.test"
        m["Subject"] = "Alternatives"
        m.set_content("plain version\n")
        m.add_alternative("<html><body><p>html <b>version</b></p></body></html>\n", subtype="html")
        index, = deliver(self.srv, "kim", [m])
        body = section(self.read_page("kim", index), "mailbody")
        self.assertEqual(text_of(body), "html version")
        self.assertIn("<b>version</b>", body)

    def test_korean_charsets_display_in_the_page(self):
        text = "\ud55c\uae00 \ubcf8\ubb38\uc785\ub2c8\ub2e4"
        mails = []
        for charset, cte in (("utf-8", "base64"), ("euc-kr", "quoted-printable"), ("euc-kr", "8bit")):
            m = EmailMessage()
            m["From"] = "alice@remote.test"
            m["To"] = "kim@a.test"
            m["Subject"] = "charset " + charset + " " + cte
            m.set_content(text + "\n", charset=charset, cte=cte)
            mails.append(m)
        iso = ("From: alice@remote.test\r\nTo: kim@a.test\r\nSubject: charset iso-2022-kr\r\n"
               "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=iso-2022-kr\r\n\r\n").encode()
        iso += b"\x1b$)C\r\n" + text.encode("iso-2022-kr").replace(b"\x1b$)C", b"") + b"\r\n"
        mails.append(iso)
        for index in deliver(self.srv, "kim", mails):
            self.assertIn(text, text_of(section(self.read_page("kim", index), "mailbody")), index)

    def test_recipient_cap_and_total(self):
        m = simple("Many recipients", to=", ".join("r%03d@remote.test" % i for i in range(150)))
        index, = deliver(self.srv, "kim", [m])
        shown = text_of(section(self.read_page("kim", index), "to"))
        self.assertIn("r099@remote.test", shown)
        self.assertNotIn("r100@remote.test", shown)
        self.assertIn("...", shown)
        self.assertIn("(\ubc1b\ub294 \uc0ac\ub78c 150\uba85)", shown)  # the Korean pack's count

    def test_reply_quotes_under_the_packs_separator(self):
        index, = deliver(self.srv, "kim", [simple("Quoted")])
        c, token = self.session("kim")
        for mode in ("reply", "replyall", "withparts"):
            body = text_of(section(self.page(c, token, "kim", MailIndex=index, Mode=mode,
                                             next="khtmls/mailwrite.html"), "body"))
            self.assertIn("-----\uc6d0\ubcf8 \uba54\uc77c-----", body, mode)
            self.assertNotIn("Original Message", body, mode)

    def test_reply_to_all_leaves_out_the_readers_own_addresses(self):
        m = simple("Reply all", to="KIM@A.TEST, dan@remote.test")
        m["Cc"] = "kim@a.test, erin@remote.test"
        index, = deliver(self.srv, "kim", [m])
        shown = text_of(section(self.read_page("kim", index), "replyall"))
        self.assertEqual([a.strip() for a in shown.split(";") if a.strip()], ["dan@remote.test", "erin@remote.test"])

    def test_raw_header_stops_after_101_lines(self):
        m = simple("Long header")
        for i in range(150):
            m["X-Line-%03d" % i] = "value %d with %% sign" % i
        index, = deliver(self.srv, "kim", [m])
        raw = section(self.read_page("kim", index, "mailheader"), "rawheader")
        self.assertEqual(raw.count("more..."), 1)
        lines = [x for x in raw.split("<br><br>\r\nmore...")[0].split("<br>\r\n") if x.strip()]
        self.assertEqual(len(lines), 101, raw[-500:])
        self.assertIn("value 3 with % sign", raw)

    def test_raw_source_of_65535_bytes(self):
        m = simple("Long source", body="z" * 70 + "\n")
        m.set_content(("<tag> & " + "w" * 62 + "\n") * 1200)
        index, = deliver(self.srv, "kim", [m])
        stored = open(self.srv.path("data", "userd", "kim", "eml", "%010d.eml" % index), "rb").read()
        self.assertGreater(len(stored), 65535)
        raw = section(self.read_page("kim", index, "mailsource"), "rawsource")
        self.assertTrue(raw.rstrip().endswith("more..."), raw[-200:])
        shown = html.unescape(re.sub(r"<br>\r\n", "\n", raw.rsplit("<br><br>", 1)[0]))
        self.assertEqual(shown.replace("\xa0", " "), stored[:65535].decode("latin-1").replace("\r", ""))
        self.assertNotIn("<tag>", raw)

    def test_reading_marks_read_for_pop3_and_imap(self):
        index, = deliver(self.srv, "reader", [simple("To be read")])
        pop = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        pop.user("reader")
        pop.pass_(PASSWORD)
        self.assertEqual(pop.stat()[0], 1)  # SENDNEW: only unread mails are offered
        pop.quit()
        self.assertIn("To be read", text_of(section(self.read_page("reader", index), "subject")))
        rec = [r for r in records(self.srv, "reader") if int(r[0]) == index][0]
        self.assertEqual(rec[2], "1")
        mirror = self.srv.path("data", "userd", "reader", "800", "%010d.800" % index)
        self.assertTrue(os.path.exists(mirror))
        pop = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        pop.user("reader")
        pop.pass_(PASSWORD)
        self.assertEqual(pop.stat()[0], 0)
        pop.quit()
        imap = imaplib.IMAP4("127.0.0.1", self.srv.ports["IMAPPORT"])
        imap.login("reader", PASSWORD)
        imap.select("INBOX", readonly=True)
        typ, data = imap.fetch("1", "(FLAGS)")
        self.assertEqual(typ, "OK")
        # A FLAGS answer without a literal comes as one line, not a (head, literal) pair.
        head = data[0] if isinstance(data[0], bytes) else data[0][0]
        self.assertIn(b"\\Seen", head)
        imap.logout()


if __name__ == "__main__":
    unittest.main()
