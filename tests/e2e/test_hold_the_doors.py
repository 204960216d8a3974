"""Hostile requests from loopback against one running installation: each gets its answer, writes
nothing it should not, and leaves the service answering others. Uploads bounded before the disk,
registration that would take an address in use, guessing from one address, unknown names that
must answer like wrong passwords, refusal links, CSV cells, numbers past 2^32, keep-alive
smuggling and the login-free templates."""
import http.client
import os
import base64
import socket
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import WebClient  # noqa: E402

KEY = "doors-remote-k1"


def tree(path):
    """Every file below path, relative."""
    out = set()
    for root, _, files in os.walk(path):
        for f in files:
            out.add(os.path.relpath(os.path.join(root, f), path))
    return out


class HoldTheDoors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server(start=False)
        try:
            cls.srv.setup()
            kelvtest("setroot", cls.srv.home, "DOMAINNAME=a.test", "LimitSize=1048576", "AllowRemote=1",
                     "RemoteKey=" + KEY, "EMAILID=chief", "UseRelay=1")
            with open(cls.srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            kelvtest("adduser", cls.srv.home, "ann", "secret1")
            kelvtest("adduser", cls.srv.home, "bob", "secret2")
            cls.srv.start()
        except BaseException:
            cls.srv.close()
            raise
        cls.http = cls.srv.ports["HTTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def get(self, query, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.http, timeout=30)
        try:
            conn.request("GET", "/kelv?" + query, headers=headers or {})
            resp = conn.getresponse()
            return resp.status, resp.read()
        finally:
            conn.close()

    def assert_serving(self):
        status, body = self.get("")
        self.assertEqual(status, 200)
        self.assertIn(b"<form", body.lower())

    # ---- uploads ----

    def raw_upload(self, declared, send_bytes):
        """Sends a multipart head declaring `declared` bytes, then up to send_bytes of body while the
        server reads; the answer's status line (b"" when none came)."""
        s = socket.create_connection(("127.0.0.1", self.http), timeout=20)
        try:
            s.sendall(b"POST /kelv HTTP/1.1\r\nHost: a.test\r\nContent-Type: multipart/form-data; boundary=b\r\n"
                      b"Content-Length: %d\r\n\r\n" % declared)
            chunk = b"--b\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n" + b"x" * 65000
            sent = 0
            s.settimeout(5)
            try:
                while sent < send_bytes:
                    s.sendall(chunk)
                    sent += len(chunk)
            except OSError:
                pass  # the server answered and closed without reading the rest
            s.settimeout(20)
            data = b""
            try:
                while b"\r\n" not in data:
                    got = s.recv(4096)
                    if not got:
                        break
                    data += got
            except OSError:
                pass
            return data.split(b"\r\n")[0], sent
        finally:
            s.close()

    def test_uploads_are_refused_before_the_disk(self):
        before = tree(self.srv.path("temp"))
        cases = [
            ("300 MB declared as 1 byte, no session", 1, 300 * 1024 * 1024, b"HTTP/1.0 403 Forbidden"),
            ("300 MB declared as 300 MB", 300 * 1024 * 1024, 300 * 1024 * 1024, b"HTTP/1.0 413 Payload Too Large"),
            ("just past the limit", 1048577, 100000, b"HTTP/1.0 413 Payload Too Large"),
            ("within the limit, no session", 1000, 1000, b"HTTP/1.0 403 Forbidden"),
        ]
        for what, declared, body, status in cases:
            with self.subTest(what):
                t0 = time.time()
                line, sent = self.raw_upload(declared, body)
                self.assertEqual(line, status)
                self.assertLess(sent, 64 * 1024 * 1024, "the server read the body")
                self.assertLess(time.time() - t0, 15)
                self.assertEqual(tree(self.srv.path("temp")) - before, set())
                self.assert_serving()

    # ---- registration ----

    def test_registration_never_takes_an_address_in_use(self):
        kelvtest("adduser", self.srv.home, "cat", "secret3")
        client = WebClient(self.http)
        base = {"Job": "RootUserRegisterCMD", "CMDKey": KEY, "Password1": "Pw-1", "Password2": "Pw-1"}
        cases = [
            ("another account's address", dict(base, ID="eve", Domain="cat@a.test"), "13|Email is exist"),
            ("the administrator's address", dict(base, ID="eve", Domain="chief@a.test"), "13|Email is exist"),
            ("postmaster as Domain", dict(base, ID="eve", Domain="postmaster@a.test"), "13|Email is exist"),
            ("postmaster as ID", dict(base, ID="postmaster"), "3|ID is exist"),
            ("an ID beginning with '-'", dict(base, ID="-x"), "3|ID is exist"),
        ]
        for what, fields, answer in cases:
            with self.subTest(what):
                _, out, _ = client.post(fields)
                self.assertIn(answer, out)
                for name in ("eve", "postmaster", "-x"):
                    self.assertFalse(os.path.exists(self.srv.path("data", "user", name)), name)
        _, out, _ = client.post(dict(base, ID="eve", Domain="eve@a.test"))
        self.assertIn("0|Success", out)

    # ---- guessing and account names ----

    def line_session(self, port, source, lines, greeting=True):
        """Sends each line on one connection from source and returns the answers (one line each;
        a 334/+OK continuation counts as the answer)."""
        c = harness.LineClient(port, source=source)
        try:
            if greeting:
                first = c.line()
                while first[3:4] == b"-":
                    first = c.line()
            out = []
            for line in lines:
                try:
                    answer = c.ask(line)
                    while answer[3:4] == b"-":  # the rest of a multi-line SMTP answer
                        answer = c.line()
                    out.append(answer)
                except (EOFError, OSError):
                    out.append(b"<closed>")
            return out
        finally:
            c.close()

    def b64(self, text):
        return base64.b64encode(text.encode()) + b"\r\n"

    def test_unknown_name_answers_as_a_wrong_password(self):
        ports = self.srv.ports
        checks = {
            "POP3": lambda src, name: self.line_session(ports["POP3PORT"], src,
                                                        [b"USER " + name.encode() + b"\r\n", b"PASS wrong-pw\r\n"]),
            "IMAP": lambda src, name: self.line_session(ports["IMAPPORT"], src,
                                                        [b"a LOGIN " + name.encode() + b" wrong-pw\r\n"]),
            "SMTP AUTH LOGIN": lambda src, name: self.line_session(
                ports["SMTPPORT"], src, [b"EHLO x.test\r\n", b"AUTH LOGIN\r\n", self.b64(name), self.b64("wrong-pw")]),
            "SMTP AUTH PLAIN": lambda src, name: self.line_session(
                ports["SMTPPORT"], src,
                [b"EHLO x.test\r\n", b"AUTH PLAIN " + base64.b64encode(("\0%s\0wrong-pw" % name).encode()) + b"\r\n"]),
            "web login": lambda src, name: [WebClient(self.http, source=(src, 0)).login(name, "wrong-pw")[1:]],
            # (the console echoes the typed ID in its rootID cookie: the page and cookie names count)
            "console login": lambda src, name: [(lambda r: (r[1], [c.split("=")[0] for c in r[2]]))(
                WebClient(self.http, source=(src, 0)).post({"Job": "RootLogin", "ID": name, "Password": "wrong-pw"}))],
        }
        for n, (what, check) in enumerate(checks.items()):
            with self.subTest(what):
                src = self.srv.loopback(100 + n)
                known = "root" if what == "console login" else "ann"
                t0 = time.time()
                wrong = check(src, known)
                t1 = time.time()
                unknown = check(src, "nobody")
                t2 = time.time()
                self.assertEqual(unknown, wrong)
                # Both waited their slow-down (the second twice the first).
                self.assertGreaterEqual(t1 - t0, 0.2)
                self.assertGreaterEqual(t2 - t1, 0.4)

    def test_parallel_guessing_from_one_address_goes_at_the_slow_down_rate(self):
        src = self.srv.loopback(140)
        port = self.srv.ports["POP3PORT"]
        # One failure first: from then on the address has one attempt in flight at a time.
        self.line_session(port, src, [b"USER ann\r\n", b"PASS first\r\n"])
        stop = time.time() + 6
        answers = []

        def guess(i):
            while time.time() < stop:
                try:
                    got = self.line_session(port, src, [b"USER ann\r\n", b"PASS guess%d\r\n" % i])
                except OSError:
                    continue
                answers.append(got[1])

        threads = [threading.Thread(target=guess, args=(i,)) for i in range(50)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        log = self.srv.log("outlook.log")
        checked = log.count("POP3(%s): Invalid password error. (ID:ann)" % src) - 1
        refused = log.count("POP3(%s): Login refused in the slow-down of the address." % src)
        print("\n50 parallel connections from one address, 6 s: %d attempts (%.1f/s), %d passwords compared "
              "(%.2f/s), %d refused in the slow-down" % (len(answers), len(answers) / 6.0, checked, checked / 6.0,
                                                         refused))
        self.assertTrue(answers)
        # (connections past the address's share are refused at the greeting and closed)
        self.assertEqual(set(answers) - {b"<closed>"}, {b"-ERR invalid password\r\n"})
        # 250 + 500 + 1000 + 2000 ms: at most four or five passwords are compared in six seconds.
        self.assertLessEqual(checked, 6)
        self.assertGreater(refused, 0)
        # While a wrong password from that address waits its slow-down, the right one from it is
        # refused at once; another address logs in at once.
        def failures_and_hold():
            # The address's record of failures: "count last until hold" (./session/<address>.login).
            try:
                with open(self.srv.path("session", src + ".login")) as f:
                    fields = [int(v) for v in f.read().split()]
            except (OSError, ValueError):
                fields = []
            if len(fields) < 4:  # (caught between its truncation and its write)
                return 0, 0
            return fields[0], fields[3]

        failed_before = failures_and_hold()[0]
        waiting = threading.Thread(target=self.line_session,
                                   args=(port, src, [b"USER ann\r\n", b"PASS wrong-again\r\n"]))
        waiting.start()
        # Its password is being compared (the address held for it) or has failed: a fixed pause
        # could end before a loaded machine gets its PASS that far, and the right password would
        # then be compared first.
        def taken_up():
            count, hold = failures_and_hold()
            return count > failed_before or hold > time.time() * 1000

        self.assertTrue(harness.wait_for(taken_up, timeout=60, pause=0.01))
        t0 = time.time()
        self.assertEqual(self.line_session(port, src, [b"USER ann\r\n", b"PASS secret1\r\n"])[1],
                         b"-ERR invalid password\r\n")
        # The slow-down's pause is seconds long by now: the right password was not made to wait it out.
        self.assertLess(time.time() - t0, 3.0)
        waiting.join()
        other = self.line_session(port, self.srv.loopback(141), [b"USER ann\r\n", b"PASS secret1\r\n", b"QUIT\r\n"])
        self.assertEqual(other[1], b"+OK maildrop locked and ready\r\n")

    def test_remote_key_guessing(self):
        # A host not in remote.cfg is never told whether its key was right: it meets the console.
        unlisted = WebClient(self.http, source=(self.srv.loopback(150), 0))
        right = unlisted.get("/kelv", {"Job": "RootMultiAdminCMD", "CMDKey": KEY})[1]
        wrong = unlisted.get("/kelv", {"Job": "RootMultiAdminCMD", "CMDKey": "x" + KEY[1:]})[1]
        self.assertEqual(right, wrong)
        self.assertNotIn("|", right.split("-->")[-1])
        self.assertNotIn("Remote command refused", self.srv.log("webmail.log"))
        # A listed host with a wrong key is refused, logged and slowed down like a login.
        listed = WebClient(self.http)
        t0 = time.time()
        self.assertIn("12|Remote work denied", listed.get("/kelv", {"Job": "RootMultiAdminCMD", "CMDKey": "bad"})[1])
        self.assertGreaterEqual(time.time() - t0, 0.2)
        self.assertTrue(self.srv.wait_log("webmail.log", "Remote command refused: the key differs."))
        self.assertIn("0|Success", listed.get("/kelv", {"Job": "RootMultiAdminCMD", "CMDKey": KEY})[1])

    # ---- the console password ----

    def test_no_built_in_console_password(self):
        note = self.srv.path("data", "console.pw")
        self.assertEqual(os.stat(note).st_mode & 0o777, 0o600)
        with open(note) as f:
            ident, drawn = f.read().split()
        self.assertEqual(ident, "root")
        self.assertEqual(len(drawn), 12)
        self.assertNotIn(drawn, self.srv.log("webmail.log") + self.srv.log("error.log") + self.srv.console())
        b = WebClient(self.http, source=(self.srv.loopback(190), 0))
        page = b.post({"Job": "RootLogin", "ID": "root", "Password": "mxqa"})[1]
        self.assertNotIn("NewPassword1", page)
        time.sleep(0.3)
        page = b.post({"Job": "RootLogin", "ID": "root", "Password": drawn})[1]
        # The drawn password is in force: only the page that changes ID and password is shown.
        page = b.get("/kelv", {"Job": "RootMultiAdmin"})[1]
        self.assertIn("NewPassword1", page)

    # ---- pages without a login, numbers, refusal links, kept connections ----

    def test_login_free_pages_and_console_templates(self):
        ok = self.get("session=No&Next=khtmls/login.html")[1]
        self.assertIn(b'id="loginform"', ok)
        for what, query in [("a console template without a login", "session=No&Next=khtmls/rootmain.html"),
                            ("a mail page without a login", "session=No&Next=khtmls/maillist.html"),
                            ("a console template as a user page", "Job=MailList&Next=khtmls/rootmain.html"),
                            ("a console template by its path", "session=No&Next=../common/khtmls/rootlogin.html")]:
            with self.subTest(what):
                status, body = self.get(query)
                self.assertEqual(status, 200)
                self.assertNotIn(b"console", body.lower())
                self.assertNotIn(b"$", body)

    def test_pop3_numbers_past_32_bits(self):
        c = harness.LineClient(self.srv.ports["POP3PORT"], source=self.srv.loopback(160))
        try:
            c.line()
            self.assertEqual(c.ask(b"USER bob\r\n"), b"+OK please give me password\r\n")
            self.assertEqual(c.ask(b"PASS secret2\r\n"), b"+OK maildrop locked and ready\r\n")
            for cmd in (b"RETR 4294967297", b"LIST 4294967297", b"DELE 4294967297", b"UIDL 4294967296",
                        b"RETR 1x", b"RETR -1", b"TOP 4294967297 1"):
                with self.subTest(cmd):
                    self.assertEqual(c.ask(cmd + b"\r\n"), b"-ERR No such message\r\n")
            self.assertEqual(c.ask(b"QUIT\r\n"), b"+OK goodbye\r\n")
        finally:
            c.close()

    def test_refusal_link_for_an_address_not_in_the_copy(self):
        before = set(os.listdir(self.srv.path("refuse"))) if os.path.isdir(self.srv.path("refuse")) else set()
        for fields in ({"RT": 0, "DM": "victim@else.test", "SM": "ann@a.test"},
                       {"RT": 1700000000, "RN": "ann@a.test", "FN": 77, "DM": "victim@else.test", "SM": "ann@a.test"}):
            status, body = self.get(urllib.parse.urlencode(fields))
            self.assertEqual(status, 200)
            self.assertIn(b'id="refusaldenied"', body)
        after = set(os.listdir(self.srv.path("refuse"))) if os.path.isdir(self.srv.path("refuse")) else set()
        self.assertEqual(after - before, set())

    def test_keep_alive_never_answers_a_smuggled_request(self):
        s = socket.create_connection(("127.0.0.1", self.http), timeout=20)
        try:
            smuggled = b"GET /kelv?session=No&Next=khtmls/login.html HTTP/1.0\r\n\r\n"
            s.sendall(b"GET /images/style.css HTTP/1.1\r\nHost: a.test\r\nConnection: Keep-Alive\r\n"
                      b"Content-Length: %d\r\n\r\n" % len(smuggled) + smuggled)
            data = b""
            while True:
                got = s.recv(65536)
                if not got:
                    break
                data += got
        finally:
            s.close()
        self.assertEqual(data.count(b"HTTP/1."), 1, data[:300])
        self.assertNotIn(b"loginform", data)

    # ---- slow clients ----

    @staticmethod
    def closed_by_server(socks):
        """The local ports of the connections the server has closed (what it wrote is read away)."""
        closed = []
        for s in socks:
            s.setblocking(False)
            try:
                while s.recv(4096):
                    pass
                closed.append(s.getsockname()[1])
            except BlockingIOError:
                pass
            except OSError:
                closed.append(s.getsockname()[1])
        return closed

    def assert_some_still_held(self, socks):
        self.assertLess(len(self.closed_by_server(socks)), len(socks),
                        "every slow connection was closed before the other address was served")

    def test_slow_clients_leave_another_address_served(self):
        ports = self.srv.ports
        slow = {}
        try:
            # Three addresses open 15 trickling connections each on every listener (a byte of an
            # unfinished line or head, nothing more); the heads, with the shortest deadline, last.
            for a in range(3):
                src = self.srv.loopback(170 + a)
                for name, first in (("SMTPPORT", b"H"), ("POP3PORT", b"U"), ("IMAPPORT", b"a"), ("HTTPPORT", b"G")):
                    for _ in range(15):
                        s = socket.create_connection(("127.0.0.1", ports[name]), timeout=10, source_address=(src, 0))
                        s.sendall(first)
                        slow.setdefault(name, []).append(s)
            fourth = self.srv.loopback(180)
            # A listener that made the fourth address wait for the slow ones would answer it only
            # after the last of them had met its deadline (20 s for a head, 60 s for a command
            # line). So each listener must serve the fourth while some of its slow connections are
            # still held; no time is measured, and a loaded machine that opened them so slowly that
            # the first ones timed out proves the same with the rest.
            page = WebClient(self.http, source=(fourth, 0)).get("/kelv")
            self.assertEqual(page[0], 200)
            self.assert_some_still_held(slow["HTTPPORT"])
            got = self.line_session(ports["SMTPPORT"], fourth,
                                    [b"EHLO x.test\r\n", b"MAIL FROM:<x@b.test>\r\n", b"RCPT TO:<bob@a.test>\r\n",
                                     b"DATA\r\n", b"Subject: while slow\r\n\r\nhello\r\n.\r\n", b"QUIT\r\n"])
            self.assertTrue(got[4].startswith(b"250"), got)
            self.assert_some_still_held(slow["SMTPPORT"])
            pop = self.line_session(ports["POP3PORT"], fourth, [b"USER bob\r\n", b"PASS secret2\r\n", b"STAT\r\n",
                                                               b"QUIT\r\n"])
            self.assertTrue(pop[2].startswith(b"+OK"), pop)
            self.assert_some_still_held(slow["POP3PORT"])
            # A head that trickles is dropped at its deadline, however often a byte comes.
            t1 = time.time()
            trickle = socket.create_connection(("127.0.0.1", ports["HTTPPORT"]), timeout=40,
                                               source_address=(self.srv.loopback(181), 0))
            closed = False
            try:
                for ch in b"GET /kelv HTTP/1.0\r\nX-Slow: " + b"a" * 40:
                    trickle.sendall(bytes([ch]))
                    time.sleep(1)
                    if time.time() - t1 > 30:
                        break
            except OSError:
                closed = True
            if not closed:
                trickle.settimeout(10)
                try:
                    closed = trickle.recv(100) == b""
                except OSError:
                    closed = True
            trickle.close()
            self.assertTrue(closed)
            self.assertLess(time.time() - t1, 35)
        finally:
            for socks in slow.values():
                for s in socks:
                    s.close()

    def test_slow_heads_from_many_addresses_take_no_worker(self):
        port = self.srv.ports["HTTPPORT"]
        heads = []
        try:
            # Eleven addresses at their share of 30, each connection sending the next line of a head
            # it never ends every two seconds: the heads wait among the kept connections, and the
            # workers stay free for everybody else.
            for a in range(11):
                src = self.srv.loopback(200 + a)
                for _ in range(30):
                    try:
                        s = socket.create_connection(("127.0.0.1", port), timeout=10, source_address=(src, 0))
                        s.sendall(b"GET /kelv HTTP/1.1\r\n")
                        heads.append(s)
                    except OSError:
                        pass
            for n in range(3):
                time.sleep(2)
                for s in heads:
                    try:
                        s.sendall(b"X-Line-%d: a\r\n" % n)
                    except OSError:
                        pass
                t0 = time.time()
                status, page, _ = WebClient(self.http, source=(self.srv.loopback(220), 0)).get("/", raw=True)
                took = time.time() - t0
                self.assertEqual(status, 200)
                self.assertIn(b"Password", page)
                # A generous bound, once the heads are all taken in (the first page may queue behind
                # them): held workers made it wait for the heads' 20 s deadline.
                if n > 0:
                    self.assertLess(took, 8, "the login page took %.1f s" % took)
            # A head that comes in pieces is read whole, however many turns it takes.
            c = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(self.srv.loopback(221), 0))
            try:
                for piece in (b"GET / HT", b"TP/1.0\r\nHost: a.test\r\n", b"X-Slow: 1\r\n", b"\r\n"):
                    c.sendall(piece)
                    time.sleep(1)
                got = b""
                while True:
                    data = c.recv(65536)
                    if not data:
                        break
                    got += data
                self.assertTrue(got.startswith(b"HTTP/1.0 200"), got[:200])
                self.assertIn(b"Password", got)
            finally:
                c.close()
        finally:
            for s in heads:
                s.close()


if __name__ == "__main__":
    unittest.main()
