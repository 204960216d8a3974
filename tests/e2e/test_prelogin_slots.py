"""Full pre-login slots: at a listener's cap (MAXCHILDREN, MAXCHILDRENPERIP) a new client is still
served while a connection that has not logged in 10 s after it was accepted is open; the longest connected gives
its place with the protocol's "service not available" reply, and a session that logged in is never
closed for it. The caps are lowered so that a handful of connections fills them."""
import os
import selectors
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LineClient, Server, kelvtest  # noqa: E402

PER_ADDRESS = 3
ALL = 4
YIELD_SECONDS = 10

# protocol: (port key, greeting of a served client, the refusal, a command before login, its answer)
PROTOCOLS = {
    "POP3": ("POP3PORT", b"+OK", b"-ERR Service not available\r\n", b"NOOP\r\n", b"+OK"),
    "IMAP": ("IMAPPORT", b"* OK", b"* BYE Service not available\r\n", b"a1 NOOP\r\n", b"a1 OK"),
    "SMTP": ("SMTPPORT", b"220", b"421 Service not available, closing transmission channel\r\n", b"NOOP\r\n",
             b"250"),
}


class PreLoginSlots(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False, cfg={"MAXCHILDREN": ALL, "MAXCHILDRENPERIP": PER_ADDRESS})
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "DenyPOP3=2", "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "kim", "pw1")
            srv.start()
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def setUp(self):
        self.clients = []

    def tearDown(self):
        for c in self.clients:
            c.close()

    def connect(self, proto, source):
        """A new client of proto from source and its first line (a greeting or the refusal)."""
        c = LineClient(self.srv.ports[PROTOCOLS[proto][0]], source)
        self.clients.append(c)
        return c, c.line()

    def served(self, proto, source):
        """A client of proto from source, tried again while the full listener refuses it (its idle
        connections have not waited long enough yet, or ended ones are not yet reaped)."""
        deadline = time.time() + 120
        while True:
            c, first = self.connect(proto, source)
            if first.startswith(PROTOCOLS[proto][1]):
                return c
            self.assertEqual(first, PROTOCOLS[proto][2])
            self.assertLess(time.time(), deadline, "never served")
            time.sleep(0.3)

    @staticmethod
    def answer(c, command):
        """The last line of command's answer (IMAP: its tagged line, after any untagged ones)."""
        line = c.ask(command)
        while line.startswith(b"* "):
            line = c.line()
        return line

    def fill(self, proto, sources):
        """One client per entry of sources; all but the first then send a command, so the first has
        waited longest."""
        clients = [self.served(proto, s) for s in sources]
        self.assert_alive(proto, clients[1:])
        return clients

    def assert_given_up(self, proto, c):
        self.assertEqual(c.line(), PROTOCOLS[proto][2])
        self.assertRaises(EOFError, c.line)

    def assert_alive(self, proto, clients):
        for c in clients:
            self.assertTrue(self.answer(c, PROTOCOLS[proto][3]).startswith(PROTOCOLS[proto][4]))

    def test_one_address_more_than_it_holds_and_the_role_over_its_cap(self):
        log_line = "System: Connection from %s closed before its login for a new client."
        # (cap, the sources that fill it, the newcomer's source), of a protocol's number n; every
        # listener is filled first, so that their idle connections wait out their time together.
        rounds = [
            ("MAXCHILDRENPERIP", lambda n: [self.srv.loopback(10 + n)] * PER_ADDRESS,
             lambda n: self.srv.loopback(10 + n)),
            # Each address within its share, together over the role's: another address's
            # connection gives its place.
            ("MAXCHILDREN", lambda n: [self.srv.loopback(20 + 3 * n + k) for k in (0, 1, 0, 1)],
             lambda n: self.srv.loopback(22 + 3 * n)),
        ]
        for cap, sources, newcomer_source in rounds:
            filled = {proto: self.fill(proto, sources(n)) for n, proto in enumerate(PROTOCOLS)}
            for n, proto in enumerate(PROTOCOLS):
                with self.subTest(proto=proto, cap=cap):
                    clients = filled[proto]
                    newcomer = self.served(proto, newcomer_source(n))
                    self.assert_given_up(proto, clients[0])
                    self.assert_alive(proto, clients[1:] + [newcomer])
                    self.assertTrue(self.srv.wait_log("error.log", log_line % sources(n)[0]))
            self.tearDown()
            self.setUp()

    def test_sessions_that_logged_in_keep_their_places(self):
        src = self.srv.loopback(40)
        waiting = self.served("IMAP", src)
        logged = []
        for k in range(PER_ADDRESS - 1):
            c = self.served("IMAP", src)
            self.assertTrue(self.answer(c, b"L%d LOGIN kim pw1\r\n" % k).startswith(b"L%d OK" % k))
            logged.append(c)
        newcomer = self.served("IMAP", src)
        self.assert_given_up("IMAP", waiting)
        self.assertTrue(self.answer(newcomer, b"L9 LOGIN kim pw1\r\n").startswith(b"L9 OK"))
        # SMTP: sessions that sent a mail.
        mailed = []
        for k in range(PER_ADDRESS):
            c = self.served("SMTP", src)
            c.ask(b"HELO b.test\r\n")
            self.assertTrue(c.ask(b"MAIL FROM:<lee@b.test>\r\n").startswith(b"250"))
            self.assertTrue(c.ask(b"RCPT TO:<kim@a.test>\r\n").startswith(b"250"))
            self.assertTrue(c.ask(b"DATA\r\n").startswith(b"354"))
            self.assertTrue(c.ask(b"Subject: %d\r\n\r\nhello\r\n.\r\n" % k).startswith(b"250"))
            mailed.append(c)
        # Every place is held by such a session: however long they idle, a new client of the
        # address is refused and none of them is closed.
        time.sleep(YIELD_SECONDS + 1)
        for proto, sessions in (("IMAP", logged + [newcomer]), ("SMTP", mailed)):
            with self.subTest(proto=proto):
                self.assertEqual(self.connect(proto, src)[1], PROTOCOLS[proto][2])
                self.assert_alive(proto, sessions)

