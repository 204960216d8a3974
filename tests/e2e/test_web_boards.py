"""Boards over HTTP: boards made and seeded by kelvtest, listed and read by members (after a web
login, with a cookie jar) and by guests on the guest pages; the rights table (the server's
administrator, the board's administrator, the tens digit, another board group with and without
board.dat, the units digit for guests and for a named ID without login); paging of 25 articles at
10 a page with the page number clamped; the last 10 of 12 notices; a search result of 25; an
attachment downloaded byte for byte by a member and by a guest, and the DL link refused for a
guest digit of 1, an article of another board and a range past the body; hostile and unknown
board names refused with nothing made; a lost, short or absurd index rebuilt from the article
list files; the saved index read back with struct."""
import email.policy
import html
import http.client
import os
import re
import struct
import sys
import unittest
import urllib.parse
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import PGNAME, WebClient  # noqa: E402

PASSWORD = "secret1"
ATTACHMENT = bytes(range(256)) * 40 + b"tail\r\n.\r\nend"


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def write_mail(srv, name, subject, body="hello board\n", attach=None):
    m = EmailMessage()
    m["From"] = "Writer <writer@a.test>"
    m["To"] = "board@a.test"
    m["Subject"] = subject
    m.set_content(body)
    if attach is not None:
        m.add_attachment(attach, maintype="application", subtype="octet-stream", filename="data.bin")
    path = os.path.join(srv.tmp, name)
    with open(path, "wb") as f:
        f.write(m.as_bytes(policy=email.policy.SMTP) + b".\r\n")
    return path


def addnote(srv, board, path, *fields):
    out = harness.run_kelvtest("addnote", srv.home, board, path, *fields).stdout
    return int(out.strip())


def rows(page):
    """The article rows of a list page: their mail indexes, top to bottom."""
    return [int(n) for n in re.findall(r'<tr class="[^"]*" id="n(\d+)"', page)]


