"""The console's file manager and download over HTTP as the administrator drives them: downloads
byte for byte (inline up to 5,242,880 bytes, an attachment beyond or with DN), refused paths and
links, one header line whatever the offered name holds; browsing with the upper-folder row;
copy, cut and paste, upload, folders, rename and edit; one table of paths, names and protected
files that every verb refuses (also by GET or without the form field), a canary outside the
installation and the protected files left as they were."""
import hashlib
import http.client
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest  # noqa: E402
from test_console_session import Browser as Console  # noqa: E402

ADMIN_PW = "Files-Admin2"
SRV = None
ADMIN = None
CSRF = None


def setUpModule():
    global SRV, ADMIN, CSRF
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=fm.test", "ID=admin", "Password=" + ADMIN_PW)
        srv.start()
        srv.pgname = "kelv"
        SRV = srv
        ADMIN = Console(srv, "127.0.0.1")
        page = ADMIN.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html")
        CSRF = ADMIN.token(page)
    except BaseException:
        srv.close()
        raise


def tearDownModule():
    SRV.close()


def path(*parts):
    return SRV.path(*parts)


def write(rel, data):
    full = path(*rel.split("/"))
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(data)


def read(rel):
    with open(path(*rel.split("/")), "rb") as f:
        return f.read()


def raw(query, cookies=True, method="GET", body=None, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", SRV.ports["HTTPPORT"], timeout=60)
    try:
        h = {"Cookie": "; ".join("%s=%s" % kv for kv in ADMIN.jar.items())} if cookies else {}
        h.update(headers or {})
        conn.request(method, "/kelv?" + query if method == "GET" else "/kelv", body=body, headers=h)
        resp = conn.getresponse()
        return resp.status, resp.getheaders(), resp.read()
    finally:
        conn.close()


def work(**fields):
    return ADMIN.request(dict(fields, Job="RootFV", CSRF=CSRF))


class Download(unittest.TestCase):
    def get(self, cookies=True, **fields):
        return raw(urllib.parse.urlencode(dict(fields, Job="RootDownload")), cookies=cookies)

    def test_download_table(self):
        write("dl/exact.bin", os.urandom(5242880))
        write("dl/more.bin", os.urandom(5242881))
        os.symlink("/etc/passwd", path("webdir", "passwd-link"))
        os.symlink("/etc", path("webdir", "etc-link"))
        for name, disposition in (("exact.bin", 'filename="exact.bin"; filename*=UTF-8\'\'exact.bin'),
                                  ("more.bin", 'attachment; filename="more.bin"; filename*=UTF-8\'\'more.bin')):
            _, head, body = self.get(cat="wf", UD=name, path="./dl/" + name)
            self.assertEqual(hashlib.sha256(body).digest(), hashlib.sha256(read("dl/" + name)).digest())
            self.assertEqual(dict((k.lower(), v) for k, v in head)["content-disposition"], disposition)
        _, head, _ = self.get(cat="wf", UD="exact.bin", path="./dl/exact.bin", DN="1")
        self.assertEqual(dict((k.lower(), v) for k, v in head)["content-disposition"],
                         'attachment; filename="exact.bin"; filename*=UTF-8\'\'exact.bin')
        _, head, _ = self.get(cat="wf", UD="a\r\nSet-Cookie: x", path="./dl/exact.bin")
        self.assertEqual([k for k, _ in head if k.lower() == "set-cookie"], [])
        write("zip/root/eml_a.zip", b"PK archive")
        _, _, body = self.get(cat="zip", UD="eml_a.zip", path="./zip/root/eml_a.zip")
        self.assertEqual(body, b"PK archive")
        refused = [dict(cat="wf", path="./"), dict(cat="wf", path="./data/../data/root.data"),
                   dict(cat="wf", path="/etc/passwd"), dict(cat="wf", path="./webdir/passwd-link"),
                   dict(cat="wf", path="./webdir/etc-link/passwd"), dict(cat="zip", path="./dl/exact.bin"),
                   dict(cat="other", path="./dl/exact.bin"), dict(cat="wf", path="./dl")]
        for fields in refused:
            with self.subTest(**fields):
                _, _, body = self.get(UD="x", **fields)
                self.assertEqual(body, b"")
        _, _, body = self.get(cookies=False, cat="wf", UD="x", path="./dl/exact.bin")
        self.assertNotIn(read("dl/exact.bin")[:64], body)


class FileManager(unittest.TestCase):
    def test_browse_and_verbs(self):
        page = ADMIN.request({"Job": "RootFV"}, post=False)
        self.assertNotIn('id="upperfolder"', page)
        page = ADMIN.request({"Job": "RootFV", "path": "./data/backup/"}, post=False)
        self.assertIn('id="upperfolder"', page)
        self.assertIn("path=./data/\"", page)
        page = ADMIN.request({"Job": "RootFV", "path": "./data/../"}, post=False)
        self.assertIn("<h3>", page)
        self.assertNotIn('id="upperfolder"', page)
        self.assertIn("Access Denied.", ADMIN.request({"Job": "RootFV", "path": "/etc/"}, post=False))
        write("fm/a.txt", b"A")
        write("fm/b.txt", b"B")
        os.makedirs(path("fm", "sub"), exist_ok=True)
        work(path="./fm/", work="copylist", Check0="a.txt")
        self.assertEqual(os.stat(path("temp", "rootpaste")).st_mode & 0o777, 0o600)
        work(path="./fm/", work="pastelist")
        self.assertEqual(read("fm/copy_a.txt"), b"A")
        work(path="./fm/", work="cutlist", Check0="b.txt")
        work(path="./fm/sub/", work="pastelist")
        self.assertEqual(read("fm/sub/b.txt"), b"B")
        self.assertFalse(os.path.exists(path("fm", "b.txt")))
        self.assertFalse(os.path.exists(path("temp", "rootpaste")))
        # Cut onto a name that is a folder: the source stays.
        os.makedirs(path("fm", "dir", "a.txt"), exist_ok=True)
        work(path="./fm/", work="cutlist", Check0="a.txt")
        work(path="./fm/dir/", work="pastelist")
        self.assertEqual(read("fm/a.txt"), b"A")
        work(path="./fm/", work="removeclip")
        # Folders.
        work(path="./fm/", work="foldercreate", Name="New+Dir")
        self.assertTrue(os.path.isdir(path("fm", "new_dir")))
        work(path="./fm/", work="folderdelete", dest="sub")
        self.assertTrue(os.path.isdir(path("fm", "sub")))
        work(path="./fm/", work="folderdelete", dest="new_dir")
        self.assertFalse(os.path.exists(path("fm", "new_dir")))
        work(path="./fm/sub/", work="folderflush")
        self.assertEqual(os.listdir(path("fm", "sub")), [])
        work(path="./fm/", work="folderrename", dest="sub", Name="Sub2")
        self.assertTrue(os.path.isdir(path("fm", "sub2")))
        work(path="./fm/", work="rename", fn="./fm/copy_a.txt", Name="c.txt")
        self.assertEqual(read("fm/c.txt"), b"A")
        # Edit: the content as a script string; a NUL byte gives no text area.
        body = 'x</script><b>"\\\ttab\r\nline2'
        work(path="./fm/", work="edit", fn="./fm/c.txt", body=body)
        self.assertEqual(read("fm/c.txt"), body.replace("\r", "").encode())
        page = work(path="./fm/", work="edit", fn="./fm/c.txt")
        self.assertIn('Form10.body.value = "x"+"<"+"/script>"+"<"+"b>\\"\\\\\\ttab\\n"', page)
        write("fm/bin.dat", b"a\0b")
        page = work(path="./fm/", work="edit", fn="./fm/bin.dat")
        self.assertNotIn('name="body"', page)
        # Line ends stay as the file had them; a file in UTF-8 is not offered for editing; an EUC-KR
        # file posted back unchanged (CR LF, as a browser posts a text area) keeps every byte.
        write("fm/crlf.txt", b"one\r\ntwo\r\n")
        work(path="./fm/", work="edit", fn="./fm/crlf.txt", body="one\r\ntwo\nthree")
        self.assertEqual(read("fm/crlf.txt"), b"one\r\ntwo\r\nthree")
        write("fm/mixed.txt", b"a\r\nb\nc\r\n")
        work(path="./fm/", work="edit", fn="./fm/mixed.txt", body="a\r\nb\r\nc\r\n")
        self.assertEqual(read("fm/mixed.txt"), b"a\r\nb\nc\r\n")
        utf8 = "\ud68c\uc758\ub85d 2026\ub144\n".encode()
        write("fm/utf8.txt", utf8)
        page = work(path="./fm/", work="edit", fn="./fm/utf8.txt")
        self.assertIn('id="nottext"', page)
        self.assertNotIn('name="body"', page)
        self.assertEqual(read("fm/utf8.txt"), utf8)
        korean = "\ud68c\uc758\ub85d 2026\ub144\n\ub458\uc9f8 \uc904\n".encode("euc-kr")
        write("fm/ko.txt", korean)
        page = work(path="./fm/", work="edit", fn="./fm/ko.txt")
        self.assertIn('name="body"', page)
        self.assertIn(korean.split(b"\n")[0].decode("latin-1"), page)
        work(path="./fm/", work="edit", fn="./fm/ko.txt", body=korean.replace(b"\n", b"\r\n"))
        self.assertEqual(read("fm/ko.txt"), korean)

    def test_upload(self):
        boundary = "----kelvfmboundary"
        parts = []
        for k, v in (("Job", "RootFV"), ("path", "./up/"), ("work", "upload"), ("CSRF", CSRF)):
            parts.append("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (boundary, k, v))
        body = "".join(parts).encode()
        for i, (name, data) in enumerate(((b"a+b.txt", b"hello"), (b"three.bin", b"abc"))):
            body += (b"--" + boundary.encode() + b"\r\nContent-Disposition: form-data; name=\"File%d\"; filename=\"" % i +
                     name + b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + b"\r\n")
        body += b"--" + boundary.encode() + b"--\r\n"
        os.makedirs(path("up"), exist_ok=True)
        status, _, _ = raw("", method="POST", body=body,
                           headers={"Content-Type": "multipart/form-data; boundary=" + boundary})
        self.assertEqual(status, 200)
        self.assertEqual(read("up/a_b.txt"), b"hello")
        self.assertEqual(read("up/three.bin"), b"abc")


class Protection(unittest.TestCase):
    def test_refused_everywhere(self):
        canary = os.path.join(SRV.tmp, "canary.txt")
        with open(canary, "wb") as f:
            f.write(b"canary")
        write("pt/keep.txt", b"keep")
        os.makedirs(path("pt", "sub"), exist_ok=True)
        os.symlink(SRV.tmp, path("pt", "outside"))
        exe = os.path.basename(SRV.exe)
        # The server's data lists: one "Clean" of data/ once took domains, virtual addresses and boards.
        write("data/domain.cfg", b"second.test\n")
        write("data/art.board", b"board")
        protected = {rel: read(rel) for rel in (exe, "data/kelv.cfg", "data/root.data", "data/domain.cfg",
                                                "data/art.board")}
        cases = [
            dict(path="/etc/", work="folderflush"),
            dict(path="../", work="folderflush"),
            dict(path="./pt/outside/", work="folderflush"),
            dict(path="./pt/", work="delete", fn="/etc/passwd"),
            dict(path="./pt/", work="delete", fn="./pt/outside/canary.txt"),
            dict(path="./pt/sub/", work="delete", fn="./pt/keep.txt"),
            dict(path="./pt/", work="folderdelete", dest="../.."),
            dict(path="./pt/", work="foldercreate", Name="a/b"),
            dict(path="./pt/", work="deletelist", Check0="../../x"),
            dict(path="./pt/", work="copylist", Check0="../keep.txt"),
            dict(path="./", work="deletelist", Check0=exe),
            dict(path="./", work="rename", fn="./" + exe, Name="gone"),
            dict(path="./data/", work="deletelist", Check0="kelv.cfg", Check1="root.data"),
            dict(path="./data/", work="edit", fn="./data/root.data", body="x"),
            dict(path="./data/", work="rename", fn="./data/kelv.cfg", Name="x.cfg"),
            dict(path="./data/", work="folderflush"),
            dict(path="./data/", work="deletelist", Check0="domain.cfg", Check1="art.board"),
            dict(path="./data/", work="delete", fn="./data/domain.cfg"),
            dict(path="./", work="folderdelete", dest="control"),
            dict(path="./control/", work="folderflush"),
        ]
        for fields in cases:
            with self.subTest(**fields):
                work(**fields)
                self.assertEqual(read("pt/keep.txt"), b"keep")
                with open(canary, "rb") as f:
                    self.assertEqual(f.read(), b"canary")
                for rel, data in protected.items():
                    self.assertEqual(read(rel), data, rel)
                self.assertTrue(os.path.isdir(path("control")))
                self.assertFalse(os.path.exists(path("pt", "a")))
        self.assertTrue(os.listdir(path("control")))
        # Every verb by GET, or without the form field, changes nothing.
        ADMIN.request({"Job": "RootFV", "path": "./pt/", "work": "deletelist", "Check0": "keep.txt", "CSRF": CSRF},
                      post=False)
        ADMIN.request({"Job": "RootFV", "path": "./pt/", "work": "deletelist", "Check0": "keep.txt"})
        self.assertEqual(read("pt/keep.txt"), b"keep")
        # A name printed into the page is text.
        write("pt/\"><img src=x onerror=alert(1)>", b"x")
        page = ADMIN.request({"Job": "RootFV", "path": "./pt/"}, post=False)
        self.assertNotIn("<img src=x", page)


if __name__ == "__main__":
    unittest.main()
