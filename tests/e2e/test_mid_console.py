"""The mid console over HTTP with a cookie jar: a mid administrator (made with kelvtest) logs in to
web mail and works on the accounts of his board group. An account without MidAdmin gets the exact
"Access Denied." answer from every mid Job and nothing in the data tree changes; the full listing
shows and counts his group only (10240, 2047 and 0 KB count 11 MB), a search, the capacity target,
the sort codes, paging past the end and list type 1."""
import os
import poplib
import re
import struct
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of  # noqa: E402

PASSWORD = "secret1"
HEAD = 8  # the head of 100.sec
REMOTE_KEY = "mid-remote-key1"
OFF = {"TotalDiskSize": (216, "<i"), "Domain": (824, "64s"), "BoardGroup": (900, "<i"), "MidAdmin": (921, "b"),
       "MaxUser": (924, "<i"), "MaxCapa": (928, "<i"), "CurUser": (932, "<i"), "CurCapa": (936, "<i"),
       "Name": (16, "16s"), "NickName": (1008, "40s"), "Auth": (1088, "12s"), "UseRelay": (920, "b"), "RegisterTime": (208, "<i")}
DENIED = "Access Denied.<br>\r\n</td></tr>\r\n</table>\r\n</td></tr>\r\n</table>\r\n</body></html>\r\n"
# The Jobs of the mid console that refuse an account without MidAdmin.
MID_JOBS = ["MidUserList", "MidUserRegister", "MidUserEdit", "MidUserListEdit", "MidUserListDelete",
            "MidUserListSum", "MidUserListBackup", "MidUserListDate", "MidSkinEdit", "MidNoticeMessage"]


def snapshot(root):
    """Every file below root (logs aside) with its size and modification time."""
    seen = {}
    for folder, _, files in os.walk(root):
        for name in files:
            p = os.path.join(folder, name)
            if "/log" in p:
                continue
            st = os.stat(p)
            seen[p] = (st.st_size, st.st_mtime_ns)
    return seen


class MidBase(unittest.TestCase):
    LANGUAGE = "en"

    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(cfg={"LANGUAGE": cls.LANGUAGE, "LOGINFAILDELAYMAX": 200}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "EMAILID=boss", "TotalDiskSize=10240")
            cls.prepare(srv)
            srv.start()
        except BaseException:
            srv.close()
            raise

    @classmethod
    def prepare(cls, srv):
        pass

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    @classmethod
    def adduser(cls, uid, *fields):
        kelvtest("adduser", cls.srv.home, uid, PASSWORD)
        if fields:
            kelvtest("setuser", cls.srv.home, uid, *fields)

    def field(self, uid, name):
        off, fmt = OFF[name]
        with open(self.srv.path("data", "userd", uid, "100.sec"), "rb") as f:
            v = struct.unpack_from(fmt, f.read(), HEAD + off)[0]
        return v.rstrip(b"\0").decode("euc-kr") if isinstance(v, bytes) else v

    def login(self, uid):
        c = WebClient(self.srv.ports["HTTPPORT"])
        status, page, _ = c.login(uid, PASSWORD)
        self.assertEqual(status, 200)
        c.uid = uid
        c.token = re.search(r'action="/%s([A-Za-z0-9_-]*)\?"' % PGNAME, page).group(1)
        c.formkey = formkey_of(page)
        return c

    def view(self, c, **fields):
        fields.setdefault("ID", c.uid)
        status, body, _ = c.get("/%s%s" % (PGNAME, c.token), fields)
        self.assertEqual(status, 200)
        return body

    def change(self, c, **fields):
        fields.setdefault("ID", c.uid)
        fields["FormKey"] = c.formkey
        status, body, _ = c.post(fields, "/%s%s" % (PGNAME, c.token))
        self.assertEqual(status, 200)
        return body


