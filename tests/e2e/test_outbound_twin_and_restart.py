"""Outbound delivery towards a second installation of this server (KELV and "251" only when the
greeting banners match, HELO and "250" otherwise), and a SEND role killed with SIGKILL in the middle
of a delivery: after the main role restarts it, the mail arrives exactly once."""
import os
import signal
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, wait_for, Server  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402


def send(srv, rcpt, subject):
    with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as s:
        s.sendmail("alice@example.com", [rcpt], "From: <alice@example.com>\r\nSubject: %s\r\n\r\nHi.\r\n" % subject)


class TwinServer(unittest.TestCase):
    def run_pair(self, peer_domain, subject, success):
        """A relays carol@other.test to B (DOMAINNAME peer_domain, other.test a domain of B); A's
        send log once it holds the success line (written after B answered, so after B stored it)."""
        b = Server(start=False)
        a = Server(start=False)
        try:
            b.setup()
            kelvtest("setroot", b.home, "DOMAINNAME=%s" % peer_domain)
            kelvtest("adduser", b.home, "carol", "pw")
            with open(b.path("data", "domain.cfg"), "w") as f:
                f.write("other.test\n")
            b.start()
            a.setup()
            a.write_cfg({"SENDPORT": b.ports["SMTPPORT"]})
            kelvtest("setroot", a.home, "DOMAINNAME=example.com", "SENDDELAY=1", "SOCKETTIMEOUT=20")
            with open(a.path("data", "relay.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            os.makedirs(a.path("smx"), exist_ok=True)
            with open(a.path("smx", "other.test"), "w") as f:
                f.write("%s\r\n" % b.loopback(1))
            a.start()
            send(a, "carol@other.test", subject)
            self.assertTrue(wait_for(lambda: subject in kelvtest("show", b.home, "carol")), a.log("send.log"))
            line = "%s (snd:alice@example.com rcv:carol@other.test subj:%s" % (success, subject)
            self.assertTrue(a.wait_log("send.log", line, 60), a.log("send.log"))
            return a.log("send.log")
        finally:
            a.close()
            b.close()

    def test_same_banner_speaks_kelv_and_gets_251(self):
        self.run_pair("example.com", "Twin loop", "Normal self mail send success.")

    def test_other_banner_speaks_helo_and_gets_250(self):
        log = self.run_pair("twin.test", "Twin plain", "Normal mail send success.")
        self.assertNotIn("self mail send success", log)


class SendRoleKilled(unittest.TestCase):
    def test_killed_mid_delivery_the_mail_arrives_once_after_the_restart(self):
        srv = Server(start=False, selfcheck_time=2, cfg={"SENDLOCKKEEPTIME": 12})
        peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDDELAY=1", "SOCKETTIMEOUT=30")
            with open(srv.path("data", "relay.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            os.makedirs(srv.path("smx"), exist_ok=True)
            with open(srv.path("smx", "slow.test"), "w") as f:
                f.write("%s\r\n" % srv.loopback(2))
            peer = SmtpPeer(srv.loopback(2), hold_first_greeting=20)
            srv.start()
            send(srv, "x@slow.test", "Survivor")
            self.assertTrue(wait_for(lambda: peer.connections >= 1, 30), srv.log("send.log"))
            # The role and its delivery child: every process of the installation started as "/send".
            killed = []
            for pid in srv.pids():
                try:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        args = f.read().split(b"\0")
                except OSError:
                    continue
                if len(args) > 1 and args[1].lower() == b"/send":
                    os.kill(pid, signal.SIGKILL)
                    killed.append(pid)
            self.assertGreaterEqual(len(killed), 2)
            self.assertTrue(peer.wait_mails(1, timeout=90), srv.log("send.log") + srv.log("webmail.log"))
            # Once the queue is empty nothing is left that could deliver it a second time.
            self.assertTrue(wait_for(lambda: not [p for p in os.listdir(srv.path("data", "send"))
                                                  if os.listdir(srv.path("data", "send", p))], 60))
            self.assertEqual(len(peer.mails), 1)
        finally:
            srv.close()
            if peer is not None:
                peer.close()


if __name__ == "__main__":
    unittest.main()
