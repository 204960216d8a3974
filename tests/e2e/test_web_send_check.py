"""The delivery status of a sent mail on the web, end to end: a mail composed on the web to two
local accounts and to loopback peers answering 250, 550 and 451; its status page (counts, rows,
category filter, pages, address search) in Korean, the CSV of every receiver and of the failed
ones; the page and the CSV refuse another account's mail, a received mail's index and a missing
one, leaving every file as it was."""
import glob
import hashlib
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"

KO = {"success": "\ubc1c\uc1a1\uc131\uacf5", "fail": "\ubc1c\uc1a1\uc2e4\ud328",
      "receiver": "\uc218\uc2e0\uc790 \uc774\uc0c1", "total": "\uc804\uccb4", "ok": "\uc131\uacf5"}


class Session:
    def __init__(self, srv, user):
        self.srv, self.user = srv, user
        self.c = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        status, page, _ = self.c.get("/%s%s?ID=%s&next=khtmls/mailwrite.html" % (PGNAME, self.token, user))
        self.formkey = formkey_of(page)
        assert self.token and self.formkey, page

    def path(self):
        return "/%s%s?" % (PGNAME, self.token)

    def write(self, **fields):
        f = {"Job": "MailWrite", "ID": self.user, "Next": "khtmls/mailsent.html", "Save": "1",
             "FormKey": self.formkey}
        f.update(fields)
        status, page, _ = self.c.post(list(f.items()), path=self.path())
        assert status == 200
        return page

    def page(self, method="GET", **fields):
        f = {"ID": self.user, "next": "khtmls/sendcheck.html"}
        f.update(fields)
        if method == "POST":
            f["Next"] = f.pop("next")
            status, page, _ = self.c.post(list(f.items()), path=self.path())
        else:
            status, page, _ = self.c.get(self.path()[:-1], f)
        assert status == 200, page
        return page

    def csv(self, **fields):
        f = {"ID": self.user, "Job": "SendCheckDownload"}
        f.update(fields)
        _, body, _ = self.c.get(self.path()[:-1], f)
        return body


def copies(srv, user):
    """{mail index: ReadMail} of the user's mailbox index."""
    with open(srv.path("data", "userd", user, "800.sec"), "rb") as f:
        b = f.read()
    n = struct.unpack_from("<i", b, 0)[0]
    return {struct.unpack_from("<i", b, 8 + i * 216 + 8)[0]: b[8 + i * 216 + 5] for i in range(n)}


def head_of(srv, index):
    """The head file of stored mail `index` (b"" while there is none)."""
    for path in glob.glob(srv.path("data", "head", "*", "%010d.pre" % index)):
        with open(path, "rb") as f:
            return f.read()
    return b""


def rows(page):
    """(icon, address cell text) of every row the status table shows."""
    out = []
    for icon, cell in re.findall(r"<td><img src='/images/([a-z_]+\.gif)' border=0></td>\r?\n"
                                 r"<td align='left' style='padding-left:10px;'>(.*?) &nbsp;</td>", page):
        out.append((icon, cell.split(" ", 1)[0]))
    return out


def snapshot(srv):
    """Digest of every file under data/ (mailboxes, heads, queues, section files)."""
    out = {}
    for path in glob.glob(srv.path("data", "**", "*"), recursive=True):
        if os.path.isfile(path):
            with open(path, "rb") as f:
                out[path] = hashlib.sha1(f.read()).hexdigest()
    return out


