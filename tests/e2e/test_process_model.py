"""The process model end to end: start of every role, control protocol over UDP, settings reload,
supervision, restart and the ordered stop."""
import os
import signal
import socket
import struct
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import (CTRL_ALIVE, CTRL_DISK_TEST, CTRL_RELOAD_SETTINGS, CTRL_RESTART, CTRL_STOP,  # noqa: E402
                     ROLE_FREE, ROLE_HTTP, ROLE_LOG, ROLE_MAIN, ROLE_SMTP, Server, rcp, scp, wait_for)

ROOT_SIZE = 1176


def root_record(domain=b"example.org", skiplog=0):
    """A settings record image with a domain and the SKIPLOG switch (offset 1164)."""
    img = bytearray(ROOT_SIZE)
    img[96:96 + len(domain)] = domain
    img[1164] = skiplog
    return bytes(img)


class StartAndStop(unittest.TestCase):
    def test_relative_path_from_another_directory_starts_every_role_and_stop_ends_all(self):
        srv = Server(start=False)
        try:
            srv.setup()
            other = os.path.join(srv.tmp, "elsewhere")
            os.mkdir(other)
            srv.start(argv0=os.path.relpath(srv.exe, other), cwd=other)
            for folder in ("data/user", "data/backup", "logs", "session/send", "temp/recv", "temp/send",
                           "zip/mid", "stack/userd", "wf/open"):
                self.assertTrue(os.path.isdir(srv.path(folder)), folder)
            self.assertEqual(os.stat(srv.path("data", "userd")).st_mode & 0o777, 0o700)
            web = srv.log("webmail.log")
            for name in ("FREE", "LOG", "BACK", "SEND", "RETURN", "LIST", "TOOL", "SMTP", "RELAY", "POP3",
                         "IMAP", "HTTP"):
                self.assertIn("Mailserver: Start %s process. (shm:" % name, web)
            self.assertIn("Mailserver: Start SMTP server [version", web)
            self.assertIn("Mailserver: HTTP Port : %d" % srv.ports["HTTPPORT"], web)
            self.assertFalse(os.path.exists(srv.path("start.ing")))
            # A listener accepts a connection without taking the role down.
            with socket.create_connection(("127.0.0.1", srv.ports["SMTPPORT"]), timeout=5):
                pass
            self.assertEqual(srv.call(CTRL_ALIVE, role=ROLE_SMTP), 0)

            self.assertEqual(srv.call(CTRL_STOP), 0)
            self.assertTrue(srv.wait_gone(30), "processes left: %s" % srv.pids())
            web = srv.log("webmail.log")
            for name in ("SEND", "SMTP", "HTTP", "LOG", "FREE", "BACK", "AUTH"):
                self.assertIn("Mailserver: End %s process." % name, web)
            self.assertIn("Mailserver: Stop server.", web)
            self.assertFalse(os.path.exists(srv.path("stop.ing")))
        finally:
            srv.close()


class SharedMemoryKeys(unittest.TestCase):
    def test_a_key_held_by_another_installation_moves_the_role_to_the_next_key(self):
        import ctypes
        libc = ctypes.CDLL(None, use_errno=True)
        libc.shmat.restype = ctypes.c_void_p
        srv = Server(start=False)
        foreign = []
        try:
            srv.setup()
            # Under the HTTP role's first key: a segment of the right size that another
            # installation stamped; under the SMTP role's: one too small for the block.
            http_key = harness.shm_key(srv.home, ROLE_HTTP, 0)
            smtp_key = harness.shm_key(srv.home, ROLE_SMTP, 0)
            for key, size in ((http_key, 88), (smtp_key, 16)):
                shmid = libc.shmget(key, size, 0o1000 | 0o600)
                self.assertGreaterEqual(shmid, 0)
                foreign.append(shmid)
            addr = libc.shmat(foreign[0], None, 0)
            ctypes.memmove(addr, b"\x64" * 88, 88)
            srv.start()
            web = srv.log("webmail.log")
            self.assertIn("Mailserver: Start HTTP process. (shm:%d)" % harness.shm_key(srv.home, ROLE_HTTP, 1), web)
            self.assertIn("Mailserver: Start SMTP process. (shm:%d)" % harness.shm_key(srv.home, ROLE_SMTP, 1), web)
            self.assertIn("Mailserver: Start MAIN process. (shm:%d)" % harness.shm_key(srv.home, ROLE_MAIN, 0), web)
            errors = srv.log("error.log")
            for key, name in ((http_key, "HTTP"), (smtp_key, "SMTP")):
                self.assertIn("Mailserver: Shared memory key %d is held by another installation or program; %s "
                              "process takes the next key" % (key, name), errors)
            # The other installation's block is never written, also not by the stop.
            self.assertEqual(srv.call(CTRL_STOP), 0)
            self.assertTrue(srv.wait_gone(30), "processes left: %s" % srv.pids())
            self.assertEqual(ctypes.string_at(addr, 88), b"\x64" * 88)
            libc.shmdt(ctypes.c_void_p(addr))
        finally:
            for shmid in foreign:
                libc.shmctl(shmid, 0, None)  # IPC_RMID
            srv.close()

    def test_two_installations_side_by_side_never_stop_each_other(self):
        first, second = Server(start=False), Server(start=False)
        try:
            for srv in (first, second):
                srv.setup()
                srv.start()
            self.assertEqual(first.call(CTRL_STOP), 0)
            self.assertTrue(first.wait_gone(30), "processes left: %s" % first.pids())
            # The second one runs on, every role of it.
            time.sleep(1)
            for role in (ROLE_HTTP, ROLE_SMTP, ROLE_FREE):
                self.assertEqual(second.call(CTRL_ALIVE, role=role), 0, role)
            with socket.create_connection(("127.0.0.1", second.ports["SMTPPORT"]), timeout=10) as s:
                self.assertTrue(s.recv(512).startswith(b"220"))
            self.assertNotIn("Stop server.", second.log("webmail.log"))
        finally:
            first.close()
            second.close()


