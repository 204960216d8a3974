"""Writing on boards over HTTP: members (cookie jar, session token, form key) and guests post,
reply, modify and delete articles, comment, search and copy; the rights table of the board Jobs;
the board file, the article list files, the stored articles and the comment files read back with
struct and email; the owner mark in place of a member's password; the notice mail over POP3, and
none for a guest's outside address; posted texts that cannot break records or headers."""
import email
import http.client
import email.policy
import glob
import os
import poplib
import re
import struct
import sys
import time
import unittest
import urllib.parse
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

PASSWORD = "Secret-77"
DOMAIN = "a.test"
UPLOAD1 = bytes(range(256)) * 30 + b"\r\n.\r\nend"
UPLOAD2 = b"second file\x00\xff" * 500
REC = "<ibbbbiiiI16s112s16s64s"


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def board_records(srv, board):
    with open(srv.path("data", board + ".board"), "rb") as f:
        data = f.read()
    lines = struct.unpack_from("<i", data, 8)[0]
    return [struct.unpack_from(REC, data, 64 + i * 232) for i in range(lines)]


def board_bytes(srv, board):
    with open(srv.path("data", board + ".board"), "rb") as f:
        return f.read()


def by_index(recs):
    return {r[5]: r for r in recs}


def article_path(srv, board, index):
    found = [p for p in glob.glob(srv.path("data", "board", board, "**", "%010d*" % index), recursive=True)
             if "/article/" not in p and "/tail/" not in p and "/temp/" not in p]
    return found[0] if found else None


def article(srv, board, index):
    with open(article_path(srv, board, index), "rb") as f:
        raw = f.read()
    return email.message_from_bytes(raw, policy=email.policy.default)


def pop3_messages(srv, user):
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        out = []
        for n in range(1, len(p.list()[1]) + 1):
            out.append(b"\r\n".join(p.retr(n)[1]) + b"\r\n")
        return out
    finally:
        p.quit()


class Member:
    def __init__(self, srv, user):
        self.srv = srv
        self.user = user
        self.c = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        _, page, _ = self.c.get("/%s%s?ID=%s&next=khtmls/mailwrite.html" % (PGNAME, self.token, user))
        self.formkey = formkey_of(page)
        assert self.token and self.formkey

    def post(self, **fields):
        f = dict(ID=self.user, FormKey=self.formkey)
        f.update(fields)
        status, page, _ = self.c.post(f, path="/%s%s?" % (PGNAME, self.token))
        assert status == 200
        return page

    def get(self, **fields):
        f = dict(ID=self.user)
        f.update(fields)
        status, page, _ = self.c.get("/%s%s" % (PGNAME, self.token), f)
        assert status == 200
        return page

    def multipart(self, fields, files):
        boundary = "----kelvboundary%d" % int(time.time() * 1000)
        body = b""
        f = dict(ID=self.user, FormKey=self.formkey)
        f.update(fields)
        for k, v in f.items():
            body += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n" % (boundary, k)).encode()
            body += v.encode("euc-kr") + b"\r\n"
        for i, (name, data) in enumerate(files):
            body += ("--%s\r\nContent-Disposition: form-data; name=\"upload%d\"; filename=\"%s\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" % (boundary, i, name)).encode()
            body += data + b"\r\n"
        body += ("--%s--\r\n" % boundary).encode()
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=30)
        try:
            headers = {"Content-Type": "multipart/form-data; boundary=" + boundary,
                       "Cookie": "; ".join("%s=%s" % kv for kv in self.c.cookies.items())}
            conn.request("POST", "/%s%s?" % (PGNAME, self.token), body, headers)
            return conn.getresponse().read().decode("euc-kr", "replace")
        finally:
            conn.close()


def guest_post(srv, **fields):
    status, page, _ = WebClient(srv.ports["HTTPPORT"]).post(fields)
    assert status == 200
    return page