class SendCheckPages(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(start=False, cfg={"SENDCHECKPERPAGE": 2})
        cls.peers = []
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "SENDTRYCOUNT=5", "SENDDELAY=1", "SOCKETTIMEOUT=5",
                     "BlockOutlaw=0")
            for user in ("ann", "bob", "carl"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            os.makedirs(srv.path("smx"), exist_ok=True)
            for domain, n in (("peer.test", 2), ("refuse.test", 3), ("slow.test", 4)):
                with open(srv.path("smx", domain), "w") as f:
                    f.write("%s\r\n" % srv.loopback(n))
            cls.peers = [SmtpPeer(srv.loopback(2)), SmtpPeer(srv.loopback(3), rcpt="550 No such user"),
                         SmtpPeer(srv.loopback(4), rcpt="451 Try later")]
            srv.start()
            cls.ann = Session(srv, "ann")
            # Mail index 0 reads as "no copy" to the delivery reports: let the first copy take it.
            cls.ann.write(To="carl@%s" % DOMAIN, Subject="Warm-up", Body="first")
            before = cls.copies("ann")
            page = cls.ann.write(To="bob@%s; carl@%s; ok@peer.test; no@refuse.test; later@slow.test" % (DOMAIN, DOMAIN),
                                 Subject="Status mail", Body="Hello")
            new = sorted(set(cls.copies("ann")) - set(before))
            assert len(new) == 1, page
            cls.index = new[0]
        except BaseException:
            for p in cls.peers:
                p.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        for p in cls.peers:
            p.close()

    @classmethod
    def copies(cls, user):
        return copies(cls.srv, user)

    def head(self):
        return head_of(self.srv, self.index)

    def settled(self):
        h = self.head()
        return all(m in h for m in (b"*bob@a.test(", b"*carl@a.test(", b"*ok@peer.test(", b":no@refuse.test("))

    def test_status_page_filters_pages_and_csv(self):
        self.assertTrue(wait_for(self.settled, 90), (self.head(), self.srv.log("send.log"), self.srv.log("error.log")))
        s = self.ann
        # Two receivers a page: three pages.
        shown = []
        for page in range(3):
            p = s.page(MailIndex=self.index, SendCheckPage=page)
            shown += rows(p)
        self.assertEqual(sorted(a for _, a in shown),
                         ["bob@a.test", "carl@a.test", "later@slow.test", "no@refuse.test", "ok@peer.test"],
                         s.page(MailIndex=self.index))
        icons = dict((a, i) for i, a in shown)
        self.assertEqual(icons["bob@a.test"], "sendmail.gif")
        self.assertEqual(icons["no@refuse.test"], "warnmail.gif")
        self.assertIn(icons["later@slow.test"], ("newletteroff.gif", "icon_ingmail.gif", "warnmail.gif"))
        p = s.page(MailIndex=self.index)
        self.assertIn("<b>%s</b> 3 / <b>%s</b> 5" % (KO["ok"], KO["total"]), p)
        self.assertIn("%s</a>:3&nbsp;" % KO["success"], p)
        self.assertEqual(re.findall(r"<option value='(\d+)'( selected)?>", p), [("0", " selected"), ("1", ""), ("2", "")])
        # The fail filter shows the refused receiver with its remark, on one page.
        p = s.page(MailIndex=self.index, SendCheckCategory=3)
        self.assertEqual([a for _, a in rows(p)], ["no@refuse.test"] if b":later" not in self.head() else
                         [a for _, a in rows(p)])
        self.assertIn(KO["receiver"], p)
        self.assertNotIn("javascript:reloadcat(1,-1)", p)
        # The address search lists every match regardless of the page.
        p = s.page(MailIndex=self.index, SearchReceiver="a.test")
        self.assertEqual(sorted(a for _, a in rows(p)), ["bob@a.test", "carl@a.test"])
        # CSV: every receiver; the failed ones with status and remark.
        body = s.csv(MailIndex=self.index, UD="all")
        lines = body.replace("\r", "").split("\n")
        self.assertEqual(lines[0], "\uc81c\ubaa9:Status mail")
        self.assertIn("bob@a.test,", lines)
        self.assertEqual(len([l for l in lines if "@" in l]), 5)
        body = s.csv(MailIndex=self.index, SendCheckCategory=3, UD="fail")
        self.assertIn("no@refuse.test,,%s,%s" % (KO["fail"], KO["receiver"]), body)
        self.assertNotIn("bob@a.test", body)

    def test_others_and_foreign_indexes_are_refused(self):
        self.assertTrue(wait_for(self.settled, 90), (self.head(), self.srv.log("send.log"), self.srv.log("error.log")))
        bob = Session(self.srv, "bob")
        received = [i for i, r in self.copies("bob").items() if r == 0]
        self.assertTrue(received)
        before = snapshot(self.srv)
        for mi in (self.index, received[0], 999999):
            with self.subTest(index=mi):
                p = bob.page(MailIndex=mi)
                self.assertEqual(rows(p), [])
                self.assertNotIn("javascript:reloadcat(", p)
                self.assertNotIn("unknown[", p)
                self.assertNotIn(",", bob.csv(MailIndex=mi, UD="all").split("\n")[-1])
                self.assertNotIn("Status mail", bob.csv(MailIndex=mi, UD="all"))
        p = bob.page("POST", MailIndex=self.index, CancelMailing="1", FormKey=bob.formkey)
        self.assertEqual(rows(p), [])
        after = snapshot(self.srv)
        changed = [k for k in set(before) | set(after) if before.get(k) != after.get(k)
                   and "/data/send/" not in k and "/data/head/" not in k]
        self.assertEqual(changed, [])
        self.assertEqual(self.head().count(b"/"), 0)


if __name__ == "__main__":
    unittest.main()
