"""What the delivery says is what it did, against peers on this test's loopback addresses: a mail
collected from an external POP3 server and forwarded to a foreign address reaches the peer whole
(its data ends, bare CRs and LFs leave as CR LF); a connection lost during the data is named as
such in the queue's note, never as the peer's last positive reply. A cancel pressed on the
delivery-status page while a slow peer holds the data is kept, said on the page, and honoured when
that delivery ends: nothing is tried again. With a DNS server that never answers, a mail's local
receiver gets it at once and its foreign receiver's note says the DNS server did not answer. A stop
of the server ends a delivery waiting on a silent peer instead of waiting for the peer."""
import glob
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import DnsResponder, FakePop3, route_to_peer  # noqa: E402
from test_web_send_check import Session, copies, head_of  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
SERVER = None
PEERS = {}


def setUpModule():
    global SERVER
    srv = Server(start=False, cfg={"AUTOPOP3FORWARDING": 1, "POP3SCANWAIT": 0, "AUTODELETE": 0,
                                   "EXTPOP3PRIVATE": 1, "EXTPOP3PORTS": "1024-65535", "PRINTMAKE": 1})
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "POP3Mails=5", "UseForward=2",
                 "SENDDELAY=1", "SOCKETTIMEOUT=20", "SENDTRYCOUNT=3")
        for user in ("ann", "ben", "cat"):
            kelvtest("adduser", srv.home, user, PASSWORD)
        kelvtest("addforward", srv.home, "ann", "far@peer.test")
        with open(srv.path("data", "relay.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        PEERS["peer"] = route_to_peer(srv, "peer.test", 2)
        PEERS["drop"] = route_to_peer(srv, "drop.test", 3, mode="drop_data")
        PEERS["slow"] = route_to_peer(srv, "slow.test", 4, hold_data=4, data_end="451 try later")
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


class Web:
    """A logged-in web session of a user."""

    def __init__(self, user, page="khtmls/poplist.html"):
        self.user = user
        self.c = WebClient(SERVER.ports["HTTPPORT"])
        status, text, _ = self.c.login(user, PASSWORD)
        assert status == 200, text
        self.token = token_of(text)
        status, text, _ = self.c.get("/%s%s?ID=%s&next=%s" % (PGNAME, self.token, user, page))
        self.formkey = formkey_of(text)

    def act(self, job, nxt=None, **fields):
        f = [("Job", job), ("ID", self.user), ("FormKey", self.formkey)]
        if nxt:
            f.append(("Next", nxt))
        f += [(k, str(v)) for k, v in fields.items()]
        status, text, _ = self.c.post(f, path="/%s%s?" % (PGNAME, self.token))
        assert status == 200
        return text


def collected_message(subject, extra=b""):
    return (b"From: Remote <remote@ext.test>\r\nTo: me@ext.test\r\nSubject: " + subject.encode() +
            b"\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\n\r\nfirst line\r\n..stuffed line\r\n" + extra)


def notes(queue):
    out = []
    for path in glob.glob(SERVER.path("data", queue, "*", "*.why")):
        with open(path, "rb") as f:
            out.append(f.read().decode("latin-1"))
    return out


class CollectedAndForwarded(unittest.TestCase):
    def test_forwarded_copy_arrives_whole(self):
        # The second message holds a bare CR before a dot line: no peer may read that as the end.
        msgs = [collected_message("plain"), collected_message("bare cr", b"abc\r.\r\nafter\r\n")]
        fake = FakePop3(SERVER.loopback(110), msgs)
        try:
            w = Web("ann")
            w.act("PopEdit", nxt="khtmls/poplist.html", Email="me@ext.test", Server=fake.host, Port=fake.port,
                  PopID="me", Password="x", fold=1)
            start = time.time()
            w.act("PopRead", Popindex=-1)
        finally:
            fake.close()
        peer = PEERS["peer"]
        self.assertTrue(peer.wait_mails(2, timeout=60), SERVER.log("send.log")[-3000:])
        # Whole and at once: no try waited for a reply the peer could not give.
        self.assertLess(time.time() - start, 30)
        got = {data for _, rcpts, data in peer.mails if rcpts == ["<far@peer.test>"]}
        self.assertEqual(got, {collected_message("plain").replace(b"..stuffed", b".stuffed"),
                               collected_message("bare cr", b"abc\r\n.\r\nafter\r\n").replace(b"..stuffed",
                                                                                               b".stuffed")})
        self.assertEqual([line for line in SERVER.log("send.log").splitlines()
                          if "Can not receive response" in line and "far@peer.test" in line], [])
        # The collection's lines may be written after the peer has the mails.
        self.assertTrue(wait_for(lambda: SERVER.log("webmail.log").count("Mail forwarded.") >= 2))
        self.assertEqual(SERVER.log("webmail.log").count("Mail forwarded."), 2)
        self.assertTrue(wait_for(lambda: not glob.glob(SERVER.path("data", "return", "*", "*.eml")), timeout=30))


class LostConnection(unittest.TestCase):
    def test_the_note_names_the_lost_connection(self):
        import smtplib
        with smtplib.SMTP("127.0.0.1", SERVER.ports["SMTPPORT"], timeout=20) as s:
            s.sendmail("ben@" + DOMAIN, ["x@drop.test"], b"From: <ben@a.test>\r\nSubject: dropped\r\n\r\nbody\r\n")
        self.assertTrue(wait_for(lambda: any("x@drop.test" in n for n in notes("send")), timeout=60),
                        SERVER.log("send.log")[-3000:])
        note = [n for n in notes("send") if "x@drop.test" in n][0]
        self.assertIn("connection lost", note)
        self.assertNotIn("354", note)


def queued_for(address):
    """The heads of the send queue that name address."""
    out = []
    for path in glob.glob(SERVER.path("data", "send", "*", "*.pre")):
        with open(path, "rb") as f:
            if address.encode() in f.read():
                out.append(path)
    return out


class CancelInFlight(unittest.TestCase):
    def test_cancel_while_the_peer_holds_the_data(self):
        peer = PEERS["slow"]
        cat = Session(SERVER, "cat")
        before = copies(SERVER, "cat")
        cat.write(To="slow@slow.test", Subject="Held", Body="hello")
        index, = [i for i in copies(SERVER, "cat") if i not in before]
        self.assertTrue(wait_for(lambda: "DATA" in peer.commands, 90), SERVER.log("send.log")[-2000:])
        self.assertTrue(queued_for("slow@slow.test"))
        page = cat.page("POST", MailIndex=index, CancelMailing="1", FormKey=cat.formkey)
        self.assertIn("id='cancelkept'", page)
        self.assertIn("\ub2e4\uc2dc \uc2dc\ub3c4\ud558\uc9c0 \uc54a\uc2b5\ub2c8\ub2e4", page)
        self.assertIn(b"\r\n/slow@slow.test(", head_of(SERVER, index))
        # The held delivery ends with 451; the mail is gone instead of waiting for its next try.
        self.assertTrue(wait_for(lambda: "is not tried again" in SERVER.log("send.log"), 30),
                        SERVER.log("send.log")[-3000:])
        self.assertEqual(queued_for("slow@slow.test"), [])
        self.assertEqual(glob.glob(SERVER.path("data", "cancel", "send", "*")), [])
        self.assertEqual(peer.connections, 1)
        self.assertIn(b"\r\n/slow@slow.test(", head_of(SERVER, index))
        self.assertNotIn("id='queuestate'", cat.page(MailIndex=index))


class SilentDns(unittest.TestCase):
    def test_local_receiver_first_and_the_dns_failure_named(self):
        ann = Session(SERVER, "ann")
        before = copies(SERVER, "ben")
        sent = copies(SERVER, "ann")
        ann.write(To="someone@far-away.test; ben@" + DOMAIN, Subject="Near and far", Body="hello")
        index, = [i for i in copies(SERVER, "ann") if i not in sent]
        self.assertTrue(wait_for(lambda: len(copies(SERVER, "ben")) > len(before), 90), SERVER.log("send.log")[-3000:])
        self.assertTrue(wait_for(lambda: any("someone@far-away.test" in n for n in notes("send")), 60),
                        SERVER.log("send.log")[-3000:])
        # Not behind the foreign domain's DNS question, which takes its time-out: ben's delivery
        # comes before the foreign receiver is taken up. (The worker writes its run's lines at the
        # run's end, after the note: waited for.)
        taken_up = ("Catch send mail (category:Webmail snd:ann@%s rcv:someone@far-away.test subj:Near and far"
                    % DOMAIN)
        self.assertTrue(SERVER.wait_log("send.log", taken_up), SERVER.log("send.log")[-3000:])
        log = SERVER.log("send.log")
        mine = log.index("Normal self mail send success. (snd:ann@%s rcv:ben@%s subj:Near and far" % (DOMAIN, DOMAIN))
        self.assertLess(mine, log.index(taken_up), log[-3000:])
        note = [n for n in notes("send") if "someone@far-away.test" in n][0]
        self.assertIn("the DNS server did not answer", note)
        self.assertIn(("far-away.test", 15), PEERS["dns"].questions)
        # Not its last try: counted and shown as a retry with the time of the failed try, not as a
        # failure; the queue line under the counts names the DNS failure and the try. ben's row
        # tells his delivery and its time.
        page = ann.page(MailIndex=index)
        when = r"\d{4}\.\d\d\.\d\d \d\d:\d\d"
        self.assertIn(">\uc7ac\ubc1c\uc1a1\ub300\uae30</a>:1&nbsp;", page)
        self.assertIn(">\ubc1c\uc1a1\uc2e4\ud328</a>:0&nbsp;", page)
        self.assertIn(">DNS\ubb38\uc81c</a>:0", page)
        self.assertRegex(page, r"someone@far-away\.test  &nbsp;</td>\r\n<td>%s</td>\r\n"
                               r"<td>\uc7ac\ubc1c\uc1a1\ub300\uae30</td>" % when)
        self.assertRegex(page, r"ben@a\.test  &nbsp;</td>\r\n<td>%s</td>\r\n<td>\ubc1c\uc1a1\uc131\uacf5</td>" % when)
        self.assertRegex(page, r"<span id='tries'>[^<]*: 1</span>")
        self.assertRegex(page, r"<span id='lastfailure'>[^<]*: someone@far-away\.test: [^<]*DNS")
        self.assertTrue(queued_for("someone@far-away.test"))


class StopWhileThePeerIsSilent(unittest.TestCase):
    def test_stop_ends_the_delivery_and_keeps_the_mail(self):
        import smtplib
        srv = Server(start=False)
        peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1")
            kelvtest("adduser", srv.home, "ben", PASSWORD)
            with open(srv.path("data", "relay.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            # Silent after the data for far longer than the stop may take.
            peer = route_to_peer(srv, "mute.test", 2, hold_data=600)
            srv.start()
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as s:
                s.sendmail("ben@" + DOMAIN, ["x@mute.test"], b"From: <ben@a.test>\r\nSubject: mute\r\n\r\nbody\r\n")
            self.assertTrue(wait_for(lambda: "DATA" in peer.commands, 60), srv.log("send.log")[-2000:])
            self.assertTrue(srv.stop(timeout=30), srv.pids())
            # Not delivered, so still queued for the next start.
            heads = []
            for path in glob.glob(srv.path("data", "send", "*", "*.pre")):
                with open(path, "rb") as f:
                    if b"x@mute.test" in f.read():
                        heads.append(path)
            self.assertEqual(len(heads), 1)
        finally:
            srv.close()
            if peer is not None:
                peer.close()


if __name__ == "__main__":
    unittest.main()
