"""Send again and Cancel of a sent mail whose receivers still wait in the queue, end to end against
peers on this test's loopback addresses: one peer holds the data before it answers, one answers
451, one domain's DNS server never answers, one peer refuses the data for good. Send again takes
only the receiver that failed for good, says how many it left to the queue and how many go; a
cancel then reaches the first queued mail (being delivered) and the copy of Send again, and no
result written afterwards turns a cancelled row back; each receiver gets at most one copy and the
counts agree with the rows at every step. A mail to an account and to its virtual address is
taken back copy by copy, one per line. Eight mails over one kept SMTP connection get their own
receive times."""
import glob
import html
import os
import re
import smtplib
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import DnsResponder, route_to_peer  # noqa: E402
from test_web_send_check import Session, agrees, copies, head_of, pack_text, rows  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
SERVER = None
PEERS = {}


def setUpModule():
    global SERVER
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=20",
                 "SENDTRYCOUNT=5")
        for user in ("ann", "bob", "carl", "dora"):
            kelvtest("adduser", srv.home, user, PASSWORD)
        # bobby@ is bob's second address.
        with open(srv.path("data", "hosts.data"), "wb") as f:
            f.write(struct.pack("<i", 1) + b"bobby@a.test".ljust(64, b"\0") + b"bob@a.test".ljust(64, b"\0"))
        PEERS["hold"] = route_to_peer(srv, "hold.test", 2, hold_data=18)
        PEERS["temp"] = route_to_peer(srv, "temp.test", 3, rcpt="451 Try later")
        PEERS["bad"] = route_to_peer(srv, "bad.test", 4, data_end="554 Refused for good")
        PEERS["dns"] = DnsResponder(srv.loopback(53), silent=True)
        srv.start()
        SERVER = srv
    except BaseException:
        srv.close()
        for p in PEERS.values():
            p.close()
        raise


def tearDownModule():
    SERVER.close()
    for p in PEERS.values():
        p.close()


def saved(page):
    return [html.unescape(s) for s in re.findall(r'id="saved">([^<]*)<', page)]


def send_queue():
    """{head path: bytes} of the send queue."""
    out = {}
    for path in glob.glob(SERVER.path("data", "send", "*", "*.pre")):
        with open(path, "rb") as f:
            out[path] = f.read()
    return out


def rcpts(peer, address):
    return len([c for c in peer.commands if c.upper().startswith("RCPT") and address in c])


def delivered(peer, address):
    return len([m for m in peer.mails if any(address in r for r in m[1])])


def waiting_note(page):
    m = re.search(r"<tr id='waitingnote'[^>]*><td colspan='4'>([^<]*)</td>", page)
    return m and html.unescape(m.group(1))


def weights(page):
    return {n: int(w) for n, w in re.findall(r"name='(sel\w+)' value='1'(?: checked)? data-question-weight='(\d+)'",
                                            page)}


DEFAULT_TICKS = {"selnew": "1", "seldns": "1", "selnet": "1", "selsite": "1", "selsend": "1", "selspam": "1"}


