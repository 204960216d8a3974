"""The control and log channels belong to the server's own user: another user can neither stop the
server nor take, release or forge anything through them; kelvtest sends requests as the roles do;
a burst of log lines from many processes loses none."""
import os
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, ROLE_MAIN, ROLE_FREE, ROLE_LOG, ROLE_HTTP, ROLE_SMTP, wait_for  # noqa: E402

KELVTEST = os.path.join(harness.BUILD, "kelvtest")


def spawn_kelvtest(*args, user=None):
    cmd = [KELVTEST] + [str(a) for a in args]
    if user is not None:
        cmd = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + cmd
    env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
    return subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env)


def kelvtest(*args, user=None):
    p = spawn_kelvtest(*args, user=user)
    out, err = p.communicate(timeout=60)
    return subprocess.CompletedProcess(p.args, p.returncode, out, err)


NOBODY = 65534


LOCK_STALE_SECONDS = 30  # the lock tables' staleness limit


class ControlChannel(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def test_kelvtest_sends_requests_as_the_roles_do(self):
        home = self.srv.home
        r = kelvtest("control", home, "main", harness.CTRL_ALIVE)
        self.assertEqual((r.returncode, r.stdout), (0, "0\n"), r.stderr)
        r = kelvtest("control", home, "free", -5)
        self.assertEqual(r.returncode, 0, r.stderr)
        index = int(r.stdout)
        self.assertEqual(kelvtest("control", home, ROLE_FREE, index).stdout, "0\n")
        self.assertEqual(self.srv.call(-31, b"kim", ROLE_SMTP), 1)
        self.assertEqual(kelvtest("control", home, "main", -31, "KIM", ROLE_SMTP).stdout, "0\n", "held")
        self.assertEqual(kelvtest("control", home, "main", -32, "kim").stdout, "0\n")
        self.assertEqual(kelvtest("control", home, "main", -31, "kim").stdout, "1\n")
        # That holder has ended: its lock is free the moment its end is seen.
        self.assertEqual(kelvtest("control", home, "main", -31, "kim").stdout, "1\n")
        self.assertEqual(self.srv.call(-32, b"kim"), 0)
        for bad in (["nosuchrole", -26], ["main", "x"], ["99", -26]):
            self.assertEqual(kelvtest("control", home, *bad).returncode, 2, bad)

    @unittest.skipUnless(os.geteuid() == 0, "needs root to act as another user")
    def test_another_user_changes_nothing_and_the_server_keeps_running(self):
        srv = self.srv
        index = srv.call(-5, role=ROLE_FREE)
        self.assertEqual(srv.call(index, role=ROLE_FREE), 0)
        pids = sorted(srv.pids())
        # Everything up to the control folder is open to the other user, as is the configuration
        # that names the endpoints; only the control folder and the senders' credentials guard.
        for path in (srv.tmp, srv.home, srv.path("data")):
            os.chmod(path, 0o755)
        os.chmod(srv.path("data", "kelv.cfg"), 0o644)
        self.assertEqual(os.stat(srv.path("control")).st_mode & 0o777, 0o700)
        for opened in (False, True):
            if opened:
                # A folder opened by mistake still lets nothing through: the credentials are checked.
                os.chmod(srv.path("control"), 0o755)
                for name in os.listdir(srv.path("control")):
                    os.chmod(srv.path("control", name), 0o666)
            # A lock the server's own process holds, fresh for each round: a lock goes stale after
            # 30 s, which a round may take on a loaded machine.
            hold = "hold%d" % opened
            self.assertEqual(srv.call(-31, hold.encode(), ROLE_SMTP), 1)
            taken = time.time()
            attempts = [
                ("main", -22), ("main", -21), ("main", -23), ("main", -32, hold), ("main", -33, hold),
                ("main", -31, "free1"), ("main", -34, hold), ("main", -36, str(srv.pid_of(ROLE_SMTP))),
                ("main", -61, "5"), ("main", -68), ("main", -27), ("free", -5), ("free", index),
                ("log", -22), ("http", -12), ("http", -11), ("smtp", -22), ("main", -26),
            ]
            # All at once: an unanswered request waits out the client's 10 s.
            runs = [(a, spawn_kelvtest("control", srv.home, *a, user=NOBODY)) for a in attempts]
            for attempt, p in runs:
                out, err = p.communicate(timeout=60)
                self.assertEqual(p.returncode, 1, (attempt, out))
                self.assertIn("no answer" if opened else "cannot reach", err, attempt)
            if time.time() - taken < LOCK_STALE_SECONDS - 5:
                self.assertEqual(srv.call(-31, hold.encode(), ROLE_SMTP), 0, "the lock is still held")
        # The old UDP ports take nothing either.
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.sendto(harness.scp(-22), ("127.0.0.1", srv.authport))
        u.close()
        time.sleep(0.5)
        self.assertEqual(sorted(srv.pids()), pids, "no role stopped or restarted")
        for role in srv.roles():
            self.assertTrue(srv.role_up(role), role)
        self.assertEqual(srv.call(-31, b"free1", ROLE_SMTP), 1, "nothing was locked for the other user")
        self.assertEqual(srv.call(-5, role=ROLE_FREE), index, "no mail index was taken")
        self.assertEqual(srv.call(index, role=ROLE_FREE), 0)
        for key in (b"hold0", b"hold1", b"free1"):
            self.assertEqual(srv.call(-32, key), 0)
        os.chmod(srv.path("control"), 0o700)

    def test_a_burst_of_log_lines_from_many_processes_loses_none(self):
        srv = self.srv
        writers, lines = 16, 250
        pids = []
        for w in range(writers):
            pid = os.fork()
            if pid == 0:
                code = 0
                try:
                    for n in range(lines):
                        text = b"[2026.01.01 00:00:00] System: burst %d %d\n" % (w, n)
                        if srv.send(struct.pack("<i384s", 4, text), role=ROLE_LOG, answered=False) is not True:
                            code = 1
                finally:
                    os._exit(code)
            pids.append(pid)
        for pid in pids:
            self.assertEqual(os.waitpid(pid, 0)[1], 0, "every line was taken")
        want = writers * lines
        burst = lambda: [l for l in srv.log("block.log").splitlines() if "System: burst " in l]  # noqa: E731,E741
        wait_for(lambda: len(burst()) >= want)
        got = burst()
        self.assertEqual(len(got), want)
        self.assertEqual(len(set(got)), want, "each line once and whole")
        self.assertEqual(srv.call(harness.CTRL_ALIVE, role=ROLE_HTTP), 0)


if __name__ == "__main__":
    unittest.main()
