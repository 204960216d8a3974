"""Accounts in the administration console end to end: registration from the console form and by
remote command (the new account then receives mail over SMTP and logs in over POP3, IMAP and the
web), account states seen by every protocol, the deletion of an account with every file of it (a
deletion refused for a held lock is in tests/unit/account_removal_test.cpp: the lock table takes
over a lock left for 30 s, so a live server never keeps one long enough), the account list page (sort codes, search targets,
paging, the search CSV) and the administrators' mailing list it writes."""
import http.client
import imaplib
import os
import poplib
import re
import smtplib
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_session import Browser  # noqa: E402
from web_client import WebClient  # noqa: E402

DOMAIN = "acc.test"
REMOTE_KEY = "acc-remote-k1"
ADMIN_PW = "Admin-Pass1"
MAIL = "From: a@remote.test\r\nTo: x\r\nSubject: hello\r\n\r\nbody line\r\n"


def make_server(cfg=None):
    keys = {"LANGUAGE": "en", "LOGINFAILDELAYMAX": 200, "PERPAGE": 3, "ROOTPASSWORD": "mxqa"}
    keys.update(cfg or {})
    srv = Server(cfg=keys, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "AllowRemote=1", "RemoteKey=" + REMOTE_KEY)
        with open(srv.path("data", "remote.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        srv.start()
        srv.pgname = "kelv"
        return srv
    except BaseException:
        srv.close()
        raise


def texts(srv):
    with open(srv.path("languagepacken.txt"), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode() for line in f if line[:3].isdigit()}


class AccountsBase(unittest.TestCase):
    cfg = None

    @classmethod
    def setUpClass(cls):
        cls.srv = make_server(cls.cfg)
        cls.text = texts(cls.srv)
        cls.console = cls.admin_browser()

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    @classmethod
    def admin_browser(cls):
        srv = cls.srv
        first = Browser(srv, "127.0.0.1")
        page = first.login("root", "mxqa")
        first.request({"Job": "RootModifyID", "OK": "Save", "NewID": "admin", "NewPassword1": ADMIN_PW,
                       "NewPassword2": ADMIN_PW, "CSRF": first.token(page)})
        b = Browser(srv, "127.0.0.1")
        page = b.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html")
        b.csrf = b.token(page)
        return b

    # ---- requests ----
    def remote(self, job, timeout=30, **fields):
        """One remote command from a listed host; its answer body."""
        fields.update({"Job": job + "CMD", "CMDKey": REMOTE_KEY})
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=timeout)
        try:
            conn.request("POST", "/kelv", urllib.parse.urlencode(fields),
                         {"Content-Type": "application/x-www-form-urlencoded"})
            body = conn.getresponse().read().decode("latin-1")
        finally:
            conn.close()
        return body.split("-->", 1)[-1] if body.startswith("<!--") else body

    def register(self, uid, pw="Pass-w0rd", **extra):
        fields = {"ID": uid, "Password1": pw, "Password2": pw}
        fields.update(extra)
        return self.remote("RootUserRegister", **fields)

    def console_post(self, fields):
        fields = dict(fields, CSRF=self.console.csrf)
        return self.console.request(fields)

    def set_state(self, uid, state):
        out = self.remote("RootUserListEdit", OK="Save", SelState="1", State=str(state), **{"Check" + uid: "1"})
        self.assertIn("%s modify<br>" % uid, out)

    def delete(self, uid):
        # Deletion has no remote answer: only the console session reaches it.
        return self.console_post({"Job": "RootUserListDelete", "Check" + uid: "1"})

    def list_page(self, **fields):
        fields = dict({"Job": "RootUserList"}, **fields)
        return self.console.request(fields, post=False)

    # ---- protocols ----
    def smtp_send(self, rcpt, sender="a@remote.test"):
        """The refused recipients, or the refusal's code."""
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.remote.test",
                          timeout=30) as s:
            try:
                return s.sendmail(sender, [rcpt], MAIL)
            except smtplib.SMTPResponseException as e:
                return e.smtp_code
            except smtplib.SMTPRecipientsRefused as e:
                return e.recipients

    def pop3_count(self, uid, pw):
        return harness.pop3_count(self.srv, uid, pw)

    def imap_login(self, uid, pw):
        m = imaplib.IMAP4("127.0.0.1", self.srv.ports["IMAPPORT"], timeout=30)
        try:
            m.login(uid, pw)
            return True
        except imaplib.IMAP4.error:
            return False
        finally:
            m.shutdown()

    def web_login(self, uid, pw):
        _, page, _ = WebClient(self.srv.ports["HTTPPORT"]).login(uid, pw)
        return page

    def records(self, uid):
        out = harness.kelvtest("show", self.srv.home, uid)
        return [line.split("\t") for line in out.splitlines() if line]

    def exists(self, *parts):
        return os.path.lexists(self.srv.path(*parts))


