"""The administration console's session end to end over http.client with a cookie jar: the login
form, the login with the built-in password that reaches only the page changing it, the ID and
password change with its anti-forgery field, the logout, the binding of a session to its TCP peer
and to the console's address, the extra administrator addresses (which never replace a login) and
the address list page."""
import http.client
import os
import re
import subprocess
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server  # noqa: E402

KELVTEST = os.path.join(harness.BUILD, "kelvtest")
MAIN = "khtmls/rootmain.html"


def kelvtest(*args):
    r = subprocess.run([KELVTEST] + [str(a) for a in args], capture_output=True, text=True)
    if r.returncode != 0:
        raise AssertionError("kelvtest %s: %d %s" % (args, r.returncode, r.stderr))


class Browser:
    """One client address with its own cookie jar."""

    def __init__(self, srv, source):
        self.srv, self.source, self.jar, self.setcookies = srv, source, {}, []

    def request(self, params, post=True, cookies=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=30,
                                          source_address=(self.source, 0))
        try:
            body = urllib.parse.urlencode(params)
            jar = self.jar if cookies is None else cookies
            headers = {"Cookie": "; ".join("%s=%s" % kv for kv in jar.items())} if jar else {}
            path = "/" + self.srv.pgname
            if post:
                headers["Content-Type"] = "application/x-www-form-urlencoded"
                conn.request("POST", path, body, headers)
            else:
                conn.request("GET", path + "?" + body, headers=headers)
            resp = conn.getresponse()
            text = resp.read().decode("latin-1")
            self.setcookies = resp.headers.get_all("Set-Cookie") or []
            for c in self.setcookies:
                name, _, rest = c.partition("=")
                value = rest.split(";")[0]
                if value:
                    self.jar[name] = value
                else:
                    self.jar.pop(name, None)
            return text
        finally:
            conn.close()

    def token(self, page):
        m = re.search(r'name="CSRF" value="([0-9a-f]{32})"', page)
        assert m, page
        return m.group(1)

    def login(self, uid, pw, nxt=MAIN):
        return self.request({"Job": "RootLogin", "ID": uid, "Password": pw, "Next": nxt})


class ConsoleSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # A configured ROOTPASSWORD stands for the built-in one: in force until changed.
        cls.srv = srv = Server(cfg={"LANGUAGE": "en", "LOGINFAILDELAYMAX": 200, "ROOTPASSWORD": "mxqa"}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=console.test")
            srv.start()
            srv.pgname = "kelv"
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def setUp(self):
        kelvtest("setroot", self.srv.home, "ID=root", "Password=mxqa", "IP=")
        self.reload()
        self.write_multiadmin(b"")

    def reload(self):
        # A fresh root.data reaches the web role through its reload request.
        self.srv.call(harness.CTRL_RELOAD_SETTINGS, role=harness.ROLE_HTTP)

    def write_multiadmin(self, data):
        with open(self.srv.path("data", "multiadmin.dat"), "wb") as f:
            f.write(data)

    def root_field(self, offset, size):
        with open(self.srv.path("data", "root.data"), "rb") as f:
            return f.read()[offset:offset + size].split(b"\0")[0]

    def logged_in(self, source, uid="admin", pw="Secret-Pass1"):
        """Changes the built-in password once, then gives a browser logged in from source."""
        first = Browser(self.srv, source)
        page = first.login("root", "mxqa")
        first.request({"Job": "RootModifyID", "OK": "Save", "NewID": uid, "NewPassword1": pw,
                       "NewPassword2": pw, "CSRF": first.token(page)})
        b = Browser(self.srv, source)
        self.assertIn("console.test", b.login(uid, pw))
        return b

    def test_first_login_password_change_logout(self):
        srv = self.srv
        b = Browser(srv, srv.loopback(10))
        form = b.request({"Job": "RootLogin"}, post=False)
        self.assertIn('name="Password"', form)
        self.assertNotIn("rootSession", b.jar)
        # The built-in password logs in but reaches only the page that replaces it.
        page = b.login("ROOT", "mxqa")
        self.assertIn('name="NewPassword1"', page)
        # The page says why it stands before every other one.
        self.assertIn('id="firstpassword"', page)
        self.assertNotIn("console.test", page)
        self.assertNotIn('id="consolehome"', page)
        cookie = [c for c in b.setcookies if c.startswith("rootSession=")][0]
        self.assertIn("HttpOnly", cookie)
        self.assertIn("SameSite=Strict", cookie)
        self.assertIn('name="NewPassword1"', b.request({"Job": "RootMultiAdmin"}, post=False))
        token = b.token(page)
        change = {"Job": "RootModifyID", "OK": "Save", "NewID": "admin", "NewPassword1": "Secret-Pass1",
                  "NewPassword2": "Secret-Pass1"}
        # Changes need the session's field and a POST.
        for params, post in ((change, True), (dict(change, CSRF="0" * 32), True), (dict(change, CSRF=token), False)):
            self.assertIn("Changes must be sent from a console form", b.request(params, post=post))
            self.assertEqual(self.root_field(0, 16), b"root")
        self.assertIn("not the same", b.request(dict(change, NewPassword2="secret-pass1", CSRF=token)))
        self.assertIn("Please enter the new ID", b.request({"Job": "RootModifyID", "OK": "Save", "CSRF": token}))
        self.assertIn("must be 1 to 15", b.request(dict(change, NewPassword1="p" * 16, NewPassword2="p" * 16,
                                                        CSRF=token)))
        self.assertEqual(self.root_field(16, 16), b"mxqa")
        saved = b.request(dict(change, CSRF=token))
        # The save says so, and the page now leads to the console's start page.
        self.assertIn('id="saved">The administrator ID and password were saved.', saved)
        self.assertIn('id="consolehome"', saved)
        self.assertEqual(self.root_field(0, 16), b"admin")
        self.assertEqual(self.root_field(16, 16), b"Secret-Pass1")
        self.assertEqual(self.root_field(32, 64), srv.loopback(10).encode())
        main = b.request({"Job": "Root", "Next": MAIN}, post=False)
        self.assertIn("console.test", main)
        old = dict(b.jar)
        page = b.request({"Job": "RootLogout", "Next": "khtmls/rootlogin.html", "CSRF": b.token(main)})
        self.assertIn('name="Password"', page)
        self.assertNotIn("rootSession", b.jar)
        self.assertEqual(self.root_field(32, 64), b"")
        self.assertIn("session is missing", b.request({"Job": "Root", "Next": MAIN}, post=False, cookies=old))
        # Old password, new password in other case: refused; the new one exactly: in.
        self.assertIn("password is not correct", b.login("admin", "mxqa"))
        self.assertIn("password is not correct", b.login("admin", "secret-pass1"))
        # an unknown ID is answered as a wrong password
        self.assertIn("password is not correct", b.login("root", "Secret-Pass1"))
        self.assertIn("console.test", b.login("ADMIN", "Secret-Pass1"))
        log = srv.log("webmail.log")
        self.assertIn("Root login Password failed. (ID:admin)", log)
        self.assertNotIn("secret-pass1", log.lower().replace("(id:admin)", ""))

    def test_drawn_password_opens_only_its_change_page(self):
        # A password drawn at the first start (its marker data/console.new) is in force like the
        # built-in one: the login shows the change page alone, never the start page.
        with open(self.srv.path("data", "console.new"), "w"):
            pass
        try:
            b = Browser(self.srv, self.srv.loopback(11))
            page = b.login("root", "mxqa")
            self.assertIn('name="NewPassword1"', page)
            self.assertNotIn("console.test", page)
            self.assertIn('name="NewPassword1"', b.request({"Job": "Root", "Next": MAIN}, post=False))
        finally:
            if os.path.exists(self.srv.path("data", "console.new")):
                os.remove(self.srv.path("data", "console.new"))

    def test_session_binding(self):
        srv = self.srv
        a = self.logged_in(srv.loopback(20))
        refused = "session is missing"
        cases = [
            ("no cookie from the bound address", srv.loopback(20), {}),
            ("the session from another address", srv.loopback(21), a.jar),
            ("a malformed session id", srv.loopback(20), {"rootSession": "../../data/root"}),
        ]
        for name, source, jar in cases:
            with self.subTest(name):
                page = Browser(srv, source).request({"Job": "Root", "Next": MAIN}, post=False, cookies=dict(jar))
                self.assertIn(refused, page)
        self.assertIn("Invalid session. (sessionIP:%s clientIP:%s)" % (srv.loopback(20), srv.loopback(21)),
                      srv.log("webmail.log"))
        # A listed address still has to log in; with its own session it works beside the first.
        self.write_multiadmin(("; admins\r\n%s.\r\n" % srv.loopback(22)).encode())
        c = Browser(srv, srv.loopback(22))
        self.assertIn(refused, c.request({"Job": "Root", "Next": MAIN}, post=False))
        self.assertIn(refused, c.request({"Job": "Root", "Next": MAIN}, post=False, cookies=dict(a.jar)))
        self.assertIn("console.test", c.login("admin", "Secret-Pass1"))
        self.assertIn("console.test", c.request({"Job": "Root", "Next": MAIN}, post=False))
        # That login moved the binding: the first address, not listed, is out.
        self.assertIn(refused, a.request({"Job": "Root", "Next": MAIN}, post=False))
        # Unknown Root Jobs render Next.
        self.assertIn("console.test", c.request({"Job": "RootNoSuchThing", "Next": MAIN}, post=False))

    def test_connection_opened_before_the_login(self):
        # Browsers open connections before they need them: the first request on one opened before
        # the login still sees the session's binding.
        srv = self.srv
        early = http.client.HTTPConnection("127.0.0.1", srv.ports["HTTPPORT"], timeout=30,
                                           source_address=(srv.loopback(23), 0))
        try:
            early.connect()
            b = self.logged_in(srv.loopback(23))
            cookie = "; ".join("%s=%s" % kv for kv in b.jar.items())
            early.request("GET", "/%s?Job=Root&Next=%s" % (srv.pgname, MAIN), headers={"Cookie": cookie})
            self.assertIn("console.test", early.getresponse().read().decode("latin-1"))
        finally:
            early.close()

    def test_multiadmin_list(self):
        srv = self.srv
        b = self.logged_in(srv.loopback(30))
        page = b.request({"Job": "RootMultiAdmin"}, post=False)
        token = b.token(page)
        for ip in ("9.1.1.1", "10.0.0.5", "192.0.2.7", "10.0.0.40"):
            self.assertIn(ip, b.request({"Job": "RootMultiAdmin", "OK": "Save", "IP": ip, "CSRF": token}))
        path = srv.path("data", "multiadmin.dat")
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"10.0.0.40\r\n10.0.0.5\r\n192.0.2.7\r\n9.1.1.1\r\n")
        cases = [
            ({"OK": "Save", "IP": "8.8.8.8"}, "list is full"),
            ({"OK": "Save", "IP": "10.0.0.5"}, "list is full"),
            ({"OK": "Save", "IP": ""}, "must be 1 to 63"),
            ({"Delete": "x1"}, "9.1.1.1"),
            ({"Delete": "7"}, "9.1.1.1"),
        ]
        for extra, text in cases:
            with self.subTest(extra):
                self.assertIn(text, b.request(dict({"Job": "RootMultiAdmin", "CSRF": token}, **extra)))
                with open(path, "rb") as f:
                    self.assertEqual(f.read(), b"10.0.0.40\r\n10.0.0.5\r\n192.0.2.7\r\n9.1.1.1\r\n")
        page = b.request({"Job": "RootMultiAdmin", "Delete": "1", "CSRF": token})
        self.assertIn("already listed", b.request({"Job": "RootMultiAdmin", "OK": "Save", "IP": "9.1.1.1",
                                                   "CSRF": token}))
        with open(path, "rb") as f:
            self.assertEqual(f.read(), b"10.0.0.40\r\n192.0.2.7\r\n9.1.1.1\r\n")
        self.assertIn("&lt;b&gt;", b.request({"Job": "RootMultiAdmin", "OK": "Save", "IP": "<b>", "CSRF": token}))


if __name__ == "__main__":
    unittest.main()