class Flood:
    """Connections from many addresses that each say something every 3 s, from the moment they are
    made (a whole command, or the next byte of one, so a line is finished well within its
    deadline), so none is ever silent long; refused or closed ones go."""

    def __init__(self, port, sources, per_source, word, tick=None):
        """tick, when given, is called every 10 s while the flood is being set up (a loaded machine
        takes long to greet 330 connections) so that older sessions do not idle out meanwhile."""
        self.sel = selectors.DefaultSelector()
        self.word = word
        self.socks = []
        self.waiting = set()
        self.sent = {}  # the half that says a byte at a time: how much of the word each has sent
        self.next_word = time.time() + 3
        next_tick = [time.time() + 10]

        def keep_up():
            self.maybe_talk()
            if tick and time.time() >= next_tick[0]:
                tick()
                next_tick[0] = time.time() + 10

        for src in sources:
            for _ in range(per_source):
                keep_up()
                s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(src, 0))
                s.setblocking(False)
                self.sel.register(s, selectors.EVENT_READ)
                if len(self.socks) % 2:
                    self.sent[s] = 0
                self.socks.append(s)
        # In place once every connection got its first line (a greeting or the refusal): the
        # listener took them all in.
        self.waiting = set(self.socks)
        deadline = time.time() + 300
        while self.waiting and time.time() < deadline:
            keep_up()
            for key, _ in self.sel.select(1):
                self.waiting.discard(key.fileobj)
                self.read(key.fileobj)
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run)
        self.thread.start()

    def drop(self, s):
        self.sel.unregister(s)
        self.socks.remove(s)
        self.sent.pop(s, None)
        self.waiting.discard(s)
        s.close()

    def read(self, s):
        try:
            if not s.recv(4096):
                self.drop(s)
        except OSError:
            self.drop(s)

    def maybe_talk(self):
        if time.time() < self.next_word:
            return
        self.next_word = time.time() + 3
        for s in list(self.socks):
            try:
                if s not in self.sent:
                    s.send(self.word)
                else:
                    k = self.sent[s]
                    s.send(self.word[k:k + 1])
                    self.sent[s] = (k + 1) % len(self.word)
            except OSError:
                self.drop(s)

    def run(self):
        while not self.stopping.is_set():
            for key, _ in self.sel.select(0.2):
                self.read(key.fileobj)
            self.maybe_talk()

    def close(self):
        self.stopping.set()
        self.thread.join()
        for s in list(self.socks):
            self.drop(s)


