"""The console's bulk maintenance end to end: the size recount drops the records whose body is
gone (one left in the old shared store is not gone); the registration date is given once; dropped
mail files become mails that POP3 returns byte for byte; in conversion mode (the executable named
emlconv) the recount turns the quota into kilobytes once and the storage move leaves no marker
while a destination fails, so that a second move completes it."""
import os
import poplib
import shutil
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import kelvtest  # noqa: E402
from test_console_accounts import AccountsBase  # noqa: E402

MAIL = b"From: Ann <ann@remote.test>\r\nTo: x@acc.test\r\nSubject: s%d\r\nDate: Tue, 1 Dec 2026 10:00:00 +0000\r\n\r\nbody %d\r\n"


class Maintenance(AccountsBase):
    cfg = {"EMLIMPORT": 1}

    def add_mails(self, uid, first, n):
        for i in range(n):
            path = os.path.join(self.srv.tmp, "m%d.eml" % (first + i))
            with open(path, "wb") as f:
                f.write(MAIL % (i, i) * (1 + 300 * i))
            kelvtest("addmail", self.srv.home, uid, first + i, path)

    def body(self, uid, index):
        return self.srv.path("data", "userd", uid, "eml", "%010d.eml" % index)

    def post(self, job, uid):
        return self.console_post({"Job": job, "Check" + uid: "1"})

    def test_resum_drops_records_without_a_body(self):
        kelvtest("adduser", self.srv.home, "sumu", "Sum-pw1")
        self.add_mails("sumu", 700, 5)
        os.unlink(self.body("sumu", 702))
        # A body still in the old shared store is the mail's, not a missing one.
        shared = self.srv.path("data", "mail", "000000")
        os.makedirs(shared, exist_ok=True)
        shutil.move(self.body("sumu", 703), os.path.join(shared, "%010d.eml" % 703))
        page = self.post("RootUserListSum", "sumu")
        self.assertRegex(page, r"sumu 4/5 mails \d+ KB WebFolder \d+ KB Total \d+ KB<br>")
        self.assertIn("List resum 1/1 IDs END<br>", page)
        self.assertEqual([r[0] for r in self.records("sumu")], ["700", "701", "703", "704"])
        self.assertFalse(self.exists("data", "userd", "sumu", "800", "0000000702.800"))
        self.assertTrue(self.exists("data", "userd", "sumu", "800", "0000000703.800"))
        page = self.console_post({"Job": "RootUserListSum", "Check../x": "1"})
        self.assertIn("List resum 0/1 IDs END<br>", page)

    def test_date_is_given_once(self):
        kelvtest("adduser", self.srv.home, "dateu", "Date-pw1")
        kelvtest("setuser", self.srv.home, "dateu", "Name=Date", "RegisterTime=0")
        page = self.post("RootUserListDate", "dateu")
        self.assertIn("<b>dateu</b> new register time", page)
        page = self.post("RootUserListDate", "dateu")
        self.assertIn("dateu old register time", page)
        self.assertIn("List date 1/1 IDs END<br>", page)

    def test_backup(self):
        kelvtest("adduser", self.srv.home, "baku", "Bak-pw1")
        page = self.post("RootUserListBackup", "baku")
        self.assertIn("baku backup<br>", page)
        self.assertTrue(self.exists("backup", "userd", "baku", "100.sec"))

    def test_mail_file_import(self):
        kelvtest("adduser", self.srv.home, "impu", "Imp-pw1")
        folder = self.srv.path("import", "userd", "impu")
        os.makedirs(folder, exist_ok=True)
        files = {"a.eml": MAIL % (1, 1), "b.EML": (MAIL % (2, 2)) + b".\r\n", "c.txt": MAIL % (3, 3)}
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        page = self.post("RootUserListImport", "impu")
        self.assertIn("impu import 2/2 emls END<br>", page)
        self.assertEqual(sorted(os.listdir(folder)), ["c.txt"])
        recs = self.records("impu")
        self.assertEqual(len(recs), 2)
        self.assertTrue(all(r[1] == "4" for r in recs), recs)
        p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        try:
            p.user("impu")
            p.pass_("Imp-pw1")
            got = sorted(b"\r\n".join(p.retr(i + 1)[1]) + b"\r\n" for i in range(len(p.list()[1])))
        finally:
            p.quit()
        want = sorted(d[:-3] if d.endswith(b"\r\n.\r\n") else d for n, d in files.items() if n != "c.txt")
        self.assertEqual(got, want)
        self.assertIn("List import 0 IDs END", self.console_post({"Job": "RootUserListImport", "AllAcc": "1"}))

    def test_jobs_need_the_console_form(self):
        kelvtest("adduser", self.srv.home, "formu", "Form-pw1")
        page = self.console.request({"Job": "RootUserListBackup", "Checkformu": "1"})
        self.assertIn(self.text["176"], page)
        self.assertFalse(self.exists("backup", "userd", "formu"))


