"""Outbound delivery end to end: mail accepted over SMTP for foreign domains leaves through the SEND
role to peers on this test's loopback addresses (static MX, DNS MX with a responder on port 53, a
smarthost with AUTH PLAIN); refusals and silent peers end in bounces that the RETURN role delivers
to the local sender, read over POP3; a forwarded copy leaves through RETURN as well."""
import base64
import glob
import os
import poplib
import re
import smtplib
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, wait_for, write_whole, Server, ROLE_SEND  # noqa: E402
from outbound_peers import DnsResponder, SmtpPeer, TestClock, due_times, point_domain, relay_to_two_peers  # noqa: E402


def message(subject, body):
    return ("From: <alice@example.com>\r\nTo: <someone@elsewhere>\r\nSubject: %s\r\n\r\n%s" % (subject, body)).encode()


def queued(srv, queue):
    return glob.glob(srv.path("data", queue, "*", "*.eml"))


def pop3_texts(srv, user):
    box = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=10)
    try:
        box.user(user)
        box.pass_("pw")
        texts = []
        for i in range(1, len(box.list()[1]) + 1):
            texts.append(b"\r\n".join(box.retr(i)[1]).decode("latin-1"))
        return texts
    finally:
        box.quit()


class OutboundDelivery(unittest.TestCase):
    inbox = []

    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"EMLSTACK": 1, "MISSINGADDRDENY": 1, "PARBRANCHQTY": 1})
        cls.srv = srv
        cls.peers = []
        try:
            srv.setup()
            cls.clock = TestClock(srv.tmp)
            srv.env.update(cls.clock.environ())
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDTRYCOUNT=3", "SENDDELAY=1",
                     "SOCKETTIMEOUT=20", "MULTIMXDELAY=1", "UseForward=2", "SENDLIMIT=1")
            # (envelope senders every authenticated account may name)
            with open(srv.path("data", "authsender.cfg"), "w") as f:
                f.write("alice@example.com\nlimited@example.com\n")
            for user in ("alice", "fwd", "limited", "away"):
                kelvtest("adduser", srv.home, user, "pw")
            kelvtest("setuser", srv.home, "limited", "SingleSendQty=1")
            kelvtest("addforward", srv.home, "fwd", "copy@fwd.test")
            kelvtest("setreply", srv.home, "away", "Back on Monday.")
            with open(srv.path("data", "relay.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            smx = {"peer.test": 2, "refuse.test": 3, "silent.test": 4, "fwd.test": 2, "yahoo.test": 7}
            for domain, n in smx.items():
                point_domain(srv, domain, n)
            cls.good = SmtpPeer(srv.loopback(2))
            cls.refusing = SmtpPeer(srv.loopback(3), rcpt="550 No such user here")
            cls.silent = SmtpPeer(srv.loopback(4), mode="close")
            cls.busy_mx = SmtpPeer(srv.loopback(5), greeting="421 Too busy")
            cls.second_mx = SmtpPeer(srv.loopback(6))
            cls.dns = DnsResponder(srv.loopback(53), mx={"mx.test": [(10, "b.mx.test"), (5, "a.mx.test")]},
                                   a={"a.mx.test": srv.loopback(5), "b.mx.test": srv.loopback(6)})
            cls.gone = SmtpPeer(srv.loopback(7), data_end="554 5.1.1 This user doesn't have a yahoo.test account")
            cls.peers = [cls.good, cls.refusing, cls.silent, cls.busy_mx, cls.second_mx, cls.dns, cls.gone]
            srv.start()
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

    def send(self, rcpt, subject, body="Hello there.\r\n"):
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
            s.sendmail("alice@example.com", [rcpt], message(subject, body))

    def bounces_for(self, subject_word, code):
        # POP3 retrieval may take the mail out of the box: everything read is kept here.
        OutboundDelivery.inbox += pop3_texts(self.srv, "alice")
        return [t for t in OutboundDelivery.inbox if "ErrorCode: %d" % code in t and subject_word in t]

    def test_static_mx_peer_receives_the_body_byte_for_byte(self):
        body = "Line one.\r\n..leading dot kept stuffed\r\n\r\nLast line.\r\n"
        self.send("bob@peer.test", "Static hop", body)
        self.assertTrue(wait_for(lambda: any(b"Static hop" in m[2] for m in self.good.mails)), self.srv.log("send.log"))
        mail = [m for m in self.good.mails if b"Static hop" in m[2]][0]
        self.assertEqual(mail[0], "<alice@example.com>")
        self.assertEqual(mail[1], ["<bob@peer.test>"])
        # The stored body goes out unchanged; the peer removes the stuffing dot as SMTP says.
        self.assertTrue(mail[2].endswith(message("Static hop", body).split(b"\r\n\r\n", 1)[1]), mail[2])
        self.assertTrue(mail[2].startswith(b"Received: from "), mail[2])
        self.assertTrue(wait_for(lambda: not queued(self.srv, "send")))
        # Log lines travel through the LOG role: the last one may land just after the queue empties.
        self.assertTrue(self.srv.wait_log("send.log", "S: Mail send all success. (snd:alice@example.com subj:Static hop"))
        log = self.srv.log("send.log")
        self.assertIn("S: Static MX used. (domain:peer.test ip:%s)" % self.srv.loopback(2), log)
        self.assertRegex(log, r"Normal mail send success\. \(snd:alice@example.com rcv:bob@peer.test subj:Static hop")
        self.assertIn("S: Mail send all success. (snd:alice@example.com subj:Static hop", log)

    def test_refusal_at_rcpt_bounces_at_once_into_the_senders_inbox(self):
        self.send("carol@refuse.test", "Refused one")
        self.assertTrue(wait_for(lambda: self.bounces_for("Refused one", 550)), self.srv.log("send.log"))
        bounce = self.bounces_for("Refused one", 550)[0]
        self.assertIn("ReturnMail (carol@refuse.test)", bounce)
        self.assertIn("No such user here", bounce)
        self.assertTrue(self.srv.wait_log("fail.log", "S(%s): This RCPT response error. (I hope 250 but 550 "
                                          "snd:alice@example.com rcv:carol@refuse.test" % self.srv.loopback(3)),
                        self.srv.log("fail.log"))

    def test_provider_saying_the_account_is_gone_bounces_and_skips_it(self):
        self.send("gone@yahoo.test", "Gone one")
        self.assertTrue(wait_for(lambda: self.bounces_for("Gone one", 554)), self.srv.log("send.log"))
        with open(self.srv.path("skip", "gone@yahoo.test")) as f:
            self.assertRegex(f.read(), r"^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d$")
        self.assertTrue(self.srv.wait_log("send.log", "): Receiver domain register to skip (snd:alice@example.com "
                                          "rcv:gone@yahoo.test"))

    def test_silent_peer_is_tried_three_times_then_bounced(self):
        before = self.silent.connections
        self.send("dave@silent.test", "Silent one")
        # A failed try puts the next one hours later: the test clock jumps there.
        for tries in (1, 2):
            self.assertTrue(wait_for(lambda: self.silent.connections - before >= tries and
                                     due_times(self.srv, after=self.clock.now())), self.srv.log("send.log"))
            self.clock.advance_to(max(due_times(self.srv, after=self.clock.now())))
        self.assertTrue(wait_for(lambda: self.bounces_for("Silent one", 451), timeout=90), self.srv.log("send.log"))
        self.assertEqual(self.silent.connections - before, 3)
        handshakes = lambda: len(re.findall(r"Can not begin handshake with foreign server\. \(step:2 "  # noqa: E731
                                            r"snd:alice@example.com rcv:dave@silent.test", self.srv.log("send.log")))
        self.assertTrue(wait_for(lambda: handshakes() >= 3), self.srv.log("send.log"))
        self.assertEqual(handshakes(), 3)
        self.assertIn("No handshake", self.bounces_for("Silent one", 451)[0])

    def test_dns_mx_first_refusing_then_second_accepting(self):
        self.send("erin@mx.test", "Two exchangers")
        self.assertTrue(wait_for(lambda: any(b"Two exchangers" in m[2] for m in self.second_mx.mails)),
                        self.srv.log("send.log"))
        self.assertGreaterEqual(self.busy_mx.connections, 1)
        self.assertIn(("mx.test", 15), self.dns.questions)
        self.assertTrue(self.srv.wait_log("send.log", "DNS: Query MX to DNS"), self.srv.log("send.log"))
        self.assertTrue(self.srv.wait_log("send.log", "S(%s): First message error. (I hope 220 but 421"
                                          % self.srv.loopback(5)), self.srv.log("send.log"))

    def test_sending_limit_charges_the_authenticated_account_and_bounces_every_recipient(self):
        # "limited" may send to one recipient per mail; the envelope sender names someone else.
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
            s.login("limited", "pw")
            s.sendmail("alice@example.com", ["one@peer.test", "two@peer.test"], message("Too many", "x\r\n"))
        self.assertTrue(wait_for(lambda: len(self.bounces_for("Too many", 9)) >= 2), self.srv.log("send.log"))
        seen = "".join(self.bounces_for("Too many", 9))
        self.assertEqual(sorted(re.findall(r"ReturnMail \((\w+)@peer\.test\)", seen)), ["one", "two"])
        self.assertFalse(any(b"Too many" in m[2] for m in self.good.mails))
        self.assertTrue(self.srv.wait_log("fail.log", "S: Permit required but concurrent receiver over. "
                                          "(snd:alice@example.com"), self.srv.log("fail.log"))
        # Naming the limited account as the envelope sender charges it nothing.
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
            s.login("alice", "pw")
            s.sendmail("limited@example.com", ["three@peer.test", "four@peer.test"], message("Not mine", "x\r\n"))
        self.assertTrue(wait_for(lambda: len([m for m in self.good.mails if b"Not mine" in m[2]]) == 2),
                        self.srv.log("send.log"))
        # EMLSTACK 1 keeps the relayed mail in the authenticated account's stack folder.
        stacked = glob.glob(self.srv.path("stack", "userd", "alice", "relay", "*_*.eml"))
        texts = []
        for path in stacked:
            with open(path, "rb") as f:
                texts.append(f.read())
        self.assertTrue(any(b"Not mine" in t for t in texts), stacked)

    def test_auto_reply_reaches_the_foreign_sender(self):
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
            s.sendmail("zed@peer.test", ["away@example.com"], message("Are you there", "?\r\n"))
        self.assertTrue(wait_for(lambda: any(m[1] == ["<zed@peer.test>"] for m in self.good.mails)),
                        self.srv.log("send.log"))
        mail = [m for m in self.good.mails if m[1] == ["<zed@peer.test>"]][0]
        self.assertEqual(mail[0], "<>")
        text = mail[2].split(b"\r\n\r\n", 1)[1].replace(b"\r\n", b"")
        self.assertIn(b"Back on Monday.", base64.b64decode(text + b"==="))

    def drop_queued(self, queue, index, head, body):
        """A queued mail as the composer leaves it: head first, so the runner never sees a body alone."""
        # The tool queue keeps every mail in its one bucket.
        folder = self.srv.path("data", queue, "000000" if queue == "tool" else "%06d" % (index // 10000))
        os.makedirs(folder, exist_ok=True)
        write_whole(os.path.join(folder, "%010d.pre" % index), head)
        write_whole(os.path.join(folder, "%010d.eml" % index), body)

    def test_list_mailing_goes_through_its_branch_heads(self):
        now = int(time.time()) - 5
        head = ("%d\r\nalice@example.com\r\n\r\n9 0000000000\r\n[SubjWBranches\r\n\r\n9main@peer.test\r\n"
                % now).encode()
        # The branch heads come first: a LIST role that found the mail without them would send it
        # to the main head's receiver alone.
        folder = self.srv.path("data", "list", "%06d" % (99911 // 10000))
        os.makedirs(folder, exist_ok=True)
        for b, who in ((1, "first"), (2, "second")):
            write_whole(os.path.join(folder, "%010d.pre.%02d" % (99911, b)), b"9%s@peer.test\r\n" % who.encode())
        self.drop_queued("list", 99911, head, b"Subject: Branches\r\n\r\nHi ^r\r\n.\r\n")
        wanted = ["<main@peer.test>", "<first@peer.test>", "<second@peer.test>"]
        self.assertTrue(wait_for(lambda: all(any(m[1] == [w] for m in self.good.mails) for w in wanted), timeout=90),
                        self.srv.log("send.log"))
        order = [m[1][0] for m in self.good.mails if m[1][0] in wanted]
        self.assertEqual(order, wanted)
        # The last run removes the mail with its branch heads and branch file.
        self.assertTrue(wait_for(lambda: not glob.glob(os.path.join(folder, "%010d*" % 99911))),
                        os.listdir(folder))
        self.assertFalse(os.path.exists(self.srv.path("data", "list", "%010d.branch" % 99911)))

    def test_list_and_tool_queues_send_with_placeholders_expanded(self):
        now = int(time.time()) - 5
        list_head = ("%d\r\nalice@example.com\r\n\r\n9 0000000000\r\n[SubjWList hello\r\n\r\n"
                     "9one@peer.test,One\r\n9two@peer.test,Two\r\n" % now).encode()
        body = b"Subject: Hi\r\n\r\nDear ^n at ^r\r\n^n\r\n.\r\n"
        self.drop_queued("list", 99901, list_head, body)
        tool_head = ("%d\r\nalice@example.com\r\n7tool@peer.test,Tee\r\n\r\n[SubjTTool run\r\n" % now).encode()
        self.drop_queued("tool", 99902, tool_head, body)
        # A relayed mail keeps its carets: only the composer's kinds expand them.
        relay_head = ("%d\r\nalice@example.com\r\n7raw@peer.test\r\n\r\n[SubjRRaw\r\n" % now).encode()
        self.drop_queued("send", 99903, relay_head, body)
        got = {}

        def arrived():
            for m in self.good.mails:
                got[m[1][0]] = m[2]
            return all(k in got for k in ("<one@peer.test>", "<two@peer.test>", "<tool@peer.test>", "<raw@peer.test>"))

        self.assertTrue(wait_for(arrived), self.srv.log("send.log"))
        self.assertEqual(got["<one@peer.test>"], b"Subject: Hi\r\n\r\nDear One at one@peer.test\r\nOne\r\n")
        self.assertEqual(got["<two@peer.test>"], b"Subject: Hi\r\n\r\nDear Two at two@peer.test\r\nTwo\r\n")
        self.assertEqual(got["<tool@peer.test>"], b"Subject: Hi\r\n\r\nDear Tee at tool@peer.test\r\nTee\r\n")
        self.assertEqual(got["<raw@peer.test>"], b"Subject: Hi\r\n\r\nDear ^n at ^r\r\n^n\r\n")
        self.assertTrue(wait_for(lambda: not queued(self.srv, "list") and not queued(self.srv, "tool")))
        for line in ("S: Catch send mail (category:Webmail snd:alice@example.com rcv:one@peer.test",
                     "S: Catch send mail (category:Tool snd:alice@example.com rcv:tool@peer.test"):
            self.assertTrue(self.srv.wait_log("send.log", line), self.srv.log("send.log"))

    def test_forward_copy_leaves_through_the_return_queue(self):
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
            s.sendmail("zed@outside.test", ["fwd@example.com"], message("Forward me", "Pass it on.\r\n"))
        self.assertTrue(wait_for(lambda: any(b"Forward me" in m[2] and m[1] == ["<copy@fwd.test>"]
                                             for m in self.good.mails)), self.srv.log("send.log"))
        mail = [m for m in self.good.mails if b"Forward me" in m[2]][0]
        self.assertEqual(mail[0], "<>")


class StoredCopyStatus(unittest.TestCase):
    def test_the_senders_stored_copy_shows_each_recipients_outcome(self):
        srv = Server(start=False, cfg={"FREERELAYSTORE": 1, "LOGSENDHISTORY": 1})
        peers = []
        try:
            srv.setup()
            peers = relay_to_two_peers(srv)
            srv.start()
            # A local part as long as one may be: its line holds the whole address, never a cut one.
            longest = "l" * 64 + "@peer.test"
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as s:
                s.sendmail("alice@example.com", ["bob@peer.test", "carol@refuse.test", longest],
                           message("Status", "x\r\n"))

            def marks():
                for path in glob.glob(srv.path("data", "head", "*", "*.pre")):
                    with open(path, "rb") as f:
                        text = f.read()
                    if b"bob@peer.test" in text:
                        return re.findall(rb"\r\n([^\r\n])(bob@peer\.test|carol@refuse\.test|l+@[^(]*)\(", text)
                return []

            # '*' delivered, ':' refused by the peer at RCPT.
            want = [(b"*", b"bob@peer.test"), (b"*", longest.encode()), (b":", b"carol@refuse.test")]
            self.assertTrue(wait_for(lambda: sorted(marks()) == want), marks())
            wanted = [r"\|alice@example.com\|\|bob@peer.test\|\|0\|\d{14}\|\d+\|Status",
                      r"\|alice@example.com\|\|carol@refuse.test\|\|1\|\d{14}\|\d+\|Status"]
            self.assertTrue(wait_for(lambda: all(re.search(w, srv.log("_quintel_maillog.log")) for w in wanted), 60),
                            srv.log("_quintel_maillog.log"))
        finally:
            srv.close()
            for p in peers:
                p.close()


class SmarthostDelivery(unittest.TestCase):
    def test_every_foreign_mail_goes_to_the_smarthost_with_auth_plain(self):
        srv = Server(start=False)
        peer = None
        try:
            srv.setup()
            srv.write_cfg({"SENDIP": srv.loopback(7), "RELAYID": "relayuser", "RELAYPW": "s3cret"})
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDDELAY=1", "SOCKETTIMEOUT=5")
            with open(srv.path("data", "relay.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            peer = SmtpPeer(srv.loopback(7), auth=("relayuser", "s3cret"))
            srv.start()
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as s:
                s.sendmail("alice@example.com", ["x@anywhere.test"], message("Via smarthost", "Hi.\r\n"))
            self.assertTrue(peer.wait_mails(1), srv.log("send.log"))
            self.assertEqual(peer.mails[0][1], ["<x@anywhere.test>"])
            self.assertTrue(any(c.startswith("EHLO ") for c in peer.commands))
            self.assertEqual(len(peer.auth_seen), 1)
            # The sender writes its log lines after the peer has the mail.
            self.assertTrue(srv.wait_log("send.log", "Auth is accepted. (username:relayuser)", 60),
                            srv.log("send.log"))
            self.assertNotIn("s3cret", srv.log("send.log"))
        finally:
            srv.close()
            if peer is not None:
                peer.close()


if __name__ == "__main__":
    unittest.main()
