"""The console's bulk account editor end to end: the selected settings reach every chosen account
(checked in the account files themselves), the mid administrator's limits only mid administrators,
the board-group counter rises once; a refused value gives one error page and leaves every account
byte for byte as it was."""
import glob
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_console_accounts import AccountsBase  # noqa: E402

HEAD = 8  # the 100.sec head before the profile record


class BulkEdit(AccountsBase):
    cfg = {"MIDADMIN": 1, "MIDMAXUSER": 50}

    def profile(self, uid):
        with open(self.srv.path("data", "userd", uid, "100.sec"), "rb") as f:
            return f.read()

    def i32(self, uid, offset):
        return struct.unpack_from("<i", self.profile(uid), HEAD + offset)[0]

    def i8(self, uid, offset):
        return struct.unpack_from("<b", self.profile(uid), HEAD + offset)[0]

    def section_max(self, uid, n):
        with open(self.srv.path("data", "userd", uid, "%d00.sec" % n), "rb") as f:
            return struct.unpack_from("<i", f.read(8), 4)[0]

    def snapshot(self):
        out = {}
        for path in sorted(glob.glob(self.srv.path("data", "user", "*")) +
                           glob.glob(self.srv.path("data", "userd", "*", "*.sec")) +
                           glob.glob(self.srv.path("data", "userd", "*", "800", "800.max"))):
            with open(path, "rb") as f:
                out[path] = f.read()
        return out

    def test_settings_reach_every_account(self):
        self.assertEqual(self.register("bulka"), "0|Success")
        self.assertEqual(self.register("bulkm", midadmin="1"), "0|Success")
        with open(self.srv.path("data", "boardgroup.dat"), "w") as f:
            f.write("5")
        n = len(os.listdir(self.srv.path("data", "user")))
        page = self.console_post({"Job": "RootUserListEdit", "OK": "Save", "AllAcc": "1",
                                  "SelTotalDiskSize": "", "TotalDiskSize": "3000",
                                  "SelMaxDirectory": "", "MaxDirectory": "500",
                                  "SelMaxMail": "", "MaxMail": "0",
                                  "SelUseTrash": "", "SelMultiIP": "",
                                  "SelMaxUser": "", "MaxUser": "0",
                                  "SelBoardGroup": "", "BoardGroup": "7"})
        self.assertIn("List modify %d/%d IDs END<br>" % (n, n), page)
        self.assertIn("bulka modify<br>", page)
        for uid in ("bulka", "bulkm"):
            self.assertEqual(self.i32(uid, 216), 3072000, "TotalDiskSize")
            self.assertEqual(self.section_max(uid, 2), 100, "MaxDirectory 500 stores 100")
            self.assertEqual(self.section_max(uid, 8), 1000000, "MaxMail 0 stores MAXACCMAIL")
            with open(self.srv.path("data", "userd", uid, "800", "800.max")) as f:
                self.assertEqual(f.read(), "1000000")
            self.assertEqual(self.i8(uid, 298), 0, "UseTrash selected but not posted")
            self.assertEqual(self.i8(uid, 310), 1, "MultiIP (inverted) not posted stores 1")
            self.assertEqual(self.i32(uid, 900), 7, "BoardGroup")
        self.assertEqual(self.i32("bulkm", 924), 50, "MaxUser 0 of a mid administrator: MIDMAXUSER")
        self.assertNotEqual(self.i32("bulka", 924), 50, "not a mid administrator: unchanged")
        with open(self.srv.path("data", "boardgroup.dat")) as f:
            self.assertEqual(f.read(), "7")
        self.console_post({"Job": "RootUserListEdit", "OK": "Save", "Checkbulka": "1",
                           "SelBoardGroup": "", "BoardGroup": "3", "SelUseTrash": "", "UseTrash": "1"})
        with open(self.srv.path("data", "boardgroup.dat")) as f:
            self.assertEqual(f.read(), "7", "a lower group leaves the counter")
        self.assertEqual(self.i32("bulka", 900), 3)
        self.assertEqual(self.i8("bulka", 298), 1)
        self.assertEqual(self.i32("bulkm", 900), 7, "an account not checked stays")

    def test_a_refused_value_changes_nothing(self):
        self.assertEqual(self.register("keepa"), "0|Success")
        before = self.snapshot()
        page = self.console_post({"Job": "RootUserListEdit", "OK": "Save", "AllAcc": "1",
                                  "SelState": "", "state": "2", "SelBoardGroup": "", "BoardGroup": ""})
        self.assertEqual(page.count("BoardGroup"), 1, "one field error")
        self.assertNotIn("modify", page)
        self.assertEqual(self.remote("RootUserListEdit", OK="Save", SelAutoDeleteTrash="1", AutoDeleteTrash="300",
                                     Checkkeepa="1"), "1|Valid parameter requested")
        self.assertEqual(self.snapshot(), before)

    def test_editor_page_carries_the_chosen_accounts(self):
        page = self.console_post({"Job": "RootUserListEdit", "Checkbulkx": "1", "Check../y": "1"})
        self.assertIn('name="Checkbulkx" value="1"', page)
        self.assertNotIn("../y", page)
        for sel in ("SelMaxMail", "SelTotalDiskSize", "SelBoardGroup", "SelState", "SelMaxCapa", "SelBlockJunk",
                    "SelAutoDeletePOP3", "SelKeepEML"):
            self.assertIn('name="%s"' % sel, page)
        self.assertNotIn("SelNotiSMS", page, "no SMS rows without the gateway account")
        self.assertIn("(Mac:2000000)", page)
        page = self.console_post({"Job": "RootUserListEdit", "AllAcc": "1"})
        self.assertIn('name="AllAcc" value="1"', page)


if __name__ == "__main__":
    unittest.main()