class Conversion(AccountsBase):
    """The server started as emlconv: the store conversion mode."""

    @classmethod
    def setUpClass(cls):
        srv = harness.Server(cfg={"LANGUAGE": "en", "ROOTPASSWORD": "mxqa"}, start=False)
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=conv.test", "AllowRemote=1", "RemoteKey=k")
            link = os.path.join(srv.home, "emlconv")  # the server finds its folder by its own path
            os.symlink(srv.exe, link)
            # In conversion mode no mail role runs: the console alone is waited for.
            srv.start(argv0=link, wait=False)
            if not harness.wait_for(lambda: srv.role_up(harness.ROLE_HTTP), timeout=60):
                raise AssertionError("the web role of the conversion mode did not answer")
            srv.pgname = "kelv"
            cls.text = {"176": ""}
            cls.console = cls.admin_browser()
        except BaseException:
            srv.close()
            raise

    def test_resum_converts_the_quota_once(self):
        kelvtest("adduser", self.srv.home, "convq", "Conv-pw1")
        kelvtest("setuser", self.srv.home, "convq", "TotalDiskSize=2048000")
        for _ in range(2):
            page = self.console_post({"Job": "RootUserListSum", "Checkconvq": "1"})
            self.assertIn("List resum 1/1 IDs END", page)
        with open(self.srv.path("data", "userd", "convq", "100.sec"), "rb") as f:
            self.assertEqual(struct.unpack_from("<i", f.read(), 8 + 216)[0], 2000, "divided by 1024 once")

    def test_move_completes_only_when_every_destination_was_written(self):
        kelvtest("adduser", self.srv.home, "movu", "Move-pw1")
        for i in range(3):
            path = os.path.join(self.srv.tmp, "mv%d.eml" % i)
            with open(path, "wb") as f:
                f.write(MAIL % (i, i))
            kelvtest("addmail", self.srv.home, "movu", 800 + i, path)
        own = self.srv.path("data", "userd", "movu", "eml")
        shared = self.srv.path("data", "mail", "000000")
        os.makedirs(shared, exist_ok=True)
        for i in range(3):
            shutil.move(os.path.join(own, "%010d.eml" % (800 + i)), os.path.join(shared, "%010d.eml" % (800 + i)))
        os.unlink(os.path.join(own, "kelv2_eml_ver.txt"))
        os.mkdir(os.path.join(own, "0000000801.eml.part"))  # a destination that cannot be written
        page = self.console_post({"Job": "RootUserListMove", "Checkmovu": "1"})
        self.assertIn("0000000801.eml skip (destination eml file open fault)<br>", page)
        self.assertIn("movu mail storage move 2/3 emls<br>", page)
        self.assertIn("List move 0 IDs END", page)
        self.assertFalse(os.path.exists(os.path.join(own, "kelv2_eml_ver.txt")))
        with open(self.srv.path("mailstorage_movefail_movu.txt"), "rb") as f:
            self.assertIn(b"0000000801.eml skip (destination eml file open fault)\r\n", f.read())
        os.rmdir(os.path.join(own, "0000000801.eml.part"))
        page = self.console_post({"Job": "RootUserListMove", "Checkmovu": "1"})
        self.assertIn("movu mail storage move 1/3 emls<br>", page)
        self.assertIn("List move 1 IDs END", page)
        self.assertTrue(os.path.exists(os.path.join(own, "kelv2_eml_ver.txt")))
        for i in range(3):
            with open(os.path.join(own, "%010d.eml" % (800 + i)), "rb") as f:
                self.assertEqual(f.read(), MAIL % (i, i))
        page = self.console_post({"Job": "RootUserListMove", "Checkmovu": "1"})
        self.assertIn("movu skip (already mail storage moved)", page)


if __name__ == "__main__":
    unittest.main()
