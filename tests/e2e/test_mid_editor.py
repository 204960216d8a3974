"""The mid console's account editor and bulk jobs over HTTP with a cookie jar: the capacity charge
taken from the stored share (a forged PrevDiskSize does nothing), another group's account denied and
unlocked at once, Backup before Delete, a charge before a deletion, the write-back trap, the form
escaped and without a password; the bulk editor's quota walk, its field error and its other-group
rule, the recount that drops only missing bodies (shared-layout bodies stay), backup, dates and the
bulk delete that passes his own ID over."""
import os
import poplib
import re
import sys
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_mid_console import DENIED, PASSWORD, MidBase  # noqa: E402
from harness import kelvtest  # noqa: E402
from web_client import PGNAME  # noqa: E402


def kelvtest_show(srv, uid):
    out = harness.run_kelvtest("show", srv.home, uid).stdout
    return [line for line in out.splitlines() if line.strip()]


class MidEdit(MidBase):
    @classmethod
    def prepare(cls, srv):
        cls.adduser("mid", "MidAdmin=1", "BoardGroup=5", "MaxUser=100", "MaxCapa=100", "CurCapa=80",
                    "TotalDiskSize=10240", "Name=Boss")
        for uid in ("e1", "e2", "e3", "e4"):
            cls.adduser(uid, "BoardGroup=5", "TotalDiskSize=10240")
        cls.adduser("other", "BoardGroup=6", "NickName=<i>x</i>")
        cls.adduser("gmid", "MidAdmin=1", "BoardGroup=8", "MaxUser=100", "MaxCapa=100000", "Domain=boss@grp.test")
        cls.adduser("g1", "BoardGroup=8", "NickName=<script>n</script>")

    def edit(self, c, workid, **fields):
        form = {"Job": "MidUserEdit", "workid": workid}
        form.update(fields)
        return self.change(c, **form)

    def test_capacity_charge_uses_the_stored_share(self):
        c = self.login("mid")
        kelvtest("setuser", self.srv.home, "mid", "CurCapa=80")
        # A forged PrevDiskSize changes nothing: 80 - 10 + 30 is 100.
        self.edit(c, "e1", OK="Save", TotalDiskSize="30", PrevDiskSize="999")
        self.assertEqual(self.field("mid", "CurCapa"), 100)
        self.assertEqual(self.field("e1", "TotalDiskSize"), 30 * 1024)
        page = self.edit(c, "e1", OK="Save", TotalDiskSize="31", PrevDiskSize="0")
        self.assertIn("<title>Ostrivan WebMail</title>", page)
        self.assertEqual(self.field("mid", "CurCapa"), 100)
        self.assertEqual(self.field("e1", "TotalDiskSize"), 30 * 1024)
        # His own record keeps none of the edited account's data.
        self.edit(c, "e1", OK="Save", TotalDiskSize="30", Name="Changed")
        self.assertEqual(self.field("e1", "Name"), "Changed")
        self.assertEqual(self.field("mid", "Name"), "Boss")
        self.assertEqual(self.field("mid", "TotalDiskSize"), 10240)

    def test_another_group_is_denied_and_unlocked(self):
        c = self.login("mid")
        kelvtest("setuser", self.srv.home, "mid", "CurCapa=0")
        for fields in ({}, {"OK": "Save", "TotalDiskSize": "50"}, {"Delete": "1"}, {"Backup": "1"}):
            page = self.edit(c, "other", **fields) if fields else self.view(c, Job="MidUserEdit", workid="other")
            self.assertTrue(page.endswith(DENIED), page[-200:])
        self.assertEqual(self.field("mid", "CurCapa"), 0)
        self.assertTrue(os.path.exists(self.srv.path("data", "user", "other")))
        pop = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        try:
            pop.user("other")
            pop.pass_(PASSWORD)
            self.assertEqual(pop.stat()[0], 0)
        finally:
            pop.quit()

    def test_form_view(self):
        c = self.login("gmid")
        page = self.view(c, Job="MidUserEdit", workid="g1")
        self.assertIn('name="Password" value=""', page)
        self.assertNotIn("<script>n</script>", page)
        self.assertIn("&lt;script&gt;n&lt;/script&gt;", page)
        self.assertIn("@grp.test", page)
        self.assertIn('name="FormKey"', page)
        # A view cannot change anything: an operation needs POST and the form key.
        status, body, _ = c.get("/%s%s" % (PGNAME, c.token), {"ID": "gmid", "Job": "MidUserEdit", "workid": "g1",
                                                                "Delete": "1"})
        self.assertTrue(os.path.exists(self.srv.path("data", "user", "g1")))

    def test_backup_and_delete(self):
        c = self.login("mid")
        kelvtest("setuser", self.srv.home, "mid", "CurCapa=0")
        self.edit(c, "e2", Backup="1", Delete="1")
        self.assertTrue(os.path.exists(self.srv.path("data", "user", "e2")))
        self.assertTrue(os.path.isfile(self.srv.path("backup", "user", "e2")))
        self.edit(c, "e3", OK="Save", TotalDiskSize="20", Delete="1")
        self.assertFalse(os.path.exists(self.srv.path("data", "user", "e3")))
        self.assertFalse(os.path.exists(self.srv.path("data", "userd", "e3")))
        self.assertEqual(self.field("mid", "CurCapa"), 0)  # nothing was saved: the count stays
        # His own session still works: the next request is served under his lock as before.
        self.assertIn("Account", self.view(c, Job="MidUserList"))

    def test_rename_and_mailbox_operations(self):
        c = self.login("mid")
        kelvtest("setuser", self.srv.home, "mid", "CurCapa=0")
        mail = os.path.join(self.srv.tmp, "r.eml")
        with open(mail, "w") as f:
            f.write("From: a@remote.test\r\nSubject: kept\r\n\r\n" + ("y" * 100 + "\r\n") * 20)
        kelvtest("addmail", self.srv.home, "e4", "7001", mail)
        page = self.edit(c, "e4", Resum="1")
        self.assertIn("e4 resum 1 mails 2 KB END<br>", page)
        page = self.edit(c, "e4", List="1")
        self.assertIn("e4 list 1 mails END<br>", page)
        page = self.edit(c, "e4", List="1")
        self.assertIn("0000007001.eml - [Inbox] (New)<br>", page)
        page = self.edit(c, "e4", Recover="1")
        self.assertIn("e4 recover 1 mails END<br>", page)
        page = self.edit(c, "e4", Zip="1")
        self.assertIn("e4 backup 1 emls END<br>", page)
        self.assertRegex(page, r"e4 zip \d+ files END<br>")
        with zipfile.ZipFile(self.srv.path("zip", "mid", "eml_e4.zip")) as z:
            names = z.namelist()
            entry = [n for n in names if n.endswith("0000007001.eml")]
            self.assertEqual(len(entry), 1, names)
            self.assertIn("receive/", entry[0])
            with open(mail, "rb") as f:
                self.assertEqual(z.read(entry[0]), f.read())
        self.assertEqual(os.stat(self.srv.path("zip", "mid", "eml_e4.zip")).st_mode & 0o077, 0)
        self.assertFalse(os.path.exists(self.srv.path("backup", "userd", "e4", "eml")))
        # An existing new ID is refused; a bad one is refused before any lock.
        self.assertIn("The new ID exists already.", self.edit(c, "e4", OK="Save", TotalDiskSize="10", NewID="e1"))
        self.assertIn("An ID or mail name may not begin with a dot.",
                      self.edit(c, "e4", OK="Save", TotalDiskSize="10", NewID="../x"))
        self.assertIn("The ID is missing or not valid.", self.edit(c, "e4", OK="Save", TotalDiskSize="10",
                                                                   NewID="a/x"))
        self.assertIn("The ID was changed.", self.edit(c, "e4", OK="Save", TotalDiskSize="10", NewID="Renamed"))
        self.assertFalse(os.path.exists(self.srv.path("data", "user", "e4")))
        pop = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        try:
            pop.user("renamed")
            pop.pass_(PASSWORD)
            self.assertEqual(pop.stat()[0], 1)
            self.assertIn(b"Subject: kept", b"\n".join(pop.retr(1)[1]))
        finally:
            pop.quit()


