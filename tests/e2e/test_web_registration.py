"""Sign-up on the web: a visitor opens the registration page from the login page, checks an ID,
registers, logs in at once and reads the greeting of ./data/greeting.mail over POP3; the
administrator gets the registration notice. UserCheck, EmailCheck and UserRegister answer their
codes to remote commands (a table: ID lengths, bad names, existing IDs and addresses, second
addresses in and out of the server's domains); new accounts denied; no greeting text; twenty
registrations of one ID at once make one account."""
import concurrent.futures
import email
import email.policy
import os
import poplib
import smtplib
import struct
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from web_client import WebClient  # noqa: E402

KEY = "k3y-for-remote1"
GREETING_SUBJECT = "Welcome aboard"
GREETING_HTML = "<html><body><p>Hello and welcome.</p></body></html>\r\n"


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def write_hosts(srv, pairs):
    with open(srv.path("data", "hosts.data"), "wb") as f:
        f.write(struct.pack("<i", len(pairs)))
        for v, r in pairs:
            f.write(v.encode().ljust(64, b"\0") + r.encode().ljust(64, b"\0"))


def read_hosts(srv):
    try:
        with open(srv.path("data", "hosts.data"), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    n = struct.unpack("<i", data[:4])[0]
    return [(data[4 + i * 128:4 + i * 128 + 64].split(b"\0")[0].decode(),
             data[4 + i * 128 + 64:4 + i * 128 + 128].split(b"\0")[0].decode()) for i in range(n)]


def make_server(*root, greeting=True):
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "EMAILID=boss", "NAME=Mail Team", "AllowRemote=1",
                 "RemoteKey=" + KEY, *root)
        kelvtest("adduser", srv.home, "boss", "boss-pw1")
        kelvtest("adduser", srv.home, "kim", "secret1")
        with open(srv.path("data", "remote.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        with open(srv.path("data", "domain.cfg"), "w") as f:
            f.write("b.test\n")
        if greeting:
            with open(srv.path("data", "greeting.mail"), "w") as f:
                f.write(GREETING_SUBJECT + "  \r\n" + GREETING_HTML)
        # ghost@ is no account: a pair an older table left pointing at it.
        write_hosts(srv, [("alias@a.test", "kim@a.test"), ("taken@b.test", "kim@a.test"),
                          ("gone@b.test", "ghost@a.test")])
        srv.start()
        return srv
    except BaseException:
        srv.close()
        raise


def remote(port, job, **fields):
    q = dict(fields, Job=job + "CMD", CMDKey=KEY)
    _, body, _ = WebClient(port).get("/kelv?" + urllib.parse.urlencode(q))
    return body


def pop_mails(port, user, pw):
    p = poplib.POP3("127.0.0.1", port, timeout=30)
    try:
        p.user(user)
        p.pass_(pw)
        out = []
        for i in range(len(p.list()[1])):
            out.append(email.message_from_bytes(b"\r\n".join(p.retr(i + 1)[1]), policy=email.policy.default))
        return out
    finally:
        p.quit()


def wait_mails(srv, user, pw, n=1):
    box = []

    def ready():
        box[:] = pop_mails(srv.ports["POP3PORT"], user, pw)
        return len(box) >= n
    wait_for(ready, timeout=60)
    return box


def return_queue_files(srv):
    out = []
    for root, _, files in os.walk(srv.path("data", "return")):
        out += [f for f in files if f.endswith((".pre", ".eml"))]
    return out


class Registration(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = make_server()
        cls.port = cls.srv.ports["HTTPPORT"]
        cls.texts = pack(cls.srv, "languagepack.txt")

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def test_visitor_registers_logs_in_and_reads_the_greeting(self):
        c = WebClient(self.port)
        _, login, _ = c.get("/")
        self.assertIn('id="registerlink"', login)
        _, page, _ = c.get("/kelv?session=No&Next=khtmls/register.html")
        self.assertIn('id="registerform"', page)
        _, free, _ = c.get("/kelv?Job=UserCheck&Field=Newbie&success=khtmls/registerfree.html"
                           "&fail=khtmls/registertaken.html")
        self.assertIn('id="free"', free)
        _, taken, _ = c.get("/kelv?Job=UserCheck&Field=kim&success=khtmls/registerfree.html"
                            "&fail=khtmls/registertaken.html")
        self.assertIn('id="taken"', taken)
        # A check result page must be one a visitor may see.
        _, refused, _ = c.get("/kelv?Job=UserCheck&Field=kim&fail=khtmls/index.html")
        self.assertIn(self.texts["163"], refused)
        _, ok, _ = c.post({"Job": "UserRegister", "Next": "khtmls/registerok.html", "ID": "Newbie",
                           "Password1": "new-pw1", "Password2": "new-pw1", "Name": "New <Bee>",
                           "recvmail": "anything@elsewhere.test"})
        self.assertIn('id="registered"', ok)
        self.assertIn('value="newbie"', ok)
        self.assertNotIn("new-pw1", ok)
        _, index, _ = WebClient(self.port).login("newbie", "new-pw1")
        self.assertIn("New &lt;Bee&gt; (newbie)", index)
        mails = wait_mails(self.srv, "newbie", "new-pw1")
        self.assertEqual(len(mails), 1)
        m = mails[0]
        self.assertEqual(m["Subject"], GREETING_SUBJECT)
        self.assertEqual(m["From"].addresses[0].addr_spec, "boss@a.test")
        self.assertEqual(m["From"].addresses[0].display_name, "Mail Team")
        self.assertEqual(m.get_content_type(), "text/html")
        self.assertIn("Hello and welcome.", m.get_content())
        # The notice goes to the administrator, never to the address the request names.
        notices = [n for n in wait_mails(self.srv, "boss", "boss-pw1") if "newbie" in n.get_content()]
        self.assertEqual(notices[0]["Subject"], "[SystemNoti] Register new user")
        self.assertIn("ID : newbie", notices[0].get_content())
        log = self.srv.log("webmail.log")
        self.assertIn("Register new user. (ID:newbie)", log)
        self.assertNotIn("new-pw1", log)

    def test_remote_codes(self):
        base = {"Password1": "pw-12", "Password2": "pw-12"}
        cases = [
            ({"ID": "a" * 31}, "0|Success"),
            ({"ID": "b" * 32}, "2|ID is invalid format"),
            ({"ID": "../x"}, "1|Valid parameter requested"),
            ({"ID": "sp ace"}, "1|Valid parameter requested"),
            ({"ID": ".dot"}, "2|ID is invalid format"),
            ({"ID": ""}, "2|ID is invalid format"),
            ({"ID": "KIM"}, "3|ID is exist"),
            ({"ID": "postmaster"}, "3|ID is exist"),
            ({"ID": "postmaster."}, "3|ID is exist"),
            ({"ID": "root."}, "3|ID is exist"),
            ({"ID": "a..b"}, "3|ID is exist"),
            ({"ID": "p0stmaster"}, "3|ID is exist"),
            ({"ID": "webmaster"}, "3|ID is exist"),
            ({"ID": "info"}, "3|ID is exist"),
            ({"ID": "-ann"}, "3|ID is exist"),
            ({"ID": "dom4", "Domain": "dom4+tag@a.test"}, "1|Valid parameter requested"),
            ({"ID": "ghost"}, "3|ID is exist"),
            ({"ID": "alias"}, "13|Email is exist"),
            ({"ID": "pwdiff", "Password2": "other"}, "6|Password and retyped password are not same"),
            ({"ID": "pwlong", "Password1": "p" * 16, "Password2": "p" * 16}, "1|Valid parameter requested"),
            ({"ID": "dom1", "Domain": "bad/dom"}, "1|Valid parameter requested"),
            ({"ID": "dom2", "Domain": "kim@b.test"}, "13|Email is exist"),
            ({"ID": "dom3", "Domain": "taken@b.test"}, "13|Email is exist"),
            ({"ID": "namelong", "Name": "n" * 16}, "1|Valid parameter requested"),
        ]
        for fields, want in cases:
            with self.subTest(fields=fields):
                self.assertEqual(remote(self.port, "UserRegister", **dict(base, **fields)), want)
        for refused in ("b" * 32, "pwdiff", "dom2", "dom3", "dom4", "namelong", "info", "-ann"):
            self.assertFalse(os.path.exists(self.srv.path("data", "user", refused)), refused)
        self.assertEqual(read_hosts(self.srv), [("alias@a.test", "kim@a.test"), ("taken@b.test", "kim@a.test"),
                                                ("gone@b.test", "ghost@a.test")])
        checks = [
            ("UserCheck", "c" * 31, "0|Field not existed"), ("UserCheck", "c" * 32, "2|Field is invalid format"),
            ("UserCheck", "kim", "3|Field is exist"), ("UserCheck", "alias", "3|Field is exist"),
            ("UserCheck", "ghost", "3|Field is exist"), ("UserCheck", "p0stmaster", "3|Field is exist"),
            ("UserCheck", "../etc", "2|Field is invalid format"), ("UserCheck", "", "2|Field is invalid format"),
            ("EmailCheck", "kim@far.test", "3|Field is exist"), ("EmailCheck", "taken@b.test", "3|Field is exist"),
            ("EmailCheck", "free@b.test", "0|Field not existed"), ("EmailCheck", "nope", "2|Field is invalid format"),
            ("EmailCheck", "../x@b.test", "2|Field is invalid format"),
        ]
        for job, field, want in checks:
            with self.subTest(job=job, field=field):
                self.assertEqual(remote(self.port, job, Field=field), want)

    def test_second_addresses(self):
        base = {"Password1": "pw-12", "Password2": "pw-12"}
        self.assertEqual(remote(self.port, "UserRegister", ID="other", Domain="A.TEST", **base), "0|Success")
        self.assertEqual(remote(self.port, "UserInfoBrief", ID="other", field="Domain"), "0|a.test")
        self.assertEqual(remote(self.port, "UserInfoBrief", ID="other", field="email"), "0|other@a.test")
        # From the public form a second address outside the server's domains is refused.
        c = WebClient(self.port)
        form = dict(base, Job="UserRegister", Next="khtmls/registerok.html")
        _, page, _ = c.post(dict(form, ID="far", Domain="far@elsewhere.test"))
        self.assertIn(self.texts["927"], page)
        self.assertFalse(os.path.exists(self.srv.path("data", "user", "far")))
        # An ID with a character outside the rule is told the rule; one with a line break, that.
        for bad, text in (("a/b", "172"), ("sp ace", "172"), ("line\r\nbreak", "175")):
            _, page, _ = c.post(dict(form, ID=bad))
            self.assertIn(self.texts[text], page, bad)
        # An ID pairs still point to, a role name and a look-alike are told so.
        for uid, text in (("ghost", "924"), ("hostmaster", "936"), ("h0stmaster", "534")):
            _, page, _ = c.post(dict(form, ID=uid))
            self.assertIn(self.texts[text], page, uid)
            self.assertFalse(os.path.exists(self.srv.path("data", "user", uid)), uid)
        _, page, _ = c.post(dict(form, ID="kimtwin", Domain="kim@b.test"))
        self.assertIn(self.texts["937"], page)
        self.assertFalse(os.path.exists(self.srv.path("data", "user", "kimtwin")))
        # A free address of a server domain: the pair is kept and mail to it reaches the account.
        _, page, _ = c.post(dict(form, ID="second", Domain="Sec@b.test", BoardGroup="7", midadmin="1"))
        self.assertIn('id="registered"', page)
        self.assertIn(("sec@b.test", "second@a.test"), read_hosts(self.srv))
        self.assertEqual(remote(self.port, "UserInfoBrief", ID="second", field="Email"), "0|sec@b.test")
        # The public form gives no board group and no mid-administrator rights.
        self.assertEqual(remote(self.port, "UserInfoBrief", ID="second", field="BoardGroup"), "0|0")
        self.assertEqual(remote(self.port, "UserInfoBrief", ID="second", field="MidAdmin"), "0|0")
        self.assertEqual(remote(self.port, "UserInfoBrief", ID="second", field="Password"),
                         "1|Valid parameter requested")
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail("alice@remote.test", ["sec@b.test"], b"Subject: to the second\r\n\r\nhello\r\n")
        subjects = [m["Subject"] for m in wait_mails(self.srv, "second", "pw-12", 2)]
        self.assertIn("to the second", subjects)
        # A remote command sets the board group.
        self.assertEqual(remote(self.port, "UserRegister", ID="grouped", BoardGroup="7", **base), "0|Success")
        self.assertEqual(remote(self.port, "UserInfoBrief", ID="grouped", field="BoardGroup"), "0|7")

    def test_parallel_registrations_of_one_id(self):
        fields = {"ID": "racer", "Password1": "pw-12", "Password2": "pw-12"}
        with concurrent.futures.ThreadPoolExecutor(20) as pool:
            answers = list(pool.map(lambda _: remote(self.port, "UserRegister", **fields), range(20)))
        self.assertEqual(answers.count("0|Success"), 1, answers)
        self.assertEqual(answers.count("3|ID is exist"), 19, answers)


class RegistrationLimits(unittest.TestCase):
    def test_denied_new_accounts_and_no_greeting_text(self):
        srv = make_server("DENYNEWACC=1", greeting=False)
        try:
            port = srv.ports["HTTPPORT"]
            texts = pack(srv, "languagepack.txt")
            base = {"Password1": "pw-12", "Password2": "pw-12"}
            self.assertEqual(remote(port, "UserRegister", ID="nope", **base), "4|Only admin can register new user")
            # The administrator's page lifts the refusal for remote commands only.
            _, page, _ = WebClient(port).post(dict(base, Job="UserRegister", ID="nope",
                                                   next="khtmls/rootregisterok.html"))
            self.assertIn(texts["137"], page)
            self.assertFalse(os.path.exists(srv.path("data", "user", "nope")))
            self.assertEqual(remote(port, "UserRegister", ID="yes", next="khtmls/rootregisterok.html", **base),
                             "0|Success")
            # Without the greeting text nothing is queued; the account is made all the same.
            self.assertEqual(return_queue_files(srv), [])
            self.assertEqual(pop_mails(srv.ports["POP3PORT"], "yes", "pw-12"), [])
        finally:
            srv.close()


if __name__ == "__main__":
    unittest.main()
