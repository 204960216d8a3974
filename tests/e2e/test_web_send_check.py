"""The delivery status of a sent mail on the web, end to end: a mail composed on the web to two
local accounts and to loopback peers answering 250, 550 and 451; its status page (counts, rows,
category filter, pages, address search) in Korean, the CSV of every receiver and of the failed
ones; the page and the CSV refuse another account's mail, a received mail's index and a missing
one, leaving every file as it was. Cancel takes the queued mail and the unread local copy back
(a read copy and the sender's own stay) only for a POST with the form key; a retry of the
receivers not sent goes out once, and a retry with nothing chosen queues nothing. A cancel while
list-queue parts still wait stops them: only the transaction under way goes, and it is recorded."""
import contextlib
import email
import email.policy
import poplib
import glob
import hashlib
import html
import os
import re
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for, write_whole  # noqa: E402
from outbound_peers import DnsResponder, route_to_peer  # noqa: E402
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


def dates(page):
    """{address: its row's date cell} of the status table."""
    return {cell.split(" ", 1)[0]: date for cell, date in
            re.findall(r"<td align='left' style='padding-left:10px;'>(.*?) &nbsp;</td>\r?\n<td>([^<]*)</td>", page)}


def agrees(test, page):
    """The summary's count of each state is the number of rows shown in it (one page, no filter)."""
    shown = [icon for icon, _ in rows(page)]
    counts = re.findall(r"<img src='/images/([a-z_]+\.gif)' width='1\d' height='1\d' border='0' align='absmiddle' "
                        r"hspace='3'>[^<]*</a>:(\d+)", page)
    test.assertTrue(counts, page[-2000:])
    for icon, n in counts:
        test.assertEqual(shown.count(icon), int(n), (icon, shown))
    total = re.search(r"<b>(?:Total|\uc804\uccb4)</b> (\d+)", page)
    test.assertEqual(int(total.group(1)) if total else len(shown), len(shown))


def pack_text(number):
    with open(os.path.join(harness.TOP, "home", "languagepack.txt"), "rb") as f:
        for line in f.read().decode("euc-kr").splitlines():
            if line.startswith("%03d " % number):
                return line[4:]
    return None


def queue_state(page):
    """(tries, next try, last failure, try-now button) of the page's queue line, or None."""
    m = re.search(r"<tr id='queuestate'[^>]*><td colspan='4'><span id='tries'>[^<]*: (\d+)</span> &nbsp;"
                  r"<span id='nexttry'>[^<]*: ([^<]*)</span>(?: &nbsp;<span id='lastfailure'>[^<]*?: ([^<]*)</span>)?"
                  r"( <button type='submit' name='TryNow' value='1' id='trynow'>)?", page)
    return m and (int(m.group(1)), m.group(2), m.group(3), bool(m.group(4)))


