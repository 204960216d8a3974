"""The console's mid administrator list and board-group account list end to end: only mid
administrators are listed, with their quotas and the sort codes 17 to 20; the board number opens
the accounts of that board group (the mid administrator among them); a missing board group lists
none."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest  # noqa: E402
from test_console_accounts import AccountsBase  # noqa: E402


class MidLists(AccountsBase):
    cfg = {"PERPAGE": 100}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        home = cls.srv.home
        for uid, group, mid, maxuser, maxcapa in (("mida", 7, 1, 30, 500), ("midb", 3, 1, 10, 900),
                                                  ("plain7", 7, 0, 0, 0), ("plain0", 0, 0, 0, 0),
                                                  ("plain3", 3, 0, 0, 0)):
            kelvtest("adduser", home, uid, "Pw-" + uid)
            kelvtest("setuser", home, uid, "BoardGroup=%d" % group, "MidAdmin=%d" % mid, "MaxUser=%d" % maxuser,
                     "MaxCapa=%d" % maxcapa, "CurUser=2", "CurCapa=40", "TotalDiskSize=10240")

    def ids(self, page):
        return re.findall(r"javascript:AccMod\('([^']+)'\)\"[^>]*>(?:<b>)?", page)

    def test_mid_administrators_with_their_quotas(self):
        page = self.console.request({"Job": "RootMidList"}, post=False)
        self.assertEqual(self.ids(page), ["mida", "midb"])
        # The groups as they are (two accounts of 10 MB each), not the stored counters (2 and 40 MB).
        self.assertIn("2/30", page)
        self.assertIn("2/10", page)
        self.assertIn("20/900", page)
        self.assertNotIn("40/900", page)
        self.assertIn("javascript:SubAccList(7)", page)
        self.assertIn("Total 2", page)
        self.assertEqual(self.ids(self.console.request({"Job": "RootMidList", "Sort": "17"}, post=False)),
                         ["midb", "mida"], "MaxUser, smallest first")
        self.assertEqual(self.ids(self.console.request({"Job": "RootMidList", "Sort": "18"}, post=False)),
                         ["mida", "midb"])
        self.assertEqual(self.ids(self.console.request({"Job": "RootMidList", "Sort": "20"}, post=False)),
                         ["midb", "mida"], "MaxCapa, largest first")
        page = self.console.request({"Job": "RootMidList", "listtype": "0"}, post=False)
        self.assertIn("Total %d" % len(os.listdir(self.srv.path("data", "user"))), page)

    def test_board_group_accounts(self):
        page = self.console.request({"Job": "RootMidUserList", "BoardGroup": "7"}, post=False)
        self.assertEqual(sorted(self.ids(page)), ["mida", "plain7"])
        self.assertIn("Job=RootMidUserList&BoardGroup=7&Sort=", page)
        page = self.console.request({"Job": "RootMidUserList", "BoardGroup": "0"}, post=False)
        self.assertIn("plain0", self.ids(page))
        self.assertNotIn("mida", self.ids(page))
        page = self.console.request({"Job": "RootMidUserList"}, post=False)
        self.assertEqual(self.ids(page), [])
        page = self.console.request({"Job": "RootMidUserList", "BoardGroup": "7", "Sort": "17"}, post=False)
        self.assertEqual(self.ids(page), ["mida", "plain7"], "outside 1..16: by ID")


if __name__ == "__main__":
    unittest.main()
