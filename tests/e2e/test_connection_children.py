"""Connection children: every connection to a listener is served by a child of its own, ended
children leave no zombie behind, and a session that has ended no longer counts against the caps."""
import os
import select
import smtplib
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ROLE_HTTP, Server, kelvtest  # noqa: E402

CONNECTIONS = 50


def proc_table():
    """pid -> (ppid, state, argv) of every process that can be read."""
    table = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                stat = f.read()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                argv = f.read().split(b"\0")
        except OSError:
            continue
        # The command name may hold blanks: the fields after it start behind the last ')'.
        rest = stat[stat.rfind(")") + 2:].split()
        table[int(name)] = (int(rest[1]), rest[0], argv)
    return table


def children_of(pid):
    """(live children, zombie children) of a process."""
    live, zombies = [], []
    for child, (ppid, state, _) in proc_table().items():
        if ppid == pid:
            (zombies if state == "Z" else live).append(child)
    return live, zombies


def wait_for(predicate, timeout):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


class ConnectionChildren(unittest.TestCase):
    def test_fifty_connections_at_once(self):
        # Fifty from one address: more than the default share of one address.
        with Server(cfg={"MAXCHILDRENPERIP": 100}) as srv:
            role = srv.pid_of(ROLE_HTTP)
            self.assertIsNotNone(role)
            self.assertEqual(children_of(role), ([], []))
            port = srv.ports["HTTPPORT"]

            # Open every connection before any of them is finished.
            socks = []
            for _ in range(CONNECTIONS):
                s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
                s.setblocking(False)
                s.connect_ex(("127.0.0.1", port))
                socks.append(s)
            try:
                pending = list(socks)
                deadline = time.time() + 30
                while pending and time.time() < deadline:
                    _, writable, _ = select.select([], pending, [], 1)
                    pending = [s for s in pending if s not in writable]
                self.assertEqual(pending, [], "every connection was accepted")
                for s in socks:
                    self.assertEqual(s.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR), 0)
                    # A byte from each client: a handshake the full listen queue (backlog 16)
                    # answered with a SYN cookie only completes on the server when data arrives.
                    s.send(b"\n")

                # Every connection is held open by the role's workers, all at the same time: a head
                # not yet whole waits among a worker's kept connections, not in a child of its own.
                time.sleep(1)
                self.assertTrue(wait_for(lambda: len(children_of(role)[0]) >= 1, 30))
                live, zombies = children_of(role)
                self.assertEqual(zombies, [])
                self.assertLessEqual(len(live), CONNECTIONS)
                for s in socks:
                    s.setblocking(True)
                    s.settimeout(0.2)
                    self.assertRaises(socket.timeout, s.recv, 16)

                # Ending our side ends each child's engine, which closes the connection.
                for s in socks:
                    s.shutdown(socket.SHUT_WR)
                for s in socks:
                    s.setblocking(True)
                    s.settimeout(20)
                    try:
                        self.assertEqual(s.recv(16), b"")
                    except ConnectionResetError:
                        pass  # closed with the unfinished head's byte unread
            finally:
                for s in socks:
                    s.close()

            # Ended children are not kept as zombies, and the role goes on serving.
            self.assertTrue(wait_for(lambda: children_of(role) == ([], []), 60), str(children_of(role)))
            self.assertEqual(srv.pid_of(ROLE_HTTP), role)
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.shutdown(socket.SHUT_WR)
                self.assertEqual(s.recv(16), b"")
            self.assertTrue(wait_for(lambda: children_of(role) == ([], []), 60))
            self.assertNotIn("branch fault", srv.log("error.log"))

            # A stop of the server also ends a child whose peer keeps its connection open.
            with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
                s.send(b"\n")
                self.assertTrue(wait_for(lambda: len(children_of(role)[0]) == 1, 60))
                self.assertTrue(srv.stop(), "left running: %s" % srv.pids())
                try:
                    self.assertEqual(s.recv(16), b"")
                except ConnectionResetError:
                    pass  # closed with the unfinished head's byte unread

    def test_parallel_smtp_sessions_of_one_address_never_meet_its_cap(self):
        # Twenty senders from one address, each opening its next session as soon as the last one's
        # QUIT is answered: ended sessions whose workers have not yet said they are idle must not
        # count, so the address's 30 are never reached.
        senders, mails, runs = 20, 12, 3
        with Server(start=False) as srv:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "kim", "pw1")
            srv.start()
            src = srv.loopback(9)
            refused = []

            def send(n, run):
                for m in range(mails):
                    try:
                        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.b.test",
                                          source_address=(src, 0), timeout=60) as s:
                            s.sendmail("lee@b.test", ["kim@a.test"],
                                       b"Subject: %d-%d-%d\r\n\r\nbody\r\n" % (run, n, m))
                    except (smtplib.SMTPException, OSError) as e:
                        refused.append("%d-%d-%d: %r" % (run, n, m, e))

            for run in range(runs):
                threads = [threading.Thread(target=send, args=(n, run)) for n in range(senders)]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join()
                self.assertEqual(refused, [], "run %d" % run)
            self.assertNotIn("too many children", srv.log("error.log"))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
