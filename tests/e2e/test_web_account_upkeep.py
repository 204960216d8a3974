"""Backup, restore, archive and deletion request of one's own account on the web (http.client):
backup, then changes of the user and of the administrator and a delivered mail, then restore: the
user's settings come back, the mail and the administrator's fields stay, a mail of a folder the
restored list lacks goes to the inbox. The archive's progress page, its link and the zip read with
zipfile (the eml/ tree, a mail of an unknown folder in eml/ itself). The deletion request sets State
3, tells the administrator, and every later page of the account is refused."""
import email
import email.policy
import html
import io
import os
import poplib
import smtplib
import sys
import unittest
import urllib.parse
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from test_web_profile import Session, pack, remote  # noqa: E402
from test_web_mailbox_browser import records  # noqa: E402

KEY = "k3y-for-remote1"


def deliver(srv, user, subject):
    with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
        s.sendmail("alice@remote.test", ["%s@a.test" % user],
                   ("From: alice@remote.test\r\nSubject: %s\r\n\r\nhello\r\n" % subject).encode())


class AccountUpkeep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"LANGUAGE": "en"})
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "EMAILID=boss", "AllowRemote=1", "RemoteKey=" + KEY,
                     "BlockOutlaw=0")
            for user, pw in (("boss", "boss-pw1"), ("kim", "secret1"), ("zed", "secret3"), ("bye", "secret4")):
                kelvtest("adduser", srv.home, user, pw)
            kelvtest("setuser", srv.home, "kim", "Name=Kim")
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.port = srv.ports["HTTPPORT"]
        cls.texts = pack(srv, "languagepacken.txt")

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def brief(self, user, field):
        return remote(self.port, "UserInfoBrief", ID=user, field=field)

    def test_backup_change_restore(self):
        s = Session(self.port, "kim", "secret1")
        deliver(self.srv, "kim", "Before")
        self.assertTrue(wait_for(lambda: len(records(self.srv, "kim")) == 1, timeout=60))
        s.post("UserBackup")
        self.assertTrue(os.path.exists(self.srv.path("backup", "userd", "kim", "100.sec")))
        # After the backup: the user's changes, a folder holding a mail, the administrator's
        # fields and a new mail.
        s.post("UserModify", Name="Changed", UseTrash="1")
        s.post("AutoReply", body="Away", Use="1")
        s.post("FoldAdd", name="Projects")
        first = int(records(self.srv, "kim")[0][0])
        s.post("MailMove", **{"Check%d" % first: "1", "fold": "6"})
        self.assertEqual(records(self.srv, "kim")[0][1], "6")
        self.assertEqual(remote(self.port, "UserModify", ID="kim", Password="newer-1"), "0|Success")
        s = Session(self.port, "kim", "newer-1")
        kelvtest("setuser", self.srv.home, "kim", "BoardGroup=5", "TotalDiskSize=777")
        deliver(self.srv, "kim", "After")
        self.assertTrue(wait_for(lambda: len(records(self.srv, "kim")) == 2, timeout=60))
        s.post("UserRestore")
        self.assertEqual(self.brief("kim", "Name"), "0|Kim")
        self.assertEqual(self.brief("kim", "BoardGroup"), "0|5")
        self.assertEqual(self.brief("kim", "MaxDiskSize"), "0|777")
        self.assertEqual(self.brief("kim", "MailNum"), "0|2")
        self.assertEqual(sorted(r[1] for r in records(self.srv, "kim")), ["1", "1"])
        page = s.page()
        self.assertNotIn("Away", page)
        self.assertNotIn("Projects", s.c.get("/kelv%s?ID=kim&Next=khtmls/folderedit.html" % s.token)[1])
        # The password of the backup is the user's own again.
        p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        p.user("kim")
        p.pass_("secret1")
        self.assertEqual(len(p.list()[1]), 2)
        p.quit()
        log = self.srv.log("webmail.log")
        self.assertIn("User backup. (ID:kim)", log)
        self.assertIn("User restore. (ID:kim)", log)
        # A restore right after a backup changes nothing the user sees.
        s = Session(self.port, "kim", "secret1")
        before = s.page()
        s.post("UserBackup")
        s.post("UserRestore")
        self.assertEqual(s.page().replace(s.key, ""), before.replace(s.key, ""))

    def test_zip_of_the_account(self):
        s = Session(self.port, "zed", "secret3")
        deliver(self.srv, "zed", "Zipped")
        self.assertTrue(wait_for(lambda: len(records(self.srv, "zed")) == 1, timeout=60))
        s.post("FoldAdd", name="Work Files")
        body = os.path.join(self.srv.home, "temp", "stray.eml")
        with open(body, "w") as f:
            f.write("Subject: stray\r\n\r\nlost\r\n")
        kelvtest("addmail", self.srv.home, "zed", "4242", body, "Directory=9")
        kelvtest("addmail", self.srv.home, "zed", "4243", body, "Directory=6")
        page = s.post("UserZip")
        self.assertIn("[inbox] backup", page)
        self.assertIn("0000004242.eml - [9] backup", page)
        self.assertIn("zed backup 3 emls END", page)
        self.assertIn("0000004243.eml - [work files] backup", page)
        self.assertIn("EML compression file eml_zed.zip download", page)
        link = page.split("id='userziplink' href='", 1)[1].split("'", 1)[0]
        link = html.unescape(link)
        conn_body = self.raw_get(s, link)
        self.assertEqual(conn_body[:2], b'PK', (link, conn_body[:600]))
        z = zipfile.ZipFile(io.BytesIO(conn_body))
        names = z.namelist()
        inbox = [n for n in names if "/eml/inbox/" in n]
        self.assertEqual(len(inbox), 1, names)
        self.assertIn(b"Subject: Zipped", z.read(inbox[0]))
        self.assertTrue(any(n.endswith("/eml/0000004242.eml") for n in names), names)
        self.assertTrue(any(n.endswith("/zed/100.sec") for n in names), names)
        # The session's token file stays out of the archive.
        self.assertTrue(os.path.exists(self.srv.path("data", "userd", "zed", "web.ses")))
        self.assertFalse([n for n in names if n.endswith(".ses")], names)
        # A folder name the path validator takes names its folder; the eml/ tree is removed after
        # packing.
        self.assertTrue(any(n.endswith("/eml/work files/0000004243.eml") for n in names), names)
        self.assertFalse(os.path.exists(self.srv.path("backup", "userd", "zed", "eml")))

    def raw_get(self, s, path):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            conn.request("GET", path, headers={"Cookie": "; ".join("%s=%s" % kv for kv in s.c.cookies.items())})
            resp = conn.getresponse()
            return resp.read()
        finally:
            conn.close()

    def test_deletion_request(self):
        s = Session(self.port, "bye", "secret4")
        page = s.post("UserDelete", recvmail="1")
        self.assertEqual(self.brief("bye", "State"), "0|3")
        self.assertIn(self.texts["167"], s.page())
        status, page, _ = s.c.login("bye", "secret4")
        self.assertIn(self.texts["167"], page)
        self.srv.wait_log("webmail.log", "Request delete user. (ID:bye)")

        def notice():
            p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
            try:
                p.user("boss")
                p.pass_("boss-pw1")
                msgs = [email.message_from_bytes(b"\r\n".join(p.retr(i + 1)[1]), policy=email.policy.default)
                        for i in range(len(p.list()[1]))]
            finally:
                p.quit()
            return [m for m in msgs if m["Subject"] == "[SystemNoti] Request delete user" and
                    "ID : bye" in m.get_content()]
        self.assertTrue(wait_for(lambda: notice(), timeout=60))


if __name__ == "__main__":
    unittest.main()