class SendAgainThenCancel(unittest.TestCase):
    def test_each_receiver_gets_at_most_one_copy(self):
        hold, temp, bad = PEERS["hold"], PEERS["temp"], PEERS["bad"]
        ann = Session(SERVER, "ann")
        before = copies(SERVER, "ann")
        # The queue takes the receivers in their order: h1's peer holds the data once the others are settled.
        ann.write(To="f4@bad.test; n2@temp.test; n3@silent.test; h1@hold.test; carl@" + DOMAIN, Subject="Twice",
                  Body="hello")
        index, = [i for i in copies(SERVER, "ann") if i not in before]
        head = lambda: head_of(SERVER, index)  # noqa: E731
        # h1 is held in its data, n2 answered 451, n3's DNS is silent: all three wait; f4 failed for good;
        # carl has his copy (the page's count of waiting receivers leaves him out only then).
        self.assertTrue(wait_for(lambda: "DATA" in hold.commands and rcpts(temp, "n2@temp.test") >= 1
                                 and b"\r\n+f4@bad.test(" in head() and b"\r\n>n2@temp.test(" in head()
                                 and b"\r\n>n3@silent.test(" in head() and b"\r\n*carl@a.test(" in head(), 90),
                        (head(), SERVER.log("send.log")[-3000:]))
        page = ann.page(MailIndex=index)
        agrees(self, page)
        self.assertEqual(waiting_note(page), harness.pack_filled(pack_text(99), "", 3), (head(), send_queue()))
        # The default boxes weigh only f4: the question says one receiver.
        ticked = weights(page)
        self.assertEqual(sum(ticked[n] for n in DEFAULT_TICKS), 1, ticked)
        # Send again with the page's default boxes: only f4 goes, the three waiting are left alone.
        bad.data_end = "250 OK"
        bad.rcpt_reply = "451 Later"
        queued = send_queue()
        page = ann.page("POST", MailIndex=index, RetryMailing="1", FormKey=ann.formkey, SendCheckRetryCycle="5",
                        **DEFAULT_TICKS)
        self.assertEqual(saved(page), [harness.pack_filled(pack_text(96), "Twice", 1, 3)])
        fresh = {p: b for p, b in send_queue().items() if p not in queued}
        self.assertEqual(len(fresh), 1, fresh)
        again = list(fresh.values())[0]
        self.assertIn(b"f4@bad.test", again)
        for other in (b"h1@hold.test", b"n2@temp.test", b"n3@silent.test", b"carl@"):
            self.assertNotIn(other, again)
        # Its row waits again ('?', or '>' once the new copy is being sent).
        self.assertRegex(head(), rb"\r\n[?>]f4@bad\.test\(")
        agrees(self, page)
        self.assertEqual(waiting_note(page), harness.pack_filled(pack_text(99), "", 4))
        # Asked again at once, nothing more goes: every chosen receiver now waits.
        page = ann.page("POST", MailIndex=index, RetryMailing="1", FormKey=ann.formkey, **DEFAULT_TICKS)
        self.assertEqual(saved(page), [harness.pack_filled(pack_text(98), "Twice", 4)])
        self.assertEqual(len([p for p in send_queue() if p not in queued]), 1)
        # The copy of Send again meets a 451 and waits too.
        self.assertTrue(wait_for(lambda: rcpts(bad, "f4@bad.test") >= 2 and b"\r\n>f4@bad.test(" in head(), 60),
                        (head(), SERVER.log("send.log")[-3000:]))
        # Cancel while h1's data is held: both queue mails are reached.
        self.assertTrue(hold.commands.count("DATA") == 1 and not hold.mails, hold.commands)
        bounces = len([s for s in copies(SERVER, "ann").values() if s in (0, 1)])
        page = ann.page("POST", MailIndex=index, CancelMailing="1", FormKey=ann.formkey)
        self.assertEqual(saved(page), [pack_text(459).replace("%s", "Twice")])
        agrees(self, page)
        # carl's unread copy is taken back too.
        for line in (b"/h1@hold.test(", b"/n2@temp.test(", b"/n3@silent.test(", b"/f4@bad.test(", b"/carl@a.test("):
            self.assertIn(b"\r\n" + line, head())
        # The held delivery ends, then nothing is tried again; the copy of Send again is gone.
        self.assertTrue(wait_for(lambda: "is not tried again" in SERVER.log("send.log"), 60),
                        SERVER.log("send.log")[-3000:])
        self.assertTrue(wait_for(lambda: not any(b"Twice" in b or b"f4@bad.test" in b for b in send_queue().values()),
                                 30), send_queue())
        seen = (rcpts(temp, "n2@temp.test"), rcpts(bad, "f4@bad.test"))
        time.sleep(4)
        self.assertEqual((rcpts(temp, "n2@temp.test"), rcpts(bad, "f4@bad.test")), seen)
        # h1 was delivered by the transaction under way: it shows so, once; the others stay cancelled.
        self.assertEqual(delivered(hold, "h1@hold.test"), 1)
        self.assertEqual(delivered(bad, "f4@bad.test"), 0)
        final = head()
        self.assertIn(b"\r\n*h1@hold.test(", final)
        for line in (b"/n2@temp.test(", b"/n3@silent.test(", b"/f4@bad.test("):
            self.assertIn(b"\r\n" + line, final)
        page = ann.page(MailIndex=index)
        agrees(self, page)
        self.assertIsNone(waiting_note(page))
        self.assertNotIn("id='queuestate'", page)
        # No bounce came back for the cancelled receivers (f4's first refusal was told before).
        self.assertEqual(len([s for s in copies(SERVER, "ann").values() if s in (0, 1)]), bounces)