class MidList(MidBase):
    @classmethod
    def prepare(cls, srv):
        cls.adduser("mid", "MidAdmin=1", "BoardGroup=5", "MaxUser=10", "MaxCapa=100", "TotalDiskSize=10240")
        cls.adduser("u1", "BoardGroup=5", "TotalDiskSize=2047", "NickName=<b>nick</b>")
        cls.adduser("u2", "BoardGroup=5", "TotalDiskSize=0")
        cls.adduser("o1", "BoardGroup=6", "TotalDiskSize=1024")
        cls.adduser("o2", "BoardGroup=0", "TotalDiskSize=1024")
        cls.adduser("plain", "BoardGroup=5", "TotalDiskSize=0")

    def rows(self, page):
        return re.findall(r'<tr id="trCheck([^"]+)">', page)

    def test_access_denied_for_every_mid_job(self):
        c = self.login("plain")
        before = snapshot(self.srv.path("data"))
        for job in MID_JOBS:
            with self.subTest(job=job):
                page = self.change(c, Job=job, workid="u1", Checku1="1", OK="Save", workid_="x")
                self.assertTrue(page.endswith(DENIED), page[-300:])
                self.assertIn("<title>Group administration</title>", page)
        self.assertEqual(snapshot(self.srv.path("data")), before)

    def test_frame_carries_the_token(self):
        c = self.login("mid")
        page = self.view(c, Job="MidUserList")
        self.assertIn("return '/%s%s?'" % (PGNAME, c.token), page)
        self.assertTrue(page.endswith("</body></html>\r\n"))

    def test_full_listing_counts_his_group(self):
        c = self.login("mid")
        page = self.view(c, Job="MidUserList", listtype="2")
        self.assertEqual(sorted(self.rows(page)), ["mid", "plain", "u1", "u2"])
        self.assertEqual((self.field("mid", "CurUser"), self.field("mid", "CurCapa")), (4, 11))
        self.assertIn("Account 4/10 EA", page)
        self.assertIn("Cap 11/100 MB", page)
        # Markup in a name is shown as text.
        self.assertNotIn("<b>nick</b>", page)
        # A search shows one row and still stores the whole group's count.
        kelvtest("setuser", self.srv.home, "mid", "CurUser=0", "CurCapa=0")
        page = self.view(c, Job="MidUserList", listtype="2", searchtarget="1", searchstr="u1")
        self.assertEqual(self.rows(page), ["u1"])
        self.assertEqual((self.field("mid", "CurUser"), self.field("mid", "CurCapa")), (4, 11))
        self.assertNotIn("Pages: 1", page)  # no paging with a search
        page = self.view(c, Job="MidUserList", listtype="2", searchtarget="5", searchstr="10")
        self.assertEqual(self.rows(page), ["mid"])
        # List type 1 (or any above 2) lists as the full listing.
        for lt in ("1", "7"):
            self.assertEqual(len(self.rows(self.view(c, Job="MidUserList", listtype=lt))), 4)
        # List type 0: the stored counters, no table.
        page = self.view(c, Job="MidUserList")
        self.assertEqual(self.rows(page), [])
        self.assertIn("Account 4/10 EA", page)

    def test_sort_codes_and_paging(self):
        c = self.login("mid")
        up = self.rows(self.view(c, Job="MidUserList", listtype="2", Sort="1"))
        down = self.rows(self.view(c, Job="MidUserList", listtype="2", Sort="2"))
        self.assertEqual(up, ["mid", "plain", "u1", "u2"])
        self.assertEqual(down, list(reversed(up)))
        page = self.view(c, Job="MidUserList", listtype="2", Sort="2")
        self.assertRegex(page, r'Sort=1&amp;listtype=2&amp;RootPage=0">ID<')
        page = self.view(c, Job="MidUserList", listtype="2", Sort="1")
        self.assertRegex(page, r'Sort=2&amp;listtype=2&amp;RootPage=0">ID<')
        page = self.view(c, Job="MidUserList", listtype="2", RootPage="5")
        self.assertEqual(self.rows(page), [])
        self.assertIn("rootarrowright_off.gif", page)
        self.assertIn(" Pages: 1", page)


