"""Hostile use of the newer surfaces from loopback against one running installation: request heads
that frame their body two ways (on a connection's first request and on a kept one), envelope
senders after SMTP AUTH, the per-mail receiver limit of a mass mail, guessing of access codes and
guest passwords, forged refusal and read links, formula cells in the address-book export, slots
held before a login, the common web folder's capacity, FormMail floods, passwords in URLs and
symbolic links in web folders."""
import csv
import email
import email.policy
import io
import glob
import html
import http.client
import os
import re
import smtplib
import socket
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from test_web_public_endpoints import share_code  # noqa: E402
from web_client import WebClient, token_of  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402
from test_web_compose import PASSWORD, Session  # noqa: E402
from test_console_session import Browser  # noqa: E402
from test_web_send_check import copies, head_of  # noqa: E402

DOMAIN = "a.test"
CONSOLE_PASSWORD = "Console-Pw1"


def read_all(s):
    data = b""
    while True:
        try:
            got = s.recv(65536)
        except socket.timeout:
            break
        if not got:
            break
        data += got
    return data


def read_answer(s):
    """One whole answer with a Content-Length."""
    data = b""
    while b"\r\n\r\n" not in data:
        got = s.recv(65536)
        if not got:
            return data
        data += got
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":", 1)[1])
    while len(body) < length:
        got = s.recv(65536)
        if not got:
            break
        body += got
    return head + b"\r\n\r\n" + body


