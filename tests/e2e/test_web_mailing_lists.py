"""Personal mailing lists and the refusal list over HTTP: uploads (one and two files in one request,
a list replaced by its name, the answer naming the encoding read, the receivers found, the title row
passed over and the lines without an address), the list page, byte-equal downloads, deletes by POST with the form
key, names that would leave their folder refused, and accounts without ListMailing denied."""
import html
import os
import re
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_web_profile import pack  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

PASSWORD = "secret1"


def make_server():
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
        kelvtest("adduser", srv.home, "ml", PASSWORD)
        kelvtest("setuser", srv.home, "ml", "ListMailing=1")
        kelvtest("adduser", srv.home, "plain", PASSWORD)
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


class Session:
    def __init__(self, srv, user):
        self.srv = srv
        self.user = user
        self.c = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        self.formkey = re.search(r'name="FormKey" value="([^"]*)"', page).group(1)

    @property
    def path(self):
        return "/%s%s" % (PGNAME, self.token)

    def raw(self, method, query, body=None, ctype=None):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=30)
        try:
            headers = {"Cookie": "; ".join("%s=%s" % kv for kv in self.c.cookies.items())}
            if ctype:
                headers["Content-Type"] = ctype
            conn.request(method, self.path + ("?" + query if query else ""), body=body, headers=headers)
            resp = conn.getresponse()
            return resp.status, dict((k.lower(), v) for k, v in resp.getheaders()), resp.read()
        finally:
            conn.close()

    def page(self, job="ListMailing", **fields):
        f = [("ID", self.user), ("Job", job)] + list(fields.items())
        status, page, _ = self.c.get(self.path, f)
        assert status == 200
        return page

    def post(self, job="ListMailing", key=True, **fields):
        f = [("ID", self.user), ("Job", job)] + list(fields.items())
        if key:
            f.append(("FormKey", self.formkey))
        status, page, _ = self.c.post(f, path=self.path)
        assert status == 200
        return page

    def upload(self, files, key=True):
        """files: [(client name, bytes)]; a multipart POST as the page's form sends it."""
        boundary = "----kelv" + uuid.uuid4().hex
        parts = []
        fields = [("ID", self.user), ("Job", "ListMailing"), ("work", "upload"), ("OK", "Save")]
        if key:
            fields.append(("FormKey", self.formkey))
        for name, value in fields:
            parts.append(("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n"
                          % (boundary, name, value)).encode())
        for i, (name, data) in enumerate(files):
            parts.append(("--%s\r\nContent-Disposition: form-data; name=\"File%d\"; filename=\"%s\"\r\n"
                          "Content-Type: text/plain\r\n\r\n" % (boundary, i + 1, name)).encode() + data + b"\r\n")
        parts.append(("--%s--\r\n" % boundary).encode())
        status, _, body = self.raw("POST", "upfn=%d" % (1000 + len(files)), b"".join(parts),
                                   "multipart/form-data; boundary=" + boundary)
        assert status == 200
        return body.decode("euc-kr", "replace")


def lists(srv, user="ml"):
    return sorted(os.listdir(srv.path("data", "userd", user, "ml")))


def read(srv, *parts):
    with open(srv.path(*parts), "rb") as f:
        return f.read()


