"""Kept-alive web connections under a random mix (fixed seed): about a hundred connections from four
loopback addresses ask for static files of 1 KB, 64 KB and 300 KB (the last past the size after
which a worker lets its other kept connections go), for the login page, send pipelined pairs, heads
in pieces, HTTP/1.0 requests that end their connection, and end abruptly, while the settings are
reloaded twice. Every answer is byte for byte right, or the connection is closed between answers;
none is cut or late beyond a few seconds. Afterwards the address share counts come back exactly
(the share's number of kept connections from an address is served, one more is refused), every
worker ends once idle (none is left busy), and the server still answers."""
import os
import random
import re
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CTRL_RELOAD_SETTINGS, ROLE_HTTP, Server, wait_for  # noqa: E402
from test_web_workers import children_of  # noqa: E402

SMALL = bytes(range(256)) * 4                          # 1 KB
PART = bytes((i * 7 + 3) % 256 for i in range(65536))  # 64 KB
LONG = bytes((i * 13 + 5) % 251 for i in range(300 * 1024))  # 300 KB: a long answer
FILES = {"s.bin": SMALL, "p.bin": PART, "l.bin": LONG}
CLOCK = re.compile(rb"(?im)^date:[^\r\n]*\r\n")
REFUSAL = b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
SHARE = 40        # the address share; no address has more than 30 connections at once in the mix
THREADS = 10      # each with CONNS connections from one of ADDRESSES
CONNS = 10
STEPS = 100       # operations per thread
ADDRESSES = 4
WAIT = 10.0       # longest wait without a byte of an answer: a hang, not a speed measure


def get(path, version="1.1"):
    return ("GET %s HTTP/%s\r\nHost: 127.0.0.1\r\n\r\n" % (path, version)).encode()


class Closed(Exception):
    """The server closed (or reset) the connection; .got holds what came of the answer."""

    def __init__(self, got):
        super().__init__(got[:200])
        self.got = got


