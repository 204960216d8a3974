"""The mail list counts and shows its folder right after every change of the mailbox, also when the
web worker keeps the folder bytes of an index it read before: a delivery by SMTP, a move and a
delete from the web, a folder byte written in place by another process with the file's time set
back (as a write within one tick of the kernel's clock leaves it), and two moves within the same
second. Each list is checked for its rows in the index's order (newest first) and, one mail a page,
for its page count and the mail a page in the middle shows. A plain list page leaves the index file
as it is (a page that rewrote it would make every later page read it anew)."""
import os
import re
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "a.test"
USER = "lister"
PASSWORD = "secret1"
REC = 216  # bytes of one mailbox index record
SETTLE = 1.7  # seconds after which a worker may keep an unchanged index's folder bytes


def records(srv):
    out = harness.run_kelvtest("show", srv.home, USER, errors="replace").stdout
    return [line.split("\t") for line in out.splitlines() if line]


def deliver(srv, subjects):
    before = len(records(srv))
    for subject in subjects:
        # One mail a connection: many in one look like a flood to the server.
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail("a@remote.test", ["%s@%s" % (USER, DOMAIN)],
                       "From: a@remote.test\r\nTo: %s@%s\r\nSubject: %s\r\n\r\nBody.\r\n" % (USER, DOMAIN, subject))
    assert wait_for(lambda: len(records(srv)) >= before + len(subjects), timeout=60)


class ListAfterChanges(unittest.TestCase):
    def setUp(self):
        self.srv = Server(start=False)
        try:
            self.srv.setup()
            kelvtest("setroot", self.srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "UseTrash=2")
            kelvtest("adduser", self.srv.home, USER, PASSWORD)
            self.srv.start()
        except BaseException:
            self.srv.close()
            raise
        self.addCleanup(self.srv.close)
        self.index = self.srv.path("data", "userd", USER, "800.sec")
        deliver(self.srv, ["List mail %d" % i for i in range(14)])
        self.c = WebClient(self.srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(USER, PASSWORD)
        self.assertEqual(status, 200)
        self.token = token_of(page)
        self.formkey = formkey_of(self.list_page(1, 10, 0))
        self.assertTrue(self.token and self.formkey)

    def list_page(self, folder, per_page, page):
        status, body, _ = self.c.get("/%s%s?ID=%s&FoldIndex=%d&MailPerPage=%d&MailPage=%d&next=khtmls/maillist.html"
                                     % (PGNAME, self.token, USER, folder, per_page, page))
        self.assertEqual(status, 200)
        return body

    def act(self, job, checks, **fields):
        f = [("Job", job), ("ID", USER), ("FormKey", self.formkey), ("Next", "khtmls/maillist.html")]
        f += [("Check%d" % n, "1") for n in checks] + list(fields.items())
        status, _, _ = self.c.post(f, path="/%s%s?" % (PGNAME, self.token))
        self.assertEqual(status, 200)

    def expected(self, folder):
        return [int(r[0]) for r in reversed(records(self.srv)) if int(r[1]) == folder]

    def check(self, name):
        for folder in (1, 2):
            want = self.expected(folder)
            rows = [int(n) for n in re.findall(r'<tr class="\w+" id="m(\d+)">', self.list_page(folder, 50, 0))]
            self.assertEqual(rows, want, "%s: rows of folder %d" % (name, folder))
            if not want:
                continue
            middle = len(want) // 2
            page = self.list_page(folder, 1, middle)
            self.assertEqual(re.search(r'<span id="thispage">(\d+) / (\d+)</span>', page).groups(),
                             (str(middle + 1), str(len(want))), "%s: count of folder %d" % (name, folder))
            rows = [int(n) for n in re.findall(r'<tr class="\w+" id="m(\d+)">', page)]
            self.assertEqual(rows, [want[middle]], "%s: middle page of folder %d" % (name, folder))

    def settled_lists(self, name):
        """Lists of an index left alone long enough to be kept, several times so that more than
        one worker keeps it; the index file is not touched by them."""
        time.sleep(SETTLE)
        before = os.stat(self.index)
        for _ in range(3):
            self.check(name + " (settled)")
        after = os.stat(self.index)
        self.assertEqual((before.st_ino, before.st_size, before.st_mtime_ns, before.st_ctime_ns),
                         (after.st_ino, after.st_size, after.st_mtime_ns, after.st_ctime_ns),
                         "a list page changed the index file")

    def test_lists_follow_each_change(self):
        def in_place():
            # Another process moves the newest inbox mail to folder 2 in place and sets the file's
            # modification time back: only its change time tells.
            st = os.stat(self.index)
            recs = records(self.srv)
            at = max(i for i, r in enumerate(recs) if int(r[1]) == 1)
            with open(self.index, "r+b") as f:
                f.seek(8 + at * REC)
                f.write(bytes([2]))
            os.utime(self.index, ns=(st.st_atime_ns, st.st_mtime_ns))

        def two_moves():
            inbox = self.expected(1)
            self.act("MailMove", [inbox[0]], fold="2")
            self.check("first of two moves")
            self.act("MailMove", [inbox[1]], fold="2")

        steps = [
            ("delivery by SMTP", lambda: deliver(self.srv, ["Late mail"])),
            ("move from the web", lambda: self.act("MailMove", self.expected(1)[2:4], fold="2")),
            ("delete from the web", lambda: self.act("MailDeleteForce", self.expected(1)[5:6])),
            ("delete in folder 2", lambda: self.act("MailDeleteForce", self.expected(2)[:1])),
            ("in-place write, time set back", in_place),
            ("two moves within a second", two_moves),
        ]
        self.check("first")
        for name, change in steps:
            self.settled_lists("before " + name)
            change()
            self.check("after " + name)
        self.assertEqual(len(self.expected(1)) + len(self.expected(2)), 15 - 2)


if __name__ == "__main__":
    unittest.main()