class BoardWriting(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "EMAILID=boss", "SENDDELAY=1")
            for user in ("kim", "lee", "boss", "owner"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("addboard", srv.home, "b1", "title=Board One", "permissions=33", "perline=10")
            kelvtest("addboard", srv.home, "ro", "title=Read only", "permissions=21")
            kelvtest("addboard", srv.home, "own", "title=Owned", "permissions=33", "admin=owner", "perline=10")
            kelvtest("addboard", srv.home, "dst", "title=Target", "permissions=30", "admin=owner")
            kelvtest("addboard", srv.home, "other", "title=Other", "permissions=30", "admin=lee")
            kelvtest("addboard", srv.home, "noti", "title=Noti", "permissions=33", "admin=owner", "notimail=3")
            kelvtest("addboard", srv.home, "find", "title=Find", "permissions=33", "perline=10")
            plain = cls.write_mail("plain.eml", "plain", "hello board\n")
            cls.ro_article = int(harness.run_kelvtest("addnote", srv.home, "ro", plain).stdout.strip())
            srv.start()
            cls.texts = pack(srv, "languagepack.txt")
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    @classmethod
    def write_mail(cls, name, subject, body, html=None, cte=None):
        m = EmailMessage()
        m["From"] = "Writer <writer@a.test>"
        m["To"] = "board@a.test"
        m["Subject"] = subject
        m.set_content(body, cte=cte) if cte else m.set_content(body)
        if html is not None:
            m.add_alternative(html, subtype="html")
        path = os.path.join(cls.srv.tmp, name)
        with open(path, "wb") as f:
            f.write(m.as_bytes(policy=email.policy.SMTP) + b".\r\n")
        return path

    def addnote(self, board, path, *fields):
        return int(harness.run_kelvtest("addnote", self.srv.home, board, path, *fields).stdout.strip())

    def error(self, page, number):
        self.assertIn(self.texts[str(number)], page)

    def newest(self, board):
        return board_records(self.srv, board)[-1]

    # ---- articles ----

    def test_member_posts_with_uploads_replies_modifies_and_deletes(self):
        kim = Member(self.srv, "kim")
        page = kim.multipart({"Job": "NoteWrite", "Board": "b1", "Next": "khtmls/boardlist.html", "name": "Kim",
                              "email": "kim@a.test", "subject": "with files", "Body": "the body text",
                              "category": "*cat"},
                             [("one.bin", UPLOAD1), ("two.bin", UPLOAD2)])
        rec = self.newest("b1")
        index = rec[5]
        self.assertIn('id="n%d"' % index, page)
        rows = re.findall(r'<tr class="[^"]*" id="n(\d+)"', page)
        self.assertEqual(int(rows[0]), index)  # leads page 0
        self.assertEqual(rec[3], 2)  # two attachments
        self.assertEqual(rec[10].rstrip(b"\0"), b'"Kim" <kim@a.test>')
        self.assertEqual(rec[12].rstrip(b"\0"), b"with files")
        self.assertEqual(rec[9][:1], b"\x01")  # an owner mark, no password
        with open(self.srv.path("data", "board", "b1", "article", "%010d.atc" % index), "rb") as f:
            self.assertEqual(struct.unpack(REC, f.read()), rec)
        msg = article(self.srv, "b1", index)
        parts = [p.get_payload(decode=True) for p in msg.iter_attachments()]
        self.assertEqual(parts, [UPLOAD1, UPLOAD2])
        # The account password is in no file under data/ or temp/.
        for top in ("data", "temp"):
            for path in glob.glob(self.srv.path(top, "**", "*"), recursive=True):
                if os.path.isfile(path) and not path.endswith(".sec") and "/user/" not in path:
                    with open(path, "rb") as f:
                        self.assertNotIn(PASSWORD.encode(), f.read(), path)
        # A reply threads under its article.
        kim.post(Job="NoteWrite", Board="b1", Next="khtmls/boardlist.html", name="Kim", subject="re: files",
                 Body="reply", redbindex=str(index))
        recs = board_records(self.srv, "b1")
        pos = {r[5]: i for i, r in enumerate(recs)}
        reply = [r for r in recs if r[12].rstrip(b"\0") == b"re: files"][0]
        self.assertEqual(pos[reply[5]] + 1, pos[index])
        self.assertEqual((reply[0], reply[1], reply[2]), (rec[0], 1, 1))
        # He modifies his own without a password: same index, new subject and body; the form keeps
        # the attachments ticked, and what he unticks is left out.
        before = glob.glob(self.srv.path("data", "board", "b1", "**"), recursive=True)
        form = kim.get(Board="b1", BoardIndex=str(index), mode="modify", next="khtmls/boardwrite.html")
        kept = dict(re.findall(r"<input type='checkbox' name='(Include\d\d)' value='([^']*)' checked>", form))
        self.assertEqual(2, len(kept), form)
        self.assertIn('<input type="hidden" name="AttachCategory" value="1">', form)
        self.assertRegex(form, r'<textarea name="Body" id="body"[^>]*>the body text\s*</textarea>')
        kept["AttachCategory"] = "1"
        kim.post(Job="NoteModify", Board="b1", BoardIndex=str(index), Next="khtmls/boardread.html", name="Kim",
                 subject="changed", Body="new body text", **kept)
        now = by_index(board_records(self.srv, "b1"))[index]
        self.assertEqual(now[12].rstrip(b"\0"), b"changed")
        self.assertEqual((now[0], now[9], now[3]), (rec[0], rec[9], 2))
        msg = article(self.srv, "b1", index)
        self.assertIn("new body text", msg.get_body(("plain", "html")).get_content())
        self.assertEqual([p.get_payload(decode=True) for p in msg.iter_attachments()], [UPLOAD1, UPLOAD2])
        form = kim.get(Board="b1", BoardIndex=str(index), mode="modify", next="khtmls/boardwrite.html")
        kept = dict(re.findall(r"<input type='checkbox' name='(Include\d\d)' value='([^']*)' checked>", form))
        kept["AttachCategory"] = "1"
        kept.pop("Include00")
        kim.post(Job="NoteModify", Board="b1", BoardIndex=str(index), Next="khtmls/boardread.html", name="Kim",
                 subject="changed", Body="new body text", **kept)
        self.assertEqual(by_index(board_records(self.srv, "b1"))[index][3], 1)
        self.assertEqual([p.get_payload(decode=True) for p in article(self.srv, "b1", index).iter_attachments()],
                         [UPLOAD2])
        self.assertEqual(sorted(glob.glob(self.srv.path("data", "board", "b1", "**"), recursive=True)), sorted(before))
        # Another member may neither change nor delete it.
        lee = Member(self.srv, "lee")
        bytes_before = board_bytes(self.srv, "b1")
        self.error(lee.post(Job="NoteModify", Board="b1", BoardIndex=str(index), name="Lee", subject="x",
                            Password="guess"), 301)
        self.error(lee.post(Job="NoteDelete", Board="b1", DeleteIndex=str(index), Password="guess"), 301)
        self.error(lee.post(Job="NoteDelete", Board="b1", DeleteIndex=str(index)), 301)
        self.assertEqual(board_bytes(self.srv, "b1"), bytes_before)
        # A typed password holding a control byte is refused before anything is written.
        self.error(kim.post(Job="NoteWrite", Board="b1", name="Kim", subject="ctl", Password="\x01abc"), 301)
        self.assertEqual(board_bytes(self.srv, "b1"), bytes_before)
        # He deletes his own while logged in.
        kim.post(Job="NoteDelete", Board="b1", DeleteIndex=str(index), Next="khtmls/boardlist.html")
        self.assertNotIn(index, by_index(board_records(self.srv, "b1")))
        self.assertIsNone(article_path(self.srv, "b1", index))

    def test_member_article_is_his_whatever_the_password_field_holds(self):
        kim, owner = Member(self.srv, "kim"), Member(self.srv, "owner")
        # The writing form always sends its password field: empty, or typed by habit.
        for typed in ("", "typed"):
            kim.post(Job="NoteWrite", Board="own", Next="khtmls/boardlist.html", name="Kim",
                     subject="pw", Body="b", Password=typed)
            rec = self.newest("own")
            self.assertEqual(rec[9][:1], b"\x01", typed)  # the owner mark, never the typed text
            # He changes and deletes it by his login, the field empty.
            kim.post(Job="NoteModify", Board="own", BoardIndex=str(rec[5]), Next="khtmls/boardread.html",
                     name="Kim", subject="changed", Body="c", Password="")
            self.assertEqual(by_index(board_records(self.srv, "own"))[rec[5]][12].rstrip(b"\0"), b"changed")
            if typed:
                kim.post(Job="NoteDelete", Board="own", DeleteIndex=str(rec[5]), Password="",
                         Next="khtmls/boardlist.html")
                self.assertNotIn(rec[5], by_index(board_records(self.srv, "own")))
        # The board's administrator changes and deletes another's article with no password typed.
        rec = self.newest("own")
        owner.post(Job="NoteModify", Board="own", BoardIndex=str(rec[5]), Next="khtmls/boardread.html",
                   name="Boss", subject="by the admin", Body="d", Password="")
        self.assertEqual(by_index(board_records(self.srv, "own"))[rec[5]][12].rstrip(b"\0"), b"by the admin")
        owner.post(Job="NoteDelete", Board="own", DeleteIndex=str(rec[5]), Password="", Next="khtmls/boardlist.html")
        self.assertNotIn(rec[5], by_index(board_records(self.srv, "own")))

    def test_writing_page_offers_the_console_categories(self):
        path = self.srv.path("data", "boardcategory.dat")
        with open(path, "wb") as f:
            f.write(b"Event\r\nfaq\r\n<b>x\r\n")
        try:
            kim = Member(self.srv, "kim")
            page = kim.get(Board="b1", next="khtmls/boardwrite.html")
            select = re.search(r'<select name="category" id="category">(.*?)</select>', page, re.S)
            self.assertIsNotNone(select, page)
            self.assertEqual(re.findall(r"<option value='([^']*)'>", select.group(1)),
                             ["*Event", "*faq", "*&lt;b&gt;x"])
            # The chosen one is stored with its mark and shown without it.
            kim.post(Job="NoteWrite", Board="b1", Next="khtmls/boardlist.html", name="Kim", subject="cat",
                     Body="b", category="*faq")
            rec = self.newest("b1")
            self.assertEqual(rec[11].rstrip(b"\0"), b"*faq")
            form = kim.get(Board="b1", BoardIndex=str(rec[5]), mode="modify", next="khtmls/boardwrite.html")
            self.assertIn('<option value="*faq" selected>faq</option>', form)
            page = guest_post(self.srv, Board="b1", next="khtmls/guestboardwrite.html")
            self.assertIn("<option value='*Event'>Event</option>", page)
        finally:
            os.remove(path)

    def test_categories_keep_every_character(self):
        # Typed in the page (unmarked), picked from the console's list (marked '*'), Korean, and
        # one longer than the record holds (cut at a whole character).
        kim = Member(self.srv, "kim")
        cases = [("Question", b"*Question", "Question"), ("*faq", b"*faq", "faq"),
                 ("\ud68c\uc758\ub85d", "*\ud68c\uc758\ub85d".encode("euc-kr"), "\ud68c\uc758\ub85d"),
                 ("\uac00\ub098\ub2e4\ub77c\ub9c8\ubc14\uc0ac\uc544",
                  "*\uac00\ub098\ub2e4\ub77c\ub9c8\ubc14\uc0ac".encode("euc-kr"),
                  "\uac00\ub098\ub2e4\ub77c\ub9c8\ubc14\uc0ac")]
        for typed, stored, shown in cases:
            with self.subTest(typed=typed):
                subject = "cat %s" % len(typed)
                page = kim.post(Job="NoteWrite", Board="b1", Next="khtmls/boardlist.html", name="Kim",
                                subject=subject, Body="b", category=typed.encode("euc-kr"))
                rec = [r for r in board_records(self.srv, "b1") if r[12].rstrip(b"\0") == subject.encode()][-1]
                self.assertEqual(rec[11].rstrip(b"\0"), stored)
                self.assertIn('<span class="category">[%s]</span>' % shown, page)
                # Listed again from the file, and offered unmarked in the modify form.
                page = kim.get(Board="b1", next="khtmls/boardlist.html")
                self.assertIn('<span class="category">[%s]</span>' % shown, page)
                form = kim.get(Board="b1", BoardIndex=str(rec[5]), mode="modify", next="khtmls/boardwrite.html")
                self.assertIn('<option value="*%s" selected>%s</option>' % (shown, shown), form)

    def test_a_board_is_one_board_in_every_case_and_an_unknown_one_makes_nothing(self):
        boards = self.srv.path("data", "board")
        before = sorted(os.listdir(boards))
        for name in ("B1", "b1"):
            guest_post(self.srv, Job="NoteWrite", Board=name, Next="khtmls/guestboardlist.html", name="Guest",
                       subject="case %s" % name, Body="in any case", Password="PassWord")
        self.assertEqual([r[12].rstrip(b"\0") for r in board_records(self.srv, "b1")[-2:]], [b"case B1", b"case b1"])
        for name in ("nosuch", "NoSuch", "../b1"):
            with self.subTest(name):
                page = guest_post(self.srv, Job="NoteWrite", Board=name, Next="khtmls/guestboardlist.html",
                                  name="Guest", subject="lost", Body="x", Password="PassWord")
                self.error(page, 305)
        # Not a folder more: no other case of a board's name, none for a board that does not exist.
        self.assertEqual(sorted(os.listdir(boards)), before)
        for root, folders, _ in os.walk(self.srv.path("data")):
            for folder in folders:
                self.assertEqual(folder, folder.lower() if root.startswith(boards) else folder, root)
            self.assertNotIn("nosuch", [f.lower() for f in folders], root)

    def test_guest_password_modify_and_delete(self):
        page = guest_post(self.srv, Job="NoteWrite", Board="b1", Next="khtmls/guestboardlist.html", name="Guest",
                          subject="guest article", Body="guest body </textarea><b>", Password="PassWord")
        rec = self.newest("b1")
        self.assertEqual(rec[12].rstrip(b"\0"), b"guest article")
        self.assertEqual(rec[9].rstrip(b"\0"), b"PassWord")
        self.assertNotIn("PassWord", page)
        index = rec[5]
        # The modify form holds the body as text, escaped.
        status, form, _ = WebClient(self.srv.ports["HTTPPORT"]).get(
            "/" + PGNAME, dict(Board="b1", BoardIndex=str(index), mode="modify", next="khtmls/guestboardwrite.html"))
        self.assertIn(">guest body &lt;/textarea&gt;&lt;b&gt;", form)
        before = board_bytes(self.srv, "b1")
        self.error(guest_post(self.srv, Job="NoteModify", Board="b1", BoardIndex=str(index), name="G", subject="x",
                              Next="khtmls/guestboardread.html", Password="wrong"), 301)
        self.error(guest_post(self.srv, Job="NoteModify", Board="b1", BoardIndex=str(index), name="G", subject="x",
                              Next="khtmls/guestboardread.html"), 301)
        self.assertEqual(board_bytes(self.srv, "b1"), before)
        # The password counts with its case.
        self.error(guest_post(self.srv, Job="NoteModify", Board="b1", BoardIndex=str(index), name="G", subject="x",
                              Next="khtmls/guestboardread.html", Password="password"), 301)
        self.assertEqual(board_bytes(self.srv, "b1"), before)
        self.assertIn("Board article password failed. (board:b1)", self.srv.log("webmail.log"))
        guest_post(self.srv, Job="NoteModify", Board="b1", BoardIndex=str(index), name="Guest", subject="guest new",
                   Body="b", Next="khtmls/guestboardread.html", Password="PassWord")
        now = by_index(board_records(self.srv, "b1"))[index]
        self.assertEqual(now[12].rstrip(b"\0"), b"guest new")
        # A guest naming a member's ID is still a guest: no owner, no right 9.
        self.error(guest_post(self.srv, Job="NoteDelete", Board="b1", ID="boss", DeleteIndex=str(index),
                              Next="khtmls/guestboardlist.html", Password="nope"), 301)
        guest_post(self.srv, Job="NoteDelete", Board="b1", DeleteIndex=str(index), Next="khtmls/guestboardlist.html",
                   Password="PassWord")
        self.assertNotIn(index, by_index(board_records(self.srv, "b1")))
        # NoteCopy is no guest Job.
        self.assertIn(self.texts["169"].split("(")[0], guest_post(self.srv, Job="NoteCopy", Board="b1",
                                                                  Next="khtmls/guestboardlist.html"))

    def test_rights_table(self):
        kim = Member(self.srv, "kim")
        art = str(self.ro_article)
        before = board_bytes(self.srv, "ro")
        cases = [  # (job fields, member page expected, guest page expected)
            (dict(Job="NoteWrite", name="N", subject="s"), 321, 321),
            (dict(Job="NoteIsWrite"), 321, 321),
            (dict(Job="NoteModify", BoardIndex=art, Password="x", name="N"), 321, 321),
            (dict(Job="NoteDelete", DeleteIndex=art, Password="x"), 324, 324),
            (dict(Job="NoteDelete", Checkx="1"), 324, 324),
            (dict(Job="NoteCopy", DestBoard="ro"), 323, None),
        ]
        for fields, member, guest in cases:
            page = kim.post(Board="ro", Next="khtmls/boardlist.html", **fields)
            self.error(page, member)
            if guest is not None:
                page = guest_post(self.srv, Board="ro", Next="khtmls/guestboardlist.html", **fields)
                self.error(page, guest)
        # Digit 1 reads nothing through the read Jobs.
        g = WebClient(self.srv.ports["HTTPPORT"])
        _, page, _ = g.get("/%s" % PGNAME, dict(Board="ro", Job="NoteAddCount", BoardIndex=art,
                                                Next="khtmls/guestboardread.html"))
        self.error(page, 322)
        _, page, _ = g.get("/%s" % PGNAME, dict(Board="ro", Job="NoteSearchIt", sert="1", sers="x",
                                                Next="khtmls/guestboardlist.html"))
        self.error(page, 322)
        self.assertEqual(board_bytes(self.srv, "ro"), before)
        # Member reads count, once per address in a row, through a plain link.
        for _ in range(2):
            kim.get(Board="ro", Job="NoteAddCount", BoardIndex=art, Next="khtmls/boardread.html")
        self.assertEqual(by_index(board_records(self.srv, "ro"))[self.ro_article][7], 1)
        # Changing Jobs need the form key.
        page = kim.get(Board="b1", Job="NoteWrite", name="N", subject="by get")
        self.error(page, 178)

    def test_pins_selection_delete_and_sender_fields(self):
        boss = Member(self.srv, "boss")
        kim = Member(self.srv, "kim")
        boss.post(Job="NoteWrite", Board="b1", name="Boss", subject="pinned", FixTop="1", Body="x")
        self.assertEqual(self.newest("b1")[4], 1)
        kim.post(Job="NoteWrite", Board="b1", name="Kim", subject="not pinned", FixTop="1", Body="x")
        self.assertEqual(self.newest("b1")[4], 0)
        made = []
        for i in range(3):
            kim.post(Job="NoteWrite", Board="b1", name="Kim", subject="sel %d" % i, Body="x")
            made.append(self.newest("b1")[5])
        self.error(kim.post(Job="NoteDelete", Board="b1", **{"Check%d" % made[0]: "1"}), 324)
        boss.post(Job="NoteDelete", Board="b1", Next="khtmls/boardlist.html",
                  **{"Check%d" % made[0]: "1", "check%d" % made[1]: "1"})
        left = by_index(board_records(self.srv, "b1"))
        self.assertNotIn(made[0], left)
        self.assertNotIn(made[1], left)
        self.assertIn(made[2], left)
        # Texts that would break the record or a head line.
        guest_post(self.srv, Job="NoteWrite", Board="b1", Next="khtmls/guestboardlist.html",
                   name='Ev"il|\r\nX-Evil: 1', email="a@b.test\r\nBcc: x@y.test", subject="s\r\nX-Injected: 1",
                   Body="x", Password="pw")
        rec = self.newest("b1")
        self.assertEqual(rec[10].rstrip(b"\0"), b'"Ev_il_X-Evil: 1" <>')
        self.assertEqual(rec[12].rstrip(b"\0"), b"sX-Injected: 1")
        # A board whose name begins with 'c' keeps name, money and wname apart.
        kelvtest("addboard", self.srv.home, "cash", "title=Cash", "permissions=33")
        guest_post(self.srv, Job="NoteWrite", Board="cash", Next="khtmls/guestboardlist.html", name="N|a",
                   money="1|2", wname="w\r\n", subject="s", Password="p")
        self.assertEqual(self.newest("cash")[10].rstrip(b"\0"), b"N_a|1_2|w")

    # ---- comments ----

    def test_comments(self):
        kim = Member(self.srv, "kim")
        kim.post(Job="NoteWrite", Board="b1", name="Kim", subject="commented", Body="x")
        index = self.newest("b1")[5]
        folder = self.srv.path("data", "board", "b1", "tail", "%010d" % index)
        kim.post(Job="TailAdd", Board="b1", BoardIndex=str(index), Name="Kim", tail="first\r\nline",
                 Next="khtmls/boardread.html")
        kim.post(Job="TailAdd", Board="b1", BoardIndex=str(index), Name="Kim", tail="second",
                 Next="khtmls/boardread.html")
        guest_post(self.srv, Job="TailAdd", Board="b1", BoardIndex=str(index), Name="Gu\r\nest", Password="tp",
                   tail="<b>guest</b>", Next="khtmls/guestboardread.html")
        guest_post(self.srv, Job="TailAdd", Board="b1", BoardIndex=str(index), tail="no password",
                   Next="khtmls/guestboardread.html")
        names = sorted(os.listdir(folder))
        self.assertEqual(len(names), 4)
        self.assertEqual(len(set(names)), 4)
        files = {}
        for n in names:
            with open(os.path.join(folder, n), "rb") as f:
                files[n] = f.read()
        self.assertEqual(files[names[0]], b"kim\r\nKim\r\n\r\n\r\n\r\n\r\n\r\n\r\nfirst\r\nline")
        self.assertEqual(files[names[2]], b"\r\nGuest\r\ntp\r\n\r\n\r\n\r\n\r\n\r\n<b>guest</b>")
        self.assertEqual(files[names[3]], b"\r\n-\r\n\r\n\r\n\r\n\r\n\r\n\r\nno password")
        page = kim.get(Board="b1", BoardIndex=str(index), Next="khtmls/boardread.html")
        self.assertIn("&lt;b&gt;guest&lt;/b&gt;", page)
        self.assertNotIn(">tp<", page)
        # Refusals.
        self.error(guest_post(self.srv, Job="TailAdd", Board="b1", BoardIndex="99999999", tail="x",
                              Next="khtmls/guestboardread.html"), 304)
        self.error(guest_post(self.srv, Job="TailAdd", Board="b1", BoardIndex=str(index), tail="",
                              Next="khtmls/guestboardread.html"), 303)
        self.error(guest_post(self.srv, Job="TailDelete", Board="b1", BoardIndex=str(index), TailNumber="-1",
                              Next="khtmls/guestboardread.html"), 302)
        self.error(guest_post(self.srv, Job="TailDelete", Board="b1", BoardIndex=str(index), TailNumber=names[3],
                              Next="khtmls/guestboardread.html"), 309)
        self.error(guest_post(self.srv, Job="TailDelete", Board="b1", BoardIndex=str(index), TailNumber=names[0],
                              ID="kim", Next="khtmls/guestboardread.html"), 309)
        self.assertFalse(os.path.exists(self.srv.path("data", "board", "b1", "tail", "0099999999")))
        # The password counts with its case.
        self.error(guest_post(self.srv, Job="TailDelete", Board="b1", BoardIndex=str(index), TailNumber=names[2],
                              Password="TP", Next="khtmls/guestboardread.html"), 309)
        # Deleted by its writer, by its password and by the administrator.
        kim.post(Job="TailDelete", Board="b1", BoardIndex=str(index), TailNumber=names[0], Next="khtmls/boardread.html")
        guest_post(self.srv, Job="TailDelete", Board="b1", BoardIndex=str(index), TailNumber=names[2], Password="tp",
                   Next="khtmls/guestboardread.html")
        Member(self.srv, "boss").post(Job="TailDelete", Board="b1", BoardIndex=str(index), TailNumber=names[3],
                                      Next="khtmls/boardread.html")
        self.assertEqual(os.listdir(folder), [names[1]])

    # ---- search ----

    def test_search_kinds_and_reuse(self):
        plain = self.write_mail("f.eml", "findme subject", "nothing\n")
        b64 = self.write_mail("b64.eml", "other", "deep needle inside\n", cte="base64")
        html = self.write_mail("h.eml", "other", "plain part\n", html="<p>html <b>needle2</b></p>")
        made = [self.addnote("find", plain, "date=%d" % (1700000000 + i), "sender=S <s@a.test>") for i in range(25)]
        by_sender = self.addnote("find", self.write_mail("s.eml", "x", "y\n"), "date=1700000100",
                                 "sender=findme <f@a.test>", "category=*findcat")
        deep = self.addnote("find", b64, "date=1700000200")
        deep2 = self.addnote("find", html, "date=1700000300")
        g = WebClient(self.srv.ports["HTTPPORT"])

        def search(kind, text, page=None):
            fields = dict(Board="find", Job="NoteSearchIt", sert=kind, sers=text, Next="khtmls/guestboardlist.html")
            if page is not None:
                fields["BoardPage"] = page
            _, body, _ = g.get("/%s" % PGNAME, fields)
            return [int(n) for n in re.findall(r'<tr class="[^"]*" id="n(\d+)"', body)]

        first = search("1", "findme")
        path = self.srv.path("temp", "find.1.findme.ser")
        with open(path, "rb") as f:
            data = f.read()
        made_at, count = struct.unpack_from("<ii", data, 0)
        self.assertEqual(count, 26)
        self.assertEqual(len(data), 8 + 26 * 232)
        found = [struct.unpack_from(REC, data, 8 + i * 232)[5] for i in range(count)]
        self.assertEqual(found, [by_sender] + list(reversed(made)))
        self.assertEqual(first, found[:10])
        # A repeat within the hour reuses the file, also for a later page.
        mtime = os.stat(path).st_mtime_ns
        self.assertEqual(search("1", " findme ", page="2"), found[20:26])
        self.assertEqual(os.stat(path).st_mtime_ns, mtime)
        self.assertEqual(search("2", "findcat"), [by_sender])
        self.assertEqual(search("3", "deep needle"), [deep])
        self.assertEqual(search("3", "needle2"), [deep2])
        self.assertEqual(search("9", "findme"), [])

    # ---- copy ----

    def test_copy(self):
        owner = Member(self.srv, "owner")
        plain = self.write_mail("c.eml", "copied", "copy body\n")
        made = [self.addnote("own", plain, "date=%d" % (1700000000 + i), "subject=copy %02d" % i) for i in range(12)]
        reply = self.addnote("own", plain, "date=1700000500", "reply-to=%d" % made[11], "subject=re",
                             "comment=kim|Kim|a comment")
        page0 = made[9:12] + [reply]
        picked = [made[11], reply, made[10], made[0]]  # made[0] is on page 1
        before = len(board_records(self.srv, "dst"))
        page = owner.post(Job="NoteCopy", Board="own", DestBoard="dst", Next="khtmls/boardlist.html",
                          **{"Check%d" % n: "1" for n in picked})
        recs = board_records(self.srv, "dst")
        self.assertEqual(len(recs), before + 3, page[-1500:])
        src = by_index(board_records(self.srv, "own"))
        copies = recs[before:]
        self.assertEqual(sorted(r[12] for r in copies), sorted(src[n][12] for n in picked[:3]))
        for r in copies:
            self.assertNotIn(r[5], src)
            self.assertEqual((r[1], r[2]), (0, 0))
            with open(self.srv.path("data", "board", "dst", "article", "%010d.atc" % r[5]), "rb") as f:
                self.assertEqual(struct.unpack(REC, f.read()), r)
            self.assertIn("copy body", article(self.srv, "dst", r[5]).get_body(("plain",)).get_content())
        reply_copy = [r for r in copies if r[12].rstrip(b"\0") == b"re"][0]
        tails = os.listdir(self.srv.path("data", "board", "dst", "tail", "%010d" % reply_copy[5]))
        self.assertEqual(len(tails), 1)
        self.assertEqual(struct.unpack_from("<i", board_bytes(self.srv, "dst"), 8)[0], before + 3)
        self.assertTrue(set(page0) >= set(picked[:3]))
        # Not administered: the target of another, or the open board without right 9.
        before = board_bytes(self.srv, "other")
        self.error(owner.post(Job="NoteCopy", Board="own", DestBoard="other", **{"Check%d" % made[11]: "1"}), 323)
        lee = Member(self.srv, "lee")
        self.error(lee.post(Job="NoteCopy", Board="own", DestBoard="other", **{"Check%d" % made[11]: "1"}), 324)
        self.assertEqual(board_bytes(self.srv, "other"), before)
        # A destination whose lock another request holds.
        before = board_bytes(self.srv, "dst")
        self.assertEqual(1, self.srv.call(-41, "dst"))
        try:
            self.error(owner.post(Job="NoteCopy", Board="own", DestBoard="dst", **{"Check%d" % made[11]: "1"}), 307)
        finally:
            self.srv.call(-42, "dst")
        self.assertEqual(board_bytes(self.srv, "dst"), before)

    def test_server_notice_on_the_index_page(self):
        with open(self.srv.path("data", "notice.msg"), "wb") as f:
            f.write(b"Maintenance <b>tonight</b>\r\nfrom 22:00 <script>x()</script>\r\n")
        try:
            c = WebClient(self.srv.ports["HTTPPORT"])
            _, page, _ = c.login("lee", PASSWORD)
            self.assertIn('<section id="notice"><h3>Maintenance &lt;b&gt;tonight&lt;/b&gt;</h3>\r\n'
                          'from 22:00 &lt;script&gt;x()&lt;/script&gt;<br>\r\n</section>', page)
        finally:
            os.remove(self.srv.path("data", "notice.msg"))

    # ---- notice mail ----

    def test_notice_mail(self):
        kim = Member(self.srv, "kim")
        kim.post(Job="NoteWrite", Board="noti", name='K"im|', email="kim@a.test", subject="hello\r\nBcc: x@y.test",
                 Body="notice body")
        got = []
        self.assertTrue(wait_for(lambda: got.extend(pop3_messages(self.srv, "owner")) or got, timeout=60),
                        self.srv.log("send.log"))
        msg = email.message_from_bytes(got[0], policy=email.policy.default)
        self.assertEqual(str(msg["Subject"]), "[Board:Noti] helloBcc: x@y.test")
        self.assertEqual(len(msg.get_all("From")), 1)
        self.assertIsNone(msg["Bcc"])
        self.assertIn("notice body", msg.get_body(("html", "plain")).get_content())
        mine = []
        self.assertTrue(wait_for(lambda: mine.extend(pop3_messages(self.srv, "kim")) or mine, timeout=60))
        # A guest's outside address gets nothing: only the administrator is mailed.
        guest_post(self.srv, Job="NoteWrite", Board="noti", Next="khtmls/guestboardlist.html", name="G",
                   email="victim@127.0.0.2", subject="guest notice", Body="spam", Password="p")

        seen = []

        def guest_notice():
            for raw in pop3_messages(self.srv, "owner"):  # each mail is handed over once
                m = email.message_from_bytes(raw, policy=email.policy.default)
                if "guest notice" in str(m["Subject"]):
                    seen.append(m)
            return bool(seen)
        self.assertTrue(wait_for(guest_notice, timeout=60))
        m = seen[0]
        self.assertNotIn("victim", str(m["To"]))
        self.assertIn("owner@a.test", str(m["To"]))
        self.assertEqual(pop3_messages(self.srv, "kim"), [])

if __name__ == "__main__":
    unittest.main()