class PreLoginFlood(unittest.TestCase):
    """Eleven addresses, each at its share of 30, fill the listener's 300 with connections that never
    log in but say something every 3 s: a newcomer is still served, and neither a logged-in session
    nor an SMTP transaction, in DATA or before it, is closed for it."""

    SOURCES = 11
    PER_SOURCE = 30
    # A loaded machine may take minutes to greet 330 connections: the SMTP keeper with only its
    # MAIL accepted must not meanwhile reach the pre-login bound (time or commands), which is
    # not what is tried here.
    SERVER_KEYS = {"PRELOGINTIME": 900, "PRELOGINCOMMANDS": 1000}
    # Body the DATA keeper sends at each nudge: more than the least rate asks for 10 s.
    BODY = b"more of the body, more of the body, more of the body, more.\r\n" * 64

    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False, cfg=cls.SERVER_KEYS)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "DenyPOP3=2", "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "kim", "pw1")
            srv.start()
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def keepers(self, proto):
        """Sessions opened before the flood that must outlive it, each with the command that keeps it
        busy and the answer that command gets: (client, command, answer prefix)."""
        port = self.srv.ports[PROTOCOLS[proto][0]]
        src = self.srv.loopback(230)
        c = LineClient(port, src)
        self.assertTrue(c.line().startswith(PROTOCOLS[proto][1]))
        if proto == "POP3":
            self.assertTrue(c.ask(b"USER kim\r\n").startswith(b"+OK"))
            self.assertTrue(c.ask(b"PASS pw1\r\n").startswith(b"+OK"))
            return [(c, b"NOOP\r\n", b"+OK")]
        if proto == "IMAP":
            self.assertTrue(PreLoginSlots.answer(c, b"L1 LOGIN kim pw1\r\n").startswith(b"L1 OK"))
            return [(c, b"a1 NOOP\r\n", b"a1 OK")]
        # SMTP: one transaction in DATA and one that has only its MAIL accepted, both older than
        # every connection of the flood.
        c.ask(b"HELO b.test\r\n")
        self.assertTrue(c.ask(b"MAIL FROM:<lee@b.test>\r\n").startswith(b"250"))
        self.assertTrue(c.ask(b"RCPT TO:<kim@a.test>\r\n").startswith(b"250"))
        self.assertTrue(c.ask(b"DATA\r\n").startswith(b"354"))
        c.sock.sendall(b"Subject: kept\r\n\r\n")
        t = LineClient(port, src)
        self.assertTrue(t.line().startswith(b"220"))
        t.ask(b"HELO b.test\r\n")
        self.assertTrue(t.ask(b"MAIL FROM:<lee@b.test>\r\n").startswith(b"250"))
        return [(c, None, None), (t, b"NOOP\r\n", b"250")]

    def nudge(self, keep):
        """Each kept session says its next word and is answered."""
        for k, command, answer in keep:
            if command is None:
                k.sock.sendall(self.BODY)
            else:
                got = PreLoginSlots.answer(k, command)
                self.assertTrue(got.startswith(answer), got)

    def test_a_newcomer_is_served_beside_connections_that_keep_talking(self):
        for n, proto in enumerate(PROTOCOLS):
            with self.subTest(proto=proto):
                port = self.srv.ports[PROTOCOLS[proto][0]]
                keep = self.keepers(proto)
                sources = [self.srv.loopback(100 + 20 * n + k) for k in range(self.SOURCES)]
                flood = Flood(port, sources, self.PER_SOURCE, PROTOCOLS[proto][3], tick=lambda: self.nudge(keep))
                try:
                    begun = time.time()
                    served = None
                    # Before the flood's own connections end at their pre-login bound (60 s).
                    while served is None and time.time() - begun < 45:
                        c = LineClient(port, self.srv.loopback(90 + n), timeout=120)
                        first = c.line()
                        if first.startswith(PROTOCOLS[proto][1]):
                            served = c
                        else:
                            self.assertEqual(first, PROTOCOLS[proto][2])
                            c.close()
                            time.sleep(0.5)
                        self.nudge(keep)
                    self.assertIsNotNone(served, "no newcomer served while the flood ran")
                    self.assertTrue(PreLoginSlots.answer(served, PROTOCOLS[proto][3]).startswith(PROTOCOLS[proto][4]))
                    self.assertTrue(self.srv.wait_log("error.log", "System: Connection from %s closed before "
                                                      "its login for a new client." % sources[0]))
                    for k, command, answer in keep:
                        if command is None:
                            self.assertTrue(k.ask(b".\r\n").startswith(b"250"))
                        else:
                            self.assertTrue(PreLoginSlots.answer(k, command).startswith(answer))
                    served.close()
                finally:
                    flood.close()
                    for k, _, _ in keep:
                        k.close()

if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
