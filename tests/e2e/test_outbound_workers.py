"""The SEND role's delivery workers: a queued mail is handed over at once (the writer wakes the role,
the scan every SENDDELAY seconds is only the fallback), many mails to several hosts go out in
parallel, each exactly once, over connections that carry several mails in a row (RSET between them);
a host that closes after every mail still gets each one once; a worker killed in the middle of a
delivery loses nothing and sends nothing twice."""
import os
import signal
import smtplib
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, wait_for, Server  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402


def message(subject):
    return ("From: <alice@example.com>\r\nTo: <someone@elsewhere>\r\nSubject: %s\r\n\r\nHello.\r\n" % subject).encode()


def relay_setup(srv, routes, *setroot):
    kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SOCKETTIMEOUT=10", *setroot)
    with open(srv.path("data", "relay.cfg"), "w") as f:
        f.write("127.0.0.1\n")
    os.makedirs(srv.path("smx"), exist_ok=True)
    for domain, n in routes.items():
        with open(srv.path("smx", domain), "w") as f:
            f.write("%s\r\n" % srv.loopback(n))


def subjects(peer):
    out = []
    for _, _, data in list(peer.mails):
        for line in data.split(b"\r\n"):
            if line.startswith(b"Subject: "):
                out.append(line[9:].decode())
    return out


class ManyMails(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        cls.peers = []
        try:
            srv.setup()
            # A scan only every minute: what arrives sooner was handed over by the wake-up.
            relay_setup(srv, {"d1.test": 2, "d2.test": 2, "d3.test": 3, "d4.test": 3, "d5.test": 4, "closing.test": 5},
                        "SENDDELAY=60")
            cls.a, cls.b, cls.c = SmtpPeer(srv.loopback(2)), SmtpPeer(srv.loopback(3)), SmtpPeer(srv.loopback(4))
            cls.closing = SmtpPeer(srv.loopback(5), close_after_data=True)
            cls.peers = [cls.a, cls.b, cls.c, cls.closing]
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

    def submit(self, mails, sessions):
        """mails: [(recipient, subject)], sent over `sessions` SMTP sessions at once."""
        errors = []

        def client(part):
            try:
                # A session takes at most eight transactions: five per connection.
                for i in range(0, len(part), 5):
                    with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=30) as s:
                        for rcpt, subject in part[i:i + 5]:
                            s.sendmail("alice@example.com", [rcpt], message(subject))
            except Exception as e:  # noqa: BLE001
                errors.append(repr(e))

        threads = [threading.Thread(target=client, args=(mails[i::sessions],)) for i in range(sessions)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])

    def test_a_mail_is_handed_over_without_waiting_for_the_scan(self):
        start = time.time()
        self.submit([("one@d5.test", "At once")], 1)
        self.assertTrue(wait_for(lambda: "At once" in subjects(self.c), timeout=30), self.srv.log("send.log"))
        # Well inside the minute between two scans.
        self.assertLess(time.time() - start, 30)

    def test_two_hundred_mails_to_five_domains_arrive_once_each_over_reused_connections(self):
        mails = [("u%d@d%d.test" % (i, i % 5 + 1), "Load %03d" % i) for i in range(200)]
        self.submit(mails, 10)
        want = {"a": set(), "b": set(), "c": set()}
        for rcpt, subject in mails:
            d = int(rcpt.split("@d")[1][0])
            want["a" if d <= 2 else "b" if d <= 4 else "c"].add(subject)
        got = {}

        def arrived():
            got.update(a=subjects(self.a), b=subjects(self.b), c=subjects(self.c))
            return all(want[k] <= set(got[k]) for k in want)

        self.assertTrue(wait_for(arrived, timeout=120), self.srv.log("send.log")[-3000:])
        time.sleep(1)
        arrived()
        for k, peer in (("a", self.a), ("b", self.b), ("c", self.c)):
            load = [s for s in got[k] if s.startswith("Load ")]
            self.assertEqual(sorted(load), sorted(want[k]), k)  # each exactly once, none elsewhere
            # Connections carried several mails in a row: far fewer connections than mails.
            self.assertGreater(max(peer.per_connection), 1, peer.per_connection)
            self.assertLess(peer.connections, len(want[k]), peer.per_connection)
        self.assertTrue(any(c == "RSET" for c in self.a.commands))
        # Indexes come free and are taken again at once under this load: never by two writers.
        self.assertNotIn("not written", self.srv.log("error.log"))
        self.assertTrue(wait_for(lambda: not [p for p in os.listdir(self.srv.path("data", "send"))
                                              if os.listdir(self.srv.path("data", "send", p))]))
        # The log lines of every delivery are those of a delivery on a connection of its own; a
        # worker writes them at the end of its run, after the queue entry went.
        done = "Normal mail send success. (snd:alice@example.com rcv:u"
        self.assertTrue(wait_for(lambda: self.srv.log("send.log").count(done) >= 200), self.srv.log("send.log")[-3000:])
        log = self.srv.log("send.log")
        self.assertEqual(log.count(done), 200)
        self.assertEqual(log.count("subj:Load "), log.count("S: Mail send all success. (snd:alice@example.com subj:Load ") * 5)

    def test_a_host_that_closes_after_each_mail_gets_every_mail_once(self):
        mails = [("x%d@closing.test" % i, "Closing %02d" % i) for i in range(20)]
        self.submit(mails, 4)
        self.assertTrue(wait_for(lambda: len(subjects(self.closing)) >= 20, timeout=90), self.srv.log("send.log")[-3000:])
        time.sleep(2)
        self.assertEqual(sorted(subjects(self.closing)), sorted(s for _, s in mails))
        self.assertEqual(self.closing.per_connection, [1] * len(self.closing.per_connection))
        self.assertNotIn("Can not keep handshake", self.srv.log("send.log"))


class WorkerKilled(unittest.TestCase):
    def test_a_worker_killed_mid_delivery_loses_nothing_and_sends_nothing_twice(self):
        srv = Server(start=False, cfg={"SENDLOCKKEEPTIME": 12})
        peer = None
        try:
            srv.setup()
            relay_setup(srv, {"slow.test": 2}, "SENDDELAY=1")
            peer = SmtpPeer(srv.loopback(2), hold_first_greeting=20)
            srv.start()
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as s:
                s.sendmail("alice@example.com", ["x@slow.test"], message("Survivor"))
            self.assertTrue(wait_for(lambda: peer.connections >= 1, 30), srv.log("send.log"))
            # The role's process and its workers all run as "/send"; a worker's parent is the role.
            send = {}
            for pid in srv.pids():
                try:
                    with open("/proc/%d/cmdline" % pid, "rb") as f:
                        args = f.read().split(b"\0")
                    with open("/proc/%d/stat" % pid) as f:
                        ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                except OSError:
                    continue
                if len(args) > 1 and args[1].lower() == b"/send":
                    send[pid] = ppid
            workers = [pid for pid, ppid in send.items() if ppid in send]
            self.assertEqual(len(workers), 1, workers)
            os.kill(workers[0], signal.SIGKILL)
            self.assertTrue(peer.wait_mails(1, timeout=90), srv.log("send.log"))
            time.sleep(3)
            self.assertEqual(len(peer.mails), 1)
            self.assertTrue(wait_for(lambda: not [p for p in os.listdir(srv.path("data", "send"))
                                                  if os.listdir(srv.path("data", "send", p))], 30))
        finally:
            srv.close()
            if peer is not None:
                peer.close()


if __name__ == "__main__":
    unittest.main()
