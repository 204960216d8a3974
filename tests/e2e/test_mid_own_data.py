"""A mid administrator's Jobs work on the accounts of his group and never leave another account in
his session: every mid Job, aimed at another group's mid administrator and at an account of his own
group, followed by the mailbox list (spam folder) and read pages, leaves both accounts' files as
they were byte for byte (his spam-folder time aside) and shows none of the other's mail; his own
record keeps his password, group and limits. A save of the mid editor changes the group's counted
megabytes only by the share the account is saved with: a Backup or a refused field beside a
capacity changes neither the account nor the count."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest  # noqa: E402
from test_mid_console import HEAD, MID_JOBS, PASSWORD, MidBase  # noqa: E402

SPAM_TIME = HEAD + 940  # SpamFoldRefTime in 100.sec, set by a look at the spam folder


def account_files(srv, uid):
    """The bytes of the account file and of every plain file of the account's folder."""
    out = {}
    with open(srv.path("data", "user", uid), "rb") as f:
        out["user"] = f.read()
    folder = srv.path("data", "userd", uid)
    for name in sorted(os.listdir(folder)):
        p = os.path.join(folder, name)
        if os.path.isfile(p) and not name.endswith(".ses"):
            with open(p, "rb") as f:
                b = f.read()
            if name == "100.sec":
                b = b[:SPAM_TIME] + b"\0\0\0\0" + b[SPAM_TIME + 4:]
            out[name] = b
    return out


def changes(now, before):
    """(file, first changed offset) of each file whose bytes differ."""
    out = []
    for name in sorted(set(now) | set(before)):
        a, b = now.get(name, b""), before.get(name, b"")
        if a != b:
            out.append((name, next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))))
    return out


class MidOwnData(MidBase):
    @classmethod
    def prepare(cls, srv):
        cls.adduser("boss")
        cls.adduser("mid", "MidAdmin=1", "BoardGroup=5", "MaxUser=10", "MaxCapa=200", "CurUser=1", "CurCapa=100")
        cls.adduser("a1", "BoardGroup=5", "TotalDiskSize=102400")
        kelvtest("adduser", srv.home, "midb", "other-pw1")
        kelvtest("setuser", srv.home, "midb", "MidAdmin=1", "BoardGroup=6", "MaxUser=3", "MaxCapa=50")
        for n, uid in enumerate(("a1", "midb")):
            body = os.path.join(srv.tmp, uid + ".eml")
            with open(body, "w") as f:
                f.write("From: lee@peer.test\r\nSubject: Secret of %s\r\n\r\nprivate\r\n" % uid)
            kelvtest("addmail", srv.home, uid, str(4000 + 2 * n), body)
            kelvtest("addmail", srv.home, uid, str(4001 + 2 * n), body, "Directory=5")

    def test_mid_jobs_leave_no_other_account_in_his_session(self):
        c = self.login("mid")
        # A full listing recounts his group's accounts and megabytes into his record: once first.
        self.change(c, Job="MidUserList")
        nexts = [{"Next": "khtmls/maillist.html", "FoldIndex": "5"}, {"Next": "khtmls/maillist.html"},
                 {"Next": "khtmls/mailread.html", "MailIndex": "0"}, {"Next": "khtmls/mailread.html", "MailIndex": "1"}]
        for other in ("midb", "a1"):
            for job in MID_JOBS:
                for nxt in nexts:
                    with self.subTest(job=job, other=other, next=nxt):
                        # The page alone first: what it keeps of his own view (its folder, its
                        # page) is then as the Job's request leaves it.
                        self.view(c, **nxt)
                        mine = account_files(self.srv, "mid")
                        theirs = account_files(self.srv, "midb")
                        fields = dict(nxt, Job=job, workid=other, **{"Check" + other: "1", "Checkmidb": "1"})
                        for page in (self.view(c, **fields), self.change(c, **fields)):
                            self.assertNotIn("Secret of", page)
                        self.assertEqual(changes(account_files(self.srv, "mid"), mine), [])
                        self.assertEqual(changes(account_files(self.srv, "midb"), theirs), [])
        self.assertEqual(self.field("mid", "BoardGroup"), 5)
        self.assertEqual(self.field("mid", "MaxCapa"), 200)
        self.assertEqual(self.field("midb", "BoardGroup"), 6)
        # His session is still his own and the other group's accounts stay out of reach.
        page = self.change(c, Job="MidUserListDelete", Checkmidb="1", Next="khtmls/maillist.html", FoldIndex="5")
        self.assertIn("List delete 0 IDs END", page)
        self.assertTrue(os.path.exists(self.srv.path("data", "user", "midb")))
        self.assertEqual(self.field("mid", "BoardGroup"), 5)

    def test_group_count_follows_only_what_is_saved(self):
        c = self.login("mid")
        self.assertEqual(self.field("mid", "CurCapa"), 100)
        for extra in ({"Backup": "1"}, {"Name": "x" * 40}):
            with self.subTest(extra=extra):
                fields = dict({"Job": "MidUserEdit", "workid": "a1", "OK": "Save", "TotalDiskSize": "10",
                               "Name": "A one"}, **extra)
                self.change(c, **fields)
                self.assertEqual(self.field("mid", "CurCapa"), 100)
                self.assertEqual(self.field("a1", "TotalDiskSize"), 102400)
        # Beyond his limit: refused, nothing changes.
        self.change(c, Job="MidUserEdit", workid="a1", OK="Save", TotalDiskSize="300", Name="A one")
        self.assertEqual(self.field("mid", "CurCapa"), 100)
        self.assertEqual(self.field("a1", "TotalDiskSize"), 102400)
        # A plain save counts the new share.
        self.change(c, Job="MidUserEdit", workid="a1", OK="Save", TotalDiskSize="60", Name="A one")
        self.assertEqual(self.field("a1", "TotalDiskSize"), 60 * 1024)
        self.assertEqual(self.field("mid", "CurCapa"), 60)
        self.assertEqual(self.field("mid", "MaxCapa"), 200)


if __name__ == "__main__":
    unittest.main()
