"""The console's board administration end to end: Create (index head bytes, folders and layout
marker), a taken name, the perline refusal that stops every later operation, the order of the
operations, hostile board names, GET and a missing form field refused; on a board with articles
List (one article info file each, a second List rewrites none), Recover after the index is lost,
DelNote, Zip read back with zipfile, Change, Destroy; operations waiting on a held board lock; and
the page in headless Chromium in both language packs."""
import http.client
import json
import os
import re
import struct
import sys
import time
import unittest
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_session import Browser as Console  # noqa: E402
from web_client import PGNAME  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ADMIN_PW = "Board-Admin1"
HEAD = struct.Struct("<iiiib3bbb2b24s16s")
RECORD = 232
ATTACK = "<script>window.__pwned=1</script>"


def texts(srv, name):
    with open(srv.path(name), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def read(path):
    with open(path, "rb") as f:
        return f.read()


def head_of(path):
    with open(path, "rb") as f:
        return HEAD.unpack(f.read(HEAD.size))


def write_mail(srv, name, subject):
    path = os.path.join(srv.tmp, name)
    with open(path, "wb") as f:
        f.write(("From: Writer <w@b.test>\r\nSubject: %s\r\n\r\nbody of %s\r\n" % (subject, subject)).encode())
    return path


def start(language="en", boards=()):
    srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=boards.test", "ID=admin", "Password=" + ADMIN_PW)
        for board, notes in boards:
            kelvtest("addboard", srv.home, board, "title=Board " + board, "permissions=22", "perline=10")
            for i in range(notes):
                mail = write_mail(srv, "%s%d.eml" % (board, i), "%s article %d" % (board, i))
                kelvtest("addnote", srv.home, board, mail, "date=%d" % (1700000000 + i))
        srv.start()
        srv.pgname = PGNAME
        return srv
    except BaseException:
        srv.close()
        raise


class ConsoleBoards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start(boards=(("art", 4), ("empty", 0), ("zap", 2), ("held", 1)))
        cls.admin = Console(cls.srv, "127.0.0.1")
        cls.csrf = cls.admin.token(cls.admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html"))
        cls.text = texts(cls.srv, "languagepacken.txt")

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def act(self, **fields):
        params = {"Job": "RootBoard", "CSRF": self.csrf}
        params.update(fields)
        return self.admin.request(params)

    def data(self, *parts):
        return self.srv.path("data", *parts)

    def records(self, board):
        with open(self.data(board + ".board"), "rb") as f:
            raw = f.read()
        return [raw[64 + i * RECORD:64 + (i + 1) * RECORD] for i in range((len(raw) - 64) // RECORD)]

    @staticmethod
    def sector(record):
        return struct.unpack_from("<i", record, 8)[0]

    def body_path(self, board, sector):
        return self.data("board", board, "eml", "%010d.eml" % sector)

    def test_create_then_taken_then_page(self):
        page = self.act(Create="b1", name="First <b>", admin="kim", perline="15", userpermision="30",
                        guestpermision="2", notimail="1", thumbnail="1", MaxMailSize="2048", group="4")
        head = head_of(self.data("b1.board"))
        self.assertEqual((2048 * 1024, 4, 0, 15, 32), head[:5])
        self.assertEqual((1, 1), head[8:10])
        self.assertEqual(b"First <b>", head[12].rstrip(b"\0"))
        self.assertEqual(b"kim", head[13].rstrip(b"\0"))
        self.assertEqual(os.path.getsize(self.data("b1.board")), 64)
        for sub in ("article", "eml", "tail", "temp"):
            self.assertTrue(os.path.isdir(self.data("board", "b1", sub)), sub)
        with open(self.data("board", "b1", "eml", "kelv2_eml_ver.txt"), "rb") as f:
            self.assertEqual(b"1.0", f.read())
        self.assertIn("Create board. (name:b1 title:First <b> admin:kim perline:15 permision:32 notimail:1 "
                      "thumbnail:1)", self.srv.log("webmail.log"))
        # The page lists it escaped and offers the next free name.
        self.assertIn("First &lt;b&gt;", page)
        self.assertNotIn("First <b>", page)
        self.assertRegex(page, r"id='newboard'>b2<")
        before = read(self.data("b1.board"))
        page = self.act(Create="b1", name="again")
        self.assertIn(self.text["311"], page)
        self.assertEqual(before, read(self.data("b1.board")))
        # A board whose index alone is lost keeps its head copy: Create does not take it over.
        os.remove(self.data("b1.board"))
        head = read(self.data("board", "b1", "board.head"))
        self.assertIn(self.text["311"], self.act(Create="b1", name="again", group="9"))
        self.assertEqual(head, read(self.data("board", "b1", "board.head")))
        self.assertFalse(os.path.exists(self.data("b1.board")))
        self.assertIn("b1 recover 0 articles END", self.act(Recover="b1"))
        self.assertEqual(before, read(self.data("b1.board")))

    def test_perline_refuses_every_later_operation(self):
        kelvtest("addboard", self.srv.home, "keep1", "title=Keep")
        for perline in ("0", "61", "x"):
            page = self.act(Destroy="keep1", perline=perline)
            self.assertIn(self.text["314"], page, perline)
            self.assertTrue(os.path.exists(self.data("keep1.board")))
        # An operation of the first group runs before the form is read, and alone.
        page = self.act(Backup="keep1", Create="b77", perline="0")
        self.assertIn(self.text["219"], page)
        self.assertTrue(os.path.exists(self.srv.path("backup", "keep1.board")))
        self.assertFalse(os.path.exists(self.data("b77.board")))

    def test_hostile_names_touch_nothing(self):
        before = sorted(os.listdir(self.srv.home)), sorted(os.listdir(self.data()))
        for name in ("../x", "a/b", ".b", "b1/..", "", "x\\y"):
            for op in ("Create", "Backup", "Zip", "List", "Recover", "Change", "Destroy", "DelNote"):
                page = self.act(**{op: name, "from": "1", "to": "1"})
                self.assertIn(self.text["305"], page, (op, name))
        self.assertEqual(before, (sorted(os.listdir(self.srv.home)), sorted(os.listdir(self.data()))))

    def test_changes_need_post_and_the_form_field(self):
        refused = self.text["176"]
        self.assertIn(refused, self.admin.request({"Job": "RootBoard", "Create": "b90", "CSRF": self.csrf},
                                                  post=False))
        self.assertIn(refused, self.admin.request({"Job": "RootBoard", "Create": "b90"}))
        self.assertIn(refused, self.admin.request({"Job": "RootBoard", "Destroy": "zap", "CSRF": "0" * 32}))
        self.assertFalse(os.path.exists(self.data("b90.board")))
        self.assertTrue(os.path.exists(self.data("zap.board")))
        # The page and the editor are views.
        page = self.admin.request({"Job": "RootBoard", "boardfn": "zap"}, post=False)
        self.assertIn("name='Change' value='zap'", page)
        page = self.admin.request({"Job": "RootBoard", "boardfn": "../x"}, post=False)
        self.assertIn("Can not open board (../x)", page)

    def test_list_recover_delnote_zip_change_destroy(self):
        original = self.records("art")
        self.assertEqual(4, len(original))
        folder = self.data("board", "art")
        for name in os.listdir(os.path.join(folder, "article")):
            os.remove(os.path.join(folder, "article", name))
        os.remove(os.path.join(folder, "board.head"))
        page = self.act(List="art")
        self.assertIn("art list 4 articles END", page)
        atc = sorted(os.listdir(os.path.join(folder, "article")))
        self.assertEqual(["%010d.atc" % self.sector(r) for r in original], atc)
        for r in original:
            with open(os.path.join(folder, "article", "%010d.atc" % self.sector(r)), "rb") as f:
                self.assertEqual(r, f.read())
        stamps = {n: os.stat(os.path.join(folder, "article", n)).st_mtime_ns for n in atc}
        time.sleep(0.05)
        page = self.act(List="art")
        self.assertIn("art list 4 articles END", page)
        self.assertEqual(stamps, {n: os.stat(os.path.join(folder, "article", n)).st_mtime_ns for n in atc})
        # The index lost: Recover rebuilds it from the info files, oldest first.
        os.remove(self.data("art.board"))
        page = self.act(Recover="art")
        self.assertIn("art recover 4 articles END", page)
        self.assertEqual(original, self.records("art"))
        self.assertEqual(4, head_of(self.data("art.board"))[2])
        self.assertIn("Recover board. (name:art)", self.srv.log("webmail.log"))
        # Out-of-range positions change nothing; 1..1 removes the first entry and its files.
        for frm, to in (("3", "2"), ("", "1"), ("0", "1")):
            self.act(DelNote="art", **{"from": frm, "to": to})
            self.assertEqual(original, self.records("art"))
        first = self.sector(original[0])
        self.assertTrue(os.path.exists(self.body_path("art", first)))
        self.act(DelNote="art", **{"from": "1", "to": "1"})
        self.assertEqual(original[1:], self.records("art"))
        self.assertFalse(os.path.exists(os.path.join(folder, "article", "%010d.atc" % first)))
        self.assertFalse(os.path.exists(self.body_path("art", first)))
        # Zip: the article mails, byte for byte.
        page = self.act(Zip="art")
        self.assertIn("art backup 3 emls END", page)
        self.assertIn("art zip 3 files END", page)
        with zipfile.ZipFile(self.srv.path("zip", "root", "board_eml_art.zip")) as z:
            got = {os.path.basename(n): z.read(n) for n in z.namelist()}
        want = {}
        for r in original[1:]:
            with open(self.body_path("art", self.sector(r)), "rb") as f:
                want["%010d.eml" % self.sector(r)] = f.read()
        self.assertEqual(want, got)
        self.assertFalse(os.path.exists(self.srv.path("backup", "board", "art", "eml")))
        self.assertTrue(os.path.exists(self.srv.path("backup", "art.board")))
        page = self.act(Zip="empty")
        self.assertIn("empty backup 0 emls END", page)
        self.assertIn("empty zip 0 files END", page)
        with zipfile.ZipFile(self.srv.path("zip", "root", "board_eml_empty.zip")) as z:
            self.assertEqual([], z.namelist())
        # Change keeps the articles and writes the head.
        self.act(Change="art", name="Renamed", admin="lee", perline="20", userpermision="40", guestpermision="0",
                 notimail="3", thumbnail="0", MaxMailSize="10", group="2")
        head = head_of(self.data("art.board"))
        self.assertEqual((10240, 2, 3, 20, 40), head[:5])
        self.assertEqual(b"Renamed", head[12].rstrip(b"\0"))
        self.assertEqual(original[1:], self.records("art"))
        # The head copy takes the change: a Recover keeps the board closed to guests.
        self.assertEqual((10240, 2, 3, 20, 40), head_of(os.path.join(folder, "board.head"))[:5])
        os.remove(self.data("art.board"))
        self.assertIn("art recover 3 articles END", self.act(Recover="art"))
        self.assertEqual((10240, 2, 3, 20, 40), head_of(self.data("art.board"))[:5])
        self.assertEqual(b"Renamed", head_of(self.data("art.board"))[12].rstrip(b"\0"))
        # Destroy: every file of the board.
        bodies = [self.body_path("art", self.sector(r)) for r in original[1:]]
        self.act(Destroy="art")
        self.assertFalse(os.path.exists(self.data("art.board")))
        self.assertFalse(os.path.exists(folder))
        self.assertEqual([], [p for p in bodies if os.path.exists(p)])
        self.assertIn("Destroy board. (name:art)", self.srv.log("webmail.log"))

    def test_operations_wait_for_the_board_lock(self):
        before = read(self.data("held.board"))
        self.assertEqual(1, self.srv.call(-41, "held"))
        try:
            for op in ("Destroy", "Recover"):
                page = self.act(**{op: "held", "from": "1", "to": "1"})
                self.assertIn(self.text["307"], page, op)
                self.assertEqual(before, read(self.data("held.board")))
        finally:
            self.srv.call(-42, "held")
        self.act(DelNote="held", **{"from": "1", "to": "1"})
        self.assertEqual(64, os.path.getsize(self.data("held.board")))


class ConversionMove(unittest.TestCase):
    """The server run as "emlconv": Move copies only the article mails missing from the board's store."""

    def test_move_counts_only_the_missing_mails(self):
        srv = Server(cfg={"LANGUAGE": "en"}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=boards.test", "ID=admin", "Password=" + ADMIN_PW)
            kelvtest("addboard", srv.home, "old", "title=Old")
            sectors = [int(kelvtest("addnote", srv.home, "old", write_mail(srv, "o%d.eml" % i, "old %d" % i),
                                    "date=%d" % (1700000000 + i)).strip()) for i in range(3)]
            store = srv.path("data", "board", "old", "eml")
            marker = os.path.join(store, "kelv2_eml_ver.txt")
            if os.path.exists(marker):
                os.remove(marker)
            # Two articles still lie only in the shared store, one in both.
            bodies = {}
            for n, s in enumerate(sectors):
                src = os.path.join(store, "%010d.eml" % s)
                bodies[s] = read(src)
                shared = srv.path("data", "mail", "%06d" % (s // 10000))
                os.makedirs(shared, exist_ok=True)
                with open(os.path.join(shared, "%010d.eml" % s), "wb") as f:
                    f.write(bodies[s])
                if n < 2:
                    os.remove(src)
            link = os.path.join(srv.home, "emlconv")
            os.symlink(srv.exe, link)
            srv.start(argv0=link, wait=False)
            # The control endpoint is bound before the listener: the role is up when it answers.
            if not harness.wait_for(lambda: srv.role_up(harness.ROLE_HTTP), timeout=60):
                raise AssertionError("the web role of the conversion mode did not answer")
            srv.pgname = PGNAME
            admin = Console(srv, "127.0.0.1")
            csrf = admin.token(admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html"))
            page = admin.request({"Job": "RootBoard"}, post=False)
            self.assertIn("<b>old</b>", page)
            self.assertIn("BoardMove('old')", page)
            page = admin.request({"Job": "RootBoard", "CSRF": csrf, "Move": "old"})
            self.assertIn("old board storage move 2/3 articles END", page)
            for s in sectors:
                self.assertEqual(bodies[s], read(os.path.join(store, "%010d.eml" % s)))
            self.assertEqual(b"1.0", read(marker))
            self.assertEqual(b"old board storage move 2/3 articles\r\n",
                             read(srv.path("boardstorage_movefail_old.txt")))
            page = admin.request({"Job": "RootBoard", "CSRF": csrf, "Move": "old"})
            self.assertIn("Already board storage moved.", page)
        finally:
            srv.close()


PAGE_CHECK = ("(function(){var bad=[...document.images].filter(function(i){return !i.complete||!i.naturalWidth;})"
              ".map(function(i){return i.src;});return JSON.stringify({bad:bad,charset:document.characterSet});})()")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class ConsoleBoardsInTheBrowser(unittest.TestCase):
    def check(self, b):
        info = json.loads(b.evaluate(PAGE_CHECK))
        self.assertEqual([], info["bad"], b.url())
        self.assertEqual("EUC-KR", info["charset"].upper())
        self.assertIsNone(b.evaluate("window.__pwned"))
        self.assertEqual([], [p for p in b.problems() if "/favicon.ico" not in p], b.url())

    def journey(self, language):
        srv = start(language, boards=(("web", 2),))
        lang = language or "ko"
        try:
            base = "http://127.0.0.1:%d/%s" % (srv.ports["HTTPPORT"], PGNAME)
            with Browser(ARTIFACTS, width=1300, height=900) as b:
                b.watch()
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", ADMIN_PW)
                b.submit("input[name=Password]")
                b.problems()
                b.open(base + "?Job=RootBoard")
                self.assertTrue(b.exists("#boardlist"), b.text())
                self.check(b)
                b.fill("input[form=form3][name=name]", ATTACK)
                b.click("#create")
                self.assertTrue(os.path.exists(srv.path("data", "b1.board")), b.text())
                self.assertTrue(b.exists("#board_b1"), b.text())
                self.check(b)
                # Compress replaces the board's backup: it asks first, naming the board (agreed here).
                b.answer_questions()
                b.open(base + "?Job=RootBoard&boardfn=web")
                self.assertTrue(b.exists("#boardedit"), b.text())
                self.check(b)
                self.assertEqual(b.evaluate("document.getElementById('zip_web').getAttribute('data-question-what')"),
                                 "web")
                b.screenshot("console-boards-%s" % lang)
                b.evaluate("window.name='boardwork'")
                b.click("#zip_web")
                self.assertIn("web zip 2 files END", b.text())
                self.check(b)
                self.assertTrue(os.path.exists(srv.path("zip", "root", "board_eml_web.zip")))
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
