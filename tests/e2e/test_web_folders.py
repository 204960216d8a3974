"""The web folder manager over HTTP as a logged-in user drives it: uploads (empty, small, 64 KB,
two at once, a Korean name) stored byte for byte and charged to the account in 1000-byte units;
the quota table (a file that does not fit is removed again, a refused replacement keeps the old
file); the group capacity file; copy, cut and paste; folders; archives read back with zipfile and
the selection download; publishing with and without an access code, found by other users and by
visitors; one table of paths and names that climb out of the trees, each refused with ./data
untouched; changing verbs need a POST with the form key."""
import html
import io
import os
import re
import struct
import sys
import unittest
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "f.test"
PASSWORD = "secret1"
SERVER = None


def setUpModule():
    global SERVER
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN)
        for user in ("bob", "carl", "quota", "dave", "longname"):
            kelvtest("adduser", srv.home, user, PASSWORD)
        kelvtest("setuser", srv.home, "bob", "BoardGroup=3", "TotalDiskSize=0")
        kelvtest("setuser", srv.home, "carl", "BoardGroup=3")
        kelvtest("setuser", srv.home, "dave", "BoardGroup=4")
        kelvtest("setuser", srv.home, "quota", "TotalDiskSize=1000", "UseDiskSize=990")
        srv.start()
        SERVER = srv
    except BaseException:
        srv.close()
        raise


def tearDownModule():
    SERVER.close()


def disk_use(user):
    with open(SERVER.path("data", "userd", user, "100.sec"), "rb") as f:
        return struct.unpack_from("<i", f.read(), 8 + 220)[0]