class Registration(AccountsBase):
    def test_console_form_registers_a_working_account(self):
        srv = self.srv
        page = self.console_post({"Job": "RootUserRegister", "ID": "MixedCase", "Password1": "Mixed-1pw",
                                  "Password2": "Mixed-1pw", "Name": "Mixed", "Next": "khtmls/rootuserregister.html"})
        self.assertIn('name="Password1"', page, "the form again after the registration")
        self.assertIn('id="saved">' + self.text["273"].replace("%s", "mixedcase"), page)
        self.assertTrue(self.exists("data", "user", "mixedcase"))
        for part in (("data", "userd", "mixedcase", "100.sec"), ("data", "userd", "mixedcase", "800", "800.max"),
                     ("data", "userd", "mixedcase", "eml", "kelv2_eml_ver.txt"), ("import", "userd", "mixedcase")):
            self.assertTrue(self.exists(*part), part)
        self.assertTrue(srv.wait_log("webmail.log", "Register new user. (ID:mixedcase)"))
        self.assertNotIn("Mixed-1pw", srv.log("webmail.log") + srv.log("error.log"))
        # The account works at once over every protocol.
        self.assertEqual(self.smtp_send("MixedCase@" + DOMAIN), {})
        self.assertEqual(self.pop3_count("mixedcase", "Mixed-1pw"), 1)
        self.assertTrue(self.imap_login("mixedcase", "Mixed-1pw"))
        self.assertIn("(mixedcase)", self.web_login("mixedcase", "Mixed-1pw"))
        # Taken in any case, by the console and by remote command.
        self.assertIn(self.text["101"], self.console_post({"Job": "RootUserRegister", "ID": "MIXEDCASE",
                                                           "Password1": "x1", "Password2": "x1"}))
        self.assertEqual(self.register("mixedCASE"), "3|ID is exist")

    def test_a_registration_needs_the_console_form(self):
        # Without the session's anti-forgery field nothing is created.
        page = self.console.request({"Job": "RootUserRegister", "ID": "forged", "Password1": "pw1",
                                     "Password2": "pw1"})
        self.assertIn(self.text["176"], page)
        self.assertFalse(self.exists("data", "user", "forged"))

    def test_refusals(self):
        before = sorted(os.listdir(self.srv.path("data", "userd")))
        cases = [
            ("path climbing", {"ID": "../a"}, "2|ID is invalid format"),
            ("slash", {"ID": "a/b"}, "2|ID is invalid format"),
            ("leading dot", {"ID": ".hidden"}, "2|ID is invalid format"),
            ("32 characters", {"ID": "x" * 32}, "2|ID is invalid format"),
            ("no ID", {"ID": ""}, "2|ID is invalid format"),
            ("passwords differ", {"ID": "pwdiff", "Password2": "other-1"}, "6|Password and retyped password are not same"),
            ("password of 16", {"ID": "pwlong", "Password1": "p" * 16, "Password2": "p" * 16},
             "1|Valid parameter requested"),
            ("empty password", {"ID": "pwnone", "Password1": "", "Password2": ""}, "1|Valid parameter requested"),
            ("name of 16", {"ID": "namelong", "Name": "n" * 16}, "1|Valid parameter requested"),
            ("board group of 16", {"ID": "bglong", "BoardGroup": "1" * 16}, "1|Valid parameter requested"),
        ]
        for name, fields, want in cases:
            with self.subTest(name):
                f = {"Password1": "Pass-w0rd", "Password2": "Pass-w0rd"}
                f.update(fields)
                self.assertEqual(self.remote("RootUserRegister", **f), want)
        self.assertEqual(sorted(os.listdir(self.srv.path("data", "userd"))), before, "no account was made")
        self.assertFalse(self.exists("data", "a"))
        self.assertEqual(self.register("thirtyone" + "y" * 22), "0|Success", "31 characters are fine")

    def test_domains_and_virtual_addresses(self):
        srv = self.srv
        self.assertEqual(self.register("samedom", Domain="ACC.Test"), "0|Success")
        self.assertEqual(self.register("otherdom", Domain="other.test"), "0|Success")
        self.assertEqual(self.register("vbob", Domain="Boss@Corp.test", BoardGroup="-5"), "0|Success")
        with open(srv.path("data", "hosts.data"), "rb") as f:
            hosts = f.read()
        self.assertEqual(hosts.count(b"boss@corp.test"), 1)
        self.assertIn(b"vbob@acc.test", hosts)
        self.assertNotIn(b"samedom", hosts)
        self.assertNotIn(b"otherdom", hosts)
        # Mail to the virtual address reaches the account.
        self.assertEqual(self.smtp_send("boss@corp.test"), {})
        self.assertEqual(len(self.records("vbob")), 1)
        # The same address for another account: refused before anything is written.
        self.assertEqual(self.register("vcarl", Domain="boss@corp.test"), "13|Email is exist")
        self.assertFalse(self.exists("data", "user", "vcarl"))
        with open(srv.path("data", "hosts.data"), "rb") as f:
            self.assertNotIn(b"vcarl", f.read())
        # The list shows how each one is known.
        page = self.list_page(searchtarget="1", searchstr="dom")
        self.assertIn("(R)samedom@acc.test", page)
        self.assertIn("(M)otherdom@other.test", page)
        page = self.list_page(searchtarget="1", searchstr="vbob")
        self.assertIn("(V)boss@corp.test", page)
        self.assertRegex(page, r"Suspended|Normal")