class PeriodicCleanUp(unittest.TestCase):
    def test_old_search_results_and_back_folders_are_cleaned_on_the_first_pass(self):
        srv = Server(start=False, cfg={"RELAYPARSEAUTODELETE": 1})
        try:
            srv.setup()
            now = time.time()
            old = now - 2 * 86400
            files = {
                "temp/old.ser": struct.pack("<i", int(now) - 7200),
                "temp/new.ser": struct.pack("<i", int(now) - 60),
                "temp/empty.ser": b"",
                "temp/report/old.txt": b"x",
                "temp/report/old.IDX": b"x",
                "temp/report/new.txt": b"x",
                "temp/content/set/old.eml": b"x",
            }
            for name, data in files.items():
                path = srv.path(*name.split("/"))
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
                if "old" in name and not name.endswith(".ser"):
                    os.utime(path, (old, old))
            srv.start()
            wait_for(lambda: not os.path.exists(srv.path("temp", "report", "old.txt")) and
                     not os.path.exists(srv.path("temp", "old.ser")))
            time.sleep(0.5)  # what is kept must stay kept
            gone = [n for n in files if not os.path.exists(srv.path(*n.split("/")))]
            self.assertEqual(sorted(gone), ["temp/content/set/old.eml", "temp/old.ser", "temp/report/old.txt"])
            self.assertTrue(os.path.isdir(srv.path("temp", "content", "set")), "folders stay")
        finally:
            srv.close()


class ControlProtocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server()

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def test_lock_table_sequence(self):
        c = self.srv.call
        long_a = b"k" * 31 + b"A"
        long_b = b"k" * 31 + b"B"
        steps = [
            (-31, b"Alice", ROLE_SMTP, 1, "first lock"),
            (-31, b"alice", ROLE_HTTP, 0, "held; case is folded"),
            (-32, b"ALICE", 0, 0, "unlock"),
            (-31, b"alice", ROLE_HTTP, 1, "granted again at once"),
            (-33, b"alice", 0, 0, "forget"),
            (-31, b"alice", ROLE_HTTP, 1, "forgotten key starts afresh"),
            (-32, b"nobody", 0, 0, "unlock of an unknown key"),
            (-41, long_a, 0, 1, "board lock"),
            (-41, long_b, 0, 0, "same first 31 characters"),
            (-51, b"7", 0, 1, "board group lock"),
            (-51, b"7", 0, 0, "board group held"),
            (-61, b"42", 0, 1, "queued mail, channel 0"),
            (-61, b"42", 1, 1, "channel 1 is another table"),
            (-61, b"42", 3, 0, "channel 3 refused"),
            (-61, b"42", -1, 0, "channel -1 refused"),
            (-66, b"", 0, 1, "count of channel 0"),
            (-62, b"42", 0, 0, "unlock frees the entry"),
            (-66, b"", 0, 0, "count after unlock"),
            (-68, b"", 0, 1, "relay-mailing list lock"),
            (-69, b"", 0, 0, "relay-mailing list unlock"),
        ]
        for code, ident, proto, want, why in steps:
            self.assertEqual(c(code, ident, proto), want, why)

    def test_orders_and_probes(self):
        c = self.srv.call
        self.assertEqual(c(CTRL_ALIVE, role=ROLE_HTTP), 0)
        self.assertEqual(c(CTRL_DISK_TEST, role=ROLE_SMTP), 0)
        self.assertFalse(os.path.exists(self.srv.path("scc.bin")))
        self.assertIsNone(c(-99, timeout=1), "unknown code is not answered")
        self.assertIsNone(c(CTRL_ALIVE, role=ROLE_LOG, timeout=1), "LOG obeys only stop orders")
        self.assertIsNone(c(-31, b"alice", 0, role=ROLE_HTTP, timeout=1), "locks live in the main role")
        first = c(-5, role=ROLE_FREE)
        self.assertGreaterEqual(first, 0)
        self.assertEqual(c(first, role=ROLE_FREE), 0)
        self.assertEqual(c(-9, role=ROLE_FREE), first, "a released index is handed out again")

    def test_wrong_sized_datagrams_are_dropped_and_logged(self):
        for data in (b"x" * 39, scp(CTRL_ALIVE) + b"x", rcp(-67, b"list", b">line")):
            self.assertIsNone(self.srv.send(data, role=ROLE_MAIN, timeout=1), len(data))
        self.assertTrue(self.srv.wait_log("error.log", "Mailserver: Auth packet format is invalid."))
        self.assertIsNone(self.srv.send(b"y" * 100, role=ROLE_LOG, timeout=1))
        self.assertTrue(self.srv.wait_log("error.log", "Mailsever: Log packet format is invalid."))
        # The roles still serve after all of that.
        self.assertEqual(self.srv.call(CTRL_ALIVE), 0)

    def test_log_datagram_reaches_its_file_through_the_log_role(self):
        line = b"[2026.01.01 00:00:00] System: e2e line through LOG\n"
        self.assertIsNone(self.srv.send(struct.pack("<i384s", 3, line), role=ROLE_LOG, timeout=0.2))
        self.assertIsNone(self.srv.send(struct.pack("<i384s", 8, b"unassigned code\n"), role=ROLE_LOG, timeout=0.2))
        self.assertTrue(self.srv.wait_log("send.log", "System: e2e line through LOG"))
        self.assertNotIn("unassigned code", "".join(self.srv.log(n) for n in ("webmail.log", "error.log")))

    def test_second_copy_of_a_role_waits_for_its_port_and_a_stop_signal_ends_the_wait(self):
        env = dict(os.environ, ASAN_OPTIONS="detect_leaks=0")
        p = subprocess.Popen([self.srv.exe, "/HTTP"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, env=env)
        try:
            self.assertTrue(self.srv.wait_log("error.log", "Mailserver: Wait CONT Port open by 30sec"))
            time.sleep(1.2)
            p.send_signal(signal.SIGTERM)
            out, _ = p.communicate(timeout=10)
        finally:
            if p.poll() is None:
                p.kill()
                p.wait()
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"Wait CONT Port open by 30sec.", out)
        self.assertIn("Mailserver: Start fail - Init error.", self.srv.log("error.log"))
        self.assertEqual(self.srv.call(CTRL_ALIVE, role=ROLE_HTTP), 0, "the running role is untouched")

    def test_settings_reload_reaches_a_running_role(self):
        with open(self.srv.path("data", "root.data"), "wb") as f:
            f.write(root_record(skiplog=1))
        self.assertEqual(self.srv.call(CTRL_RELOAD_SETTINGS, role=ROLE_HTTP), 0)
        before = self.srv.log("error.log").count("Auth packet format is invalid.")
        self.srv.send(b"z", role=ROLE_HTTP, timeout=0.5)  # HTTP reloaded SKIPLOG: logs nothing
        self.srv.send(b"z", role=ROLE_SMTP, timeout=0.5)  # SMTP still has its start record
        self.assertTrue(self.srv.wait_log("error.log", "Auth packet format is invalid."))
        time.sleep(0.5)
        self.assertEqual(self.srv.log("error.log").count("Auth packet format is invalid."), before + 1)
        with open(self.srv.path("data", "root.data"), "wb") as f:
            f.write(root_record(skiplog=0))
        self.assertEqual(self.srv.call(CTRL_RELOAD_SETTINGS, role=ROLE_HTTP), 0)


