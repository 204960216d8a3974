"""Web login and the request dispatcher over http.client with a cookie jar: the login page, a
login showing the account's page, a wrong password, logout; the session rules (a token of another
session, a missing token, changes without POST or without the form key, a changed client address
under UseIP); the remote command mode and its key rules."""
import os
import re
import socket
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server  # noqa: E402
from web_client import WebClient, formkey_of, token_of  # noqa: E402

KELVTEST = os.path.join(harness.BUILD, "kelvtest")
REMOTE_KEY = "k3y-for-remote1"
REMOTE_KEY_OFFSET = 1096  # of RemoteKey in ./data/root.data


def kelvtest(*args):
    r = subprocess.run([KELVTEST] + [str(a) for a in args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("kelvtest %s: %d %s" % (args, r.returncode, r.stderr))
    return r.stdout


def make_server(root=(), users=(("kim", "secret1", "Kim Minsu"),), remote_hosts=None, cfg=None):
    srv = Server(start=False, cfg=cfg)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=a.test", *root)
        for name, pw, real in users:
            kelvtest("adduser", srv.home, name, pw)
            kelvtest("setuser", srv.home, name, "Name=" + real)
        if remote_hosts is not None:
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("".join(h + "\n" for h in remote_hosts))
        srv.start()
        return srv
    except BaseException:
        srv.close()
        raise


def stored_remote_key(srv):
    with open(srv.path("data", "root.data"), "rb") as f:
        f.seek(REMOTE_KEY_OFFSET)
        return f.read(16).split(b"\0", 1)[0].decode("latin-1")


class WebLogin(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = make_server(root=("AllowRemote=1", "RemoteKey=" + REMOTE_KEY),
                              users=(("kim", "secret1", "Kim Minsu"), ("lee", "secret2", "Lee Jiwoo")),
                              remote_hosts=["127.0.0.1"])
        cls.port = cls.srv.ports["HTTPPORT"]
        with open(cls.srv.path("languagepack.txt"), "rb") as f:
            cls.texts = {line[:3].decode(): line[4:].rstrip().decode("euc-kr")
                         for line in f if line[:3].isdigit()}

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def client(self, source=None):
        return WebClient(self.port, source=(source, 0) if source else None)

    def logged_in(self, user="kim", pw="secret1", source=None):
        c = self.client(source)
        status, page, _ = c.login(user, pw)
        self.assertEqual(status, 200)
        token, key = token_of(page), formkey_of(page)
        self.assertTrue(token and key, page)
        return c, page, token, key

    def assertRefused(self, page):
        """A session refusal: the address binding or the token check, never the account's page."""
        self.assertTrue(self.texts["168"] in page or self.texts["174"] in page, page)
        self.assertNotIn("Kim Minsu", page)

    def test_login_index_and_logout(self):
        c = self.client()
        _, page, _ = c.get("/")
        self.assertIn('id="loginform"', page)
        self.assertIn(self.texts["521"], page)
        c, page, token, key = self.logged_in()
        self.assertIn("Kim Minsu (kim)", page)
        self.assertIn('id="mailnum">0<', page)
        self.assertEqual(len(token), 22)
        self.assertNotEqual(token, key)
        self.assertNotIn("secret1", page)
        # The session cookies: HttpOnly, SameSite=Lax, and never the password.
        _, _, cookies = c.login("kim", "secret1")
        self.assertTrue(cookies)
        for line in cookies:
            self.assertIn("HttpOnly", line)
            self.assertIn("SameSite=Lax", line)
            self.assertFalse(line.lower().startswith("userpw"), line)
        self.assertFalse(os.path.exists(self.srv.path("data", "userd", "kim", "temp", "stale.tmp")))
        _, page, token, key = self.logged_in()
        _, out, _ = c.post({"Job": "UserLogout", "ID": "kim", "Next": "khtmls/login.html", "FormKey": key},
                           path="/kelv%s?" % token)
        self.assertIn('id="loginform"', out)
        self.srv.wait_log("webmail.log", "User logout. (ID:kim)")
        # The ended session's token opens nothing any more.
        _, out, _ = self.client().get("/kelv%s?ID=kim&Next=khtmls/index.html" % token)
        self.assertRefused(out)

    def test_id_in_any_letter_case(self):
        # The account store keeps IDs in lower case: "Kim" is kim, at the login and on every page.
        for user in ("Kim", "KIM", "Kim@A.test"):
            with self.subTest(user=user):
                c, page, token, key = self.logged_in(user=user)
                self.assertIn("Kim Minsu (kim)", page)
                _, page, _ = c.get("/kelv%s?ID=%s&Next=khtmls/profile.html" % (token, user))
                self.assertIn("Kim Minsu", page)

    def test_wrong_password_and_unknown_account(self):
        for user, pw in (("kim", "wrong"), ("nobody", "secret1"), ("kim", "SECRET1")):
            with self.subTest(user=user, pw=pw):
                before = os.stat(self.srv.path("data", "userd", "kim", "100.sec")).st_mtime_ns
                status, page, _ = self.client().login(user, pw)
                self.assertEqual(status, 200)
                self.assertIn(self.texts["104"], page)
                self.assertNotIn("Kim Minsu", page)
                self.assertEqual(os.stat(self.srv.path("data", "userd", "kim", "100.sec")).st_mtime_ns, before)
        log = self.srv.log("webmail.log")
        self.assertIn("User login password failed. (ID:kim)", log)
        self.assertNotIn("wrong", log)
        self.assertNotIn("SECRET1", log)

    def raw_login(self, user, pw, source):
        """The whole answer to a login POST from address source, head and page, as bytes (a Date
        line left out)."""
        body = urllib.parse.urlencode({"Job": "UserLogin", "ID": user, "Password": pw,
                                       "Next": "khtmls/index.html"}).encode()
        with socket.create_connection(("127.0.0.1", self.port), timeout=30, source_address=(source, 0)) as s:
            s.sendall(b"POST /kelv HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                      b"Content-Length: %d\r\n\r\n" % len(body) + body)
            out = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                out += chunk
        return re.sub(rb"(?im)^date:[^\r\n]*\r\n", b"", out)

    def test_failed_logins_answer_alike(self):
        # Whatever fails, the answer is the same page: it tells neither that the account exists
        # nor anything in the remote commands' "code|message" form.
        cases = [("kim", "wrong"), ("nobody", "wrong"), ("kim", "x" * 16), ("nobody", "x" * 16), ("kim", ""),
                 ("Kim", "SECRET1"), ("no body", "wrong")]
        answers = {}
        for n, (user, pw) in enumerate(cases):
            with self.subTest(user=user, pw=pw):
                # From addresses of their own: the growing pause after failures is not tested here.
                out = self.raw_login(user, pw, "127.0.0.%d" % (60 + n))
                self.assertIn(self.texts["104"].encode("euc-kr"), out)
                self.assertTrue(out.rstrip().endswith(b"</html>"), out[-200:])
                self.assertNotRegex(out, rb"\d+\|[A-Za-z]")
                answers[(user, pw)] = out
        first = answers[cases[0]]
        for key, out in answers.items():
            self.assertEqual(out, first, key)

    def test_token_in_a_path_without_query(self):
        # A form posted to "/kelv<token>" (its action lost the empty query) is still the session's.
        c, page, token, key = self.logged_in()
        _, out, _ = c.post({"ID": "kim", "Next": "khtmls/index.html"}, path="/kelv%s" % token)
        self.assertIn("Kim Minsu (kim)", out)
        _, out, _ = c.post({"Job": "UserLogout", "ID": "kim", "Next": "khtmls/login.html", "FormKey": key},
                           path="/kelv%s" % token)
        self.assertIn('id="loginform"', out)
        self.srv.wait_log("webmail.log", "User logout. (ID:kim)")

    def test_session_refusals(self):
        kim, page, token, key = self.logged_in()
        lee, _, lee_token, lee_key = self.logged_in("lee", "secret2")
        index = {"ID": "kim", "Next": "khtmls/index.html"}
        change = {"Job": "FoldAdd", "ID": "kim", "Next": "khtmls/index.html", "FormKey": key, "name": "Passed"}
        cases = [
            # (what, client, method, path, fields, expected text)
            ("own session", kim, "GET", "/kelv%s" % token, index, "Kim Minsu"),
            ("another session's token", lee, "GET", "/kelv%s" % lee_token, index, self.texts["174"]),
            ("no token at all", self.client(), "GET", "/kelv", index, self.texts["174"]),
            ("path token of another session", kim, "GET", "/kelv%s" % lee_token, index, self.texts["174"]),
            ("change by GET", kim, "GET", "/kelv%s" % token, change, self.texts["178"]),
            ("change without form key", kim, "POST", "/kelv%s?" % token,
             dict(change, FormKey=""), self.texts["178"]),
            ("another session's form key", kim, "POST", "/kelv%s?" % token,
             dict(change, FormKey=lee_key), self.texts["178"]),
            # Passing every check, the change is made and Next is shown.
            ("change with its key", kim, "POST", "/kelv%s?" % token, change, "Kim Minsu"),
        ]
        for what, client, method, path, fields, expected in cases:
            with self.subTest(what):
                _, out, _ = client.request(method, path, fields)
                self.assertIn(expected, out)
                if expected != "Kim Minsu":
                    self.assertNotIn("Kim Minsu", out)
        with open(self.srv.path("data", "userd", "kim", "200.sec"), "rb") as f:
            self.assertEqual(f.read().count(b"Passed"), 1)  # made once, by the request with its key
        log = self.srv.log("webmail.log")
        for secret in (token, key, lee_token, lee_key):
            self.assertNotIn(secret, log)

    def test_remote_commands(self):
        logout = {"Job": "UserLogoutCMD", "ID": "lee", "CMDKey": REMOTE_KEY}
        cases = [
            ("right key from a listed host", None, logout, "0|Success"),
            ("wrong key", None, dict(logout, CMDKey=REMOTE_KEY + "x"), "12|Remote work denied"),
            ("no key", None, {"Job": "UserLogoutCMD", "ID": "lee"}, "12|Remote work denied"),
            ("key in another case", None, dict(logout, CMDKey=REMOTE_KEY.upper()), "12|Remote work denied"),
            ("unknown account", None, dict(logout, ID="nobody"), "10|User is locked"),
            ("unlisted host", "127.0.0.2", logout, None),
        ]
        for what, source, fields, expected in cases:
            with self.subTest(what):
                _, out, _ = self.client(source).get("/kelv", fields)
                if expected is None:
                    self.assertRefused(out)
                else:
                    self.assertIn(expected, out)
                if expected != "0|Success":
                    self.assertNotIn("0|Success", out)
        # The local web commands of the server's own roles reach their handlers: a mail without a
        # receiver is not written.
        _, out, _ = self.client().get("/kelv", {"ID": "lee", "Job": "MailWriteCMD", "CMDKey": REMOTE_KEY})
        self.assertEqual(out.split("-->")[-1].strip(), "8|Check and retry by webmail")
        # A collection for an account without external accounts has nothing to fail.
        _, out, _ = self.client().get("/kelv", {"ID": "lee", "Job": "PopReadCMD", "CMDKey": REMOTE_KEY})
        self.assertEqual(out.strip(), "0|Success")
        self.assertNotIn(REMOTE_KEY, self.srv.log("webmail.log"))

    def test_changed_address_under_use_ip(self):
        srv = make_server(root=("UseIP=1",))
        try:
            c = WebClient(srv.ports["HTTPPORT"])
            _, page, _ = c.login("kim", "secret1")
            token = token_of(page)
            index = {"ID": "kim", "Next": "khtmls/index.html"}
            _, out, _ = c.get("/kelv%s" % token, index)
            self.assertIn("Kim Minsu", out)
            moved = WebClient(srv.ports["HTTPPORT"], source=("127.0.0.3", 0))
            moved.cookies = dict(c.cookies)
            _, out, _ = moved.get("/kelv%s" % token, index)
            self.assertNotIn("Kim Minsu", out)
            srv.wait_log("webmail.log", "Invalid network session. (ID:kim clientIP:127.0.0.3 sessionIP:127.0.0.1)")
        finally:
            srv.close()


class RemoteKeyRules(unittest.TestCase):
    def test_short_key_is_refused_and_empty_key_replaced(self):
        short = make_server(root=("AllowRemote=1", "RemoteKey=short-key01"), remote_hosts=["127.0.0.1"])
        try:
            _, out, _ = WebClient(short.ports["HTTPPORT"]).get(
                "/kelv", {"Job": "UserLogoutCMD", "ID": "kim", "CMDKey": "short-key01"})
            self.assertIn("12|Remote work denied", out)
        finally:
            short.close()
        empty = make_server(root=("AllowRemote=1",), remote_hosts=["127.0.0.1"])
        try:
            key = stored_remote_key(empty)
            self.assertEqual(len(key), 15)
            self.assertRegex(key, r"^[A-Za-z0-9_-]{15}$")
            c = WebClient(empty.ports["HTTPPORT"])
            _, out, _ = c.get("/kelv", {"Job": "UserLogoutCMD", "ID": "kim", "CMDKey": ""})
            self.assertIn("12|Remote work denied", out)
            _, out, _ = c.get("/kelv", {"Job": "UserLogoutCMD", "ID": "kim", "CMDKey": key})
            self.assertIn("0|Success", out)
            self.assertNotIn(key, empty.log("webmail.log"))
        finally:
            empty.close()


if __name__ == "__main__":
    unittest.main()