class MailingLists(unittest.TestCase):
    def test_upload_replace_download_delete(self):
        srv = SERVER
        s = Session(srv, "ml")
        first = b"kim@a.test,Kim\r\nlee@b.test\r\n"
        page = s.upload([("members.txt", first)])
        self.assertIn("members.txt", page)
        self.assertIn("WriteListMail('ml','/members.txt/')", page)
        self.assertEqual(first, read(srv, "data", "userd", "ml", "ml", "members.txt"))
        second = b"park@c.test\r\n" * 700
        s.upload([("members.txt", second)])
        self.assertEqual(second, read(srv, "data", "userd", "ml", "ml", "members.txt"))
        s.upload([("a.txt", b"a@a.test\r\n"), ("b.txt", b"b@b.test,B\r\nc@c.test\r\n")])
        self.assertEqual(b"a@a.test\r\n", read(srv, "data", "userd", "ml", "ml", "a.txt"))
        self.assertEqual(b"b@b.test,B\r\nc@c.test\r\n", read(srv, "data", "userd", "ml", "ml", "b.txt"))
        status, headers, body = s.raw("GET", "ID=ml&Job=ListMailing&work=download&UD=members.txt")
        self.assertEqual(200, status)
        self.assertEqual(second, body)
        self.assertIn('filename="members.txt"', headers.get("content-disposition", ""))
        # UD with work=delete only downloads, also when posted.
        status, _, body = s.raw("GET", "ID=ml&Job=ListMailing&work=delete&UD=a.txt&filename=a.txt")
        self.assertEqual(b"a@a.test\r\n", body)
        self.assertIn("a.txt", lists(srv))
        # A delete needs POST and the form key.
        s.page(work="delete", filename="a.txt")
        self.assertIn("a.txt", lists(srv))
        s.post(work="delete", filename="a.txt")
        self.assertNotIn("a.txt", lists(srv))

    def test_an_upload_says_its_encoding_receivers_and_title_row(self):
        texts = pack(SERVER, "languagepack.txt")
        s = Session(SERVER, "ml")
        utf8_title = "\ufeffEmail,Name\r\nkim@a.test,\uae40 Zo\u00eb\r\nno address here\r\nlee@b.test\r\n"
        cases = [
            ("utf8.csv", utf8_title.encode("utf-8"), 2, "UTF-8", "Email,Name", (1, "no address here")),
            ("euckr.txt", "park@c.test,\ubc15\r\n".encode("euc-kr"), 1, "EUC-KR", None, None),
        ]
        for name, data, receivers, encoding, title, unusable in cases:
            with self.subTest(name=name):
                page = s.upload([(name, data)])
                saved = re.search(r'<p class="saved" id="saved">(.*?)</p>', page, re.S).group(1)
                self.assertEqual(html.unescape(saved),
                                 texts["382"].replace("%s", name).replace("%d", str(receivers)))
                m = re.search(r'<ul class="refused" id="refused">(.*?)</ul>', page, re.S)
                details = [html.unescape(li) for li in re.findall(r"<li>(.*?)</li>", m.group(1))]
                want = [texts["141"].replace("%s", encoding)]
                if title:
                    want.append(texts["142"].replace("%s", title))
                if unusable:
                    want.append(texts["143"].replace("%d", str(unusable[0])).replace("%s", unusable[1]))
                self.assertEqual(details, want)
                self.assertEqual(data, read(SERVER, "data", "userd", "ml", "ml", name))

    def test_names_that_leave_the_folder_are_refused(self):
        srv = SERVER
        s = Session(srv, "ml")
        before = sorted(os.listdir(srv.path("data")))
        root = read(srv, "data", "root.data")
        for name in ("../../../data/root.data", "..", "a/b", ".", "a\\b"):
            s.upload([(name, b"x@y.test\r\n")])
            s.post(work="delete", filename=name)
            status, _, body = s.raw("GET", "ID=ml&Job=ListMailing&UD=" + name.replace("/", "%2F"))
            self.assertNotIn(b"x@y.test", body)
            self.assertNotEqual(root[:16], body[:16])
        self.assertEqual(before, sorted(os.listdir(srv.path("data"))))
        self.assertEqual(root, read(srv, "data", "root.data"))
        self.assertFalse(any(n.startswith(".") for n in lists(srv)), lists(srv))

    def test_refusal_list(self):
        srv = SERVER
        s = Session(srv, "ml")
        refuse = srv.path("refuse")
        for name in ("one@x.test", "two@x.test", "three@x.test", "keep@x.test"):
            open(os.path.join(refuse, name), "w").close()
        with open(srv.path("data", "keep.txt"), "w") as f:
            f.write("keep")
        s.post("MailingRefusing", work="delete", filename="One@X.test")
        self.assertFalse(os.path.exists(os.path.join(refuse, "one@x.test")))
        f = [("ID", "ml"), ("Job", "MailingRefusing"), ("work", "delete"), ("FormKey", s.formkey),
             ("Checktwo@x.test", "1"), ("CHECKthree@x.test", "1"), ("Check", "1"),
             ("Check../data/keep.txt", "1")]
        s.c.post(f, path=s.path)
        left = sorted(os.listdir(refuse))
        self.assertIn("keep@x.test", left)
        self.assertFalse({"one@x.test", "two@x.test", "three@x.test"} & set(left))
        self.assertTrue(os.path.exists(srv.path("data", "keep.txt")))
        s.post("MailingRefusing", work="delete", filename="../data/keep.txt")
        self.assertTrue(os.path.exists(srv.path("data", "keep.txt")))
        # Without the form key nothing goes.
        s.post("MailingRefusing", key=False, work="delete", filename="keep@x.test")
        self.assertIn("keep@x.test", os.listdir(refuse))

    def test_accounts_without_list_mailing_are_denied(self):
        srv = SERVER
        s = Session(srv, "plain")
        os.makedirs(srv.path("data", "userd", "plain", "ml"), exist_ok=True)
        open(os.path.join(srv.path("refuse"), "stay@x.test"), "w").close()
        self.assertIn("Access Denied.<br>", s.page())
        page = s.upload([("members.txt", b"a@a.test\r\n")])
        self.assertIn("Access Denied.<br>", page)
        self.assertEqual([], lists(srv, "plain"))
        self.assertIn("Access Denied.<br>", s.post("MailingRefusing", work="delete", filename="stay@x.test"))
        self.assertTrue(os.path.exists(os.path.join(srv.path("refuse"), "stay@x.test")))


if __name__ == "__main__":
    unittest.main()