class CancelOneCopyPerLine(unittest.TestCase):
    def test_an_account_and_its_virtual_address(self):
        ann = Session(SERVER, "ann")
        before = copies(SERVER, "ann")
        bob_before = copies(SERVER, "bob")
        ann.write(To="bob@%s; bobby@%s; dora@%s" % (DOMAIN, DOMAIN, DOMAIN), Subject="Two of bob", Body="hi")
        index, = [i for i in copies(SERVER, "ann") if i not in before]
        self.assertTrue(wait_for(lambda: head_of(SERVER, index).count(b"\r\n*") == 3, 60), head_of(SERVER, index))
        self.assertTrue(wait_for(lambda: len(copies(SERVER, "bob")) == len(bob_before) + 2, 30))
        page = ann.page("POST", MailIndex=index, CancelMailing="1", FormKey=ann.formkey)
        agrees(self, page)
        self.assertEqual(sorted(a for icon, a in rows(page) if icon == "cancelmail.gif"),
                         ["bob@a.test", "bobby@a.test", "dora@a.test"])
        self.assertEqual(copies(SERVER, "bob"), bob_before)
        head = head_of(SERVER, index)
        for address in (b"bob@a.test", b"bobby@a.test", b"dora@a.test"):
            self.assertIn(b"\r\n/" + address + b"(", head)
        # With one of the two read, the line of the unread one is taken back and the other stays.
        bob_before = copies(SERVER, "bob")
        ann.write(To="bob@%s; bobby@%s" % (DOMAIN, DOMAIN), Subject="One read", Body="hi")
        index, = [i for i in copies(SERVER, "ann") if i not in before and head_of(SERVER, i).find(b"One read") >= 0]
        self.assertTrue(wait_for(lambda: len(copies(SERVER, "bob")) == len(bob_before) + 2, 90))
        p = __import__("poplib").POP3("127.0.0.1", SERVER.ports["POP3PORT"], timeout=30)
        p.user("bob")
        p.pass_(PASSWORD)
        p.retr(len(p.list()[1]))
        p.quit()
        page = ann.page("POST", MailIndex=index, CancelMailing="1", FormKey=ann.formkey)
        agrees(self, page)
        states = sorted(icon for icon, _ in rows(page))
        self.assertEqual(states, ["cancelmail.gif", "sendmail.gif"], page[-3000:])
        self.assertEqual(len(copies(SERVER, "bob")), len(bob_before) + 1)


class ReceiveTimesOfAKeptConnection(unittest.TestCase):
    def test_eight_mails_get_their_own_times(self):
        before = copies(SERVER, "carl")
        stamps = []
        s = smtplib.SMTP("127.0.0.1", SERVER.ports["SMTPPORT"], timeout=30)
        try:
            s.ehlo("client.test")
            for i in range(8):
                started = time.time()
                s.sendmail("far@client.test", ["carl@" + DOMAIN],
                           ("From: far@client.test\r\nTo: carl@%s\r\nSubject: Kept %d\r\n\r\nbody %d\r\n"
                            % (DOMAIN, i, i)).encode())
                # The server's time() reads the kernel's coarse clock, which may still name the
                # second before this one for a few milliseconds after it began.
                stamps.append((int(started - 0.05), int(time.time()) + 1))
                time.sleep(1.1)
        finally:
            s.quit()
        self.assertTrue(wait_for(lambda: len(copies(SERVER, "carl")) == len(before) + 8, 30))
        with open(SERVER.path("data", "userd", "carl", "800.sec"), "rb") as f:
            b = f.read()
        got = {}
        for i in range(struct.unpack_from("<i", b, 0)[0]):
            r = b[8 + i * 216: 8 + (i + 1) * 216]
            subject = r[152:208].split(b"\0")[0].decode()
            if subject.startswith("Kept "):
                got[int(subject[5:])] = struct.unpack_from("<i", r, 16)[0]
        self.assertEqual(sorted(got), list(range(8)))
        for i, (low, high) in enumerate(stamps):
            self.assertTrue(low <= got[i] <= high, (i, got[i], low, high))
        self.assertEqual(len(set(got.values())), 8, got)


if __name__ == "__main__":
    unittest.main()