class MidBulk(MidBase):
    @classmethod
    def prepare(cls, srv):
        cls.adduser("mid", "MidAdmin=1", "BoardGroup=5", "MaxUser=100", "MaxCapa=100", "TotalDiskSize=0")
        for uid in ("b1", "b2", "b3", "s1", "s2", "d1", "d2"):
            cls.adduser(uid, "BoardGroup=5", "TotalDiskSize=10240")
        cls.adduser("x1", "BoardGroup=6", "TotalDiskSize=10240")
        kelvtest("setuser", srv.home, "d2", "RegisterTime=0", "Name=Dtwo")
        cls.mails = {}
        for uid in ("s1", "s2"):
            cls.mails[uid] = []
            for n in range(5):
                path = os.path.join(srv.tmp, "mail%d.eml" % n)
                with open(path, "w") as f:
                    f.write("From: a@remote.test\r\nSubject: m%d\r\n\r\n%s\r\n" % (n, "x" * 3000))
                index = 5000 + 10 * n + (0 if uid == "s1" else 1)
                kelvtest("addmail", srv.home, uid, str(index), path)
                cls.mails[uid].append(index)

    def bulk(self, c, job, ids, **fields):
        form = {"Job": job}
        for uid in ids:
            form["Check" + uid] = "1"
        form.update(fields)
        return self.change(c, **form)

    def test_quota_walk(self):
        c = self.login("mid")
        cases = [  # (TotalDiskSize MB, lines, CurCapa stored, b2's capacity in MB)
            ("15", ["b1", "b2"], 100, 15),
            ("16", ["b1"], 96, 10),
        ]
        for mb, lines, capa, b2 in cases:
            with self.subTest(mb=mb):
                for uid in ("b1", "b2"):
                    kelvtest("setuser", self.srv.home, uid, "TotalDiskSize=10240")
                kelvtest("setuser", self.srv.home, "mid", "CurCapa=90")
                page = self.bulk(c, "MidUserListEdit", ["b1", "b2"], OK="Save", SelTotalDiskSize="1",
                                 TotalDiskSize=mb)
                self.assertEqual(re.findall(r"(\w+)<br>\r\n", page.split("List modify")[0])[-len(lines):], lines)
                self.assertIn("List modify %d IDs END<br>" % len(lines), page)
                self.assertEqual(self.field("mid", "CurCapa"), capa)
                self.assertEqual(self.field("b2", "TotalDiskSize") // 1024, b2)

    def test_other_group_and_field_error(self):
        c = self.login("mid")
        kelvtest("setuser", self.srv.home, "mid", "CurCapa=0")
        page = self.bulk(c, "MidUserListEdit", ["b1", "x1", "b3"], OK="Save", SelUseRelay="1", UseRelay="1")
        self.assertIn("List modify 2 IDs END<br>", page)
        self.assertNotIn("x1<br>", page)
        self.assertEqual((self.field("b1", "UseRelay"), self.field("b3", "UseRelay"), self.field("x1", "UseRelay")),
                         (1, 1, 0))
        page = self.bulk(c, "MidUserListEdit", ["b3"], OK="Save", SelMaxMail="1")
        self.assertIn("MaxMail", page)
        self.assertNotIn("List modify", page)
        # The form without OK carries the ticked accounts.
        page = self.bulk(c, "MidUserListEdit", ["b1", "b3"])
        self.assertIn('name="Checkb1"', page)
        self.assertIn("Only selected items will apply.", page)

    def test_recount_drops_only_missing_bodies(self):
        c = self.login("mid")
        for index in self.mails["s1"][:2]:
            os.remove(self.srv.path("data", "userd", "s1", "eml", "%010d.eml" % index))
        # s2's bodies lie in the shared layout, as in an account not yet converted.
        os.makedirs(self.srv.path("data", "mail", "000000"), exist_ok=True)
        for index in self.mails["s2"]:
            os.rename(self.srv.path("data", "userd", "s2", "eml", "%010d.eml" % index),
                      self.srv.path("data", "mail", "000000", "%010d.eml" % index))
        page = self.bulk(c, "MidUserListSum", ["s1", "s2", "x1"])
        self.assertIn("s1 3/5 mails", page)
        self.assertIn("s2 5/5 mails", page)
        self.assertIn("List resum 2 IDs END<br>", page)
        self.assertEqual(len(kelvtest_show(self.srv, "s1")), 3)
        self.assertEqual(len(kelvtest_show(self.srv, "s2")), 5)

    def test_backup_date_and_delete(self):
        c = self.login("mid")
        page = self.bulk(c, "MidUserListBackup", ["d1", "x1"])
        self.assertIn("d1 backup<br>", page)
        self.assertIn("List backup 1 IDs END<br>", page)
        self.assertFalse(os.path.exists(self.srv.path("backup", "user", "x1")))
        page = self.bulk(c, "MidUserListDate", ["d1", "d2"])
        self.assertIn("d1 old register time", page)
        self.assertIn("<b>d2</b> new register time", page)
        self.assertNotEqual(self.field("d2", "RegisterTime"), 0)
        page = self.bulk(c, "MidUserListDelete", ["mid", "d1", "x1"])
        self.assertIn("d1 deleted<br>", page)
        self.assertIn("List delete 1 IDs END<br>", page)
        self.assertNotIn("mid deleted", page)
        self.assertFalse(os.path.exists(self.srv.path("data", "user", "d1")))
        self.assertTrue(os.path.exists(self.srv.path("data", "user", "x1")))
        self.assertTrue(os.path.exists(self.srv.path("data", "user", "mid")))


if __name__ == "__main__":
    unittest.main()