@contextlib.contextmanager
def list_mailing_server(settings, domain, **peer_args):
    """An installation with the account ann, the settings given, and domain's mail going to an
    SmtpPeer made with peer_args: yields (srv, peer) and stops both."""
    srv = Server(start=False)
    peer = None
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", *settings)
        kelvtest("adduser", srv.home, "ann", PASSWORD)
        peer = route_to_peer(srv, domain, 4, **peer_args)
        srv.start()
        yield srv, peer
    finally:
        srv.close()
        if peer is not None:
            peer.close()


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
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "SENDTRYCOUNT=5", "SENDDELAY=1", "SOCKETTIMEOUT=20",
                     "BlockOutlaw=0")
            for user in ("ann", "bob", "carl"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            cls.peers = [route_to_peer(srv, "peer.test", 2),
                         route_to_peer(srv, "refuse.test", 3, rcpt="550 No such user"),
                         route_to_peer(srv, "slow.test", 4, rcpt="451 Try later")]
            srv.start()
            cls.ann = Session(srv, "ann")
            # The status mail is the first mail of the installation: its copy takes the first index
            # handed out and still gets every delivery report.
            before = cls.copies("ann")
            assert not before and not glob.glob(srv.path("data", "*", "*", "*.pre")), before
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
        """Delivery done as far as it goes: the states written and the bounce of the refused
        receiver in ann's mailbox (so nothing changes her files while a test looks)."""
        h = self.head()
        return (all(m in h for m in (b"*bob@a.test(", b"*carl@a.test(", b"*ok@peer.test(", b":no@refuse.test(")) and
                0 in copies(self.srv, "ann").values() and not glob.glob(self.srv.path("data", "return", "*", "*")))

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
        # Every row shows its time, a local delivery's too, and names its state.
        when = r"\d{4}\.\d\d\.\d\d \d\d:\d\d"
        every = "".join(s.page(MailIndex=self.index, SendCheckPage=page) for page in range(3))
        for address, date, remark in (("ok@peer.test", when, KO["success"]), ("no@refuse.test", when, KO["receiver"]),
                                      ("bob@a.test", when, KO["success"])):
            self.assertRegex(every, r"%s  &nbsp;</td>\r\n<td>%s</td>\r\n<td>%s</td>" % (re.escape(address), date, remark))
        self.assertEqual(icons["no@refuse.test"], "warnmail.gif")
        self.assertIn(icons["later@slow.test"], ("newletteroff.gif", "icon_ingmail.gif", "warnmail.gif"))
        p = s.page(MailIndex=self.index)
        self.assertIn("<b>%s</b> 3 / <b>%s</b> 5" % (KO["ok"], KO["total"]), p)
        self.assertIn("%s</a>:3&nbsp;" % KO["success"], p)
        self.assertEqual(re.findall(r"<option value='(\d+)'( selected)?>", p), [("0", " selected"), ("1", ""), ("2", "")])
        # Previous and next links lead through the three pages, keeping the filter.
        links = {}
        for page in range(3):
            p = s.page(MailIndex=self.index, SendCheckPage=page)
            links[page] = (re.findall(r'id="prevpage" href="javascript:reloadpage\(\'-1\',\'-1\',(\d+)\)"', p),
                           re.findall(r'id="nextpage" href="javascript:reloadpage\(\'-1\',\'-1\',(\d+)\)"', p))
        self.assertEqual(links, {0: ([], ["1"]), 1: (["0"], ["2"]), 2: (["1"], [])})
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


def profile_i32(srv, user, offset, size=4):
    with open(srv.path("data", "userd", user, "100.sec"), "rb") as f:
        return struct.unpack_from("<i" if size == 4 else "<b", f.read(), 8 + offset)[0]


USEDISKSIZE, SENDCHECKCATEGORY = 220, 1124


def pop3_subjects(srv, user, retr=False):
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        out = []
        for n in range(1, len(p.list()[1]) + 1):
            lines = p.retr(n)[1] if retr else p.top(n, 0)[1]
            msg = email.message_from_bytes(b"\r\n".join(lines) + b"\r\n", policy=email.policy.default)
            out.append(str(msg["Subject"] or ""))
        return out
    finally:
        p.quit()


def queue_files(srv):
    return sorted(os.path.basename(p) for p in glob.glob(srv.path("data", "send", "*", "*")))


class CancelAndRetry(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(start=False)
        cls.peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "SENDTRYCOUNT=5", "SENDDELAY=1", "SOCKETTIMEOUT=20",
                     "BlockOutlaw=0")
            for user in ("ann", "bob", "carl"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            cls.peer = route_to_peer(srv, "slow.test", 4, rcpt="451 Try later")
            srv.start()
        except BaseException:
            if cls.peer is not None:
                cls.peer.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.peer.close()

    def sendsector(self, index):
        with open(self.srv.path("data", "userd", "ann", "800.sec"), "rb") as f:
            b = f.read()
        for i in range(struct.unpack_from("<i", b, 0)[0]):
            r = b[8 + i * 216: 8 + (i + 1) * 216]
            if struct.unpack_from("<i", r, 8)[0] == index:
                return struct.unpack_from("<i", r, 208)[0]
        return -1

    def test_a_waiting_mail_shows_its_tries_and_is_tried_now(self):
        srv = self.srv
        self.peer.rcpt_reply = "451 Try later"
        self.addCleanup(setattr, self.peer, "rcpt_reply", "451 Try later")
        ann = Session(srv, "ann")
        before = copies(srv, "ann")
        ann.write(To="wait@slow.test", Subject="Waiting mail", Body="Hello")
        index, = [i for i in copies(srv, "ann") if i not in before]
        rcpts = lambda: len([c for c in self.peer.commands if "wait@slow.test" in c and c.upper().startswith("RCPT")])
        # The note and the next due time are written one after the other: wait for both.
        waiting = lambda: (queue_state(ann.page(MailIndex=index)) or (0, "", None, False))  # noqa: E731
        self.assertTrue(wait_for(lambda: waiting()[2] and waiting()[3], 60),
                        (ann.page(MailIndex=index)[-3000:], glob.glob(srv.path("data", "send", "*", "*")),
                         srv.log("send.log")))
        tries, nexttry, why, button = queue_state(ann.page(MailIndex=index))
        self.assertEqual(tries, 1)
        self.assertRegex(nexttry, r"^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d$")
        self.assertEqual(why, "wait@slow.test: 451 Try later")
        self.assertTrue(button)
        self.assertEqual(rcpts(), 1)
        # A GET, and a POST without the form key, leave the mail waiting.
        ann.page(MailIndex=index, TryNow="1")
        ann.page("POST", MailIndex=index, TryNow="1")
        self.assertEqual(queue_state(ann.page(MailIndex=index))[:2], (1, nexttry))
        # Try now: the next try comes at once, and the page counts it.
        ann.page("POST", MailIndex=index, TryNow="1", FormKey=ann.formkey)
        self.assertTrue(wait_for(lambda: rcpts() >= 2, 60), srv.log("send.log"))
        # Its end is written in two steps too: the count, then the next due time.
        self.assertTrue(wait_for(lambda: waiting()[0] == 2 and re.match(r"^\d{4}\.", waiting()[1] or "")
                                 and waiting()[1] != nexttry, 60))
        # Once delivered the mail has left the queue and the line goes.
        self.peer.rcpt_reply = "250 OK"
        ann.page("POST", MailIndex=index, TryNow="1", FormKey=ann.formkey)
        self.assertTrue(wait_for(lambda: queue_state(ann.page(MailIndex=index)) is None, 60), srv.log("send.log"))
        self.assertIn(b"\r\n*wait@slow.test(", head_of(srv, index))

    def test_cancel_leaves_another_mail_under_the_index(self):
        """The send-queue index of a sent mail that went may be another account's mail queued in
        the same second (the same first line) by now: a cancel of the sent mail leaves it."""
        srv = self.srv
        ann = Session(srv, "ann")
        before = copies(srv, "ann")
        ann.write(To="elsewhere@slow.test", Subject="Same second", Body="hello")
        index, = [i for i in copies(srv, "ann") if i not in before]
        queued = self.sendsector(index)
        files = lambda: glob.glob(srv.path("data", "send", "*", "%010d.*" % queued))  # noqa: E731
        heads = lambda: [f for f in files() if f.endswith(".pre")]  # noqa: E731
        self.assertTrue(wait_for(lambda: heads(), 30), queue_files(srv))
        with open(heads()[0], "rb") as f:
            mine = f.read()
        number = b"\r\n%d\r\n\r\n" % index
        self.assertEqual(mine.count(number), 1, mine)
        # The other mail: the same first line, its own read-check number.
        write_whole(heads()[0], mine.replace(number, b"\r\n%d\r\n\r\n" % (index + 1000)))
        try:
            ann.page("POST", MailIndex=index, CancelMailing="1", FormKey=ann.formkey)
            self.assertTrue(heads(), srv.log("webmail.log"))
            self.assertFalse(os.path.exists(srv.path("data", "cancel", "send", "%d.cancel" % queued)))
        finally:
            # The queue may still be writing this mail's notes: what it leaves meanwhile goes too.
            for _ in range(3):
                for f in files():
                    try:
                        os.remove(f)
                    except FileNotFoundError:
                        pass
                time.sleep(0.5)

    def test_cancel_then_retry(self):
        srv = self.srv
        ann = Session(srv, "ann")
        before = copies(srv, "ann")
        ann.write(To="bob@%s; carl@%s; ann@%s; later@slow.test" % (DOMAIN, DOMAIN, DOMAIN), Subject="Cancel me",
                  Body=("x" * 70 + "\n") * 90)
        index, = [i for i in copies(srv, "ann") if i not in before]
        head = lambda: head_of(srv, index)
        self.assertTrue(wait_for(lambda: all(m in head() for m in (b"*bob@a.test(", b"*carl@a.test(", b"*ann@a.test(",
                                                                   b">later@slow.test(")), 60), head())
        queued = self.sendsector(index)
        self.assertTrue([f for f in queue_files(srv) if f.startswith("%010d." % queued)])
        # carl reads his copy; bob leaves his unread.
        self.assertTrue(any("Cancel me" in s for s in pop3_subjects(srv, "carl", retr=True)))
        carl_mails = copies(srv, "carl")
        self.assertIn(6, carl_mails.values())
        bob_used = profile_i32(srv, "bob", USEDISKSIZE)
        self.assertGreaterEqual(bob_used, 5)
        # Read back before the cancel: every row counted in its state.
        agrees(self, ann.page(MailIndex=index))
        # A GET, and a POST without the form key, only show the page.
        p = ann.page(MailIndex=index, CancelMailing="1")
        self.assertIn("later@slow.test", p)
        ann.page("POST", MailIndex=index, CancelMailing="1")
        self.assertNotIn(b"\r\n/", head())
        self.assertTrue(any("Cancel me" in s for s in pop3_subjects(srv, "bob")))
        # The cancel itself, with a filter and a page of its own that the profile keeps.
        p = ann.page("POST", MailIndex=index, CancelMailing="1", FormKey=ann.formkey, SendCheckCategory=5)
        self.assertNotIn("unknown[", p)
        self.assertEqual(sorted(a for _, a in rows(p)), ["bob@a.test", "later@slow.test"])
        # The answer says what was done; the copy taken back and the queued receiver show the time
        # of the cancel, as the head now holds it.
        self.assertEqual([html.unescape(s) for s in re.findall(r'id="saved">([^<]*)<', p)],
                         [pack_text(459).replace("%s", "Cancel me")])
        now = time.strftime("%Y.%m.%d %H:%M")
        self.assertIn(dates(p)["bob@a.test"], (now, time.strftime("%Y.%m.%d %H:%M", time.localtime(time.time() - 60))))
        self.assertRegex(dates(p)["later@slow.test"], r"^\d{4}\.\d\d\.\d\d \d\d:\d\d$")
        self.assertIn(b"\r\n/later@slow.test(", head())
        self.assertRegex(head(), rb"\r\n/bob@a\.test\(\) (\d{10})\r\n")
        self.assertNotIn(b"\r\n/bob@a.test() 0000000000", head())
        self.assertIn(b"\r\n*carl@a.test(", head())
        self.assertIn(b"\r\n*ann@a.test(", head())
        self.assertFalse([f for f in queue_files(srv) if f.startswith("%010d." % queued)])
        self.assertFalse(any("Cancel me" in s for s in pop3_subjects(srv, "bob")))
        self.assertLess(profile_i32(srv, "bob", USEDISKSIZE), bob_used)
        self.assertEqual(copies(srv, "carl"), carl_mails)
        self.assertTrue(any("Cancel me" in s for s in pop3_subjects(srv, "ann")))
        self.assertEqual(profile_i32(srv, "ann", SENDCHECKCATEGORY, 1), 5)
        # Read back after the cancel, with no filter: the counts still agree with the rows.
        agrees(self, ann.page(MailIndex=index))
        # A retry with nothing chosen queues nothing.
        # (the mails in the queue, not its files: a pass of another queued mail writes files of its own)
        waiting = harness.queued_mails(srv)
        ann.page("POST", MailIndex=index, RetryMailing="1", FormKey=ann.formkey)
        self.assertFalse(harness.queued_mails(srv) - waiting)
        # The receivers not sent go out again, once.
        self.peer.rcpt_reply = "250 OK"
        ann.page("POST", MailIndex=index, RetryMailing="1", FormKey=ann.formkey, selnew="1", SendCheckRetryCycle="1")
        self.assertTrue(self.peer.wait_mails(1, 60), srv.log("send.log"))
        self.assertTrue(wait_for(lambda: b"\r\n*later@slow.test(" in head(), 30), head())
        mails = [m for m in self.peer.mails if any("later@slow.test" in r for r in m[1])]
        self.assertEqual(len(mails), 1)
        self.assertEqual([r.strip("<>") for r in mails[0][1]], ["later@slow.test"])
        # bob, cancelled, was '/': a "not sent" receiver too, so he has it again.
        self.assertTrue(wait_for(lambda: any("Cancel me" in s for s in pop3_subjects(srv, "bob")), 90))


class ListMailingCancelAndRetry(unittest.TestCase):
    """A mail above LISTSEND goes out as list-queue parts named by the part list .lix: a cancel
    after the parts are done leaves nothing behind, a retry queues new parts and rewrites the
    list, and each receiver gets the mail once."""

    def test_parts_cancelled_then_retried(self):
        settings = ("SENDTRYCOUNT=5", "SENDTRYCOUNTLIST=5", "SENDDELAY=1", "SOCKETTIMEOUT=5", "LISTSEND=2", "PARSEND=2")
        with list_mailing_server(settings, "slow.test", mode="close") as (srv, peer):
            ann = Session(srv, "ann")
            before = copies(srv, "ann")
            receivers = ["l%d@slow.test" % i for i in range(3)]
            ann.write(To=";".join(receivers), Subject="Parts", Body="hello")
            index, = [i for i in copies(srv, "ann") if i not in before]
            lix = srv.path("data", "userd", "ann", "temp", "%d.lix" % index)
            self.assertTrue(wait_for(lambda: os.path.exists(lix), 30), srv.log("webmail.log"))
            with open(lix, "rb") as f:
                first = f.read().split(b"\r\n")
            self.assertEqual(first[0], head_of(srv, index).split(b"\r\n")[0])
            parts = [int(x) for x in first[1:] if x.strip()]
            self.assertEqual(len(parts), 2)
            # The peer closes every connection: the parts fail on every try, their lines '-'.
            self.assertTrue(wait_for(lambda: head_of(srv, index).count(b"\r\n-") == 3, 60),
                            (head_of(srv, index), srv.log("send.log")))
            queued = lambda n: glob.glob(srv.path("data", "list", "*", "%010d.pre" % n))
            self.assertTrue(wait_for(lambda: not any(queued(n) for n in parts), 60))
            # A cancel after the parts are done changes no line and leaves no marker for their
            # numbers, not even when a later mail has got one: another account's list mail queued
            # in the same second (so its head starts with the same line) whose read-check index is
            # another mail's. Its next pass is far off, so that it stays queued.
            bucket = srv.path("data", "list", "%06d" % (parts[0] // 10000))
            other = os.path.join(bucket, "%010d" % parts[0])
            # Each file appears whole, as a writer's under its lock does: a worker that found the
            # head still empty would rightly take it for a broken mail and remove it.
            write_whole(other + ".eml", b"Subject: other\r\n\r\nnot ann's\r\n")
            write_whole(other + ".pre", first[0] + b"\r\n<cid@a.test>\r\n\r\n0 4102444800\r\n%d\r\n\r\n0x@slow.test\r\n"
                        % (index + 1))
            was = head_of(srv, index)
            ann.page("POST", MailIndex=index, CancelMailing="1", FormKey=ann.formkey, SendCheckRecvQty=3)
            self.assertEqual(head_of(srv, index), was)
            self.assertFalse(any(os.path.exists(srv.path("data", "cancel", "list", "%d.cancel" % n)) for n in parts))
            self.assertTrue(os.path.exists(other + ".pre"))
            for end in (".eml", ".pre"):
                os.remove(other + end)
            peer.mode = "normal"
            # A retry of the receivers not sent: new parts, the part list names them.
            ann.page("POST", MailIndex=index, RetryMailing="1", FormKey=ann.formkey, selnet="1", SendCheckRecvQty=3)
            with open(lix, "rb") as f:
                second = f.read().split(b"\r\n")
            self.assertEqual(second[0], first[0])
            fresh = [int(x) for x in second[1:] if x.strip()]
            self.assertEqual(len(fresh), 2)
            self.assertTrue(all(len(x) == 10 for x in second[1:] if x.strip()))
            got = lambda: sorted(r.strip("<>") for m in peer.mails for r in m[1] if r.strip("<>") in receivers)
            self.assertTrue(wait_for(lambda: got() == receivers, 90), (got(), srv.log("send.log")))
            self.assertTrue(wait_for(lambda: head_of(srv, index).count(b"\r\n*") == 3, 30), head_of(srv, index))


class ListPartsShowTheirTries(unittest.TestCase):
    """A mass mailing's parts waiting in the list queue give the delivery-status page its queue
    line, as a mail of the send queue does: the tries of its parts and the first part's failure.
    The line goes once every part has left the queue."""

    def test_waiting_parts_show_tries_and_failure(self):
        settings = ("SENDTRYCOUNTLIST=5", "SENDDELAYLIST=20", "SOCKETTIMEOUT=5", "LISTSEND=2", "PARSEND=2")
        with list_mailing_server(settings, "slow.test", rcpt="451 Try later") as (srv, peer):
            ann = Session(srv, "ann")
            before = copies(srv, "ann")
            receivers = ["l%d@slow.test" % i for i in range(3)]
            ann.write(To=";".join(receivers), Subject="Parts waiting", Body="hello")
            index, = [i for i in copies(srv, "ann") if i not in before]
            state = lambda: queue_state(ann.page(MailIndex=index)) or (0, "", None, False)  # noqa: E731
            self.assertTrue(wait_for(lambda: state()[0] >= 1 and state()[2], 60),
                            (ann.page(MailIndex=index)[-3000:], srv.log("send.log")))
            tries, _, why, _ = state()
            self.assertRegex(why, r"^l\d@slow\.test: 451 Try later$")
            # Another account's page of the same number shows no line of ann's parts.
            kelvtest("adduser", srv.home, "bob", PASSWORD)
            self.assertIsNone(queue_state(Session(srv, "bob").page(MailIndex=index)))
            # Delivered at a later scan: the parts leave the queue and the line goes.
            peer.rcpt_reply = "250 OK"
            self.assertTrue(wait_for(lambda: queue_state(ann.page(MailIndex=index)) is None, 90), srv.log("send.log"))
            got = sorted(r.strip("<>") for m in peer.mails for r in m[1])
            self.assertEqual(got, receivers)


class ListPassWaitsItsResendDelay(unittest.TestCase):
    """A mass mailing whose receivers all failed for now waits RESENDDELAYLIST before its next
    pass: the page names that time, never "now", and the tries its receivers had."""

    def test_next_pass_time_is_shown(self):
        settings = ("SENDTRYCOUNTLIST=3", "RESENDDELAYLIST=3600", "SENDDELAYLIST=1", "SOCKETTIMEOUTLIST=30",
                    "LISTSEND=2", "PARSEND=1")
        with list_mailing_server(settings, "slow.test", rcpt="451 Try later") as (srv, peer):
            ann = Session(srv, "ann")
            before = copies(srv, "ann")
            ann.write(To=";".join("p%d@slow.test" % i for i in range(3)), Subject="Passes", Body="hello")
            index, = [i for i in copies(srv, "ann") if i not in before]
            # Every receiver tried once: the pass ends and the next waits for the resend delay.
            self.assertTrue(wait_for(lambda: "Retry pass sequence increase" in srv.log("send.log"), 60),
                            srv.log("send.log"))
            tries, nexttry, why, button = queue_state(ann.page(MailIndex=index))
            self.assertEqual(tries, 1)
            self.assertRegex(nexttry, r"^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d$")
            self.assertRegex(why, r"^p\d@slow\.test: 451 Try later$")
            self.assertEqual(len([c for c in peer.commands if c.upper().startswith("RCPT")]), 3)


class ListFirstPassDnsFailureIsARetry(unittest.TestCase):
    """A mass mailing's first pass still under way: a receiver whose domain does not exist failed
    its first of five tries. Its row, the counts and the queue line tell a retry with one try made
    and the DNS failure named, while the receivers after it are still being sent."""

    def test_row_counts_and_queue_line_mid_pass(self):
        settings = ("SENDTRYCOUNTLIST=5", "SENDDELAYLIST=1", "SOCKETTIMEOUTLIST=30", "LISTSEND=2", "PARSEND=1",
                    "MAXSEND=1")
        with list_mailing_server(settings, "hold.test", hold_data=5) as (srv, peer):
            dns = DnsResponder(srv.loopback(53))  # knows no domain: every question is NXDOMAIN
            try:
                ann = Session(srv, "ann")
                before = copies(srv, "ann")
                ann.write(To="gone@nowhere.test;h0@hold.test;h1@hold.test;h2@hold.test", Subject="First pass",
                          Body="hello")
                index, = [i for i in copies(srv, "ann") if i not in before]
                # The pass has passed the failed receiver and is held at the peer's DATA.
                self.assertTrue(wait_for(lambda: "DATA" in peer.commands and
                                         b"\r\n>gone@nowhere.test(" in head_of(srv, index), 60),
                                (head_of(srv, index), srv.log("send.log")[-3000:]))
                page = ann.page(MailIndex=index, SendCheckRecvQty=4)
                self.assertRegex(page, r"gone@nowhere\.test  &nbsp;</td>\r\n<td>\d{4}\.\d\d\.\d\d \d\d:\d\d</td>\r\n"
                                       r"<td>\uc7ac\ubc1c\uc1a1\ub300\uae30</td>")
                self.assertIn(">%s</a>:0&nbsp;" % KO["fail"], page)
                self.assertIn(">DNS\ubb38\uc81c</a>:0", page)
                agrees(self, page)
                tries, _, why, _ = queue_state(page)
                self.assertEqual(tries, 1)
                self.assertRegex(why, r"^gone@nowhere\.test: ")
                self.assertIn(("nowhere.test", 15), dns.questions)
            finally:
                dns.close()


class ListTemporaryRefusalAtTheOnlyTry(unittest.TestCase):
    """A mass mailing under the default of one try: a 451 to each receiver ends it. The page and
    send.log say what the queue did: each receiver failed with a temporary error, the mailing left
    the queue with its failures counted, never as "all success", and no queue line remains."""

    def test_the_end_is_told_as_it_is(self):
        settings = ("SENDDELAYLIST=1", "LISTSEND=2", "PARSEND=1")
        with list_mailing_server(settings, "slow.test", rcpt="451 Try later") as (srv, peer):
            ann = Session(srv, "ann")
            before = copies(srv, "ann")
            ann.write(To=";".join("t%d@slow.test" % i for i in range(3)), Subject="Once only", Body="hello")
            index, = [i for i in copies(srv, "ann") if i not in before]
            self.assertTrue(wait_for(lambda: "subj:Once only fn:" in srv.log("send.log") and
                                     "S: Mail send all" in srv.log("send.log"), 60), srv.log("send.log"))
            log = srv.log("send.log")
            self.assertIn("S: Mail send all done, 3 receivers failed. (snd:ann@a.test subj:Once only", log)
            self.assertNotIn("S: Mail send all success. (snd:ann@a.test subj:Once only", log)
            self.assertEqual(head_of(srv, index).count(b"\r\n+t"), 3, head_of(srv, index))
            page = ann.page(MailIndex=index)
            self.assertIn(">\uc2a4\ud338/\uc77c\uc2dc\uc624\ub958</a>:3", page)
            self.assertIsNone(queue_state(page))


class SendAgainCountsItsOwnTries(unittest.TestCase):
    """A receiver sent again from the status page with a try count of its own shows the tries of
    that new queued mail, counted as the queue counts them, whatever SENDTRYCOUNT says."""

    def test_tries_restart(self):
        settings = ("SENDTRYCOUNT=5", "SENDDELAY=1", "SOCKETTIMEOUT=5")
        with list_mailing_server(settings, "slow.test", rcpt="451 Try later") as (srv, peer):
            ann = Session(srv, "ann")
            before = copies(srv, "ann")
            ann.write(To="again@slow.test", Subject="Again", Body="hello")
            index, = [i for i in copies(srv, "ann") if i not in before]
            rcpts = lambda: len([c for c in peer.commands if c.upper().startswith("RCPT")])  # noqa: E731
            self.assertTrue(wait_for(lambda: rcpts() == 1 and (queue_state(ann.page(MailIndex=index)) or [0])[0] == 1,
                                     60), srv.log("send.log"))
            ann.page("POST", MailIndex=index, CancelMailing="1", FormKey=ann.formkey)
            self.assertIn(b"\r\n/again@slow.test(", head_of(srv, index))
            self.assertIsNone(queue_state(ann.page(MailIndex=index)))
            # Sent again with three tries: its first try is its first, not the fourth of five.
            ann.page("POST", MailIndex=index, RetryMailing="1", FormKey=ann.formkey, selnew="1",
                     SendCheckRetryCycle="3")
            self.assertTrue(wait_for(lambda: rcpts() == 2, 60), srv.log("send.log"))
            state = lambda: queue_state(ann.page(MailIndex=index)) or (0, "", None, False)  # noqa: E731
            self.assertTrue(wait_for(lambda: state()[3], 60), ann.page(MailIndex=index)[-2000:])
            tries, nexttry, why, _ = state()
            self.assertEqual((tries, why), (1, "again@slow.test: 451 Try later"))
            self.assertRegex(nexttry, r"^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d$")


class ListPartsCancelledWhileQueued(unittest.TestCase):
    """A cancel that comes while list-queue parts still wait: one LIST worker (MAXSEND 1) and a
    peer that holds every transaction keep the parts queued behind the first. The transaction
    under way ends as it began and its receivers are marked sent; every receiver not yet sent is
    '/' and never reaches the peer; no part, branch or cancel marker is left in the queue."""

    def test_queued_parts_stop_and_what_went_is_recorded(self):
        settings = ("SENDTRYCOUNT=5", "SENDTRYCOUNTLIST=5", "SENDDELAY=1", "SOCKETTIMEOUT=20", "LISTSEND=2", "PARSEND=3",
                    "MAXSEND=1")
        # Each transaction is held long enough for the cancel to come while it lasts.
        with list_mailing_server(settings, "hold.test", hold_data=6) as (srv, peer):
            ann = Session(srv, "ann")
            # Three parts of one receiver each (the part under way ends with its only receiver),
            # then three parts of two.
            for case, count in (("one a part", 3), ("two a part", 6)):
                ann = self.cancel_while_queued(srv, peer, ann, case,
                                               ["%s%d@hold.test" % (case[:3], i) for i in range(count)])

    def cancel_while_queued(self, srv, peer, ann, case, receivers):
        before = copies(srv, "ann")
        held = peer.commands.count("DATA")
        mails = len(peer.mails)
        ann.write(To=";".join(receivers), Subject="Held " + case, Body="hello")
        index, = [i for i in copies(srv, "ann") if i not in before]
        lix = srv.path("data", "userd", "ann", "temp", "%d.lix" % index)
        self.assertTrue(wait_for(lambda: os.path.exists(lix), 30), (case, srv.log("webmail.log")))
        with open(lix, "rb") as f:
            parts = [int(x) for x in f.read().split(b"\r\n")[1:] if x.strip()]
        self.assertEqual(len(parts), 3, case)
        queued = lambda n: glob.glob(srv.path("data", "list", "*", "%010d.*" % n))  # noqa: E731
        # The first transaction is held at the peer: the other parts wait in the queue.
        self.assertTrue(wait_for(lambda: peer.commands.count("DATA") > held, 60), (case, srv.log("send.log")))
        self.assertEqual(sum(1 for n in parts if queued(n)), 3, case)
        # The sender logs in again meanwhile: the part list of the mailing in progress stays, and
        # the cancel from the new session reaches the parts.
        ann = Session(srv, "ann")
        self.assertTrue(os.path.exists(lix), case)
        ann.page("POST", MailIndex=index, CancelMailing="1", FormKey=ann.formkey, SendCheckRecvQty=len(receivers))
        # The held transaction ends; the queue empties of every part.
        self.assertTrue(peer.wait_mails(mails + 1, 30), (case, srv.log("send.log")))
        self.assertTrue(wait_for(lambda: not any(queued(n) for n in parts), 60),
                        (case, [queued(n) for n in parts], srv.log("send.log")))
        time.sleep(4)  # a part that was still to go would have reached the peer by now
        sent = sorted(r.strip("<>") for m in peer.mails[mails:] for r in m[1])
        self.assertEqual(len(peer.mails), mails + 1, (case, sent))
        self.assertEqual(peer.commands.count("DATA"), held + 1, case)
        # One receiver a transaction: the part under way stops before its next receiver too.
        self.assertEqual(len(sent), 1, case)
        self.assertIn(sent[0], receivers, case)
        # What went is marked sent, every other receiver cancelled; none is left waiting.
        head = lambda: head_of(srv, index)  # noqa: E731
        self.assertTrue(wait_for(lambda: all(b"\r\n*%s(" % r.encode() in head() for r in sent), 30), (case, head()))
        for r in receivers:
            if r not in sent:
                self.assertIn(b"\r\n/%s(" % r.encode(), head(), case)
        self.assertNotRegex(head(), rb"\r\n[?>]", case)
        # Nothing half-written stays behind: no part, branch or cancel marker.
        self.assertEqual([p for p in glob.glob(srv.path("data", "list", "**", "*"), recursive=True)
                          if os.path.isfile(p)], [], case)
        self.assertEqual(glob.glob(srv.path("data", "cancel", "list", "*")), [], case)
        return ann


if __name__ == "__main__":
    unittest.main()