class DoorsOfTheNewSurfaces(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server(start=False, cfg={"PRELOGINTIME": 6, "PRELOGINCOMMANDS": 8, "REFUSECHECK": 1})
        cls.peer = None
        try:
            cls.srv.setup()
            kelvtest("setroot", cls.srv.home, "DOMAINNAME=" + DOMAIN, "EMAILID=chief", "ID=admin",
                     "Password=" + CONSOLE_PASSWORD, "UseRelay=1", "SENDLIMIT=1",
                     "LISTSEND=2", "PARSEND=4", "SENDDELAY=1", "SENDDELAYLIST=1", "SOCKETTIMEOUT=20", "BlockOutlaw=0")
            for user in ("ann", "bob", "mallory", "chief"):
                kelvtest("adduser", cls.srv.home, user, PASSWORD)
            kelvtest("setuser", cls.srv.home, "ann", "SingleSendQty=2")
            for user in ("ann", "bob"):
                kelvtest("setuser", cls.srv.home, user, "BoardGroup=3")
            with open(cls.srv.path("data", "authsender.cfg"), "w") as f:
                f.write("news@a.test\nletters.test\n")
            cls.peer = route_to_peer(cls.srv, "peer.test", 2)
            cls.srv.start()
        except BaseException:
            cls.tearDownClass()
            raise
        cls.http = cls.srv.ports["HTTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        if cls.peer is not None:
            cls.peer.close()

    # ---- request heads ----

    def test_heads_framing_their_body_two_ways_get_400_and_a_close(self):
        smuggled = b"GET /kelv?session=No&Next=khtmls/login.html HTTP/1.0\r\n\r\n"
        start = b"POST /images/style.css HTTP/1.1\r\nHost: a.test\r\nConnection: Keep-Alive\r\n"
        cases = [
            # (a glued length is read: the smuggled request is its body, never answered)
            ("glued length", b"Content-Length:%d\r\n" % len(smuggled), b"HTTP/1.0 200 OK"),
            ("chunked", b"Transfer-Encoding: chunked\r\n", b"HTTP/1.0 400 Bad Request"),
            ("two lengths", b"Content-Length: 200\r\nContent-Length: 0\r\n", b"HTTP/1.0 400 Bad Request"),
            ("blank before the colon", b"Content-Length : 200\r\n", b"HTTP/1.0 400 Bad Request"),
            ("obs-fold with a blank", b"Content-Length: 0\r\n %d\r\n" % len(smuggled), b"HTTP/1.0 400 Bad Request"),
            ("obs-fold with a tab", b"Content-Length: 0\r\n\t%d\r\n" % len(smuggled), b"HTTP/1.0 400 Bad Request"),
            ("bare CR", b"X-A: b\rContent-Length: %d\r\n" % len(smuggled), b"HTTP/1.0 400 Bad Request"),
            ("NUL in a name", b"Content-Le\x00ngth: %d\r\n" % len(smuggled), b"HTTP/1.0 400 Bad Request"),
            ("NUL in a value", b"X-A: b\x00\r\nContent-Length: %d\r\n" % len(smuggled), b"HTTP/1.0 400 Bad Request"),
            ("no colon", b"Content-Length %d\r\n" % len(smuggled), b"HTTP/1.0 400 Bad Request"),
            ("second request line", b"POST /images/style.css HTTP/1.1\r\nContent-Length: %d\r\n" % len(smuggled),
             b"HTTP/1.0 400 Bad Request"),
        ]
        for name, lines, status in cases:
            for kept in (False, True):
                with self.subTest(name, kept=kept):
                    s = socket.create_connection(("127.0.0.1", self.http), timeout=20)
                    try:
                        if kept:
                            # A first request answered: the connection waits with the worker's kept ones.
                            s.sendall(b"GET /images/style.css HTTP/1.1\r\nHost: a.test\r\n"
                                      b"Connection: Keep-Alive\r\n\r\n")
                            self.assertTrue(read_answer(s).startswith(b"HTTP/1.0 200 OK"))
                            time.sleep(0.2)
                        s.sendall(start + lines + b"\r\n" + smuggled)
                        data = read_all(s)
                    finally:
                        s.close()
                    self.assertTrue(data.startswith(status), data[:200])
                    self.assertEqual(data.count(b"HTTP/1."), 1, data[:300])
                    self.assertNotIn(b"loginform", data)

    # ---- senders after AUTH ----

    def test_an_authenticated_client_sends_only_as_its_own_addresses(self):
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
            s.login("mallory", PASSWORD)
            for sender in ("ann@a.test", "ANN@A.TEST", "chief@a.test", "someone@else.test"):
                with self.subTest(sender):
                    with self.assertRaises(smtplib.SMTPSenderRefused) as refused:
                        s.sendmail(sender, ["bob@a.test"], "From: Ann <%s>\r\nSubject: Forged\r\n\r\nx\r\n" % sender)
                    self.assertEqual(refused.exception.smtp_code, 553)
                    s.rset()
            for sender in ("mallory@a.test", "Mallory@A.test", "news@a.test", "any@letters.test"):
                with self.subTest(sender):
                    self.assertEqual(s.sendmail(sender, ["bob@a.test"],
                                                "From: %s\r\nSubject: Own\r\n\r\nx\r\n" % sender), {})
        self.assertIn("R(127.0.0.1): Sender refused: not an address of the authenticated account. "
                      "(snd:ann@a.test username:mallory)", self.srv.log("receive.log"))
        self.assertNotIn("Forged", "".join(self.mailbox_subjects("bob")))

    def mailbox_subjects(self, user):
        out = []
        for path in glob.glob(self.srv.path("data", "userd", user, "eml", "*.eml")):
            with open(path, "rb") as f:
                out.append(f.read().decode("latin-1"))
        return out

    # ---- the receiver limit of a mass mail ----

    def peer_subjects(self):
        return [str(email.message_from_bytes(m[2], policy=email.policy.default)["Subject"])
                for m in list(self.peer.mails)]

    def test_the_single_send_limit_counts_every_receiver_of_a_mass_mail(self):
        s = Session(self.srv, "ann")
        for n in (8, 3):
            with self.subTest(receivers=n):
                subject = "Mass %d" % n
                page = s.write(To=";".join("m%d@peer.test" % i for i in range(n)), Subject=subject, Body="x")
                self.assertIn("Allowed single sender qty is over", page)
        page = s.write(To="m0@peer.test;m1@peer.test", Subject="Two only", Body="x")
        self.assertNotIn("Allowed single sender qty is over", page)
        self.assertTrue(wait_for(lambda: self.peer_subjects().count("Two only") == 2, 60),
                        self.srv.log("send.log")[-2000:])
        time.sleep(2)
        self.assertFalse([t for t in self.peer_subjects() if t.startswith("Mass ")])
        self.assertFalse(glob.glob(self.srv.path("data", "list", "*", "*.pre")))


    # ---- guessing ----

    def timed_get(self, source, fields):
        c = WebClient(self.http, source=(source, 0))
        t0 = time.time()
        status, body, _ = c.get("/kelv", fields, raw=True)
        return status, body, time.time() - t0

    def code_try(self, source, fields):
        """A try at a published file: (body, its Retry-After or None, seconds it took)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.http, timeout=60, source_address=(source, 0))
        try:
            t0 = time.time()
            conn.request("GET", "/kelv?" + urllib.parse.urlencode(fields))
            resp = conn.getresponse()
            body = resp.read()
            retry = resp.getheader("Retry-After")
            return body, int(retry) if retry is not None else None, time.time() - t0
        finally:
            conn.close()

    def publish(self, owner, name, code, content):
        """A published file of owner's docs folder, its record written as the publishing writes it."""
        os.makedirs(self.srv.path("webdir", owner, "docs"), exist_ok=True)
        with open(self.srv.path("webdir", owner, "docs", name), "wb") as f:
            f.write(content)
        os.makedirs(self.srv.path("wf", "open", owner), exist_ok=True)
        with open(self.srv.path("wf", "open", owner, name), "wb") as f:
            f.write(b"%s\r\n./webdir/%s/docs/%s\r\n" % (owner.encode(), owner.encode(), name.encode()) +
                    share_code(code) + b"\r\n")

    def test_access_codes_are_guessed_at_the_login_rate_and_logged(self):
        self.publish("bob", "plan.txt", b"4711-plan", b"the plan\n")
        src = self.srv.loopback(60)
        fields = {"OW": "bob", "DL": "plan.txt"}
        for code in ("000000", "000001", "000002"):
            # A wrong code is answered at once with when to try again (250, 500, 1000 ms: a second);
            # a try before then is refused without its code compared, and says so.
            body, retry, _ = self.code_try(src, dict(fields, PW=code))
            self.assertIn(b'id="invalidlink"', body)
            self.assertEqual(retry, 1)
            body, retry, _ = self.code_try(src, dict(fields, PW="4711-plan"))
            self.assertIn(b'id="codewait"', body)
            self.assertIn(retry, (1, 2))
            time.sleep(retry)
        log = self.srv.log("webmail.log")
        self.assertEqual(log.count("U(%s): Access code failed. (owner:bob)" % src), 3)
        self.assertEqual(log.count("U(%s): Access code refused in the slow-down of the address. (owner:bob)" % src), 3)
        self.assertEqual(self.code_try(src, dict(fields, PW="4711-plan"))[0], b"the plan\n")

    def test_access_codes_have_six_characters_and_repeated_wrong_tries_take_turns(self):
        # Publishing with a shorter code changes nothing, and the page says why.
        ann = Session(self.srv, "ann")
        os.makedirs(self.srv.path("webdir", "ann", "docs"), exist_ok=True)
        with open(self.srv.path("webdir", "ann", "docs", "memo.txt"), "wb") as f:
            f.write(b"memo\n")
        for code, published in (("12345", False), ("\uac00\uac00\uac00", False), ("123456", True)):
            with self.subTest(code=code):
                fields = [("ID", "ann"), ("Job", "UserFV"), ("FormKey", ann.formkey), ("work", "filesecurity"),
                          ("path", "./webdir/ann/docs/"), ("fn", "memo.txt"), ("password", code.encode("euc-kr"))]
                page = ann.c.post(fields, path="/kelv%s?" % ann.token)[1]
                self.assertIn('id="wfcoderule"', page)
                self.assertEqual('id="wfrefused"' in page, not published, page[-1500:])
                self.assertEqual(os.path.exists(self.srv.path("wf", "open", "ann", "memo.txt")), published)
        # A code shorter than six characters is never compared: one set before opens nothing.
        self.publish("bob", "short.txt", b"4711", b"short\n")
        src = self.srv.loopback(80)
        self.assertIn(b'id="invalidlink"', self.timed_get(src, {"OW": "bob", "DL": "short.txt", "PW": "4711"})[1])
        self.assertIn("U(%s): Access code refused: shorter than 6 characters. (owner:bob)" % src,
                      self.srv.log("webmail.log"))
        self.assertNotIn("U(%s): Access code failed." % src, self.srv.log("webmail.log"))
        # Guesses from many addresses at once: each address's first wrong tries are compared at once.
        self.publish("bob", "budget.txt", b"Budget-2027", b"the budget\n")
        self.publish("bob", "other.txt", b"Other-2027", b"the other\n")
        budget = {"OW": "bob", "DL": "budget.txt"}
        guessers = [self.srv.loopback(100 + i) for i in range(14)]
        results = []

        def guess(src, i):
            results.append(self.timed_get(src, dict(budget, PW="guess-%02d" % i)))

        threads = [threading.Thread(target=guess, args=(src, i)) for i, src in enumerate(guessers)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(len(results), 14)
        self.assertTrue(all(b'id="invalidlink"' in r[1] for r in results))
        log = self.srv.log("webmail.log")
        self.assertEqual(sum(log.count("U(%s): Access code failed. (owner:bob)" % g) for g in guessers), 14)
        self.assertNotIn("for its turn", log)
        # Three of them go on to their third wrong code (each waiting out its own slow-down).
        lane = guessers[:3]
        time.sleep(1)
        for n, src in enumerate(lane):
            for k in range(2):
                body, retry, _ = self.code_try(src, dict(budget, PW="again-%d-%d" % (n, k)))
                self.assertIn(b'id="invalidlink"', body)
                time.sleep(retry)
        # Past them, their tries take turns: the first is compared at once, the next waits for the
        # turn after it, and one more, finding that turn taken, is told when to come back.
        body, retry, took = self.code_try(lane[0], dict(budget, PW="turn-0"))
        self.assertIn(b'id="invalidlink"', body)
        waited = []
        waiter = threading.Thread(target=lambda: waited.append(self.code_try(lane[1], dict(budget, PW="turn-1"))))
        waiter.start()
        self.assertTrue(self.srv.wait_log("webmail.log", "U(%s): Access code waits" % lane[1]))
        body, retry, _ = self.code_try(lane[2], dict(budget, PW="Budget-2027"))
        self.assertIn(b'id="codewait"', body)
        self.assertGreaterEqual(retry, 1)
        self.assertIn("U(%s): Access code refused while the file's tries take turns. (owner:bob)" % lane[2],
                      self.srv.log("webmail.log"))
        # Meanwhile an address without wrong codes opens the file at once, and so does another file.
        fresh = self.srv.loopback(120)
        _, body, took = self.timed_get(fresh, dict(budget, PW="Budget-2027"))
        self.assertEqual(body, b"the budget\n")
        other = self.srv.loopback(121)
        self.assertEqual(self.timed_get(other, {"OW": "bob", "DL": "other.txt", "PW": "Other-2027"})[1], b"the other\n")
        waiter.join()
        body, _, took = waited[0]
        self.assertIn(b'id="invalidlink"', body)
        self.assertGreaterEqual(took, 3)
        log = self.srv.log("webmail.log")
        self.assertEqual(log.count("U(%s): Access code failed. (owner:bob)" % lane[1]), 4)
        for src in (fresh, other):
            self.assertNotIn("U(%s): Access code waits" % src, log)
            self.assertNotIn("U(%s): Access code refused" % src, log)

    def test_waiting_code_tries_from_many_addresses_leave_the_workers_free(self):
        # Twelve addresses past their free wrong codes for the file send thirty tries at once each:
        # they take turns, wait among the kept connections or are told when to come back, never in
        # a worker: the login page answers meanwhile, and the right code from yet another address
        # opens the file.
        self.publish("bob", "flood.txt", b"Flood-2027", b"the flood\n")
        fields = {"OW": "bob", "DL": "flood.txt"}

        def past_free_tries(k):
            for n in range(3):
                _, retry, _ = self.code_try(self.srv.loopback(160 + k), dict(fields, PW="before-%02d-%d" % (k, n)))
                time.sleep(retry or 1)
        ready = [threading.Thread(target=past_free_tries, args=(k,)) for k in range(12)]
        for t in ready:
            t.start()
        for t in ready:
            t.join()
        answers = []

        def guess(src, i):
            try:
                answers.append(self.code_try(src, dict(fields, PW="flood-%03d" % i))[0])
            except (OSError, http.client.HTTPException) as e:
                answers.append(repr(e).encode())

        threads = [threading.Thread(target=guess, args=(self.srv.loopback(160 + k), 30 * k + i))
                   for k in range(12) for i in range(30)]
        for t in threads:
            t.start()
        time.sleep(1)
        try:
            # The first page may queue behind the tries' connections; the next comes while they wait.
            for n in range(2):
                t0 = time.time()
                status, page, _ = WebClient(self.http, source=(self.srv.loopback(180), 0)).get("/", raw=True)
                answered_in = time.time() - t0
                self.assertEqual(status, 200)
                self.assertIn(b"Password", page)
            # Far below the five seconds that a try held in a worker would cost everyone.
            self.assertLess(answered_in, 4, "the login page took %.1f s" % answered_in)
            body, _, took = self.code_try(self.srv.loopback(181), dict(fields, PW="Flood-2027"))
            self.assertEqual(body, b"the flood\n")
        finally:
            for t in threads:
                t.join()
        self.assertEqual(len(answers), 360)
        # Every try got its answer: its code compared after the wait, or refused with when to
        # come back, or (beyond an address's share) the service's refusal.
        for a in answers:
            self.assertTrue(b'id="invalidlink"' in a or b'id="codewait"' in a or a == b"", a[:200])

    # ---- passwords in addresses and links in web folders ----

    def test_logins_take_their_credentials_only_from_a_post_body(self):
        own_form = ("This request can only be sent from the page's own form.", "이 요청은 페이지의 양식으로만 보낼 수 있습니다.")
        user = {"Job": "UserLogin", "ID": "bob", "Password": PASSWORD, "Next": "khtmls/index.html"}
        console = {"Job": "RootLogin", "ID": "admin", "Password": CONSOLE_PASSWORD, "Next": "khtmls/rootmain.html"}
        wap = {"Job": "WAPLogin", "ID": "bob", "Password": PASSWORD}
        q = urllib.parse.urlencode
        # (door, method, address, body, host, log line)
        cases = [
            ("user by GET", "GET", "/kelv?" + q(user), None, None, "U(%s): User login refused: not posted."),
            ("user, all in the address", "POST", "/kelv?" + q(user), {"x": "1"}, None,
             "U(%s): User login refused: not posted."),
            ("user, password in the address", "POST", "/kelv?" + q({"Password": PASSWORD}),
             {k: v for k, v in user.items() if k != "Password"}, None, "U(%s): User login refused: not posted."),
            ("user, ID in the address", "POST", "/kelv?ID=bob", {k: v for k, v in user.items() if k != "ID"}, None,
             "U(%s): User login refused: not posted."),
            ("WAP by GET", "GET", "/kelv?" + q(wap), None, "wap.localhost", "U(%s): WAP login refused: not posted."),
            ("WAP, all in the address", "POST", "/kelv?" + q(wap), {"x": "1"}, "wap.localhost",
             "U(%s): WAP login refused: not posted."),
            ("console by GET", "GET", "/kelv?" + q(console), None, None, "R(%s): Root login refused: not posted."),
            ("console, all in the address", "POST", "/kelv?" + q(console), {"x": "1"}, None,
             "R(%s): Root login refused: not posted."),
        ]
        for n, (door, method, path, body, host, line) in enumerate(cases):
            with self.subTest(door):
                src = self.srv.loopback(70 + n)
                conn = http.client.HTTPConnection("127.0.0.1", self.http, timeout=30, source_address=(src, 0))
                try:
                    headers = {"Host": host} if host else {}
                    data = None
                    if body is not None:
                        data = urllib.parse.urlencode(body)
                        headers["Content-Type"] = "application/x-www-form-urlencoded"
                    conn.request(method, path, body=data, headers=headers)
                    resp = conn.getresponse()
                    page = resp.read().decode("euc-kr", "replace")
                    cookies = [v for k, v in resp.getheaders() if k.lower() == "set-cookie"]
                finally:
                    conn.close()
                self.assertEqual(resp.status, 200)
                # The refusal says why; no session of either kind is opened.
                self.assertTrue(any(t in page for t in own_form), page[:600])
                self.assertFalse([c for c in cookies if c.startswith(("userAuth=", "userLogin=1", "rootSession="))],
                                 cookies)
                self.assertIsNone(token_of(page))
                self.assertNotIn("ID=bob&", page.replace("&amp;", "&"))
                self.assertIn(line % src, self.srv.log("webmail.log"))
        # The same credentials in a posted body open the doors.
        self.assertIsNotNone(token_of(WebClient(self.http, source=(self.srv.loopback(90), 0)).login("bob", PASSWORD)[1]))
        _, _, cookies = WebClient(self.http, source=(self.srv.loopback(91), 0)).post(console)
        self.assertTrue([c for c in cookies if c.startswith("rootSession=") and not c.startswith("rootSession=;")],
                        cookies)

    def test_web_folder_downloads_refuse_symbolic_links(self):
        s = Session(self.srv, "ann")
        folder = self.srv.path("webdir", "ann", "docs")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "mine.txt"), "wb") as f:
            f.write(b"ann's own\n")
        for name in ("secret.lnk", "elsewhere"):
            path = os.path.join(folder, name)
            if not os.path.lexists(path):
                os.symlink(self.srv.path("data", "userd", "bob") + ("/100.sec" if name == "secret.lnk" else ""), path)
        os.makedirs(self.srv.path("wf", "open", "ann"), exist_ok=True)
        with open(self.srv.path("wf", "open", "ann", "secret.lnk"), "wb") as f:
            f.write(b"ann\r\n./webdir/ann/docs/secret.lnk\r\n\r\n")

        def download(**fields):
            q = urllib.parse.urlencode(dict({"ID": "ann", "Job": "UserDownload"}, **fields))
            return s.c.get("/kelv%s?%s" % (s.token, q), raw=True)[1]

        self.assertEqual(download(cat="wf", UD="m", path="./webdir/ann/docs/mine.txt"), b"ann's own\n")
        for what, fields in (("a link to a file", dict(cat="wf", UD="s", path="./webdir/ann/docs/secret.lnk")),
                             ("a linked folder", dict(cat="wf", UD="s", path="./webdir/ann/docs/elsewhere/100.sec")),
                             ("a published link", dict(OW="ann", UD="secret.lnk"))):
            with self.subTest(what):
                body = download(**fields)
                self.assertNotIn(b"bob", body)
                self.assertEqual(len(body) < 4000 and b"\x00" not in body, True)
        status, body, _ = WebClient(self.http).get("/kelv", {"OW": "ann", "DL": "secret.lnk", "PW": ""}, raw=True)
        self.assertIn(b'id="invalidlink"', body)

    # ---- refusal and read links ----

    def links_of(self, subject, receiver):
        """The read beacon's and refusal link's fields in the mail the peer got for receiver."""
        for m in list(self.peer.mails):
            msg = email.message_from_bytes(m[2], policy=email.policy.default)
            if str(msg["Subject"]) == subject and m[1] == ["<%s>" % receiver]:
                body = msg.get_body(("html",)).get_content()
                links = [dict(urllib.parse.parse_qsl(urllib.parse.urlsplit(html.unescape(u)).query))
                         for u in re.findall(r'(?:src=|href=)"?([^" >]*\?RN=[^" >]*)', body)]
                beacon = [q for q in links if "RM" in q]
                refusal = [q for q in links if "DN" in q]
                return (beacon[0] if beacon else None), (refusal[0] if refusal else None)
        return None

    def test_a_receiver_cannot_turn_his_links_into_anothers(self):
        Session(self.srv, "bob").write(To="rx@peer.test;ry@peer.test", Subject="Keyed links", Body="hello")
        self.assertTrue(wait_for(lambda: self.links_of("Keyed links", "rx@peer.test") and
                                 self.links_of("Keyed links", "ry@peer.test"), 60), self.srv.log("send.log")[-2000:])
        beacon, refusal = self.links_of("Keyed links", "ry@peer.test")
        self.assertEqual((beacon["RM"], refusal["DN"]), ("ry@peer.test", "ry@peer.test"))
        self.assertNotEqual(refusal["K"], self.links_of("Keyed links", "rx@peer.test")[1]["K"])
        fields = lambda q: {k: q[k] for k in ("RN", "FN", "RT", "SM", "K")}  # noqa: E731
        forger = self.srv.loopback(66)
        c = WebClient(self.http, source=(forger, 0))
        # ry's refusal link with rx's address, or with its key altered or removed: nobody is refused.
        for what, query in (("rx's address", dict(fields(refusal), DM="rx@peer.test")),
                            ("a key altered", dict(fields(refusal), DM="ry@peer.test", K="0" * 24)),
                            ("no key", {k: v for k, v in dict(fields(refusal), DM="ry@peer.test").items() if k != "K"})):
            with self.subTest(what):
                self.assertIn(b'id="refusaldenied"', c.get("/kelv", query, raw=True)[1])
        self.assertFalse(os.path.exists(self.srv.path("refuse", "rx@peer.test")))
        self.assertFalse(os.path.exists(self.srv.path("refuse", "ry@peer.test")))
        log = self.srv.log("webmail.log")
        self.assertIn("Read(%s): Refusal link key failed. (rcv:rx@peer.test" % forger, log)
        self.assertIn("Read(%s): Refusal link without a key refused. (rcv:ry@peer.test" % forger, log)
        # ry's beacon with rx's address marks nothing (from an address not yet slowed down).
        other = self.srv.loopback(67)
        WebClient(self.http, source=(other, 0)).get("/kelv", dict(fields(beacon), RM="rx@peer.test"), raw=True)
        self.assertTrue(self.srv.wait_log("webmail.log", "Read(%s): Read link key failed. (rcv:rx@peer.test" % other))
        # ry's own links work: his beacon marks him, his refusal refuses him.
        own = WebClient(self.http, source=(self.srv.loopback(68), 0))
        self.assertEqual(own.get("/kelv", beacon, raw=True)[1][:6], b"GIF87a")
        self.assertTrue(self.srv.wait_log("webmail.log", "Accept mail reading noti. (snd:bob@a.test rcv:ry@peer.test"))
        self.assertIn(b'id="refusalaccepted"', own.get("/kelv", dict(fields(refusal), DM="ry@peer.test"), raw=True)[1])
        self.assertTrue(os.path.exists(self.srv.path("refuse", "ry@peer.test")))
        self.assertFalse(os.path.exists(self.srv.path("refuse", "rx@peer.test")))
        self.assertNotIn("rcv:rx@peer.test orgtime", self.srv.log("webmail.log"))

    # ---- address-book export ----

    def test_common_book_export_writes_no_formula_cells(self):
        ann = Session(self.srv, "ann")
        for name in ("=1+2", "+cmd", "@SUM(1,1)", "Kim, Lee"):
            ann.c.post([("Job", "CommonAddressEdit"), ("ID", "ann"), ("FormKey", ann.formkey), ("Name", name),
                        ("Email", "x%d@a.test" % sum(map(ord, name))), ("Next", "khtmls/commonbook.html")],
                       path="/kelv%s?" % ann.token)
        bob = Session(self.srv, "bob")
        q = urllib.parse.urlencode({"ID": "bob", "Job": "CommonAddressExport", "UD": "book.csv"})
        body = bob.c.get("/kelv%s?%s" % (bob.token, q), raw=True)[1]
        rows = body.split(b"\r\n")
        for cell in (b"'=1+2,", b"'+cmd,", b"\"'@SUM(1,1)\",", b"\"Kim, Lee\","):
            with self.subTest(cell):
                self.assertTrue([r for r in rows if r.startswith(cell)], rows)

    # ---- every CSV download ----

    def test_every_csv_download_guards_every_cell(self):
        formulas = ["=1+2", "@SUM(1;1)", "-3+3", "+x", "\tTab", "\rCR"]
        for n, name in enumerate(formulas):
            kelvtest("adduser", self.srv.home, "csv%d" % n, PASSWORD)
            kelvtest("setuser", self.srv.home, "csv%d" % n, "Name=" + name)
        ann = Session(self.srv, "ann")
        for n, name in enumerate(formulas):
            for job, book in (("AddressEdit", "addressbook"), ("CommonAddressEdit", "commonbook")):
                ann.c.post([("Job", job), ("ID", "ann"), ("FormKey", ann.formkey), ("Name", name),
                            ("Email", "f%d@a.test" % n), ("Next", "khtmls/%s.html" % book)],
                           path="/kelv%s?" % ann.token)
        subject = "Quarterly,=1+2,@SUM(1;1),-3+3"
        # (a receiver's stored line ends his name at its first ')')
        receivers = ["=1+2", "@x", "-3+3", "+x"]
        ann.write(To="; ".join('"%s" <f%d@peer.test>' % (f, n) for n, f in enumerate(receivers)), Subject=subject,
                  Body="numbers")
        sent = [i for i, state in copies(self.srv, "ann").items()
                if state in (2, 4, 5) and b"Quarterly" in head_of(self.srv, i)]
        self.assertEqual(len(sent), 1)

        def user_csv(**fields):
            q = urllib.parse.urlencode(dict({"ID": "ann"}, **fields))
            return ann.c.get("/kelv%s?%s" % (ann.token, q), raw=True)[1]

        console = Browser(self.srv, self.srv.loopback(92))
        self.srv.pgname = "kelv"
        console.login("admin", CONSOLE_PASSWORD, nxt="khtmls/rootmain.html")
        console.request({"Job": "RootUserList"}, post=False)

        def console_csv(**fields):
            return console.request(fields, post=False).encode("latin-1")

        downloads = {
            "delivery status": (user_csv(Job="SendCheckDownload", MailIndex=sent[0], UD="all"), receivers),
            "address book": (user_csv(Job="AddressExport", UD="book.csv"), formulas),
            "common address book": (user_csv(Job="CommonAddressExport", UD="book.csv"), formulas),
            "account export": (console_csv(Job="RootUserExport", UD="userlist.csv"), formulas),
            "account search": (console_csv(Job="RootUserSD", UD="usersearch.csv"), formulas),
        }
        for what, (body, names) in downloads.items():
            with self.subTest(what):
                cells = [c for row in csv.reader(io.StringIO(body.decode("latin-1"), newline="")) for c in row]
                self.assertGreater(len(cells), len(names), body[:300])
                for cell in cells:
                    self.assertFalse(cell.startswith(("=", "+", "-", "@", "\t", "\r")), (cell, body[:400]))
                # Every formula name is there, as text a spreadsheet shows.
                for name in names:
                    self.assertIn("'" + name, cells, body[:600])
        # The subject stays one cell of its row, whatever commas it holds.
        first = next(csv.reader(io.StringIO(downloads["delivery status"][0].decode("latin-1"), newline="")))
        self.assertEqual(len(first), 1)
        self.assertTrue(first[0].endswith(subject), first)

    # ---- FormMail ----

    def test_form_mail_has_a_rate_per_address_and_comes_from_the_server(self):
        src = self.srv.loopback(64)
        c = WebClient(self.http, source=(src, 0))
        for i in range(7):
            c.post([("Job", "FormMail"), ("sendmail", "director@a.test"), ("sendname", "The Director"),
                    ("recvmail", "chief@a.test"), ("subject", "Flood %d" % i), ("body", "x"),
                    ("Next", "khtmls/message.html")])
        self.assertEqual(self.srv.log("webmail.log").count("U(%s): FormMail refused: too many from the address." % src),
                         2)
        WebClient(self.http, source=(self.srv.loopback(65), 0)).post(
            [("Job", "FormMail"), ("sendmail", "x@b.test"), ("recvmail", "chief@a.test"), ("subject", "Other"),
             ("Next", "khtmls/message.html")])
        self.assertTrue(wait_for(lambda: len(self.mailbox_subjects("chief")) >= 6, 60), self.srv.log("send.log")[-2000:])
        time.sleep(2)
        mails = self.mailbox_subjects("chief")
        self.assertEqual(len(mails), 6)
        for m in mails:
            msg = email.message_from_string(m, policy=email.policy.default)
            self.assertEqual(msg["From"].addresses[0].addr_spec.lower(), "postmaster@a.test")
            self.assertNotIn("Director", str(msg["From"]))

    # ---- slots held before a login ----

    def test_sessions_before_a_login_end_after_their_bound(self):
        ports = self.srv.ports
        doors = [("SMTP", ports["SMTPPORT"], b"NOOP\r\n", b"421 "),
                 ("POP3", ports["POP3PORT"], b"NOOP\r\n", b"-ERR Too long without a login"),
                 ("IMAP", ports["IMAPPORT"], b"a NOOP\r\n", b"* BYE Too long without a login")]
        for name, port, noop, end in doors:
            for pace in (0.1, 1.5):
                with self.subTest(name, pace=pace):
                    c = harness.LineClient(port, source=self.srv.loopback(62))
                    t0 = time.time()
                    try:
                        first = c.line()
                        while first[3:4] == b"-":
                            first = c.line()
                        last = b""
                        sent = 0
                        while time.time() - t0 < 30:
                            try:
                                sent += 1
                                last = c.ask(noop)
                            except (EOFError, OSError):
                                break
                            if last.startswith(end):
                                break
                            time.sleep(pace)
                    finally:
                        c.close()
                    self.assertTrue(last.startswith(end), (name, last))
                    # Eight commands, or six seconds, whichever comes first.
                    self.assertLessEqual(sent, 9)
                    self.assertLess(time.time() - t0, 15)
        # A session that logged in is past the bound.
        c = harness.LineClient(ports["POP3PORT"], source=self.srv.loopback(63))
        try:
            c.line()
            self.assertTrue(c.ask(b"USER bob\r\n").startswith(b"+OK"))
            self.assertTrue(c.ask(b"PASS " + PASSWORD.encode() + b"\r\n").startswith(b"+OK"))
            for _ in range(12):
                self.assertTrue(c.ask(b"NOOP\r\n").startswith(b"+OK"))
            self.assertTrue(c.ask(b"QUIT\r\n").startswith(b"+OK"))
        finally:
            c.close()


if __name__ == "__main__":
    unittest.main()