class States(AccountsBase):
    def test_suspended_account_is_refused_everywhere_until_normal_again(self):
        self.assertEqual(self.register("sleeper", "Sleep-pw1"), "0|Success")
        self.set_state("sleeper", 1)
        with self.assertRaises(poplib.error_proto):
            self.pop3_count("sleeper", "Sleep-pw1")
        self.assertFalse(self.imap_login("sleeper", "Sleep-pw1"))
        self.assertIn(self.text["165"], self.web_login("sleeper", "Sleep-pw1"))
        self.smtp_send("sleeper@" + DOMAIN)
        self.assertEqual(len(self.records("sleeper")), 0, "mail from others is refused")
        self.smtp_send("sleeper@" + DOMAIN, sender="postmaster@" + DOMAIN)
        self.assertEqual(len(self.records("sleeper")), 1, "the administrator's mail still arrives")
        for state, text in ((2, "166"), (3, "167")):
            self.set_state("sleeper", state)
            self.assertIn(self.text[text], self.web_login("sleeper", "Sleep-pw1"))
        self.set_state("sleeper", 0)
        self.assertEqual(self.pop3_count("sleeper", "Sleep-pw1"), 1)
        self.assertTrue(self.imap_login("sleeper", "Sleep-pw1"))
        self.assertIn("(sleeper)", self.web_login("sleeper", "Sleep-pw1"))
        self.smtp_send("sleeper@" + DOMAIN)
        self.assertEqual(len(self.records("sleeper")), 2)

    def test_bulk_edit_refuses_a_bad_value_before_any_account(self):
        self.assertEqual(self.register("keepme"), "0|Success")
        out = self.remote("RootUserListEdit", OK="Save", SelState="1", State="2", SelMaxMail="1", MaxMail="",
                          Checkkeepme="1")
        self.assertEqual(out, "1|Valid parameter requested")
        self.assertIn("Normal", self.list_page(searchtarget="1", searchstr="keepme"))


