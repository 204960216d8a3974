"""A mid administrator's boards over HTTP with a cookie jar: an account without MidAdmin is refused
with nothing changed; the page lists his scope (his group's boards, the boards he runs, every board
for the administrator's mailbox); every operation on a board outside it is refused with the files
unchanged byte for byte; Create stores his group and writes no layout marker; Change ignores the
posted group; Zip to zip/mid/ read back with zipfile; List, the index lost, then Recover; DelNote
and Destroy with their "M(...) boardadmin:" log lines; hostile names refused; the operations need a
POST with the form key; and the page in headless Chromium in both language packs."""
import json
import os
import re
import struct
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of  # noqa: E402

PASSWORD = "secret1"
ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
HEAD = struct.Struct("<iiiib3bbb2b24s16s")
RECORD = 232
DENIED = "Access Denied.<br>\r\n"
OPERATIONS = ("Backup", "Zip", "List", "Recover", "Change", "Destroy", "DelNote")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def texts(srv, name):
    with open(srv.path(name), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def snapshot(root):
    """Every file below root (logs aside) with its bytes."""
    seen = {}
    for folder, _, files in os.walk(root):
        for name in files:
            p = os.path.join(folder, name)
            if "/logs/" not in p and "/temp/" not in p and "/session/" not in p:
                seen[p] = read(p)
    return seen


def prepare(srv):
    kelvtest("setroot", srv.home, "DOMAINNAME=mid.test", "EMAILID=boss")
    for uid, fields in (("mida", ("MidAdmin=1", "BoardGroup=3")), ("plain", ("BoardGroup=3",)),
                        ("boss", ("MidAdmin=1", "BoardGroup=9")), ("member", ("BoardGroup=3",)),
                        ("stranger", ("BoardGroup=5",))):
        kelvtest("adduser", srv.home, uid, PASSWORD)
        kelvtest("setuser", srv.home, uid, *fields)
    for board, group, admin, notes in (("own", 3, "zed", 3), ("hisadm", 5, "mida", 1), ("other", 5, "zed", 2),
                                       ("lost", 5, "zed", 1)):
        kelvtest("addboard", srv.home, board, "title=Board " + board, "group=%d" % group, "admin=" + admin,
                 "permissions=22")
        for i in range(notes):
            path = os.path.join(srv.tmp, "%s%d.eml" % (board, i))
            with open(path, "wb") as f:
                f.write(("From: W <w@mid.test>\r\nSubject: %s %d\r\n\r\nbody %s %d\r\n" % (board, i, board, i)).encode())
            kelvtest("addnote", srv.home, board, path, "date=%d" % (1700000000 + i))


class MidBoards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(cfg={"LANGUAGE": "en"}, start=False)
        try:
            srv.setup()
            prepare(srv)
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.text = texts(srv, "languagepacken.txt")

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def login(self, uid):
        c = WebClient(self.srv.ports["HTTPPORT"])
        status, page, _ = c.login(uid, PASSWORD)
        self.assertEqual(status, 200)
        c.uid = uid
        c.token = re.search(r'action="/%s([A-Za-z0-9_-]*)\?"' % PGNAME, page).group(1)
        c.formkey = formkey_of(page)
        return c

    def view(self, c, **fields):
        fields.setdefault("ID", c.uid)
        status, body, _ = c.get("/%s%s" % (PGNAME, c.token), fields)
        self.assertEqual(status, 200)
        return body

    def act(self, c, **fields):
        fields.setdefault("ID", c.uid)
        fields["Job"] = "MidBoard"
        fields["FormKey"] = c.formkey
        status, body, _ = c.post(fields, "/%s%s" % (PGNAME, c.token))
        self.assertEqual(status, 200)
        return body

    def data(self, *parts):
        return self.srv.path("data", *parts)

    def records(self, board):
        raw = read(self.data(board + ".board"))
        return [raw[64 + i * RECORD:64 + (i + 1) * RECORD] for i in range((len(raw) - 64) // RECORD)]

    def stores(self):
        return {k: v for part in ("data", "backup", "zip") for k, v in snapshot(self.srv.path(part)).items()}

    @staticmethod
    def listed(page):
        return sorted(re.findall(r"<tr id='board_([^']+)'>", page))

    def test_not_a_mid_administrator(self):
        c = self.login("plain")
        before = self.stores()
        for op in OPERATIONS + ("Create",):
            page = self.act(c, **{op: "own", "from": "1", "to": "1", "perline": "10"})
            self.assertIn(DENIED, page, op)
        self.assertIn(DENIED, self.view(c, Job="MidBoard"))
        self.assertEqual(before, self.stores())

    def test_page_shows_his_scope(self):
        page = self.view(self.login("mida"), Job="MidBoard")
        self.assertIn("own", self.listed(page))
        self.assertNotIn("other", self.listed(page))
        self.assertIn("BoardZip('mida','own')", page)
        self.assertIn("name='group' size='10' maxlength='16' value='3' readonly", page)
        boss = self.login("boss")
        self.assertIn("other", self.listed(self.view(boss, Job="MidBoard")))
        self.assertIn(self.text["219"], self.act(boss, Backup="other"))
        self.assertIn("M(127.0.0.1): Backup board. (name:other boardadmin:boss)", self.srv.log("webmail.log"))
        # Another group's board has no editor for him.
        self.assertIn("Can not open board (other)", self.view(self.login("mida"), Job="MidBoard", boardfn="other"))

    def test_other_groups_board_is_refused_and_untouched(self):
        c = self.login("mida")
        before = self.stores()
        for op in OPERATIONS:
            page = self.act(c, **{op: "other", "from": "1", "to": "2", "name": "taken", "admin": "mida",
                                  "perline": "10"})
            self.assertIn(DENIED, page, op)
        self.assertEqual(before, self.stores())
        # Create never names a board that exists, nor one whose index alone is lost.
        self.assertIn(self.text["311"], self.act(c, Create="other", name="taken", perline="10"))
        os.remove(self.data("lost.board"))
        before = self.stores()
        self.assertIn(self.text["311"], self.act(c, Create="lost", name="taken", perline="10"))
        for name in ("../x", "b1/..", ".b"):
            self.assertIn(self.text["305"], self.act(c, Create=name), name)
            self.assertIn(self.text["305"], self.act(c, Destroy=name), name)
        self.assertEqual(before, self.stores())

    def test_changes_need_a_post_with_the_form_key(self):
        c = self.login("mida")
        before = self.stores()
        refused = self.text["178"]
        self.assertIn(refused, self.view(c, Job="MidBoard", Destroy="own"))
        status, body, _ = c.post({"ID": "mida", "Job": "MidBoard", "Destroy": "own", "FormKey": "x" * 20},
                                 "/%s%s" % (PGNAME, c.token))
        self.assertIn(refused, body)
        self.assertEqual(before, self.stores())

    def test_create_change_zip_list_recover_delnote_destroy(self):
        c = self.login("mida")
        page = self.act(c, Create="b1", name="Group board", admin="mida", perline="12", userpermision="30",
                        guestpermision="1", notimail="0", thumbnail="0", MaxMailSize="100", group="7")
        head = HEAD.unpack(read(self.data("b1.board"))[:64])
        self.assertEqual((100 * 1024, 3, 0, 12, 31), head[:5])
        for sub in ("article", "eml", "tail", "temp"):
            self.assertTrue(os.path.isdir(self.data("board", "b1", sub)), sub)
        self.assertFalse(os.path.exists(self.data("board", "b1", "eml", "kelv2_eml_ver.txt")))
        self.assertIn("b1", self.listed(page))
        log = self.srv.log("webmail.log")
        self.assertIn("M(127.0.0.1): Create board. (name:b1 title:Group board admin:mida perline:12 permision:31 "
                      "notimail:0 thumbnail:0 boardadmin:mida)", log)
        # Members of his group find it among their boards; another group's member does not.
        m = self.login("member")
        self.assertIn("b1", self.view(m, Next="khtmls/boards.html"))
        self.assertNotIn("Group board", self.view(self.login("stranger"), Next="khtmls/boards.html"))
        # Change ignores the posted group.
        self.act(c, Change="own", name="Renamed", admin="zed", perline="5", userpermision="20",
                 guestpermision="0", notimail="1", thumbnail="1", MaxMailSize="10", group="9")
        head = HEAD.unpack(read(self.data("own.board"))[:64])
        self.assertEqual((10240, 3, 3, 5, 20), head[:5])
        self.assertIn("M(127.0.0.1): Change board environment. (name:own title:Renamed admin:zed perline:5 "
                      "permision:20 notimail:1 thumbnail:1 boardadmin:mida)", self.srv.log("webmail.log"))
        # Zip into zip/mid/.
        original = self.records("own")
        page = self.act(c, Zip="own")
        self.assertIn("own zip 3 files END", page)
        with zipfile.ZipFile(self.srv.path("zip", "mid", "board_eml_own.zip")) as z:
            got = {os.path.basename(n): z.read(n) for n in z.namelist()}
        want = {}
        for r in original:
            s = struct.unpack_from("<i", r, 8)[0]
            want["%010d.eml" % s] = read(self.data("board", "own", "eml", "%010d.eml" % s))
        self.assertEqual(want, got)
        self.assertFalse(os.path.exists(self.srv.path("zip", "root", "board_eml_own.zip")))
        log = self.srv.log("webmail.log")
        for line in ("Backup board files. (name:own boardadmin:mida)", "Zip board files. (name:own boardadmin:mida)"):
            self.assertIn("M(127.0.0.1): " + line, log)
        # List, the index lost, Recover.
        self.assertIn("own list 3 articles END", self.act(c, List="own"))
        os.remove(self.data("own.board"))
        self.assertIn("own recover 3 articles END", self.act(c, Recover="own"))
        self.assertEqual(original, self.records("own"))
        self.assertIn("M(127.0.0.1): Recover board. (name:own boardadmin:mida)", self.srv.log("webmail.log"))
        self.assertIn(self.text["219"], self.act(c, Backup="own"))
        self.assertIn("M(127.0.0.1): Backup board. (name:own boardadmin:mida)", self.srv.log("webmail.log"))
        # DelNote, and Destroy on a board he runs in another group (listed for him).
        self.assertIn("hisadm", self.listed(self.view(c, Job="MidBoard")))
        self.act(c, DelNote="own", **{"from": "2", "to": "3"})
        self.assertEqual(original[:1], self.records("own"))
        self.assertIn("M(127.0.0.1): Delete note. (name:own from:2 to:3 boardadmin:mida)", self.srv.log("webmail.log"))
        self.act(c, Destroy="hisadm")
        self.assertFalse(os.path.exists(self.data("hisadm.board")))
        self.assertFalse(os.path.exists(self.data("board", "hisadm")))
        self.assertIn("M(127.0.0.1): Destroy board. (name:hisadm boardadmin:mida)", self.srv.log("webmail.log"))


PAGE_CHECK = ("(function(){var bad=[...document.images].filter(function(i){return !i.complete||!i.naturalWidth;})"
              ".map(function(i){return i.src;});return JSON.stringify({bad:bad,charset:document.characterSet});})()")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class MidBoardsInTheBrowser(unittest.TestCase):
    def check(self, b):
        info = json.loads(b.evaluate(PAGE_CHECK))
        self.assertEqual([], info["bad"], b.url())
        self.assertEqual("EUC-KR", info["charset"].upper())
        self.assertEqual([], [p for p in b.problems() if "/favicon.ico" not in p], b.url())

    def journey(self, language):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        tag = language or "ko"
        try:
            srv.setup()
            prepare(srv)
            srv.start()
            pack = texts(srv, "languagepacken.txt" if language else "languagepack.txt")
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1300, height=900) as b:
                b.watch()
                b.answer_questions()  # the backup asks before it replaces the one made before
                b.open(base)
                b.fill("#ID", "mida")
                b.fill("#Password", PASSWORD)
                b.click("#loginbutton")
                prog = base + b.evaluate("document.querySelector('form[action^=\"/kelv\"]').getAttribute('action')")[1:]
                b.open(prog + "Job=MidBoard&ID=mida&boardfn=own")
                self.assertTrue(b.exists("#boardlist"), b.text())
                self.assertTrue(b.exists("#boardedit"), b.text())
                if language:
                    self.assertIsNone(re.search("[\uac00-\ud7a3]", b.text()), "no Korean in the English page")
                self.check(b)
                b.screenshot("mid-boards-%s" % tag)
                b.click("#create")
                self.assertTrue(os.path.exists(srv.path("data", "b1.board")), b.text())
                self.assertTrue(b.exists("#board_b1"), b.text())
                self.check(b)
                # The work window is this window here, so the driver sees the answer.
                b.evaluate("window.name='workwin'; window.open = function () { return null; };")
                b.click("#bak_own")
                self.assertIn(pack["219"], b.text())
                self.check(b)
                self.assertTrue(os.path.exists(srv.path("backup", "own.board")))
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