class MidRegister(MidBase):
    @classmethod
    def prepare(cls, srv):
        cls.adduser("mid", "MidAdmin=1", "BoardGroup=7", "MaxUser=100", "MaxCapa=100000")
        cls.adduser("gmid", "MidAdmin=1", "BoardGroup=8", "MaxUser=100", "MaxCapa=100000", "Domain=boss@grp.test")
        # Remote commands from this host, for the answers of the rename.
        kelvtest("setroot", srv.home, "AllowRemote=1", "RemoteKey=" + REMOTE_KEY)
        with open(srv.path("data", "remote.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        os.makedirs(srv.path("data", "group", "sales", "east"))
        with open(srv.path("data", "userd", "mid", "group.dat"), "w") as f:
            f.write("sales/east/")
        with open(srv.path("data", "group", "sales", "east", "mid"), "w") as f:
            f.write("sales/")

    def remote(self, job, **fields):
        """One remote command of this host; its answer line."""
        q = dict(fields, Job=job + "CMD", CMDKey=REMOTE_KEY)
        _, body, _ = WebClient(self.srv.ports["HTTPPORT"]).get("/%s?%s" % (PGNAME, urllib.parse.urlencode(q)))
        return (body.split("-->", 1)[-1] if body.startswith("<!--") else body).strip()

    def register(self, c, workid, **fields):
        form = {"Job": "MidUserRegister", "workid": workid, "Password1": "pw12345", "Password2": "pw12345",
                "Domain": "", "Name": "New", "Address": "", "Tel1": "", "Tel2": "", "Jumin": "",
                "Next": "khtmls/midregisterok.html"}
        for i in range(5):
            form["AddonField%d" % i] = ""
        form.update(fields)
        return self.change(c, **form)

    def quota(self, uid, cur_user, max_user, cur_capa, max_capa):
        kelvtest("setuser", self.srv.home, uid, "CurUser=%d" % cur_user, "MaxUser=%d" % max_user,
                 "CurCapa=%d" % cur_capa, "MaxCapa=%d" % max_capa)

    def exists(self, uid):
        return os.path.exists(self.srv.path("data", "user", uid))

    def group_usage(self, uid):
        """The accounts of uid's board group a mid administrator manages and their MB shares, counted
        from the stored files (the administrator's own account, boss, is never his)."""
        group = self.field(uid, "BoardGroup")
        users = capa = 0
        for other in os.listdir(self.srv.path("data", "user")):
            if other != "boss" and os.path.exists(self.srv.path("data", "userd", other, "100.sec")) and \
                    self.field(other, "BoardGroup") == group:
                users += 1
                capa += self.field(other, "TotalDiskSize") // 1024
        return users, capa

    def test_quotas(self):
        c = self.login("mid")
        # Each case: MaxUser and MaxCapa relative to the group as it is (the stored counters are
        # stale on purpose: they are recounted), whether the account is made.
        cases = [
            (1, 1000, True),
            (0, 1000, False),
            (10, 5, False),  # 5 MB left, 10 MB of the default capacity asked
            (10, 10, True),  # exactly the quota
        ]
        for n, (more_users, more_capa, ok) in enumerate(cases):
            with self.subTest(case=n):
                users, capa = self.group_usage("mid")
                self.quota("mid", 99, users + more_users, 999, capa + more_capa)
                page = self.register(c, "q%d" % n)
                self.assertEqual(self.exists("q%d" % n), ok, page[-400:])
                if not ok:
                    self.assertIn("<title>Ostrivan WebMail</title>", page)
                    self.assertIn("(boss@a.test)", page)
                    self.assertEqual((self.field("mid", "CurUser"), self.field("mid", "CurCapa")), (99, 999))
                else:
                    self.assertIn("The account was registered.", page)
                    self.assertEqual((self.field("mid", "CurUser"), self.field("mid", "CurCapa")),
                                     self.group_usage("mid"))
        # His page shows the group as it is, whatever was stored.
        self.quota("mid", 0, 100, 0, 100000)
        users, capa = self.group_usage("mid")
        page = self.change(c, Job="MidUserList", ID="mid")
        self.assertIn("%d/100" % users, page)
        self.assertIn("%d/100000" % capa, page)

    def test_bad_ids_make_nothing(self):
        c = self.login("mid")
        self.quota("mid", 0, 100, 0, 100000)
        users = sorted(os.listdir(self.srv.path("data", "user")))
        # A leading dot is named; the other faults get the general text.
        dot = "An ID or mail name may not begin with a dot."
        for bad, refusal in [("a/b", None), ("..", dot), (" x", None), ("", None), ("x" * 32, None),
                             ("a b", None), ("...", dot)]:
            with self.subTest(workid=bad):
                self.assertIn(refusal or "Please enter the new ID.", self.register(c, bad))
        self.assertEqual(sorted(os.listdir(self.srv.path("data", "user"))), users)
        self.assertIn("This ID exists already.", self.register(c, "mid"))

    def test_new_account_of_his_group(self):
        c = self.login("mid")
        self.quota("mid", 0, 100, 0, 100000)
        self.register(c, "Fresh", Name="Fresh one", Domain="ignored")
        self.assertTrue(self.exists("fresh"))
        self.assertEqual(self.field("fresh", "BoardGroup"), 7)
        self.assertEqual(self.field("fresh", "Domain"), "")
        self.assertEqual(self.field("fresh", "Auth"), "")
        self.assertEqual(self.field("fresh", "TotalDiskSize"), 10240)
        self.assertEqual(self.field("fresh", "MidAdmin"), 0)
        with open(self.srv.path("data", "userd", "fresh", "group.dat")) as f:
            self.assertEqual(f.read(), "sales/east/")
        with open(self.srv.path("data", "group", "sales", "east", "fresh")) as f:
            self.assertEqual(f.read(), "sales/")
        mail = os.path.join(self.srv.tmp, "m.eml")
        with open(mail, "w") as f:
            f.write("From: a@remote.test\r\nTo: fresh@a.test\r\nSubject: hello\r\n\r\nbody\r\n")
        kelvtest("addmail", self.srv.home, "fresh", "4242", mail)
        pop = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        try:
            pop.user("fresh")
            pop.pass_("pw12345")
            self.assertEqual(pop.stat()[0], 1)
            self.assertIn(b"Subject: hello", b"\n".join(pop.retr(1)[1]))
        finally:
            pop.quit()

    def test_domain_follows_his_address(self):
        c = self.login("gmid")
        self.register(c, "gnew", Domain="sales")
        self.assertEqual(self.field("gnew", "Domain"), "sales@grp.test")
        with open(self.srv.path("data", "hosts.data"), "rb") as f:
            data = f.read()
        self.assertIn(b"sales@grp.test", data)
        self.assertIn(b"gnew@a.test", data)
        # A mail name holding '@' is refused with its cause; an empty one keeps the own address.
        self.assertIn("without '@'", self.register(c, "gnew2", Domain="x@elsewhere.test"))
        self.assertFalse(self.exists("gnew2"))
        self.register(c, "gnew2", Domain="")
        self.assertEqual(self.field("gnew2", "Domain"), "")
        with open(self.srv.path("data", "hosts.data"), "rb") as f:
            self.assertNotIn(b"gnew2", f.read())
        # The address of an existing pair is refused before anything is made or charged.
        kelvtest("setuser", self.srv.home, "gmid", "CurUser=0", "CurCapa=0")
        page = self.register(c, "gnew3", Domain="sales")
        self.assertIn("already another account", page)
        self.assertFalse(self.exists("gnew3"))
        self.assertEqual((self.field("gmid", "CurUser"), self.field("gmid", "CurCapa")), (0, 0))

    def test_no_address_or_reserved_id_is_taken_over(self):
        c = self.login("gmid")
        kelvtest("setuser", self.srv.home, "gmid", "CurUser=0", "CurCapa=0")
        with open(self.srv.path("data", "domain.cfg"), "w") as f:
            f.write("grp.test\n")
        # Another account's own address (mid, of another group), the administrator's, a reserved one.
        for domain, why in (("mid", "already another account"), ("boss", "the administrator's"),
                            ("abuse", "kept for the mail service"), ("postmaster", "kept for the mail service"),
                            ("p0stmaster", "reads like a role name"), ("inf0", "reads like a role name")):
            with self.subTest(domain=domain):
                self.assertIn(why, self.register(c, "taker", Domain=domain))
                self.assertFalse(self.exists("taker"))
        # The administrator's mailbox name and the look-alikes of reserved names are no new IDs (boss,
        # the administrator's own account, was made by the first start and stays his).
        self.assertEqual(self.field("boss", "MidAdmin"), 0)
        kept, lookalike, dots = "kept for the mail service", "reads like a role name", "two dots in a row"
        for workid, why in (("boss", kept), ("root.", dots), ("postmaster.", dots), ("a..b", dots), ("admin", kept),
                            ("hostmaster", kept), ("postmaster-", lookalike), ("sales", kept),
                            ("p0stmaster", lookalike), ("r00t", lookalike), ("5upport", lookalike)):
            with self.subTest(workid=workid):
                self.assertIn(why, self.register(c, workid))
                self.assertEqual(self.exists(workid), workid == "boss")
        self.assertEqual((self.field("gmid", "CurUser"), self.field("gmid", "CurCapa")), (0, 0))
        # The editor's Domain and the rename follow the same rule.
        self.register(c, "gown", Domain="own")
        before = open(self.srv.path("data", "hosts.data"), "rb").read()
        for domain, why in (("mid", "already another account"), ("boss", "the administrator's"),
                            ("abuse", "kept for the mail service")):
            page = self.change(c, Job="MidUserEdit", workid="gown", OK="Save", TotalDiskSize="10", Name="Own",
                               Domain=domain)
            self.assertIn(why, page)
            self.assertEqual(self.field("gown", "Domain"), "own@grp.test")
        for newid in ("boss", "abuse", "root.", "adm1n"):
            page = self.change(c, Job="MidUserEdit", workid="gown", OK="Save", TotalDiskSize="10", Name="Own",
                               NewID=newid)
            self.assertTrue(self.exists("gown"))
            self.assertEqual(self.exists(newid), newid == "boss")
        # The remote rename answers a taken, reserved or look-alike new ID as taken, a malformed one so.
        for newid, want in (("mid", "3|ID is exist"), ("boss", "3|ID is exist"), ("abuse", "3|ID is exist"),
                            ("postmaster.", "3|ID is exist"), ("p0stmaster", "3|ID is exist"),
                            ("../x", "2|ID is invalid format")):
            with self.subTest(remote=newid):
                self.assertEqual(self.remote("MidUserEdit", ID="gmid", workid="gown", OK="Save", TotalDiskSize="10",
                                             Name="Own", NewID=newid), want)
                self.assertTrue(self.exists("gown"))
        self.assertEqual(open(self.srv.path("data", "hosts.data"), "rb").read(), before)


if __name__ == "__main__":
    unittest.main()
