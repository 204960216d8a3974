"""The README's run command against an installation folder laid out by the harness (slot ports):
a start that waits for every role and tells ports, logs and how to stop; a second run that says the
server already runs; a start whose listener port is taken fails with the failure line and a
non-zero exit; the installation alone, whose printed start command run as printed starts that
installation; a start with a due queued mail whose delivery hangs, its delivery worker running the
SEND role's switch all along, which is never taken for the role. The command installs from the
test's build (KELV_BUILD_DIR) instead of building."""
import os
import re
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import kelvtest, Server, wait_for  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402

RUN = os.path.join(harness.TOP, "scripts", "run.sh")


class RunCommand(unittest.TestCase):
    def setUp(self):
        self.srv = Server(start=False)
        self.addCleanup(self.srv.close)
        self.srv.setup()

    def run_command(self, *args):
        env = dict(os.environ, KELV_BUILD_DIR=harness.BUILD, KELV_HOME=self.srv.home, KELV_START_WAIT="300")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        return subprocess.run([RUN] + list(args), env=env, capture_output=True, text=True, timeout=400)

    def stop(self, pid):
        os.kill(pid, 15)
        self.assertTrue(self.srv.wait_gone(30), "the server did not stop on SIGTERM")

    def test_start_then_a_second_run(self):
        r = self.run_command()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        out = r.stdout
        pid = int(re.search(r"main role pid (\d+)", out).group(1))
        self.assertEqual(self.srv.pid_of(harness.ROLE_MAIN), pid)
        for name in ("SMTPPORT", "RELAYPORT", "POP3PORT", "IMAPPORT", "HTTPPORT"):
            self.assertRegex(out, r"port %d\b" % self.srv.ports[name])
        self.assertIn("logs: %s/logs/" % self.srv.home, out)
        self.assertIn("stop: kill -TERM %d" % pid, out)
        # The console password drawn at the first start is shown once, and its note is gone.
        drawn = re.search(r"console: \S+  ID root  password (\S+)", out)
        self.assertIsNotNone(drawn, out)
        self.assertNotEqual(drawn.group(1), "mxqa")
        self.assertFalse(os.path.exists(self.srv.path("data", "console.pw")))
        with open(self.srv.path("data", "root.data"), "rb") as f:
            self.assertIn(drawn.group(1).encode(), f.read())
        # Every role was up when the command returned.
        for role in self.srv.roles():
            self.assertTrue(self.srv.role_up(role), role)
        with socket.create_connection(("127.0.0.1", self.srv.ports["SMTPPORT"]), timeout=10) as s:
            self.assertTrue(s.recv(100).startswith(b"220 "))

        again = self.run_command()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertNotIn("password", again.stdout)
        self.assertIn("kelv already runs in %s (main role pid %d)" % (self.srv.home, pid), again.stdout)
        self.assertEqual(self.srv.pid_of(harness.ROLE_MAIN), pid)
        self.stop(pid)

    def test_a_port_in_use_fails_with_its_line(self):
        taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(taken.close)
        # Connections of an earlier server on this slot may sit in TIME_WAIT; a listener still refuses
        # a second one on the port.
        taken.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        taken.bind(("", self.srv.ports["POP3PORT"]))
        taken.listen(1)
        r = self.run_command()
        self.assertNotEqual(r.returncode, 0, r.stdout)
        self.assertIn("kelv did not start", r.stderr)
        self.assertRegex(r.stderr, r"Start fail.*POP3 Port \(%d\) open error" % self.srv.ports["POP3PORT"])
        # Told by the failing start, not found at the end of the wait.
        self.assertRegex(r.stderr, r"kelv did not start in .*: (a role could not start|the main role ended)")
        self.assertTrue(self.srv.wait_gone(10), "the failed start left processes behind")

    def test_install_alone_starts_nothing_and_prints_its_start(self):
        r = self.run_command("--install")
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("configuration: %s/data/kelv.cfg" % self.srv.home, r.stdout)
        self.assertEqual(self.srv.pids(), [])
        # The printed start, run as printed by a shell without the variables it was given, starts
        # this installation and no other.
        start = re.search(r"^start: (.+)$", r.stdout, re.M).group(1)
        env = {k: v for k, v in os.environ.items() if k not in ("KELV_HOME", "KELV_BUILD_DIR")}
        env.update(KELV_START_WAIT="300")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        s = subprocess.run(["sh", "-c", start], env=env, capture_output=True, text=True, timeout=400)
        started = re.search(r"kelv runs in (.+) \(main role pid (\d+)\)", s.stdout)
        if started:
            self.addCleanup(self.stop, int(started.group(2)))
        self.assertEqual(s.returncode, 0, s.stdout + s.stderr)
        self.assertEqual((started.group(1), int(started.group(2))), (self.srv.home, self.srv.pid_of(harness.ROLE_MAIN)))

    def test_a_start_while_a_delivery_hangs(self):
        # A mail due now for a smarthost that keeps its greeting back: the SEND role's delivery
        # worker waits on it through the whole start.
        kelvtest("setroot", self.srv.home, "DOMAINNAME=example.com", "SOCKETTIMEOUT=600")
        os.makedirs(self.srv.path("smx"), exist_ok=True)
        with open(self.srv.path("smx", "slow.test"), "w") as f:
            f.write("%s\r\n" % self.srv.loopback(2))
        peer = SmtpPeer(self.srv.loopback(2), hold_first_greeting=900)
        self.addCleanup(peer.close)
        folder = self.srv.path("data", "send", "000009")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "0000099001.pre"), "wb") as f:
            f.write(b"%d\r\nalice@example.com\r\n7far@slow.test\r\n\r\n[SubjRHeld\r\n" % (time.time() - 5))
        with open(os.path.join(folder, "0000099001.eml"), "wb") as f:
            f.write(b"Subject: Held\r\n\r\nbody\r\n.\r\n")
        r = self.run_command()
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        pid = int(re.search(r"main role pid (\d+)", r.stdout).group(1))
        self.addCleanup(self.stop, pid)
        self.assertTrue(wait_for(lambda: peer.connections >= 1, 60), self.srv.log("send.log"))
        send = self.srv.pid_of(harness.ROLE_SEND)
        self.assertTrue(any(harness.parent_of(p) == send for p in self.srv.pids()), "no delivery worker ran")
        for role in self.srv.roles():
            self.assertTrue(self.srv.role_up(role), role)
        # Run again meanwhile: the server is found, by its main role.
        again = self.run_command()
        self.assertEqual(again.returncode, 0, again.stdout + again.stderr)
        self.assertIn("kelv already runs in %s (main role pid %d)" % (self.srv.home, pid), again.stdout)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
