"""Mail handed over from the web survives a stop and a kill -9 and is delivered once: with the send and
list queue folders made plain files, an ordinary mail and a mass mail (above LISTSEND) written on
the web stay staged in the temporary send folder; an orderly restart with the blockers still there
keeps both (the hand-over at the start fails again and loses nothing); every process is then
killed with SIGKILL, the blockers go, and the next start hands both over: each receiver on the
peer of this test's loopback address gets its mail exactly once, and nothing stays staged."""
import email
import email.policy
import glob
import os
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402
from test_web_compose import Session  # noqa: E402

MASS = ["m%d@peer.test" % i for i in range(3)]


class ComposedMailDurability(unittest.TestCase):
    def setUp(self):
        self.srv = Server(start=False)
        self.peer = None
        try:
            self.srv.setup()
            kelvtest("setroot", self.srv.home, "DOMAINNAME=a.test", "SENDDELAY=1", "SENDDELAYLIST=1",
                     "SOCKETTIMEOUT=5", "BlockOutlaw=0", "LISTSEND=2", "PARSEND=2")
            kelvtest("adduser", self.srv.home, "ann", "secret1")
            os.makedirs(self.srv.path("smx"), exist_ok=True)
            with open(self.srv.path("smx", "peer.test"), "w") as f:
                f.write("%s\r\n" % self.srv.loopback(2))
            self.peer = SmtpPeer(self.srv.loopback(2))
            self.srv.start()
        except BaseException:
            self.tearDown()
            raise

    def tearDown(self):
        self.srv.close()
        if self.peer is not None:
            self.peer.close()

    def blockers(self):
        """Every bucket of the send and list queues (MAXINDEX of the tests: ten of each)."""
        return [self.srv.path("data", queue, "%06d" % b) for queue in ("send", "list") for b in range(10)]

    def block(self):
        for path in self.blockers():
            if os.path.isdir(path):
                os.rmdir(path)  # made by an index check, still empty
            with open(path, "w") as f:
                f.write("blocker")

    def got(self, address, subject):
        return [m for m in list(self.peer.mails) if m[1] == ["<%s>" % address] and
                str(email.message_from_bytes(m[2], policy=email.policy.default)["Subject"]) == subject]

    def staged(self):
        return sorted(os.path.basename(p) for p in glob.glob(self.srv.path("temp", "send", "*")))

    def test_kept_mails_survive_a_restart_and_a_kill_and_are_delivered_once(self):
        srv = self.srv
        self.block()
        s = Session(srv, "ann")
        s.write(To="ivy@peer.test", Subject="Kept one", Body="one")
        s.write(To=";".join(MASS), Subject="Kept many", Body="many")
        self.assertTrue(wait_for(lambda: "System: Mass mail kept in the temporary folder. (ID:ann" in srv.log("error.log"),
                                 30), srv.log("webmail.log")[-3000:])
        self.assertTrue(srv.wait_log("error.log", "System: Composed mail kept"), srv.log("error.log"))
        kept = self.staged()
        self.assertEqual([n[-4:] for n in kept], [".eml", ".pre", ".eml", ".pre"])

        # An orderly restart with the blockers in place: the start's hand-over fails and keeps both.
        self.assertTrue(srv.stop())
        srv.start()
        self.assertTrue(wait_for(lambda: srv.log("error.log").count("System: Mass mail kept") >= 2, 30),
                        srv.log("error.log"))
        self.assertEqual(self.staged(), kept)
        self.assertEqual(self.peer.mails, [])

        # Every process killed at once; the blockers go; the next start hands both over.
        for pid in srv.pids():
            os.kill(pid, signal.SIGKILL)
        self.assertTrue(srv.wait_gone(10), srv.pids())
        srv.proc.wait(timeout=10)
        for path in self.blockers():
            os.remove(path)
        srv.start()
        self.assertTrue(wait_for(lambda: self.got("ivy@peer.test", "Kept one") and
                                 all(self.got(a, "Kept many") for a in MASS), 90),
                        srv.log("webmail.log") + srv.log("send.log") + srv.log("error.log"))
        self.assertTrue(wait_for(lambda: self.staged() == [], 60), self.staged())
        time.sleep(3)
        self.assertEqual(len(self.got("ivy@peer.test", "Kept one")), 1)
        for address in MASS:
            self.assertEqual(len(self.got(address, "Kept many")), 1, address)
        self.assertEqual(len(self.peer.mails), 1 + len(MASS))


if __name__ == "__main__":
    unittest.main()