class Deletion(AccountsBase):
    cfg = {"EMLSTACK": 1}

    def plant(self, *parts, data=b"x"):
        path = self.srv.path(*parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def test_delete_removes_every_file_and_frees_the_mail_indexes(self):
        srv = self.srv
        self.assertEqual(self.register("gone", "Gone-pw1", Domain="gone@alias.test"), "0|Success")
        for _ in range(3):
            self.assertEqual(self.smtp_send("gone@" + DOMAIN), {})
        indexes = [int(r[0]) for r in self.records("gone")]
        self.assertEqual(len(indexes), 3)
        self.assertEqual(self.pop3_count("gone", "Gone-pw1"), 3)  # the login makes the login copy
        # Files of every kind the account may own, and a link that points out of its folders.
        outside = srv.path("outside")
        os.makedirs(outside)
        self.plant("outside", "keep.txt")
        os.symlink(outside, srv.path("data", "userd", "gone", "link"))
        self.plant("webdir", "gone", "sub", "f.txt")
        self.plant("history", "receiver", "gone", "r.txt")
        self.plant("import", "userd", "gone", "i.eml")
        self.plant("temp", "gone.paste")
        self.plant("data", "backup", "user", "gone")
        self.plant("data", "userd", "gone", "group.dat", data=b"team/")
        self.plant("data", "group", "team", "gone", data=b"team/")
        self.plant("data", "group", "team", "other", data=b"team/")
        self.plant("stack", "userd", "gone", "copy.eml")
        out = self.delete("gone")
        self.assertEqual(out.strip().splitlines()[-2:], ["gone deleted<br>", "List delete 1/1 IDs END<br>"], out)
        for part in (("data", "user", "gone"), ("data", "userd", "gone"), ("data", "backup", "user", "gone"),
                     ("data", "backup", "userd", "gone"), ("history", "receiver", "gone"),
                     ("import", "userd", "gone"), ("webdir", "gone"), ("temp", "gone.paste"),
                     ("data", "group", "team", "gone"), ("stack", "userd", "gone")):
            self.assertFalse(self.exists(*part), part)
        for i in indexes:
            self.assertFalse(self.exists("data", "head", "%06d" % (i // 10000), "%010d.pre" % i))
        self.assertTrue(self.exists("outside", "keep.txt"), "the link was not followed")
        self.assertTrue(self.exists("data", "group", "team", "other"))
        stacks = [n for n in os.listdir(srv.path("stack", "userd")) if n.startswith("gone_")]
        self.assertEqual(len(stacks), 1)
        self.assertRegex(stacks[0], r"^gone_\d{14}$")
        with open(srv.path("data", "hosts.data"), "rb") as f:
            self.assertNotIn(b"gone@alias.test", f.read())
        with self.assertRaises(poplib.error_proto):
            self.pop3_count("gone", "Gone-pw1")
        self.assertFalse(self.imap_login("gone", "Gone-pw1"))
        self.assertTrue(srv.wait_log("webmail.log", "Delete user. (ID:gone)"))
        # Unusable IDs are never looked at; an account that is not there is not deleted.
        self.assertIn("skip - invalid ID", self.delete("../gone"))
        self.assertIn("List delete 0/1 IDs END", self.delete("gone"))
        # The ID can be registered again, and the freed indexes are free in the saved map.
        self.assertEqual(self.register("gone"), "0|Success")
        srv.stop()
        with open(srv.path("data", "freemap.dat"), "rb") as f:
            bits = f.read()
        self.assertEqual([bits[i:i + 1] for i in indexes if i < len(bits)], [b"0"] * len([i for i in indexes
                                                                                          if i < len(bits)]))


class ListPage(AccountsBase):
    # id, name, quota KB, KB in use, state, board group, mails
    ACCOUNTS = [
        ("abc", "<b>x", 102400, 0, 0, 2, 0),
        ("bcd", "Bee", 204800, 170000, 1, 5, 3),
        ("cde", "Cee", 102400, 0, 7, 1, 1),
        ("def", "Dee", 0, 0, 2, 0, 0),
        ("efg", "Eee", 10240, 0, 0, 3, 2),
    ]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        home = cls.srv.home
        # The first start made the administrator's own account (postmaster): the list is to hold
        # the five below alone.
        assert os.path.exists(cls.srv.path("data", "user", "postmaster"))
        page = cls.console.request({"Job": "RootUserListDelete", "Checkpostmaster": "1", "CSRF": cls.console.csrf})
        assert not os.path.exists(cls.srv.path("data", "user", "postmaster")), page
        mail = os.path.join(cls.srv.tmp, "fixture.eml")
        with open(mail, "w") as f:
            f.write(MAIL + ".\r\n")
        index = 90000
        for uid, name, quota, used, state, group, mails in cls.ACCOUNTS:
            kelvtest("adduser", home, uid, "pw-" + uid)
            kelvtest("setuser", home, uid, "Name=" + name, "TotalDiskSize=%d" % quota, "UseDiskSize=%d" % used,
                     "State=%d" % state, "BoardGroup=%d" % group)
            for _ in range(mails):
                index += 1
                kelvtest("addmail", home, uid, index, mail)

    def ids(self, page):
        return re.findall(r'name="Check([^"]+)"', page)

    def all_ids(self, **fields):
        """Both pages of three rows."""
        return self.ids(self.list_page(RootPage="0", **fields)) + self.ids(self.list_page(RootPage="1", **fields))

    def test_sort_codes(self):
        asc = sorted(a[0] for a in self.ACCOUNTS)
        desc = list(reversed(asc))
        for sort, want in ((None, asc), ("2", desc), ("0", desc), ("17", asc), ("1", asc), ("abc", desc)):
            with self.subTest(sort=sort):
                self.assertEqual(self.all_ids(**({} if sort is None else {"Sort": sort})), want)
        self.assertEqual(self.all_ids(Sort="6")[:3], ["bcd", "efg", "cde"], "mails, most first")
        self.assertEqual(self.all_ids(Sort="5")[-1], "bcd", "mails, fewest first")
        self.assertEqual(self.all_ids(Sort="12")[:2], ["def", "bcd"], "state 7 sorts as 0")
        self.assertEqual(self.all_ids(Sort="16")[:2], ["bcd", "efg"], "board group")
        self.assertEqual(self.all_ids(Sort="3")[0], "abc", "names byte by byte: '<' before letters")
        # The column titles ask for the other direction of the one shown.
        page = self.list_page(Sort="6")
        self.assertIn("Sort=5&listtype=2", page)
        self.assertIn("Sort=1&listtype=2", page)

    def test_search_targets(self):
        cases = [
            ("5", "100", ["abc", "cde"]),
            ("9", "80", ["bcd", "def"]),
            ("1", "Abc", []),
            ("1", "bc", ["abc", "bcd"]),
            ("3", "<b>", ["abc"]),
            ("7", "Suspended", ["bcd"]),
            ("7", "Normal", ["abc", "cde", "efg"]),
            ("8", "5", ["bcd"]),
            ("2", "(R)def", ["def"]),
            ("6", time.strftime("%Y.%m."), ["abc", "bcd", "cde", "def", "efg"]),
        ]
        for target, text, want in cases:
            with self.subTest(target=target, text=text):
                page = self.list_page(searchtarget=target, searchstr=text, Sort="1")
                self.assertEqual(sorted(self.ids(page)), want)
                self.assertIn("Total %d<" % len(want), page)
                self.assertNotIn('name="none1"', page, "no paging with a search")

    def test_names_are_escaped_and_state_7_shows_as_normal(self):
        page = self.list_page(searchtarget="1", searchstr="abc")
        self.assertIn("&lt;b&gt;x", page)
        self.assertNotIn("<b>x", page)
        page = self.list_page(searchtarget="1", searchstr="cde")
        self.assertIn("<td>Normal</td>", page)

    def test_paging_past_the_last_page_and_the_csv(self):
        page = self.list_page(Sort="1", RootPage="9")
        self.assertEqual(self.ids(page), [])
        self.assertIn("rootarrowright_off.gif", page)
        self.assertIn("RootPage=8", page)
        self.assertIn("Pages: 2", page)
        with open(self.srv.path("temp", "usersearch.csv"), "rb") as f:
            rows = f.read().decode("latin-1").split("\r\n")
        self.assertEqual(rows[0], "#ID,Password,Name,Email,State,Date,Mails,MaxMails,Size,MaxSize")
        self.assertEqual([r.split(",")[0] for r in rows[1:-1]], ["abc", "bcd", "cde", "def", "efg"])
        self.assertEqual(rows[-1], "")
        bcd = rows[2].split(",")
        self.assertEqual(bcd[1:5], ["'-", "Bee", "bcd@acc.test", "Suspended"])
        self.assertRegex(bcd[5], r"^\d{4}\.\d\d\.\d\d$")
        self.assertEqual([bcd[6], bcd[8], bcd[9]], [str(len(self.records("bcd"))), "166", "200"])
        for r in rows:
            self.assertNotIn("pw-", r)
        with open(self.srv.path("data", "boardgroup.dat"), "rb") as f:
            self.assertEqual(f.read(), b"5")
        # IDs only: target 3 does not filter (the search still shows every row on one page).
        page = self.list_page(listtype="1", searchtarget="3", searchstr="zzz")
        self.assertEqual(self.ids(page), ["abc", "bcd", "cde", "def", "efg"])
        self.assertIn('<th style="color:grey">', page, "no sort links without account data")
        # A count only writes nothing.
        os.unlink(self.srv.path("temp", "usersearch.csv"))
        page = self.list_page(listtype="0")
        self.assertIn("Total 5<", page)
        self.assertFalse(self.exists("temp", "usersearch.csv"))

    def test_mailing_list_reaches_every_account_only_for_the_administrator(self):
        srv = self.srv
        kelvtest("adduser", srv.home, "postmaster", "Post-pw1")
        try:
            self.list_page(Sort="1")
            with open(srv.path("data", "rootuserlist@%s.list" % DOMAIN)) as f:
                lines = f.read().splitlines()
            self.assertEqual(lines[0], "POSTMASTER@" + DOMAIN)
            self.assertEqual(lines[1:], ["%s@%s" % (a[0], DOMAIN) for a in reversed(self.ACCOUNTS)],
                             "sorted largest first, no second line of the administrator")
            before = {a[0]: len(self.records(a[0])) for a in self.ACCOUNTS}
            # Naming the administrator as sender is not enough.
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="local.test", timeout=30) as s:
                with self.assertRaises((smtplib.SMTPRecipientsRefused, smtplib.SMTPSenderRefused)):
                    s.sendmail("postmaster@" + DOMAIN, ["rootuserlist@" + DOMAIN], MAIL)
            self.assertTrue(srv.wait_log("receive.log", "Administrators' list needs the administrator's login"))
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="local.test", timeout=30) as s:
                s.login("postmaster", "Post-pw1")
                own = MAIL.replace("From: a@remote.test", "From: postmaster@" + DOMAIN)
                self.assertEqual(s.sendmail("postmaster@" + DOMAIN, ["rootuserlist@" + DOMAIN], own), {})
            for uid, n in before.items():
                self.assertTrue(harness.wait_for(lambda: len(self.records(uid)) == n + 1, timeout=60), uid)
        finally:
            self.assertIn("postmaster deleted", self.delete("postmaster"))


if __name__ == "__main__":
    unittest.main()