class Conn:
    def __init__(self, port, source):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind((source, 0))
        self.sock.settimeout(WAIT)
        self.sock.connect(("127.0.0.1", port))
        self.buf = b""

    def send(self, data):
        try:
            self.sock.sendall(data)
        except (BrokenPipeError, ConnectionResetError):
            raise Closed(b"")

    def _fill(self, deadline):
        """Reads what came; every byte that arrives moves the deadline on by WAIT, so a loaded
        machine's slow answer is waited for while it makes progress. The new deadline."""
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError("no progress for %.0f s; have %r" % (WAIT, self.buf[:200]))
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(1 << 20)
        except ConnectionResetError:
            chunk = b""
        except socket.timeout:
            return deadline
        if not chunk:
            got, self.buf = self.buf, b""
            raise Closed(got)
        self.buf += chunk
        return max(deadline, time.monotonic() + WAIT)

    def answer(self):
        """(head, body) of the next answer, by its Content-Length."""
        deadline = time.monotonic() + WAIT
        while b"\r\n\r\n" not in self.buf:
            deadline = self._fill(deadline)
        head, _, _ = self.buf.partition(b"\r\n\r\n")
        m = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
        if m is None:
            raise AssertionError("an answer without its length: %r" % head)
        end = len(head) + 4 + int(m.group(1))
        while len(self.buf) < end:
            deadline = self._fill(deadline)
        body, self.buf = self.buf[len(head) + 4:end], self.buf[end:]
        return head, body

    def to_close(self):
        deadline = time.monotonic() + WAIT
        try:
            while True:
                deadline = self._fill(deadline)
        except Closed as c:
            return c.got

    def reset(self):
        """Closes at once, unread bytes and all (a reset when any are left)."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()

    def close(self):
        self.sock.close()


class Mix:
    """The operations of one thread on its connections; every check that fails is kept in faults."""

    def __init__(self, test, index, source):
        self.t = test
        self.rnd = random.Random(1000 + index)
        self.source = source
        self.conns = [None] * CONNS
        self.faults = []

    def conn(self, i):
        if self.conns[i] is None:
            self.conns[i] = Conn(self.t.port, self.source)
        return self.conns[i]

    def drop(self, i, how="close"):
        c, self.conns[i] = self.conns[i], None
        if c is not None:
            c.reset() if how == "reset" else c.close()

    def expect_file(self, c, name, keep=True):
        head, body = c.answer()
        want = b"Connection: Keep-Alive" if keep else b"Connection: close"
        if not head.startswith(b"HTTP/1.0 200 OK\r\n") or want not in head or body != FILES[name]:
            raise AssertionError("wrong answer for %s: %r, %d bytes" % (name, head[:300], len(body)))

    def expect_page(self, c):
        got = CLOCK.sub(b"", c.to_close())
        if got != self.t.login_page:
            raise AssertionError("login page differs: %r" % got[:300])

    def step(self, i):
        c = self.conn(i)
        kind = self.rnd.choice(("file", "file", "file", "file", "page", "pair", "page pair", "split",
                                "close", "abrupt", "cut reader"))
        name = self.rnd.choice(("s.bin", "s.bin", "p.bin", "l.bin"))
        if kind == "file":
            c.send(get("/images/" + name))
            self.expect_file(c, name)
        elif kind == "page":
            c.send(get("/kelv"))
            self.expect_page(c)
            self.drop(i)
        elif kind == "pair":
            other = self.rnd.choice(("s.bin", "p.bin", "l.bin"))
            c.send(get("/images/" + name) + get("/images/" + other))
            self.expect_file(c, name)
            self.expect_file(c, other)
        elif kind == "page pair":
            c.send(get("/images/" + name) + get("/kelv"))
            self.expect_file(c, name)
            self.expect_page(c)
            self.drop(i)
        elif kind == "split":
            raw = get("/images/" + name)
            cut = self.rnd.randrange(1, len(raw))
            c.send(raw[:cut])
            time.sleep(self.rnd.choice((0.01, 0.05, 0.2)))
            c.send(raw[cut:])
            self.expect_file(c, name)
        elif kind == "close":
            c.send(get("/images/" + name, "1.0"))
            self.expect_file(c, name, keep=False)
            rest = c.to_close()
            if rest:
                raise AssertionError("bytes after a closing answer: %r" % rest[:200])
            self.drop(i)
        elif kind == "abrupt":
            c.send(get("/images/" + name) if self.rnd.random() < 0.5 else get("/kelv"))
            self.drop(i, self.rnd.choice(("close", "reset")))
        else:  # a reader that goes away in the middle of a long answer
            c.send(get("/images/l.bin"))
            c.sock.recv(4096)
            self.drop(i, "reset")

    def run(self, progress):
        for _ in range(STEPS):
            i = self.rnd.randrange(CONNS)
            try:
                self.step(i)
            except Closed as closed:
                if closed.got:
                    self.faults.append("an answer cut: %r" % closed.got[:200])
                self.drop(i)
            except Exception as e:  # noqa: BLE001 - every fault of every thread is reported
                self.faults.append("%s: %s" % (type(e).__name__, e))
                self.drop(i)
            progress()
        for i in range(CONNS):
            self.drop(i)


class KeptStress(unittest.TestCase):
    def setUp(self):
        self.srv = Server(start=False, cfg={"MAXCHILDREN": 600, "MAXCHILDRENPERIP": SHARE})
        self.addCleanup(self.srv.close)
        self.srv.setup()
        images = self.srv.path("skin", "wow_coolwind", "images")
        for name, data in FILES.items():
            with open(os.path.join(images, name), "wb") as f:
                f.write(data)
        self.srv.start()
        self.port = self.srv.ports["HTTPPORT"]
        self.sources = [self.srv.loopback(60 + k) for k in range(ADDRESSES)]
        c = Conn(self.port, self.sources[0])
        c.send(get("/kelv"))
        self.login_page = CLOCK.sub(b"", c.to_close())
        c.close()
        self.assertIn(b'id="loginform"', self.login_page)

    def served(self, source):
        """A new connection from source with one static answer behind it; None when refused."""
        c = Conn(self.port, source)
        c.send(get("/images/s.bin"))
        try:
            head, body = c.answer()
        except Closed as closed:
            c.close()
            # The refusal may be cut off by a reset: the request it never read.
            self.assertIn(closed.got, (b"", REFUSAL))
            return None
        if head + b"\r\n\r\n" == REFUSAL:
            c.close()
            return None
        self.assertTrue(head.startswith(b"HTTP/1.0 200 OK\r\n") and body == SMALL, head[:200])
        return c

    def test_random_mix_with_reloads(self):
        role = self.srv.pid_of(ROLE_HTTP)
        mixes = [Mix(self, k, self.sources[k % ADDRESSES]) for k in range(THREADS)]
        done = [0]
        lock = threading.Lock()

        def progress():
            with lock:
                done[0] += 1

        threads = [threading.Thread(target=m.run, args=(progress,)) for m in mixes]
        for t in threads:
            t.start()
        total = THREADS * STEPS
        for share in (total // 3, 2 * total // 3):
            wait_for(lambda: done[0] >= share or not any(t.is_alive() for t in threads), timeout=40, pause=0.05)
            self.assertEqual(self.srv.call(CTRL_RELOAD_SETTINGS, role=ROLE_HTTP), 0)
        for t in threads:
            t.join(60)
        self.assertFalse(any(t.is_alive() for t in threads), "a connection hangs")
        faults = [f for m in mixes for f in m.faults]
        self.assertEqual(faults, [], "%d faults in %d steps" % (len(faults), total))

        # Once every connection is closed, each address's share comes back whole: exactly SHARE
        # kept connections are served and the next is refused.
        for source in self.sources:
            held = []
            try:
                # (each worker sees its closed ones at its next turn, late on a loaded machine)
                deadline = time.monotonic() + 60
                while len(held) < SHARE and time.monotonic() < deadline:
                    c = self.served(source)
                    if c is None:
                        time.sleep(0.2)  # the closed ones are not all seen yet
                    else:
                        held.append(c)
                self.assertEqual(len(held), SHARE, "the share of %s did not come back" % source)
                for _ in range(2):
                    self.assertIsNone(self.served(source), "one past the share of %s served" % source)
                for c in held[:3]:  # the holders still serve
                    c.send(get("/images/p.bin"))
                    head, body = c.answer()
                    self.assertEqual(body, PART, head[:200])
            finally:
                for c in held:
                    c.close()

        # No worker is left busy: with nothing kept, every one ends once idle.
        self.assertTrue(wait_for(lambda: children_of(role) == [], timeout=30), children_of(role))
        c = Conn(self.port, self.sources[1])
        c.send(get("/images/l.bin") + get("/kelv"))
        head, body = c.answer()
        self.assertEqual(body, LONG, head[:200])
        self.assertEqual(CLOCK.sub(b"", c.to_close()), self.login_page)
        c.close()
        self.assertNotIn("branch fault", self.srv.log("error.log"))


if __name__ == "__main__":
    unittest.main()
