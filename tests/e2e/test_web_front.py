"""The web front door end to end on one running installation: routes of the request reader over
raw sockets and curl, the static file server (types, lengths, HEAD, 304, keep-alive, refusals), the
application entry's refusal page and remote command line, one-line requests, and clients that stop
sending. Skin files are put in place before the server starts."""
import os
import re
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server  # noqa: E402

GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,\x00\x00\x00\x00" \
      b"\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
DATE = re.compile(r"^[A-Z][a-z]{2}, [ \d]\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT$")


def split(response):
    head, _, body = response.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    fields = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        fields[name.lower()] = value[1:] if value.startswith(" ") else value
    return lines[0], fields, body


class WebFront(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False)
        try:
            srv.setup()
            files = {
                ("skin", "wow_coolwind", "images", "a.gif"): GIF,
                ("skin", "wow_coolwind", "images", ".hidden"): b"hidden",
                ("skin", "wow_coolwind", "images", "sub", "page.htm"): b"<p>static</p>",
                ("skin", "blue", "images", "a.gif"): b"blue skin",
                ("skin", "common", "images", "root_menu.gif"): b"common image",
                ("skin", "mobile", "khtmls", "errormsg.html"): b"[mobile]$msg;[/mobile]",
                ("mailskin", "photo", "u1.jpg"): b"photo bytes",
            }
            for parts, data in files.items():
                os.makedirs(srv.path(*parts[:-1]), exist_ok=True)
                with open(srv.path(*parts), "wb") as f:
                    f.write(data)
            srv.start()
            cls.port = srv.ports["HTTPPORT"]
            with open(srv.path("skin", "wow_coolwind", "images", "style.css"), "rb") as f:
                cls.css = f.read()
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def connect(self, timeout=20):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=timeout)
        self.addCleanup(s.close)
        return s

    def exchange(self, raw, timeout=20):
        """Sends raw bytes and reads until the server closes."""
        s = self.connect(timeout)
        s.sendall(raw)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk

    def get(self, path, *headers, method="GET"):
        return self.exchange(("%s %s HTTP/1.0\r\n%s\r\n" % (method, path, "".join(h + "\r\n" for h in headers)))
                             .encode("latin-1"))

    def test_routes(self):
        cases = [
            # path, headers, status, content type, body (None: not checked)
            ("/images/a.gif", (), "200 OK", "image/gif", GIF),
            ("/images/style.css", (), "200 OK", "text/css", self.css),
            ("/IMAGES/A.GIF", (), "200 OK", "image/gif", GIF),
            ("/images/sub/page.htm", (), "200 OK", "text/html", b"<p>static</p>"),
            ("/images/a.gif", ("Cookie: userSkin=blue",), "200 OK", "image/gif", b"blue skin"),
            # Skin cookies that are no skin name, or name no skin folder, fall back to the server's skin.
            ("/images/a.gif", ("Cookie: userSkin=../common",), "200 OK", "image/gif", GIF),
            ("/images/a.gif", ("Cookie: userSkin=Blue",), "200 OK", "image/gif", GIF),
            ("/images/a.gif", ("Cookie: userSkin=nosuchskin",), "200 OK", "image/gif", GIF),
            ("/images/root_menu.gif", (), "200 OK", "image/gif", b"common image"),
            ("/mailskin/photo/u1.jpg", (), "200 OK", "image/jpeg", b"photo bytes"),
            ("/images/a.gif?v=2", (), "200 OK", "image/gif", GIF),
            ("/images/../data/kelv.cfg", (), "404 FileNotFound", "text/html", None),
            ("/images/%2e%2e/%2e%2e/data/kelv.cfg", (), "404 FileNotFound", "text/html", None),
            ("/images/%2E%2E%2Fdata%2Fkelv.cfg", (), "404 FileNotFound", "text/html", None),
            ("/images/.hidden", (), "404 FileNotFound", "text/html", None),
            ("/images\\..\\x", (), "404 FileNotFound", "text/html", None),
            ("/data/kelv.cfg", (), "404 FileNotFound", "text/html", None),
            ("/images/" + "a" * 300 + ".gif", (), "404 FileNotFound", "text/html", None),
            ("/images/sub", (), "404 FileNotFound", "text/html", None),
            ("/images/none.gif", (), "404 FileNotFound", "text/html", None),
            ("/ke?x", (), "404 FileNotFound", "text/html", None),
            ("/images/a.gif%", (), "404 FileNotFound", "text/html", None),
        ]
        for path, headers, status, ctype, body in cases:
            with self.subTest(path=path, headers=headers):
                status_line, fields, got = split(self.get(path, *headers))
                self.assertEqual(status_line, "HTTP/1.0 " + status)
                self.assertEqual(fields.get("content-type"), ctype)
                self.assertEqual(fields.get("x-content-type-options"), "nosniff")
                self.assertRegex(fields.get("date", ""), DATE)
                if body is not None:
                    self.assertEqual(got, body)
                    self.assertEqual(fields.get("content-length"), str(len(body)))

    def test_application_entry_pages(self):
        # A bare request shows the login page; a Job without a login the skin's error template.
        for path, mark in (("/kelv", b'id="loginform"'), ("/", b'id="loginform"'), ("/images/", b'id="loginform"'),
                           ("/KELV", b'id="loginform"'), ("/kelvTOKEN?Job=MailList", b'id="message">\n<p>')):
            with self.subTest(path=path):
                status_line, fields, body = split(self.get(path))
                self.assertEqual(status_line, "HTTP/1.0 200 OK")
                self.assertEqual(fields.get("cache-control"), "no-store")
                self.assertEqual(fields.get("x-content-type-options"), "nosniff")
                self.assertTrue(fields.get("content-type", "").startswith("text/html"))
                self.assertIn(mark, body)
                self.assertNotIn(b"$msg;", body)
        # A mobile host takes the mobile template.
        _, _, body = split(self.get("/kelv?Job=MailList", "Host: m.mail.test"))
        self.assertTrue(body.startswith(b"[mobile]<p>") and body.endswith(b"</p>\r\n[/mobile]"), body)
        # Remote commands from a host not in remote.cfg meet the pages of any browser (their key is
        # never compared), never a success.
        _, _, body = split(self.get("/kelv?ID=a&Job=PopReadCMD&CMDKey=k&PopIndex=-1"))
        self.assertIn(b'id="message">', body)
        self.assertNotIn(b"|", body)
        # A form posted to the entry is read whole before the refusal.
        form = b"ID=a&Job=MailWriteCMD&x=" + b"y" * 5000
        _, _, body = split(self.exchange(b"POST /kelv HTTP/1.0\r\nContent-type: application/x-www-form-urlencoded\r\n"
                                         b"Content-length: %d\r\n\r\n" % len(form) + form))
        self.assertIn(b'id="message">', body)
        self.assertNotIn(b"|", body)

    def test_head_and_not_modified(self):
        status_line, fields, body = split(self.get("/images/a.gif", method="HEAD"))
        self.assertEqual(status_line, "HTTP/1.0 200 OK")
        self.assertEqual(fields["content-length"], str(len(GIF)))
        self.assertEqual(body, b"")
        modified = fields["last-modified"]
        self.assertRegex(modified, DATE)
        for method in ("GET", "HEAD"):
            with self.subTest(method=method):
                answer = self.get("/images/a.gif", "If-Modified-Since: " + modified.upper(), method=method)
                self.assertEqual(answer, b"HTTP/1.0 304 Not Modified\r\nConnection: keep-alive\r\nContent-Length: 0\r\n"
                                         b"X-Content-Type-Options: nosniff\r\n\r\n")
        status_line, _, body = split(self.get("/images/a.gif", "If-Modified-Since: Thu,  1 Jan 1970 00:00:00 GMT"))
        self.assertEqual((status_line, body), ("HTTP/1.0 200 OK", GIF))

    def test_keep_alive_serves_static_requests_on_one_connection(self):
        s = self.connect()
        req = b"GET /images/a.gif HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n"
        # Two requests in one packet, then a third after the first answers: all on one connection.
        s.sendall(req + req)
        data = b""
        while data.count(GIF) < 2:
            chunk = s.recv(65536)
            self.assertTrue(chunk, data)
            data += chunk
        self.assertEqual(data.count(b"Connection: Keep-Alive\r\n"), 2)
        s.sendall(b"GET /kelv HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break  # an application request ends the connection
            data += chunk
        self.assertIn(b"Connection: close\r\n", data)
        # curl reuses its connection for the second file.
        r = subprocess.run(["curl", "-sv", "-H", "Connection: Keep-Alive", "-o", "/dev/null", "-o", "/dev/null",
                            "http://127.0.0.1:%d/images/a.gif" % self.port,
                            "http://127.0.0.1:%d/images/style.css" % self.port],
                           capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIn("Re-using existing connection", r.stderr)

    def test_kept_connection_serves_a_changed_file_fresh(self):
        # Changed in place, replaced by a rename, removed: each request on the one connection sees
        # the file as it is on disk then, with its time and length.
        path = self.srv.path("skin", "wow_coolwind", "images", "fresh.txt")
        s = self.connect()
        pending = [b""]

        def ask():
            s.sendall(b"GET /images/fresh.txt HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n")
            data = pending[0]
            while b"\r\n\r\n" not in data:
                chunk = s.recv(65536)
                self.assertTrue(chunk, data)
                data += chunk
            head, _, rest = data.partition(b"\r\n\r\n")
            status_line, fields, _ = split(head + b"\r\n\r\n")
            size = int(fields.get("content-length", "0"))
            while len(rest) < size:
                chunk = s.recv(65536)
                self.assertTrue(chunk, rest)
                rest += chunk
            pending[0] = rest[size:]
            return status_line, fields, rest[:size]

        def put(data, mtime, replace):
            if replace:
                with open(path + ".new", "wb") as f:
                    f.write(data)
                os.rename(path + ".new", path)
            else:
                with open(path, "r+b" if os.path.exists(path) else "wb") as f:
                    f.write(data)
                    f.truncate()
            os.utime(path, (mtime, mtime))

        steps = [(b"first bytes", 1000200000, False), (b"other bytes", 1000200001, False),
                 (b"longer, renamed over", 1000200002, True), (b"short", 1000200003, False)]
        for data, mtime, replace in steps:
            with self.subTest(data=data):
                put(data, mtime, replace)
                status_line, fields, body = ask()
                self.assertEqual((status_line, body), ("HTTP/1.0 200 OK", data))
                self.assertEqual(fields["last-modified"], time.strftime("%a, %d %b %Y %H:%M:%S GMT",
                                                                        time.gmtime(mtime)))
                self.assertEqual(fields["connection"], "Keep-Alive")
        os.unlink(path)
        status_line, fields, _ = ask()
        self.assertEqual((status_line, fields["connection"]), ("HTTP/1.0 404 FileNotFound", "close"))

    def test_curl_table(self):
        base = "http://127.0.0.1:%d" % self.port
        cases = [
            (["-I", base + "/images/style.css"], "200", "text/css"),
            ([base + "/images/a.gif"], "200", "image/gif"),
            ([base + "/images/%2e%2e/%2e%2e/data/kelv.cfg", "--path-as-is"], "404", "text/html"),
            ([base + "/kelv"], "200", "text/html"),
        ]
        for args, code, ctype in cases:
            with self.subTest(args=args):
                r = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code} %{content_type}"] + args,
                                   capture_output=True, text=True, timeout=30)
                self.assertEqual(r.stdout.split(" ")[0], code)
                self.assertTrue(r.stdout.split(" ", 1)[1].startswith(ctype), r.stdout)

    def test_one_line_requests_are_answered_at_once(self):
        start = time.time()
        self.assertEqual(self.exchange(b"GET /images/a.gif\r\n"), GIF)  # bare bytes, no head
        body = split(self.exchange(b"GET /kelv?ID=a&Job=PopReadCMD&CMDKey=k&PopIndex=-1\r\n"))[2]
        self.assertIn(b'id="message">', body)
        # Not at the head's 20 s deadline, which a server waiting for a head would wait out.
        self.assertLess(time.time() - start, 15)

    def test_silent_and_half_head_clients_are_dropped_without_blocking_others(self):
        silent = self.connect(timeout=30)
        half = self.connect(timeout=30)
        half.sendall(b"GET /images/a.gif HTTP/1.0\r\nHost: slow")
        start = time.time()
        # Meanwhile other clients are served.
        self.assertEqual(split(self.get("/images/a.gif"))[2], GIF)
        self.assertLess(time.time() - start, 15)  # before the held ones' 20 s deadline
        for s in (silent, half):
            self.assertEqual(s.recv(100), b"")  # closed without an answer
        self.assertLess(time.time() - start, 25)


class ExtraWebRoles(unittest.TestCase):
    def test_each_web_role_serves_the_same_files(self):
        with Server(multihttp=True) as srv:
            with open(srv.path("skin", "wow_coolwind", "images", "style.css"), "rb") as f:
                css = f.read()
            for offset in range(4):
                with self.subTest(port=offset):
                    with socket.create_connection(("127.0.0.1", srv.ports["HTTPPORT"] + offset), timeout=20) as s:
                        s.sendall(b"GET /images/style.css\r\n")
                        data = b""
                        while True:
                            chunk = s.recv(65536)
                            if not chunk:
                                break
                            data += chunk
                    self.assertEqual(data, css)


if __name__ == "__main__":
    unittest.main()