def read(*parts):
    with open(SERVER.path(*parts), "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


class Session:
    def __init__(self, user):
        self.user = user
        self.c = WebClient(SERVER.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        status, page = self.view()
        self.formkey = formkey_of(page)
        assert self.token and self.formkey, page

    def url(self, query=""):
        return "/%s%s?%s" % (PGNAME, self.token, query)

    def view(self, **fields):
        f = {"ID": self.user, "Job": "UserFV"}
        f.update(fields)
        status, page, _ = self.c.get(self.url(urllib.parse.urlencode(f)))
        return status, page

    def work(self, work, checks=(), **fields):
        f = [("ID", self.user), ("Job", "UserFV"), ("FormKey", self.formkey), ("work", work)]
        f += [(k, v) for k, v in fields.items()]
        f += [("Check%d" % i, n) for i, n in enumerate(checks)]
        status, page, _ = self.c.post(f, path=self.url())
        assert status == 200
        return page

    def raw(self, method, query, body=None, headers=None):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", SERVER.ports["HTTPPORT"], timeout=120)
        try:
            h = {"Cookie": "; ".join("%s=%s" % kv for kv in self.c.cookies.items())}
            h.update(headers or {})
            conn.request(method, self.url(query), body=body, headers=h)
            resp = conn.getresponse()
            return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), resp.read()
        finally:
            conn.close()

    def upload(self, files, path=None, commonflag=0):
        """files: [(client name bytes, data bytes)]"""
        boundary = b"----kelvtestboundary7MA4YWxk"
        parts = []
        fields = {"ID": self.user, "Job": "UserFV", "work": "upload", "FormKey": self.formkey,
                  "commonflag": str(commonflag)}
        if path is not None:
            fields["path"] = path
        for k, v in fields.items():
            parts.append(b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"" + k.encode() +
                         b"\"\r\n\r\n" + v.encode() + b"\r\n")
        for name, data in files:
            parts.append(b"--" + boundary + b"\r\nContent-Disposition: form-data; name=\"kxFile[]\"; filename=\"" +
                         name + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n")
        body = b"".join(parts) + b"--" + boundary + b"--\r\n"
        status, _, page = self.raw("POST", "ID=%s&upfn=x" % self.user, body,
                                   {"Content-Type": "multipart/form-data; boundary=" + boundary.decode()})
        assert status == 200, page
        return page.decode("euc-kr", "replace")


def personal(user, *rest):
    return SERVER.path("webdir", user, *rest)


class Uploads(unittest.TestCase):
    def test_uploads_are_stored_and_charged(self):
        s = Session("bob")
        before = disk_use("bob")
        big = bytes(range(256)) * 256
        korean = "보고서.txt".encode("euc-kr")
        s.upload([(b"empty.bin", b""), (b"three.bin", b"abc"), (b"big.bin", big)])
        s.upload([(b"C:\\Users\\x\\One+Two.TXT", b"1" * 1500), (korean, b"k" * 2500)])
        self.assertFalse(os.path.exists(personal("bob", "empty.bin")))
        self.assertEqual(read("webdir", "bob", "three.bin"), b"abc")
        self.assertEqual(read("webdir", "bob", "big.bin"), big)
        self.assertEqual(read("webdir", "bob", "one_two.txt"), b"1" * 1500)
        with open(os.path.join(personal("bob").encode(), korean), "rb") as f:
            self.assertEqual(f.read(), b"k" * 2500)
        # 65 + 1 + 2 units; 3 bytes count 0.
        self.assertEqual(disk_use("bob") - before, 65 + 1 + 2)
        self.assertEqual([n for n in os.listdir(SERVER.path("temp")) if n.startswith("up")], [])
        _, page = s.view()
        self.assertIn("one_two.txt", page)
        self.assertIn("64KB", page)

    def test_quota_table(self):
        s = Session("quota")
        self.assertEqual(disk_use("quota"), 990)
        s.upload([(b"big.bin", b"x" * 12500)])
        self.assertFalse(os.path.exists(personal("quota", "big.bin")))
        self.assertEqual(disk_use("quota"), 990)
        s.upload([(b"ok.bin", b"y" * 10999)])
        self.assertEqual(read("webdir", "quota", "ok.bin"), b"y" * 10999)
        self.assertEqual(disk_use("quota"), 1000)
        # Full: the next addition is refused before it starts, a replacement too (the old file stays).
        s.upload([(b"ok.bin", b"z" * 10)])
        self.assertEqual(read("webdir", "quota", "ok.bin"), b"y" * 10999)
        # Deleting releases; a smaller replacement charges the difference.
        s.work("deletelist", checks=["ok.bin"])
        self.assertEqual(disk_use("quota"), 990)
        s.upload([(b"five.bin", b"5" * 5000)])
        self.assertEqual(disk_use("quota"), 995)
        s.upload([(b"five.bin", b"4" * 3999)])
        self.assertEqual(read("webdir", "quota", "five.bin"), b"4" * 3999)
        self.assertEqual(disk_use("quota"), 993)
        s.work("delete", fn=SERVER_ROOT("quota") + "five.bin")
        self.assertEqual(disk_use("quota"), 990)
        # One upload of a file that fits and one that does not: the first is stored, and the one
        # answer line names it and then the one kept out.
        page = s.upload([(b"fits.bin", b"f" * 1000), (b"big.bin", b"x" * 12500)])
        self.assertEqual(read("webdir", "quota", "fits.bin"), b"f" * 1000)
        self.assertFalse(os.path.exists(personal("quota", "big.bin")))
        saved = re.findall(r"id=.saved.>([^<]*)<", page)
        self.assertEqual(len(saved), 1, page[-2000:])
        self.assertRegex(saved[0], r"fits\.bin.* big\.bin")

    def test_group_capacity_file(self):
        s = Session("carl")
        common = "./webdir/common[3]/"
        capa = SERVER.path("webdir", "common[3]_capa.max")
        cases = [(None, True), (b"", False), (b"-5", False), (b"1024", True)]
        for i, (content, kept) in enumerate(cases):
            with self.subTest(content=content):
                if content is None:
                    if os.path.exists(capa):
                        os.remove(capa)
                else:
                    write(capa, content)
                s.upload([(b"c%d.bin" % i, b"c" * 100)], path=common, commonflag=1)
                self.assertEqual(os.path.exists(SERVER.path("webdir", "common[3]", "c%d.bin" % i)), kept)
        os.remove(capa)


def SERVER_ROOT(user):
    return "./webdir/%s/" % user


class Clipboard(unittest.TestCase):
    def test_copy_cut_paste(self):
        s = Session("carl")
        root = SERVER_ROOT("carl")
        write(personal("carl", "a.txt"), b"A")
        write(personal("carl", "b.txt"), b"B")
        s.work("copylist", checks=["a.txt", "b.txt"])
        s.work("pastelist")
        s.work("pastelist")
        self.assertEqual(read("webdir", "carl", "copy_a.txt"), b"A")
        self.assertEqual(read("webdir", "carl", "a.txt"), b"A")
        # Cut into the source: only the copy stays.
        s.work("cutlist", checks=["b.txt"])
        s.work("pastelist")
        self.assertFalse(os.path.exists(personal("carl", "b.txt")))
        self.assertEqual(read("webdir", "carl", "copy_b.txt"), b"B")
        self.assertFalse(os.path.exists(SERVER.path("data", "userd", "carl", "temp", "paste")))
        # Cut into a folder the jail refuses: nothing moves.
        os.makedirs(personal("carl", "sub"), exist_ok=True)
        s.work("cutlist", checks=["a.txt"])
        page = s.work("pastelist", path=root + "./")
        self.assertIn("Access Denied.", page)
        self.assertEqual(read("webdir", "carl", "a.txt"), b"A")
        s.work("pastelist", path=root + "sub/")
        self.assertEqual(read("webdir", "carl", "sub", "a.txt"), b"A")
        self.assertFalse(os.path.exists(personal("carl", "a.txt")))

    def test_cut_over_quota_keeps_the_source(self):
        kelvtest("setuser", SERVER.home, "dave", "TotalDiskSize=100", "UseDiskSize=95")
        s = Session("dave")
        write(SERVER.path("webdir", "common[4]", "huge.bin"), b"h" * 20000)
        s.work("cutlist", checks=["huge.bin"], path="./webdir/common[4]/", commonflag="1")
        s.work("pastelist", path=SERVER_ROOT("dave"))
        self.assertTrue(os.path.exists(SERVER.path("webdir", "common[4]", "huge.bin")))
        self.assertFalse(os.path.exists(personal("dave", "huge.bin")))
        kelvtest("setuser", SERVER.home, "dave", "TotalDiskSize=0", "UseDiskSize=0")


class Folders(unittest.TestCase):
    def test_folders_and_archives(self):
        s = Session("carl")
        root = SERVER_ROOT("carl")
        s.work("foldercreate", NewFoldName="  My+Docs ")
        self.assertTrue(os.path.isdir(personal("carl", "my_docs")))
        write(personal("carl", "my_docs", "n.txt"), b"note")
        s.work("folderzip", dest="my_docs")
        zips = [n for n in os.listdir(personal("carl")) if re.match(r"my_docs_\d{8}_\d{6}\.zip$", n)]
        self.assertEqual(len(zips), 1)
        with zipfile.ZipFile(personal("carl", zips[0])) as z:
            self.assertEqual(z.read("webdir/carl/my_docs/n.txt"), b"note")
        write(personal("carl", "my_docs", "m.txt"), b"more")
        # A file ticked many times is copied and counted once.
        page = s.work("ziplist", path=root + "my_docs/",
                      checks=["n.txt", "m.txt", "../../../data/root.data"] + ["n.txt", "m.txt"] * 50)
        zips = [n for n in os.listdir(personal("carl", "my_docs")) if re.match(r"_\d{8}_\d{6}\.zip$", n)]
        self.assertEqual(len(zips), 1)
        self.assertEqual(re.findall(r"id=.saved.>([^<]*)<", page),
                         [harness.pack_filled(harness.pack_texts("")[201], zips[0], 2)])
        with zipfile.ZipFile(personal("carl", "my_docs", zips[0])) as z:
            self.assertEqual(sorted(os.path.basename(n) for n in z.namelist()), ["m.txt", "n.txt"])
        # Nothing ticked (or only what is not a file of the folder) makes no empty archive.
        os.remove(personal("carl", "my_docs", zips[0]))
        s.work("ziplist", path=root + "my_docs/", checks=["gone.txt"])
        self.assertEqual([], [n for n in os.listdir(personal("carl", "my_docs")) if n.endswith(".zip")])
        # The selection as a download: an attachment named wf_<ID>_<stamp>.zip, nothing left behind.
        status, head, body = s.raw("POST", "", urllib.parse.urlencode(
            [("ID", "carl"), ("Job", "UserFV"), ("FormKey", s.formkey), ("work", "downloadlist"),
             ("directdownload", "1"), ("path", root + "my_docs/"), ("Check0", "n.txt")]),
            {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200)
        self.assertRegex(head.get("content-disposition", ""), r'attachment; filename="wf_carl_\d{8}_\d{6}\.zip"')
        with zipfile.ZipFile(io.BytesIO(body)) as z:
            self.assertEqual([os.path.basename(n) for n in z.namelist()], ["n.txt"])
        self.assertEqual(os.listdir(SERVER.path("zip", "user")), [])
        self.assertFalse(os.path.exists(SERVER.path("backup", "userd", "carl", "webfolder")))
        # Entries are named in UTF-8 with the zip's UTF-8 flag, from the stored EUC-KR and references.
        names = {"보고서.txt": "보고서.txt".encode("euc-kr"), "Café ☕.txt": b"Caf&#233; &#9749;.txt"}
        for stored in names.values():
            write(os.path.join(personal("carl", "intl").encode(), stored), stored)
        s.work("folderzip", dest="intl")
        zips = [n for n in os.listdir(personal("carl")) if re.match(r"intl_\d{8}_\d{6}\.zip$", n)]
        self.assertEqual(len(zips), 1)
        with zipfile.ZipFile(personal("carl", zips[0])) as z:
            self.assertEqual({i.filename: i.flag_bits & 0x800 for i in z.infolist()},
                             {"webdir/carl/intl/" + n: 0x800 for n in names})
            for n, stored in names.items():
                self.assertEqual(z.read("webdir/carl/intl/" + n), stored)
        status, _, body = s.raw("POST", "", urllib.parse.urlencode(
            [("ID", "carl"), ("Job", "UserFV"), ("FormKey", s.formkey), ("work", "downloadlist"),
             ("directdownload", "1"), ("path", root + "intl/")] +
            [("Check%d" % i, v.decode("euc-kr")) for i, v in enumerate(names.values())], encoding="euc-kr"),
            {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(status, 200)
        with zipfile.ZipFile(io.BytesIO(body)) as z:
            self.assertEqual(sorted(os.path.basename(n) for n in z.namelist()), sorted(names))
            self.assertTrue(all(i.flag_bits & 0x800 for i in z.infolist()))
        # Rename never replaces; folder rename, flush and delete.
        s.work("rename", path=root + "my_docs/", fn=root + "my_docs/n.txt", ReFileName="m.txt")
        self.assertEqual(read("webdir", "carl", "my_docs", "n.txt"), b"note")
        s.work("rename", path=root + "my_docs/", fn=root + "my_docs/n.txt", ReFileName="N2.txt")
        self.assertEqual(read("webdir", "carl", "my_docs", "n2.txt"), b"note")
        s.work("folderrename", dest="my_docs", ReFoldName="Papers")
        self.assertTrue(os.path.isdir(personal("carl", "papers")))
        s.work("folderopen", dest=root + "papers/")
        self.assertTrue(os.path.exists(SERVER.path("data", "userd", "carl", "temp", "papers")))
        s.work("folderflush", path=root + "papers/")
        self.assertEqual(os.listdir(personal("carl", "papers")), [])
        s.work("folderdelete", dest="papers")
        self.assertFalse(os.path.exists(personal("carl", "papers")))
        s.work("folderdelete", dest="")
        self.assertTrue(os.path.isdir(personal("carl")))

    def test_pages_and_paths(self):
        s = Session("bob")
        for i in range(23):
            write(personal("bob", "pages", "f%02d.txt" % i), b"x")
        _, page = s.view(path="./webdir/bob/pages/", sort="0", RootPage="2")
        self.assertIn("f22.txt", page)
        self.assertNotIn("f19.txt", page)
        self.assertEqual(page.count('<option value="'), 3)
        # A climb shows the root; a missing folder and a foreign tree are refused.
        _, page = s.view(path="./webdir/bob/pages/..")
        self.assertIn('name="path" value="./webdir/bob/"', page)
        _, page = s.view(path="./webdir/bob/nothere/")
        self.assertIn("Do not find path.", page)
        _, page = s.view(path="./webdir/carl/")
        self.assertIn("Access Denied.", page)


class Traversal(unittest.TestCase):
    def test_every_verb_and_parameter(self):
        s = Session("bob")
        root = SERVER_ROOT("bob")
        data_before = {n: read("data", n) for n in ("root.data",)}
        write(SERVER.path("webdir", "dave", "secret.txt"), b"dave's")
        write(SERVER.path("webdir", "common[4]", "g4.txt"), b"group 4")
        cases = [
            ("delete", dict(fn="./data/root.data")),
            ("delete", dict(fn=root + "../../data/root.data")),
            ("delete", dict(fn=root + "x/../../../data/root.data")),
            ("deletelist", dict(Check0="../../data/root.data")),
            ("rename", dict(fn="./data/root.data", ReFileName="x")),
            ("rename", dict(fn=root + "three.bin", ReFileName="../../data/x")),
            ("folderdelete", dict(dest="../../data")),
            ("folderdelete", dict(dest="..")),
            ("folderflush", dict(path="../../data/")),
            ("rootflush", dict(path="./webdir/common[4]/", commonflag="1")),
            ("folderzip", dict(dest="../../data")),
            ("foldercreate", dict(NewFoldName="../../data/new")),
            ("fileopen", dict(fn="../../data/root.data")),
            ("fileopen", dict(fn="../../webdir/dave/secret.txt")),
            ("delete", dict(fn="./webdir/common[4]/g4.txt", path="./webdir/common[4]/", commonflag="1")),
            ("folderopen", dict(dest="../../data/")),
        ]
        for work, fields in cases:
            with self.subTest(work=work, **fields):
                s.work(work, **fields)
                self.assertEqual(read("data", "root.data"), data_before["root.data"])
                self.assertFalse(os.path.exists(SERVER.path("data", "new")))
                self.assertFalse(os.path.exists(SERVER.path("wf", "open", "bob", "root.data")))
        self.assertEqual(read("webdir", "dave", "secret.txt"), b"dave's")
        self.assertEqual(read("webdir", "common[4]", "g4.txt"), b"group 4")
        # Crafted clipboards: a source outside the trees and names that climb.
        for clip in (b"copy\r\n./data/\r\nroot.data\r\n", b"copy\r\n" + root.encode() + b"\r\n../../data/root.data\r\n",
                     b"cut\r\n./webdir/dave/\r\nsecret.txt\r\n"):
            with self.subTest(clip=clip):
                write(SERVER.path("data", "userd", "bob", "temp", "paste"), clip)
                s.work("pastelist")
                self.assertFalse(os.path.exists(personal("bob", "root.data")))
                self.assertFalse(os.path.exists(personal("bob", "secret.txt")))
                self.assertEqual(read("webdir", "dave", "secret.txt"), b"dave's")

    def test_changing_verbs_need_post_and_form_key(self):
        s = Session("bob")
        write(personal("bob", "keep.txt"), b"keep")
        status, page = s.view(work="delete", fn=SERVER_ROOT("bob") + "keep.txt")
        self.assertTrue(os.path.exists(personal("bob", "keep.txt")))
        f = [("ID", "bob"), ("Job", "UserFV"), ("work", "delete"), ("fn", SERVER_ROOT("bob") + "keep.txt")]
        s.c.post(f, path=s.url())
        self.assertTrue(os.path.exists(personal("bob", "keep.txt")))
        s.c.post(f + [("FormKey", "wrong")], path=s.url())
        self.assertTrue(os.path.exists(personal("bob", "keep.txt")))


class Publishing(unittest.TestCase):
    def test_publish_find_and_download(self):
        bob = Session("bob")
        root = SERVER_ROOT("bob")
        write(personal("bob", "d1", "plan.txt"), b"plan one")
        write(personal("bob", "d2", "plan.txt"), b"plan two")
        bob.work("fileopen", path=root + "d1/", fn="plan.txt")
        bob.work("fileopen", path=root + "d2/", fn="plan.txt", password="pw-9xy")
        rec = read("wf", "open", "bob", "plan.txt")
        self.assertIn(b"./webdir/bob/d2/plan.txt", rec)
        self.assertNotIn(b"pw-9xy", rec)
        self.assertEqual([n for n in os.listdir(SERVER.path("wf", "open", "bob")) if n.startswith("plan")], ["plan.txt"])
        # A directory or a missing file is not published.
        bob.work("fileopen", path=root, fn="d1")
        self.assertFalse(os.path.exists(SERVER.path("wf", "open", "bob", "d1")))
        # Visitors: right code gives the file, wrong or none the invalid-link page. They come from an
        # address of their own: a wrong code slows down its address, not the account holders' logins.
        c = WebClient(SERVER.ports["HTTPPORT"], source=(SERVER.loopback(7), 0))
        for fields, want in (({"PW": "pw-9xy"}, "plan two"), ({"PW": "pw-8xy"}, 'id="invalidlink"'), ({}, 'id="invalidlink"')):
            f = {"OW": "bob", "DL": "plan.txt"}
            f.update(fields)
            _, page, _ = c.get("/%s?%s" % (PGNAME, urllib.parse.urlencode(f)))
            self.assertIn(want, page)
        bob.work("fileclose", path=root + "d2/", fn="plan.txt")
        self.assertFalse(os.path.exists(SERVER.path("wf", "open", "bob", "plan.txt")))


class LongNames(unittest.TestCase):
    def test_names_up_to_255_bytes_work_and_longer_ones_are_refused_by_line(self):
        s = Session("longname")
        root = SERVER_ROOT("longname")
        first = "a" * 196 + ".txt"      # 200 bytes
        second = "b" * 196 + ".txt"
        too_long = "c" * 296 + ".txt"   # 300 bytes
        page = s.upload([(first.encode(), b"long name\n")])
        self.assertIn(first, page)
        self.assertEqual(read("webdir", "longname", first), b"long name\n")
        _, page = s.view()
        self.assertIn(first, page)
        page = s.work("rename", path=root, fn=root + first, ReFileName=second)
        self.assertFalse(os.path.exists(personal("longname", first)))
        self.assertEqual(read("webdir", "longname", second), b"long name\n")
        s.work("fileopen", path=root, fn=second)
        self.assertIn(("./webdir/longname/" + second).encode(), read("wf", "open", "longname", second))
        status, _, body = s.raw("GET", urllib.parse.urlencode({"ID": "longname", "Job": "UserDownload", "cat": "wf",
                                                                "UD": second, "path": root + second}))
        self.assertEqual((status, body), (200, b"long name\n"))
        # The published-files page's outside link serves the file's bytes to a stranger too.
        _, page = s.view(Job="OpenFV")
        links = re.findall(r'<a class="outside" href="([^"]*)"', page)
        outside = [html.unescape(l) for l in links if second in urllib.parse.unquote(l)]
        self.assertEqual(len(outside), 1, links)
        stranger = WebClient(SERVER.ports["HTTPPORT"], source=(SERVER.loopback(9), 0))
        status, body, _ = stranger.get(outside[0], raw=True)
        self.assertEqual((status, body), (200, b"long name\n"))
        # Longer than a name may be: refused, and the page says so.
        page = s.upload([(too_long.encode(), b"dropped\n")])
        self.assertIn("255\ubc14\uc774\ud2b8", page)  # "255 bytes" in the Korean pack
        self.assertFalse(os.path.exists(personal("longname", too_long[:255])))
        page = s.work("rename", path=root, fn=root + second, ReFileName=too_long)
        self.assertIn("255\ubc14\uc774\ud2b8", page)  # "255 bytes" in the Korean pack
        self.assertEqual(read("webdir", "longname", second), b"long name\n")
        s.work("fileclose", path=root, fn=second)
        self.assertFalse(os.path.exists(SERVER.path("wf", "open", "longname", second)))
        s.work("delete", path=root, fn=root + second)
        self.assertFalse(os.path.exists(personal("longname", second)))

    def test_a_long_published_path_keeps_its_access_code(self):
        s = Session("longname")
        root = SERVER_ROOT("longname")
        prefix = "./webdir/longname/"
        visitor = WebClient(SERVER.ports["HTTPPORT"], source=(SERVER.loopback(8), 0))
        # Paths up to the longest one published (255 bytes): the record's path line is read whole,
        # and the code line after it stays the code (never the path's rest, nor nothing).
        for size in (254, 255):
            name = "k" * (size - len(prefix) - 4) + ".txt"
            write(personal("longname", name), b"coded %d\n" % size)
            s.work("fileopen", path=root, fn=name, password="pw-long-%d" % size)
            self.assertIn((prefix + name).encode(), read("wf", "open", "longname", name))
            for fields, want in (({"PW": ""}, 'id="invalidlink"'), ({}, 'id="invalidlink"'),
                                 ({"PW": "pw-long-%d" % size}, "coded %d" % size)):
                f = {"OW": "longname", "DL": name}
                f.update(fields)
                _, page, _ = visitor.get("/%s?%s" % (PGNAME, urllib.parse.urlencode(f)))
                self.assertIn(want, page, (size, fields))
            s.work("fileclose", path=root, fn=name)
            s.work("delete", path=root, fn=root + name)


class Downloads(unittest.TestCase):
    def get(self, s, **fields):
        f = {"ID": s.user, "Job": "UserDownload"}
        f.update(fields)
        return s.raw("GET", urllib.parse.urlencode(f))

    def test_own_trees_only(self):
        s = Session("carl")
        write(personal("carl", "x.bin"), b"carl's x")
        write(SERVER.path("webdir", "common[3]", "shared.txt"), b"shared")
        write(SERVER.path("webdir", "common[4]", "other.txt"), b"other group")
        status, head, body = self.get(s, cat="wf", UD="x.bin", path="./webdir/carl/x.bin")
        self.assertEqual(body, b"carl's x")
        self.assertEqual(head["content-disposition"], 'filename="x.bin"; filename*=UTF-8\'\'x.bin')
        _, head, body = self.get(s, cat="wf", UD='a"\r\nX: y.bin', path="./webdir/carl/x.bin", DN="1")
        self.assertEqual(head["content-disposition"], 'attachment; filename="aX: y.bin"; filename*=UTF-8\'\'a%22X%3A%20y.bin')
        _, _, body = self.get(s, cat="comwf", UD="s", path="./webdir/common[3]/shared.txt")
        self.assertEqual(body, b"shared")
        _, _, body = self.get(s, cat="wf", commonflag="1", UD="s", path="./webdir/common[3]/shared.txt")
        self.assertEqual(body, b"shared")
        refused = [
            dict(cat="wf", path="./webdir/carl/"),
            dict(cat="wf", path="./webdir/carl/../bob/three.bin"),
            dict(cat="wf", path="./webdir/carl/x/../../../data/root.data"),
            dict(cat="wf", path="./data/root.data"),
            dict(cat="comwf", path="./webdir/common[4]/other.txt"),
            dict(cat="wf", path="./webdir/common[3]/shared.txt"),
            dict(cat="zip", path="./zip/user/eml_bob.zip"),
            dict(cat="other", path="./webdir/carl/x.bin"),
        ]
        for fields in refused:
            with self.subTest(**fields):
                _, _, body = self.get(s, UD="n", **fields)
                self.assertEqual(body, b"")

    def test_published_through_the_session(self):
        bob = Session("bob")
        write(personal("bob", "pub", "open.txt"), b"open to all")
        write(personal("bob", "pub", "shut.txt"), b"behind a code")
        bob.work("fileopen", path="./webdir/bob/pub/", fn="open.txt")
        bob.work("filesecurity", path="./webdir/bob/pub/", fn="shut.txt", password="c0de-12")
        carl = Session("carl")
        _, head, body = self.get(carl, OW="bob", UD="open.txt")
        self.assertEqual(body, b"open to all")
        self.assertIn("attachment", head["content-disposition"])
        _, _, body = self.get(carl, OW="bob", UD="shut.txt", DN="1")
        page = body.decode("euc-kr")
        self.assertIn('name="form_security"', page)
        self.assertIn('name="DN" value="1"', page)
        self.assertNotIn("behind a code", page)
        _, _, body = self.get(carl, OW="bob", UD="none.txt")
        self.assertEqual(body, b"")
        # A record that names a file of another account is neither served nor listed nor removed.
        write(SERVER.path("wf", "open", "bob", "stolen.txt"), b"bob\r\n./webdir/carl/x.bin\r\n\r\n")
        _, _, body = self.get(carl, OW="bob", UD="stolen.txt")
        self.assertIn(b"invalidlink", body)
        _, page = carl.view(Job="OpenFV")
        self.assertNotIn("stolen.txt", page)
        self.assertTrue(os.path.exists(SERVER.path("wf", "open", "bob", "stolen.txt")))
        os.remove(SERVER.path("wf", "open", "bob", "stolen.txt"))


class OpenList(unittest.TestCase):
    def test_search_sort_pages_and_stale_records(self):
        dave = Session("dave")
        for i in range(20):
            write(personal("dave", "many", "m%02d.txt" % i), b"y" * (i + 1))
            dave.work("fileopen", path="./webdir/dave/many/", fn="m%02d.txt" % i)
        carl = Session("carl")
        _, page = carl.view(Job="OpenFV", sort="0", SearchCat="2", SearchFile="dave")
        self.assertIn("m00.txt", page)
        self.assertIn("m14.txt", page)
        self.assertNotIn("m15.txt", page)
        _, page = carl.view(Job="OpenFV", sort="0", SearchCat="2", SearchFile="dave", RootPage="1")
        self.assertIn("m19.txt", page)
        self.assertNotIn("m14.txt", page)
        _, page = carl.view(Job="OpenFV", sort="0", SearchCat="2", SearchFile="dave", RootPage="3")
        self.assertNotRegex(page, r"m\d\d\.txt")  # names, not "m0": a random key of the page may hold that
        _, page = carl.view(Job="OpenFV", sort="1", SearchCat="1", SearchFile="m1")
        self.assertLess(page.index("m19.txt"), page.index("m10.txt"))
        # Deleting the file takes the record away at the next listing.
        dave.work("delete", path="./webdir/dave/many/", fn="./webdir/dave/many/m03.txt")
        _, page = carl.view(Job="OpenFV", SearchFile="m03")
        self.assertNotIn("m03.txt", page)
        self.assertFalse(os.path.exists(SERVER.path("wf", "open", "dave", "m03.txt")))
        # Searched text and names are escaped.
        _, page = carl.view(Job="OpenFV", SearchFile='"><script>x</script>')
        self.assertNotIn("<script>x", page)


class Picks(unittest.TestCase):
    def test_attach_selection(self):
        s = Session("bob")
        for i in range(12):
            write(personal("bob", "_attach", "p%02d.txt" % i), b"p")
        f = [("ID", "bob"), ("Job", "UserWF"), ("work", "attachlist"), ("FormKey", s.formkey)]
        f += [("Check%d" % i, "p%02d.txt" % i) for i in range(12)]
        s.c.post(f, path=s.url())
        lines = read("temp", "bob.attach").split(b"\r\n")
        self.assertEqual(lines[0], b"attach")
        self.assertEqual(lines[1], b"./webdir/bob/_attach/")
        self.assertEqual(lines[2:12], [b"p%02d.txt" % i for i in range(10)])
        _, page, _ = s.c.get(s.url("ID=bob&Job=UserWF&work=none"))
        self.assertIn("Access Denied.", page)
        # Without POST and form key nothing is saved; no checked box removes the file.
        s.c.get(s.url("ID=bob&Job=UserWF&work=attachlist&Check0=p11.txt"))
        self.assertIn(b"p00.txt", read("temp", "bob.attach"))
        s.c.post([("ID", "bob"), ("Job", "UserWF"), ("work", "attachlist"), ("FormKey", s.formkey)], path=s.url())
        self.assertFalse(os.path.exists(SERVER.path("temp", "bob.attach")))

    def test_upload_progress_page(self):
        c = WebClient(SERVER.ports["HTTPPORT"])
        name = "0123456789abcdef01234567"
        write(SERVER.path("temp", "up" + name + "_00.file"), b"z" * 1234)
        write(SERVER.path("temp", "up" + name + ".cl"), b"5000")
        _, page, _ = c.get("/%s?next=khtmls/rootcheckfile.html&session=no&upfn=%s" % (PGNAME, name))
        self.assertIn("1,234", page)  # the size line, in the pack's words
        self.assertIn("http-equiv=refresh", page)
        self.assertIn(">5000<", page)
        os.remove(SERVER.path("temp", "up" + name + "_00.file"))
        _, page, _ = c.get("/%s?next=khtmls/rootcheckfile.html&session=no&upfn=%s" % (PGNAME, name))
        pack = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "home", "languagepack.txt")
        with open(pack, "rb") as f:
            done = [line[4:].rstrip(b"\r\n").decode("euc-kr") for line in f if line.startswith(b"337 ")][0]
        self.assertIn(done, page)  # the pack's "Upload complete."
        _, page, _ = c.get("/%s?next=khtmls/rootcheckfile.html&session=no&upfn=../../data" % PGNAME)
        self.assertNotIn("Upload", page.split("<body>")[-1].split("uploadstate")[-1][:40])
        os.remove(SERVER.path("temp", "up" + name + ".cl"))


if __name__ == "__main__":
    unittest.main()
