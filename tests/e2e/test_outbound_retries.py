"""Retries of outbound mail spread over the settings' sending time-out: a recipient whose host
answers 4xx is tried again after growing gaps (the mail's due file tells when), arrives when the
host accepts at last and is bounced once only after the time-out when it never does; a 550 still
bounces at once. The queue roles run on the test-only clock, which the test moves forward."""
import glob
import os
import poplib
import smtplib
import socket
import struct
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, wait_for, Server  # noqa: E402
from outbound_peers import SmtpPeer, TestClock, due_times  # noqa: E402

TIMEOUT = 3600
ROLE_SEND = 4


def message(subject):
    return ("From: <alice@example.com>\r\nTo: <someone@elsewhere>\r\nSubject: %s\r\n\r\nHello.\r\n" % subject).encode()


class Retries(unittest.TestCase):
    inbox = []

    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        cls.peers = []
        try:
            srv.setup()
            cls.clock = TestClock(srv.tmp)
            srv.env.update(cls.clock.environ())
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDTRYCOUNT=10", "SENDTIMEOUT=%d" % TIMEOUT,
                     "SENDDELAY=1", "SOCKETTIMEOUT=20")
            kelvtest("adduser", srv.home, "alice", "pw")
            with open(srv.path("data", "relay.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            os.makedirs(srv.path("smx"), exist_ok=True)
            for domain, n in (("grey.test", 2), ("never.test", 3), ("refuse.test", 4)):
                with open(srv.path("smx", domain), "w") as f:
                    f.write("%s\r\n" % srv.loopback(n))
            cls.grey = SmtpPeer(srv.loopback(2), rcpt=["451 Try later"] * 3 + ["250 OK"])
            cls.never = SmtpPeer(srv.loopback(3), rcpt="451 Still busy")
            cls.refusing = SmtpPeer(srv.loopback(4), rcpt="550 No such user")
            cls.peers = [cls.grey, cls.never, cls.refusing]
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

    def send(self, rcpt, subject):
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
            s.sendmail("alice@example.com", [rcpt], message(subject))

    def bounces(self, subject):
        box = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=10)
        try:
            box.user("alice")
            box.pass_("pw")
            for i in range(1, len(box.list()[1]) + 1):
                Retries.inbox.append(b"\r\n".join(box.retr(i)[1]).decode("latin-1"))
        finally:
            box.quit()
        return [t for t in Retries.inbox if "ReturnMail" in t and subject in t]

    def late_wake(self):
        """Wakes the SEND role for every queued mail, as a session whose wake came late would."""
        wake = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            for path in glob.glob(self.srv.path("data", "send", "*", "*.eml")):
                index = int(os.path.basename(path)[:-4])
                wake.sendto(struct.pack("<i", index) + bytes(64), self.srv.control_path(ROLE_SEND) + ".wake")
        finally:
            wake.close()

    def next_due(self):
        """Waits for the due time a failed try leaves (later than the server's clock now)."""
        self.assertTrue(wait_for(lambda: due_times(self.srv, after=self.clock.now())), self.srv.log("send.log"))
        return max(due_times(self.srv, after=self.clock.now()))

    def test_a_greylisting_host_gets_the_mail_after_growing_gaps(self):
        self.send("ann@grey.test", "Greylisted")
        gaps = []
        for tries in (1, 2, 3):
            self.assertTrue(wait_for(lambda: len(self.grey.rcpt_times) >= tries), self.srv.log("send.log"))
            due = self.next_due()
            gaps.append(due - self.clock.now())
            if tries == 1:
                # Not before its time, even when the mail's wake comes after a scan found it and a
                # worker tried it: two scans later the host has still seen one try.
                self.late_wake()
                time.sleep(2.5)
                self.assertEqual(len(self.grey.rcpt_times), 1)
            self.clock.advance_to(due)
        self.assertTrue(self.grey.wait_mails(1), self.srv.log("send.log"))
        self.assertEqual(self.grey.mails[0][1], ["<ann@grey.test>"])
        # Ten tries within an hour: the first gap is a minute, each next one about twice as long.
        self.assertTrue(50 <= gaps[0] <= 600, gaps)
        self.assertTrue(gaps[1] > 1.5 * gaps[0] and gaps[2] > 1.5 * gaps[1], gaps)
        self.assertTrue(wait_for(lambda: not due_times(self.srv) and
                                 "Mail send all success. (snd:alice@example.com subj:Greylisted" in
                                 self.srv.log("send.log")))
        self.assertEqual(len(self.grey.rcpt_times), 4)
        self.assertFalse(self.bounces("Greylisted"))

    def test_a_host_that_never_accepts_bounces_once_after_the_time_out(self):
        # The age limit counts from the queue time, which is real time; the clock runs ahead of it.
        sent = time.time()
        self.send("bob@never.test", "Never taken")
        tries = 0
        while self.clock.now() < sent + TIMEOUT:
            tries += 1
            self.assertTrue(wait_for(lambda: len(self.never.rcpt_times) >= tries), self.srv.log("send.log"))
            due = self.next_due()
            self.assertFalse(self.bounces("Never taken"), "bounced before the time-out")
            self.clock.advance_to(due)
        self.assertTrue(wait_for(lambda: self.bounces("Never taken")), self.srv.log("send.log"))
        time.sleep(2)
        self.assertEqual(len(self.bounces("Never taken")), 1)
        self.assertIn("ErrorCode: 1", self.bounces("Never taken")[0])
        # Ten tries would have taken longer than the hour: the gaps never shrink to fit them in.
        self.assertLess(len(self.never.rcpt_times), 10)
        self.assertTrue(self.srv.wait_log("fail.log", "S: Send mail time over. (snd:alice@example.com rcv:bob@never.test"))

    def test_a_refusal_bounces_at_once(self):
        self.send("carl@refuse.test", "Refused now")
        self.assertTrue(wait_for(lambda: self.bounces("Refused now")), self.srv.log("send.log"))
        self.assertEqual(len(self.refusing.rcpt_times), 1)
        self.assertIn("ErrorCode: 550", self.bounces("Refused now")[0])


if __name__ == "__main__":
    unittest.main()