class RelayMailingLines(unittest.TestCase):
    def test_list_lines_and_refused_names(self):
        with Server(cfg={"RELAYMAILING": 1}, multihttp=True) as srv:
            # The extra web roles run on the next ports.
            self.assertEqual(srv.call(CTRL_ALIVE, role=harness.ROLE_HTTP3), 0)
            self.assertIn("Mailserver: HTTP Port : %d" % (srv.ports["HTTPPORT"] + 3), srv.log("webmail.log"))
            send = srv.send
            self.assertEqual(send(rcp(-67, b"news", b"plain first")), 0, "a list starts with '>'")
            self.assertEqual(send(rcp(-67, b"news", b">head line")), 1)
            self.assertEqual(send(rcp(-67, b"news", b">again")), 0, "a list cannot start twice")
            self.assertEqual(send(rcp(-67, b"news", b"user@example.org")), 1)
            with open(srv.path("temp", "list", "news.list"), "rb") as f:
                self.assertEqual(f.read(), b"-1\r\n-1\r\nhead line\r\nuser@example.org\r\n")
            self.assertTrue(os.path.isdir(srv.path("temp", "content", "news")))
            for bad in (b"../escape", b"a/b", b"a\\b", b".hidden", b"x..y"):
                self.assertEqual(send(rcp(-67, bad, b">x")), 0, bad)
            self.assertFalse(os.path.exists(srv.path("temp", "escape.list")))
            # The refusal is a "System: " line: it travels from the main role through the LOG role.
            self.assertTrue(srv.wait_log("error.log", "] System: Relay mailing list name refused."))
            self.assertEqual(srv.call(-68), 1)
            self.assertEqual(send(rcp(-67, b"news", b"while locked")), 2)
            self.assertEqual(srv.call(-69), 0)
            self.assertEqual(send(scp(-67, b"news")), 0, "a 40-byte request carries no line")
            self.assertTrue(srv.stop(), "the extra web roles are stopped too: %s" % srv.pids())
            self.assertIn("Mailserver: End 3HTTP process.", srv.log("webmail.log"))


def may_raise_priority():
    """Whether a process started here may raise its own priority (root alone is not enough in a
    container without the capability)."""
    probe = "import os; os.setpriority(os.PRIO_PROCESS, 0, os.getpriority(os.PRIO_PROCESS, 0) - 1)"
    return subprocess.run([sys.executable, "-c", probe], capture_output=True).returncode == 0


def nice_of(pid):
    with open("/proc/%d/stat" % pid) as f:
        return int(f.read().rsplit(")", 1)[1].split()[16])


class SupervisionAndRestart(unittest.TestCase):
    def test_killed_http_role_is_restarted(self):
        with Server(selfcheck_time=2) as srv:
            pid = srv.pid_of(ROLE_HTTP)
            self.assertIsNotNone(pid)
            # The main role and FREE, which every mail waits on, run ahead of the others (where the
            # server may raise a priority); every other role, restarted ones too, as it was started.
            start = os.nice(0)
            ahead = max(-20, start - 10) if may_raise_priority() else start
            self.assertEqual(nice_of(srv.pid_of(ROLE_MAIN)), ahead)
            self.assertEqual(nice_of(srv.pid_of(ROLE_FREE)), ahead)
            self.assertEqual(nice_of(srv.pid_of(ROLE_SMTP)), start)
            self.assertEqual(nice_of(pid), start)
            os.kill(pid, signal.SIGKILL)
            self.assertTrue(wait_for(lambda: srv.pid_of(ROLE_HTTP) not in (None, pid) and
                                     srv.call(CTRL_ALIVE, role=ROLE_HTTP, timeout=1) == 0))
            self.assertEqual(nice_of(srv.pid_of(ROLE_HTTP)), start)
            # The main role logs the restart after starting the role.
            self.assertTrue(srv.wait_log("webmail.log", "Mailserver: Relieve HTTP process."), srv.log("webmail.log"))
            self.assertNotIn("Relieve SMTP process", srv.log("webmail.log"), "running roles are left alone")

    def test_restart_brings_a_fresh_generation_and_sigterm_stops_it(self):
        with Server() as srv:
            old = set(srv.pids())
            self.assertEqual(srv.call(CTRL_RESTART), 0)
            self.assertTrue(wait_for(lambda: set(srv.pids()) and not (set(srv.pids()) & old) and
                                     all(srv.role_up(r) for r in srv.roles() if r != ROLE_LOG), 90, 0.3))
            self.assertFalse(set(srv.pids()) & old, "old generation still running")
            srv.wait_ready()
            self.assertIn("Mailserver: Restart server.", srv.log("webmail.log"))
            main = srv.pid_of(ROLE_MAIN)
            self.assertIsNotNone(main)
            os.kill(main, signal.SIGTERM)
            self.assertTrue(srv.wait_gone(30), "processes left: %s" % srv.pids())
            self.assertEqual(srv.log("webmail.log").count("Mailserver: Stop server."), 1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
