"""The console's group pages end to end: the organisation group tree (RootGT and the account picker
RootGTUserList) checked on disk after each posted operation, a table of hostile request values that
must change nothing outside ./data/group/, the group store pages (RootGroupList and the account
group editors) and the template variable MyGID after a change, and both pages in headless Chromium
in both language packs (open and close levels, the picker, script in names and searches)."""
import os
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_session import Browser as Console  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ADMIN_PW = "Group-Admin1"
USERS = ["kim", "lee", "park", "abcdefghijklmnopqrst"]


def start(language="en"):
    srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=groups.test", "ID=admin", "Password=" + ADMIN_PW)
        for uid in USERS:
            kelvtest("adduser", srv.home, uid, "Pw-123")
        kelvtest("setuser", srv.home, "kim", "Name=Kim Lee")
        srv.start()
        srv.pgname = PGNAME
        return srv
    except BaseException:
        srv.close()
        raise


class GroupPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start()
        cls.admin = Console(cls.srv, "127.0.0.1")
        page = cls.admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html")
        cls.csrf = cls.admin.token(page)

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def path(self, *parts):
        return self.srv.path(*parts)

    def read(self, *parts):
        with open(self.path(*parts), "rb") as f:
            return f.read()

    def exists(self, *parts):
        return os.path.lexists(self.path(*parts))

    def gt(self, post=True, **fields):
        fields = dict({"Job": "RootGT"}, **fields)
        if post:
            fields["CSRF"] = self.csrf
        return self.admin.request(fields, post=post)

    def group_dat(self, uid):
        return self.read("data", "userd", uid, "group.dat")

    # ---- the organisation group tree ----
    def test_a_tree_operations_on_disk(self):
        root = "./data/group/"
        self.gt(work="foldercreate", Name="Sales", path=root)
        self.gt(work="foldercreate", Name="East", path=root + "sales/")
        self.gt(work="foldercreate", Name="HR", path=root)
        self.assertTrue(os.path.isdir(self.path("data", "group", "sales", "east")))
        self.gt(work="insert", ID="kim", path=root + "sales/")
        self.assertEqual(self.read("data", "group", "sales", "kim"), b"")
        self.assertEqual(self.group_dat("kim"), b"sales/")
        # An account ticked again, in another case, is moved and counted once.
        page = self.gt(work="insertlist", Checklee="1", CheckLEE="1", CHECKLee="1", path=root + "sales/east/")
        self.assertEqual(self.group_dat("lee"), b"sales/east/")
        self.assertIn("javascript:idinfo(&#39;lee&#39;)", page)
        self.assertIn('id="saved">1 member was moved into the group /sales/east/.</p>', page)
        self.gt(work="pack", ID="lee", path=root + "sales/")
        self.assertEqual(self.read("data", "group", "sales", "east", "lee"), b"sales/")
        page = self.gt(post=False, path=root + "sales/east/")
        self.assertIn("<td>sales/east/</td><td>sales/</td>", page)  # lee's group columns
        # Cut kim from sales/, paste into hr/.
        self.gt(work="cutlist", Check0="kim", Check1="KIM", path=root + "sales/")
        self.assertEqual(self.read("temp", "grouppaste"), b"cut\r\n./data/group/sales/\r\nkim\r\n")
        self.assertIn("javascript:PasteGroup()", self.gt(post=False, path=root))
        self.gt(work="pastelist", path=root + "hr/")
        self.assertTrue(self.exists("data", "group", "hr", "kim"))
        self.assertFalse(self.exists("data", "group", "sales", "kim"))
        self.assertFalse(self.exists("temp", "grouppaste"))
        # A rename onto an existing group changes nothing; a free name moves the members along.
        self.gt(work="folderrename", dest="sales", Name="HR", path=root)
        self.assertTrue(os.path.isdir(self.path("data", "group", "sales")))
        self.assertEqual(self.group_dat("lee"), b"sales/east/")
        form = self.gt(post=False, work="folderrename", dest="sales", path=root)
        self.assertIn('name="Form10"', form)
        self.gt(work="folderrename", dest="sales", Name="Sales Team", path=root)
        self.assertEqual(self.group_dat("lee"), b"sales_team/east/")
        # Opening and closing the tree display, by plain links.
        self.gt(post=False, work="folderopen", dest=root + "sales_team/east/", path=root)
        self.assertTrue(self.exists("temp", "sales_team+east"))
        self.gt(post=False, work="folderclose", dest=root + "sales_team/east/", path=root)
        self.assertFalse(self.exists("temp", "sales_team+east"))
        # Release, then delete a group: its members move to the root.
        self.gt(work="insert", ID="park", path=root + "sales_team/")
        self.gt(work="deletelist", Check0="park", path=root + "sales_team/")
        self.assertFalse(self.exists("data", "userd", "park", "group.dat"))
        self.gt(work="folderdelete", dest="sales_team", path=root)
        self.assertFalse(self.exists("data", "group", "sales_team"))
        self.assertEqual(self.read("data", "group", "lee"), b"")
        self.assertEqual(self.group_dat("lee"), b"")

    def test_b_changes_need_the_form_field_and_a_post(self):
        root = "./data/group/"
        before = sorted(os.listdir(self.path("data", "group")))
        self.admin.request({"Job": "RootGT", "work": "foldercreate", "Name": "viaget", "path": root}, post=False)
        self.admin.request({"Job": "RootGT", "work": "foldercreate", "Name": "nofield", "path": root})
        self.admin.request({"Job": "RootGroupList", "work": "Create", "gid": "0", "name": "x"}, post=False)
        self.assertEqual(sorted(os.listdir(self.path("data", "group"))), before)
        self.assertFalse(any(n.endswith(".grp") and n != "0.grp" for n in os.listdir(self.path("data"))))

    def test_c_hostile_values_change_nothing_outside_the_tree(self):
        root = "./data/group/"
        os.makedirs(self.path("outside", "x"), exist_ok=True)
        os.symlink(self.path("outside"), self.path("data", "group", "link"))
        with open(self.path("outside", "bob"), "w") as f:
            f.write("keep")
        cases = [
            ({"path": "./data/group/../../outside/", "work": "foldercreate", "Name": "made"}, None),
            ({"path": "/etc/", "work": "foldercreate", "Name": "made"}, "Access Denied."),
            ({"path": "./data/group\\..\\..\\outside\\", "work": "foldercreate", "Name": "made"}, None),
            ({"path": root + "link/", "work": "foldercreate", "Name": "made"}, "Access Denied."),
            ({"path": root + "missing/", "work": "foldercreate", "Name": "made"}, "Do not find group path."),
            ({"path": root, "work": "folderdelete", "dest": "../../outside"}, None),
            ({"path": root, "work": "foldercreate", "Name": "a/b"}, None),
            ({"path": root, "work": "deletelist", "Check0": "../../outside/bob"}, None),
            ({"path": root, "work": "insert", "ID": "../../outside/bob"}, None),
        ]
        for fields, answer in cases:
            page = self.gt(**fields)
            if answer:
                self.assertIn(answer + "<br>", page)
            self.assertEqual(sorted(os.listdir(self.path("outside"))), ["bob", "x"], fields)
            self.assertEqual(self.read("outside", "bob"), b"keep")
        # A path that climbs out names the root: only there may "made" appear.
        self.assertEqual(sorted(n for n in os.listdir(self.path("data", "group")) if n not in USERS),
                         sorted(set(["made"]) | set(n for n in os.listdir(self.path("data", "group"))
                                                    if n not in USERS and n != "made")))
        self.assertFalse(self.exists("data", "group", "a"))
        self.assertFalse(self.exists("outside", "made"))
        with open(self.path("temp", "grouppaste"), "w") as f:
            f.write("cut\r\n./data/group/../../\r\nkim\r\n")
        self.gt(work="pastelist", path=root)
        with open(self.path("temp", "grouppaste"), "w") as f:
            f.write("cut\r\n./data/group/\r\n../../outside/bob\r\n")
        self.gt(work="pastelist", path=root)
        self.assertEqual(self.read("outside", "bob"), b"keep")
        self.assertFalse(self.exists("data", "group", "..", "..", "outside", "bob.dat"))
        os.unlink(self.path("data", "group", "link"))

    # ---- the group store ----
    def test_d_group_store_pages(self):
        page = self.admin.request({"Job": "RootGroupList", "work": "Create", "gid": "0", "name": "Sales",
                                   "CSRF": self.csrf})
        self.assertIn("Sales (0:0)", page)
        grps = sorted(n for n in os.listdir(self.path("data")) if n.endswith(".grp") and n != "0.grp")
        self.assertEqual(len(grps), 1)
        gid = int(grps[0][:-4])
        # kim into the group and out again through the single editor.
        self.admin.request({"Job": "RootUserGroupEdit", "ID": "kim", "rootgid": "0", "mygid": str(gid),
                            "CSRF": self.csrf})
        self.assertIn(b"kim\0", self.read("data", "%d.grp" % gid))
        members = self.admin.request({"Job": "RootGroupList", "gid": str(gid)}, post=False)
        self.assertIn("Kim Lee (kim : kim@groups.test)", members)
        self.assert_my_gid("kim", gid)
        self.admin.request({"Job": "RootUserGroupEdit", "ID": "kim", "rootgid": "0", "mygid": "0",
                            "CSRF": self.csrf})
        self.assertNotIn(b"kim\0", self.read("data", "%d.grp" % gid))
        self.assert_my_gid("kim", 0)
        # rootgid without a number for mygid changes nothing.
        self.admin.request({"Job": "RootUserGroupEdit", "ID": "kim", "rootgid": "5", "CSRF": self.csrf})
        self.assert_my_gid("kim", 0)
        # The bulk editor: "Check" alone is skipped, CHECKlee counts, a 20-character ID is refused.
        out = self.admin.request({"Job": "RootUserListGroupEdit", "groupOK": "Save", "rootgid": "0",
                                  "mygid": str(gid), "Check": "1", "CHECKlee": "1",
                                  "Checkabcdefghijklmnopqrst": "1", "CSRF": self.csrf})
        self.assertIn("List modify group 1 IDs END", out)
        self.assertIn("more than 15 characters", out)
        self.assertIn(b"lee\0", self.read("data", "%d.grp" % gid))
        self.assertNotIn(b"abcdefghijklmno", self.read("data", "%d.grp" % gid))

    def assert_my_gid(self, uid, gid):
        with open(self.path("skin", "wow_coolwind", "khtmls", "gidtest.html"), "w") as f:
            f.write("<html><body>MYGID=$user.MyGID;</body></html>")
        web = WebClient(self.srv.ports["HTTPPORT"])
        status, page, _ = web.login(uid, "Pw-123")
        self.assertEqual(status, 200, page)
        token = token_of(page)
        status, page, _ = web.get("/%s%s?ID=%s&Next=khtmls/gidtest.html" % (PGNAME, token, uid))
        self.assertIn("MYGID=%d" % gid, page)


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class GroupPagesInChromium(unittest.TestCase):
    def journey(self, language):
        srv = start(language)
        tag = language or "ko"
        try:
            base = "http://127.0.0.1:%d/%s" % (srv.ports["HTTPPORT"], PGNAME)
            with Browser(ARTIFACTS, width=1280, height=2000) as b:
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", ADMIN_PW)
                b.click("input[type=submit]")
                b.open(base + "?Job=RootGT")
                for name in ("Sales", "<img src=x onerror=alert(1)>"):
                    b.fill("form[name=form_foldc] input[name=Name]", name)
                    b.click("form[name=form_foldc] input[name=accept]")
                self.assertTrue(os.path.isdir(srv.path("data", "group", "sales")))
                self.assertEqual(b.evaluate("document.querySelectorAll('img[src=x]').length"), 0)
                b.open(base + "?Job=RootGT&path=./data/group/sales/")
                b.fill("form[name=form_foldc] input[name=Name]", "East")
                b.click("form[name=form_foldc] input[name=accept]")
                # Open sales/: east/ shows at level 2; close it again: east/ is hidden.
                b.click("a[href*='dest=./data/group/sales/&'][href*='work=folderopen']")
                self.assertIn("east", b.text())
                b.click("a[href*='dest=./data/group/sales/&'][href*='work=folderclose']")
                self.assertNotIn("east ...", b.text())
                # The picker, opened from the tree page, assigns lee and shows the tree page again.
                # The picker, opened from the tree page, shows the tree page again in its opener at
                # once and after it assigned lee.
                picker = base + "?Job=RootGTUserList&path=./data/group/sales/"
                b.mark_page()
                b.call("Runtime.evaluate", expression="window.open(%r, 'pick'); 1" % picker, userGesture=True)
                self.assertTrue(b.wait_replaced())
                b.call("Runtime.evaluate", expression="window.pick = window.open('', 'pick'); 1", userGesture=True)
                self.assertTrue(harness.wait_for(lambda: b.evaluate(
                    "!!(window.pick.document.forms['Form51'] && window.pick.GroupWork)"), 20))
                b.mark_page()
                b.evaluate("window.pick.GroupWork('insert', 'lee')")
                self.assertTrue(harness.wait_for(lambda: os.path.exists(srv.path("data", "group", "sales", "lee")), 60))
                self.assertTrue(b.wait_replaced())
                b.evaluate("window.alerted = 0; window.alert = function(){ window.alerted++; };")
                self.assertIn("lee (", b.text())
                # A search holding script quotes runs nothing.
                b.fill("form[name=Form5] input[name=searchstr]", "';alert(1)//")
                b.evaluate("document.forms['Form5'].searchtarget.value = '1'")
                b.click("form[name=Form5] input[type=image]")
                self.assertEqual(b.evaluate("window.alerted || 0"), 0)
                self.assertTrue(b.evaluate("Array.from(document.images).every(function(i){"
                                           "return i.complete && i.naturalWidth > 0;})"))
                for fn in ("ShowGTUserList", "DeleteGroup", "CutAccList", "RemoveAccList", "InsertAccList",
                           "PackAccList", "ChangePageGroup", "allcheck", "allcheckwf", "changebackcolor",
                           "changebackcolorwf", "AccMod", "idinfo", "helpview", "helpclose"):
                    self.assertEqual(b.evaluate("typeof " + fn), "function", fn)
                b.screenshot("console-groups-%s-tree" % tag)
                # A Korean group name travels in the page's charset when the script changes page.
                korean = "\uc601\uc5c5"
                b.open(base + "?Job=RootGT")
                b.fill("form[name=form_foldc] input[name=Name]", korean)
                b.click("form[name=form_foldc] input[name=accept]")
                self.assertTrue(os.path.isdir(os.path.join(srv.path("data", "group").encode(), korean.encode("euc-kr"))))
                b._act_and_wait("body", "ChangePageGroup('./data/group/%s/', '', '', 0)" % korean)
                self.assertIn("/%s/" % korean, b.text())
                self.assertIn(urllib.parse.quote(korean.encode("euc-kr")), b.evaluate("location.search"))
                b.open(base + "?Job=RootGroupList")
                self.assertTrue(b.evaluate("Array.from(document.images).every(function(i){"
                                           "return i.complete && i.naturalWidth > 0;})"))
                b.screenshot("console-groups-%s-store" % tag)
        finally:
            srv.close()

    def test_english(self):
        self.journey("en")

    def test_korean(self):
        self.journey("")


if __name__ == "__main__":
    unittest.main()