class Boards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "EMAILID=boss")
            for user in ("kim", "lee", "boss", "owner", "dat"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("setuser", srv.home, "lee", "BoardGroup=3")
            with open(srv.path("data", "userd", "dat", "board.dat"), "w") as f:
                f.write("# boards of other groups\n\ng3\n")
            kelvtest("addboard", srv.home, "b1", "title=Board One", "permissions=22", "perline=10")
            kelvtest("addboard", srv.home, "notice", "title=Notices", "permissions=22", "perline=10")
            kelvtest("addboard", srv.home, "low", "title=Low", "permissions=21")
            kelvtest("addboard", srv.home, "g3", "title=Group three", "permissions=20", "group=3")
            kelvtest("addboard", srv.home, "adm", "title=Admins", "permissions=0", "admin=owner")
            plain = write_mail(srv, "plain.eml", "plain")
            cls.b1 = [addnote(srv, "b1", plain, "subject=article %02d" % i, "date=%d" % (1700000000 + i),
                              "sender=Writer %d <w%d@a.test>" % (i, i)) for i in range(25)]
            cls.reply = addnote(srv, "b1", plain, "subject=re: article 03", "reply-to=%d" % cls.b1[3],
                                "date=1700000100", "comment=kim|Kim|first <script>comment</script>",
                                "comment=lee|Lee|second")
            att = write_mail(srv, "att.eml", "with attachment", attach=ATTACHMENT)
            cls.att_b1 = addnote(srv, "b1", att, "date=1700000200", "category=*files")
            cls.notices = [addnote(srv, "notice", plain, "notice=1", "subject=notice %02d" % i,
                                   "date=%d" % (1700000000 + i)) for i in range(12)]
            cls.att_notice = addnote(srv, "notice", att, "date=1700000300")
            cls.att_low = addnote(srv, "low", att)
            for board in ("g3", "adm"):
                addnote(srv, board, plain, "subject=%s article" % board)
            srv.start()
            cls.texts = pack(srv, "languagepack.txt")
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def member(self, user):
        c = WebClient(self.srv.ports["HTTPPORT"])
        status, page, _ = c.login(user, PASSWORD)
        self.assertEqual(status, 200)
        c.token = re.search(r'action="/%s([A-Za-z0-9_-]*)\?"' % PGNAME, page).group(1)
        return c

    def page(self, c, user, **fields):
        path = "/%s%s" % (PGNAME, getattr(c, "token", ""))
        if user is not None:
            fields["ID"] = user
        status, body, _ = c.get(path, fields)
        self.assertEqual(status, 200)
        return body

    def guest(self, **fields):
        return self.page(WebClient(self.srv.ports["HTTPPORT"]), None, **fields)

    def test_saved_index_reads_back_with_struct(self):
        with open(self.srv.path("data", "b1.board"), "rb") as f:
            data = f.read()
        maxsize, group, lines, perline, perm = struct.unpack_from("<iiiib", data, 0)
        self.assertEqual((group, lines, perline, perm), (0, 27, 10, 22))
        self.assertEqual(data[24:24 + 9], b"Board One")
        self.assertEqual(len(data), 64 + 27 * 232)
        recs = [struct.unpack_from("<ibbbbiiiI16s112s16s64s", data, 64 + i * 232) for i in range(lines)]
        by_index = {r[5]: (i, r) for i, r in enumerate(recs)}
        pos_reply, reply = by_index[self.reply]
        pos_parent, parent = by_index[self.b1[3]]
        self.assertEqual(pos_reply + 1, pos_parent)  # just before the answered article
        self.assertEqual((reply[0], reply[1], reply[2]), (parent[0], 1, 1))
        self.assertEqual(by_index[self.att_b1][1][11].rstrip(b"\0"), b"*files")
        # Each record has its list file, byte for byte.
        atc = self.srv.path("data", "board", "b1", "article", "%010d.atc" % self.reply)
        with open(atc, "rb") as f:
            self.assertEqual(f.read(), data[64 + pos_reply * 232:64 + (pos_reply + 1) * 232])

    def test_rights(self):
        deny = self.texts["323"]
        cases = [  # (user or None, board, next page, allowed)
            ("kim", "b1", "boardlist", True),
            ("kim", "g3", "boardlist", False),      # another board group
            ("dat", "g3", "boardlist", True),       # named in board.dat
            ("lee", "g3", "boardlist", True),       # his own group
            ("kim", "adm", "boardlist", False),     # tens digit 0
            ("owner", "adm", "boardlist", True),    # the board's administrator
            ("boss", "adm", "boardlist", True),     # the server's administrator
            (None, "b1", "guestboardlist", True),
            (None, "low", "guestboardlist", True),  # units digit 1 reads
            (None, "g3", "guestboardlist", False),  # units digit 0
        ]
        for user, board, nxt, allowed in cases:
            c = self.member(user) if user else WebClient(self.srv.ports["HTTPPORT"])
            body = self.page(c, user, Board=board, Next="khtmls/%s.html" % nxt)
            self.assertEqual(deny not in body, allowed, (user, board, body[-400:]))
        # A named ID without a login gets the guest's digit, on a guest page and without session.
        for fields in ({"Next": "khtmls/guestboardlist.html"}, {"Next": "khtmls/boardlist.html", "session": "No"}):
            body = self.guest(ID="boss", Board="adm", **fields)
            self.assertIn(deny, body, fields)
        # A member page without a login is no guest page.
        self.assertNotIn("adm article", self.guest(ID="owner", Board="adm", Next="khtmls/boardlist.html"))

    def test_pages_newest_first_and_clamped(self):
        c = self.member("kim")
        first = rows(self.page(c, "kim", Board="b1", Next="khtmls/boardlist.html"))
        self.assertEqual(len(first), 10)
        self.assertEqual(first[0], self.att_b1)
        # The reply sits under its article, indented.
        body = self.page(c, "kim", Board="b1", BoardPage="2", Next="khtmls/boardlist.html")
        self.assertEqual(len(rows(body)), 7)
        self.assertLess(rows(body).index(self.b1[3]), rows(body).index(self.reply))
        self.assertRegex(body, r'id="n%d">\s*<td class="size">\d+</td>\s*<td class="subject">&nbsp; ' % self.reply)
        self.assertEqual(rows(self.page(c, "kim", Board="b1", BoardPage="-1", Next="khtmls/boardlist.html")), first)
        self.assertEqual(rows(self.page(c, "kim", Board="b1", BoardPage="99", Next="khtmls/boardlist.html")), [])
        page = self.page(c, "kim", Board="b1", PerLine="5", Next="khtmls/boardlist.html")
        self.assertEqual(len(rows(page)), 5)
        # Guests page the same way.
        self.assertEqual(rows(self.guest(Board="b1", Next="khtmls/guestboardlist.html")), first)

    def test_notices_and_search_result(self):
        c = self.member("kim")
        body = self.page(c, "kim", Board="notice", mode="notice", Next="khtmls/boardlist.html")
        self.assertEqual(rows(body), list(reversed(self.notices))[:10])
        ser = struct.pack("<ii", 0, 25) + b"".join(
            struct.pack("<ibbbbiiiI16s112s16s64s", i, 0, 0, 0, 0, self.b1[i], 1700000000 + i, 0, 0, b"",
                        b"w@a.test", b"", b"hit %d" % i) for i in range(25))
        with open(self.srv.path("temp", "b1.s.hit.ser"), "wb") as f:
            f.write(ser)
        body = self.page(c, "kim", Board="b1", sert="s", sers=" hit ", Next="khtmls/boardlist.html")
        self.assertEqual(rows(body), self.b1[:10])
        body = self.page(c, "kim", Board="b1", sert="s", sers="hit", BoardPage="2", Next="khtmls/boardlist.html")
        self.assertEqual(rows(body), self.b1[20:25])

    def attachment_link(self, body):
        links = re.findall(r"href='([^']*(?:Job=UserDownload|\?DL=)[^']*)'", body)
        self.assertTrue(links, body[-2000:])
        return html.unescape(links[0])

    def test_article_comments_and_downloads(self):
        c = self.member("kim")
        body = self.page(c, "kim", Board="b1", BoardIndex=str(self.reply), Next="khtmls/boardread.html")
        self.assertIn("re: article 03", body)
        self.assertIn("hello board", body)
        self.assertIn("first &lt;script&gt;comment&lt;/script&gt;", body)
        self.assertIn("second", body)
        # the writer's name and ID, with no blank inside the brackets
        self.assertIn('<span class="who">Kim (kim)</span>', body)
        self.assertIn('<span class="who">Lee (lee)</span>', body)
        self.assertIn('id="older"', body)
        for board, index in (("b1", self.att_b1), ("notice", self.att_notice)):
            body = self.page(c, "kim", Board=board, BoardIndex=str(index), Next="khtmls/boardread.html")
            link = self.attachment_link(body)
            self.assertIn("Board=%s" % board, link)
            raw = self.raw_get(c, link)
            self.assertEqual(raw, ATTACHMENT, board)
            g = WebClient(self.srv.ports["HTTPPORT"])
            body = self.page(g, None, Board=board, BoardIndex=str(index), Next="khtmls/guestboardread.html")
            link = self.attachment_link(body)
            self.assertIn("DL=", link)
            self.assertEqual(self.raw_get(g, link), ATTACHMENT, board)

    def raw_get(self, client, link):
        path = link if link.startswith("/") else "/" + link
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=30)
        try:
            headers = {"Cookie": "; ".join("%s=%s" % kv for kv in client.cookies.items())} if client.cookies else {}
            conn.request("GET", path, headers=headers)
            resp = conn.getresponse()
            return resp.read()
        finally:
            conn.close()

    def test_dl_refusals(self):
        g = WebClient(self.srv.ports["HTTPPORT"])
        body = self.page(g, None, Board="b1", BoardIndex=str(self.att_b1), Next="khtmls/guestboardread.html")
        link = self.attachment_link(body)
        q = dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(link).query))
        self.assertEqual(self.raw_get(g, "/%s?%s" % (PGNAME, urllib.parse.urlencode(q))), ATTACHMENT)
        for change in ({"Board": "low", "FN": str(self.att_low)},      # guests' digit 1
                       {"FN": str(self.att_notice)},                    # an article of another board
                       {"TP": str(10 ** 7)},                            # past the body
                       {"Board": "../b1"}):
            bad = dict(q, **change)
            refused = self.raw_get(g, "/%s?%s" % (PGNAME, urllib.parse.urlencode(bad)))
            # The refusal is a page saying the link is not valid, never the attachment.
            self.assertIn(b'id="invalidlink"', refused, change)
            self.assertNotIn(ATTACHMENT, refused, change)

    def test_hostile_and_unknown_names(self):
        before = sorted(os.listdir(self.srv.path("data")))
        boards = sorted(os.listdir(self.srv.path("data", "board")))
        for name in ("../x", "a/b", ".x", "x" * 128, "b1\r", "nosuch"):
            for nxt in ("khtmls/guestboardlist.html", "khtmls/boardlist.html"):
                body = self.guest(Board=name, Next=nxt, session="No")
                self.assertIn(self.texts["305"], body, name)
        c = self.member("kim")
        for i in range(1500):
            self.page(c, "kim", Board="unknown%d" % i, Next="khtmls/boardlist.html")
        self.assertEqual(sorted(os.listdir(self.srv.path("data"))), before)
        self.assertEqual(sorted(os.listdir(self.srv.path("data", "board"))), boards)
        self.assertEqual(len(rows(self.page(c, "kim", Board="b1", Next="khtmls/boardlist.html"))), 10)

    def test_rebuild_from_list_files(self):
        kelvtest("addboard", self.srv.home, "rb", "title=Rebuilt", "permissions=22")
        plain = os.path.join(self.srv.tmp, "plain.eml")
        made = [addnote(self.srv, "rb", plain, "date=%d" % (1600000000 + i)) for i in range(3)]
        path = self.srv.path("data", "rb.board")
        with open(path, "rb") as f:
            whole = f.read()
        absurd = bytearray(whole)
        struct.pack_into("<i", absurd, 8, 0x7fffffff)
        for damage in (None, whole[:100], bytes(absurd)):
            if damage is None:
                os.remove(path)
            else:
                with open(path, "wb") as f:
                    f.write(damage)
            body = self.guest(Board="rb", Next="khtmls/guestboardlist.html")
            self.assertEqual(rows(body), list(reversed(made)), damage and len(damage))
            with open(path, "rb") as f:
                self.assertEqual(len(f.read()), 64 + 3 * 232)


if __name__ == "__main__":
    unittest.main()
