"""Kept-alive web connections, many at once: a connection stalled in its head or its body, or not
reading its answer, never holds up the next request of another; kept connections count against
their address's share; nothing of one connection (its skin cookie, its buffered bytes) shows on
another, and pipelined requests are answered in order; a head too large for the reader is
answered once and its connection closed; a kept connection left silent is closed without an
answer; two hundred kept connections served round robin get every byte; a reload of
the settings ends a kept connection only between answers, and new connections see the new
settings. Raw sockets on loopback; every wait is bounded."""
import os
import re
import signal
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import CTRL_RELOAD_SETTINGS, ROLE_HTTP, Server, kelvtest  # noqa: E402
from test_web_workers import children_of  # noqa: E402

SMALL = bytes(range(256)) * 4                       # 1 KB
PART = bytes((i * 7 + 3) % 256 for i in range(65536))  # 64 KB
BIG = bytes(range(253)) * 50000                     # about 12 MB: more than the socket buffers hold
SKIN_FILE = b"default skin " * 50                   # /images/k.txt of the server's skin
BLUE_FILE = b"blue skin file\n"                     # /images/k.txt of the skin "blue"
FILES = {"small.bin": SMALL, "part.bin": PART, "big.bin": BIG, "k.txt": SKIN_FILE}
# A prompt answer: far below the silence limit (10 s) and the head deadline (20 s), so a request
# that waited for another connection's stall is caught; not a speed measure.
PROMPT = 3.0
CLOCK = re.compile(rb"(?im)^date:[^\r\n]*\r\n")
REFUSAL = b"HTTP/1.0 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"


def get(path, *headers):
    return ("GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n%s\r\n" % (path, "".join(h + "\r\n" for h in headers))).encode()


def post_nothing(size):
    """A form post of an unknown Job to the application, with a body of size bytes."""
    body = (b"Job=Nothing&pad=" + b"p" * size)[:size]
    return (b"POST /kelv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
            b"Content-Length: %d\r\n\r\n" % size) + body


class Closed(Exception):
    """The server closed (or reset) the connection; .got holds the bytes of a partial answer."""

    def __init__(self, got):
        super().__init__(got[:200])
        self.got = got


class Conn:
    """One kept connection: exact bytes out, whole answers (by Content-Length) in."""

    def __init__(self, port, source=None, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf:
            # A fixed small buffer: the kernel does not grow it, so an unread answer soon fills it.
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(10)
        if source:
            self.sock.bind((source, 0))
        self.sock.connect(("127.0.0.1", port))
        self.buf = b""

    def send(self, data):
        self.sock.sendall(data)

    def _fill(self, deadline, quiet):
        """Reads what came; the deadline moves on by quiet seconds with every byte that arrives,
        so a long answer on a loaded machine is waited for while it makes progress. The new
        deadline."""
        left = deadline - time.monotonic()
        if left <= 0:
            raise socket.timeout("no progress for %s s; have %r" % (quiet, self.buf[:200]))
        self.sock.settimeout(left)
        try:
            chunk = self.sock.recv(1 << 20)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            raise Closed(self.buf)
        self.buf += chunk
        return max(deadline, time.monotonic() + quiet)

    def answer(self, timeout=10):
        """(status line, lower-case fields, body) of the next answer; timeout is the longest wait
        without a byte."""
        deadline = time.monotonic() + timeout
        while b"\r\n\r\n" not in self.buf:
            deadline = self._fill(deadline, timeout)
        head, _, _ = self.buf.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        fields = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            fields[name.strip().lower()] = value.strip()
        size = int(fields.get("content-length", "-1"))
        if size < 0:
            raise AssertionError("an answer without its length: %r" % head)
        end = len(head) + 4 + size
        while len(self.buf) < end:
            deadline = self._fill(deadline, timeout)
        body, self.buf = self.buf[len(head) + 4:end], self.buf[end:]
        return lines[0], fields, body

    def to_close(self, timeout=10):
        """Every byte up to the server's close."""
        deadline = time.monotonic() + timeout
        try:
            while True:
                deadline = self._fill(deadline, timeout)
        except Closed as c:
            self.buf = b""
            return c.got

    def close(self):
        self.sock.close()


def fetch(port, raw):
    """The whole answer to raw on a connection of its own, its Date line left out."""
    c = Conn(port)
    try:
        c.send(raw)
        return CLOCK.sub(b"", c.to_close(20))
    finally:
        c.close()


def lay_files(srv):
    images = srv.path("skin", "wow_coolwind", "images")
    for name, data in FILES.items():
        with open(os.path.join(images, name), "wb") as f:
            f.write(data)
    os.makedirs(srv.path("skin", "blue", "images"), exist_ok=True)
    with open(srv.path("skin", "blue", "images", "k.txt"), "wb") as f:
        f.write(BLUE_FILE)


def start_server(cfg):
    srv = Server(start=False, cfg=cfg)
    try:
        srv.setup()
        lay_files(srv)
        srv.start()
    except BaseException:
        srv.close()
        raise
    return srv


class KeptConnections(unittest.TestCase):
    """One server whose address share is large enough for hundreds of kept connections."""

    @classmethod
    def setUpClass(cls):
        cls.srv = start_server({"MAXCHILDREN": 600, "MAXCHILDRENPERIP": 600})
        cls.port = cls.srv.ports["HTTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def tearDown(self):
        self.assertNotIn("branch fault", self.srv.log("error.log"))

    def conn(self, rcvbuf=None):
        c = Conn(self.port, rcvbuf=rcvbuf)
        self.addCleanup(c.close)
        return c

    def assert_file(self, c, name, body=None, timeout=10):
        status, fields, got = c.answer(timeout)
        self.assertEqual(status, "HTTP/1.0 200 OK", name)
        self.assertEqual(fields.get("connection"), "Keep-Alive", name)
        self.assertEqual(got, FILES[name] if body is None else body, name)

    def kept(self, n, name="small.bin"):
        """n connections, each with one static answer behind it and kept."""
        conns = [self.conn() for _ in range(n)]
        for c in conns:
            c.send(get("/images/" + name))
        for c in conns:
            self.assert_file(c, name)
        return conns

    def test_a_stalled_connection_never_holds_up_another(self):
        login_page = fetch(self.port, get("/kelv"))
        self.assertIn(b'id="loginform"', login_page)
        posted = fetch(self.port, post_nothing(300))
        self.assertTrue(posted.startswith(b"HTTP/1.0 200 OK\r\n"), posted[:100])
        conns = self.kept(15)
        slow_reader = self.conn(rcvbuf=65536)
        slow_reader.send(get("/images/small.bin"))
        self.assert_file(slow_reader, "small.bin")
        conns.insert(9, slow_reader)
        # Heads cut at each place a reader may stop; the even ones are finished later.
        stalls = [
            (get("/images/small.bin"), 2),
            (get("/images/part.bin"), len("GET /images/part.bin")),
            (get("/images/part.bin"), len("GET /images/part.bin HTTP/1.1")),
            (get("/images/small.bin"), len("GET /images/small.bin HTTP/1.1\r\n")),
            (get("/images/small.bin"), len("GET /images/small.bin HTTP/1.1\r\nHost: 127")),
            (get("/images/k.txt"), len("GET /images/k.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n")),
            (get("/images/k.txt"), len("GET /images/k.txt HTTP/1.1\r\nHost: 127.0.0.1\r\n\r")),
            (get("/kelv"), len("GET /kelv HTTP/1.1\r\nHost: 127.0.0.1\r\n")),
        ]
        stalled = conns[:8]
        for c, (raw, cut) in zip(stalled, stalls):
            c.send(raw[:cut])
        page, slow_reader, slow_body = conns[8], conns[9], conns[10]
        page.send(get("/kelv"))
        slow_reader.send(get("/images/big.bin"))  # and reads nothing of it for now
        body_post = post_nothing(300)
        body_cut = body_post.index(b"\r\n\r\n") + 4 + 5
        slow_body.send(body_post[:body_cut])
        stalled_at = time.monotonic()
        # The others, old connections and a new one, are each answered promptly, round after round.
        for rnd in range(3):
            for i, c in enumerate(conns[11:] + [self.conn()]):
                name = ("small.bin", "part.bin", "k.txt")[(i + rnd) % 3]
                with self.subTest(round=rnd, conn=i):
                    started = time.monotonic()
                    c.send(get("/images/" + name))
                    self.assert_file(c, name, timeout=PROMPT)
                    self.assertLess(time.monotonic() - started, PROMPT)
        # Heads finished within the silence limit (10 s) are answered.
        self.assertLess(time.monotonic() - stalled_at, 8, "the rounds took too long to go on")
        # The slow body is finished within the silence limit too, before the long reads below.
        slow_body.send(body_post[body_cut:])
        for k in (0, 2, 4, 6):
            raw, cut = stalls[k]
            with self.subTest(finished=k):
                stalled[k].send(raw[cut:])
                name = raw.split(b" ")[1].decode().rsplit("/", 1)[1]
                self.assert_file(stalled[k], name, timeout=PROMPT)
        # The prompt ones are still kept (used again within the silence limit).
        for c in conns[11:]:
            c.send(get("/images/small.bin"))
            self.assert_file(c, "small.bin", timeout=PROMPT)
        # The application page comes back whole, as on a connection of its own, and ends its
        # connection; the slow reader gets every byte; the slow body, finished above, its answer.
        self.assertEqual(CLOCK.sub(b"", page.to_close()), login_page)
        self.assert_file(slow_reader, "big.bin", timeout=20)
        self.assertEqual(CLOCK.sub(b"", slow_body.to_close()), posted)
        # Unfinished heads are closed without an answer (silence 10 s, head deadline 20 s).
        for k in (1, 3, 5, 7):
            with self.subTest(unfinished=k):
                self.assertEqual(stalled[k].to_close(timeout=max(5, 25 - (time.monotonic() - stalled_at))), b"")
        c = self.conn()
        c.send(get("/images/small.bin"))
        self.assert_file(c, "small.bin", timeout=PROMPT)

    def test_no_trace_between_connections(self):
        # Connections with and without the skin cookie, served in turn: each answer is from its
        # own request's skin, whatever the connection before it in a worker asked for.
        cookie = "Cookie: lang=en; userSkin=blue"
        conns = self.kept(8, "k.txt")
        for rnd in range(4):
            for i, c in enumerate(conns):
                with self.subTest(round=rnd, conn=i):
                    if i % 2:
                        c.send(get("/images/k.txt", cookie))
                        self.assert_file(c, "k.txt", BLUE_FILE)
                    else:
                        c.send(get("/images/k.txt"))
                        self.assert_file(c, "k.txt", SKIN_FILE)
        for headers, body in (((), SKIN_FILE), ((cookie,), BLUE_FILE), (("Cookie: userSkin=nosuch",), SKIN_FILE)):
            c = self.conn()
            c.send(get("/images/k.txt", *headers))
            self.assert_file(c, "k.txt", body)

    def test_pipelined_requests_are_answered_in_order(self):
        # Several requests in one write: the ones behind the first are already read from the
        # socket when the first is answered, and must not wait for more bytes to arrive.
        cases = [
            ("two in one write", [get("/images/small.bin") + get("/images/part.bin")], ["small.bin", "part.bin"]),
            ("three in one write", [get("/images/k.txt") + get("/images/small.bin") + get("/images/k.txt")],
             ["k.txt", "small.bin", "k.txt"]),
            ("the second cut", [get("/images/part.bin") + get("/images/small.bin")[:9], get("/images/small.bin")[9:]],
             ["part.bin", "small.bin"]),
            ("HTTP/1.0 asking to keep", [b"GET /images/small.bin HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n" * 2],
             ["small.bin", "small.bin"]),
            # 64-byte requests: more than a read holds, one of them ending exactly where a read does.
            ("twenty in one write", [get("/images/small.bin", "X: 12345678") * 20], ["small.bin"] * 20),
        ]
        conns = self.kept(len(cases) * 2)
        # Each case on two connections at once, their writes interleaved.
        for step in range(2):
            for i, (_, writes, _) in enumerate(cases):
                for c in conns[2 * i:2 * i + 2]:
                    if step < len(writes):
                        c.send(writes[step])
            if step == 0:
                time.sleep(0.2)  # a cut request waits for its rest
        for i, (label, _, names) in enumerate(cases):
            for c in conns[2 * i:2 * i + 2]:
                with self.subTest(case=label):
                    for name in names:
                        self.assert_file(c, name, timeout=PROMPT)
                    c.send(get("/images/k.txt"))
                    self.assert_file(c, "k.txt", timeout=PROMPT)
        # A static request, then a page (with a form body) in the same write: the bytes read with
        # the first go with the second wherever it is served; the page is whole and ends the
        # connection.
        for label, page in (("page", get("/kelv")), ("form post", post_nothing(300))):
            with self.subTest(case=label):
                c = self.conn()
                c.send(get("/images/small.bin") + page)
                self.assert_file(c, "small.bin")
                rest = c.to_close()
                self.assertIn(b"\r\nConnection: close\r\n", rest)
                self.assertEqual(CLOCK.sub(b"", rest), fetch(self.port, page))

    def test_a_head_too_large_is_answered_once_and_its_connection_closed(self):
        # Past 16 KB no byte of the head is read as a request of its own: not the rest of a long
        # line, not the lines after the room, not a request that follows.
        page = get("/kelv")
        cases = [
            ("one line of 20 KB", "X-Long: " + "v" * 20000),
            ("forty lines of 1 KB", "\r\n".join("X-Line-%02d: %s" % (i, "v" * 1000) for i in range(40))),
            # A second request line that begins inside the room and crosses its end.
            ("a request line across the end", "X-Pad: %s\r\nGET /images/k.txt HTTP/1.1" % ("v" * 16320)),
        ]
        for label, lines in cases:
            for kept in (False, True):
                with self.subTest(case=label, kept=kept):
                    c = self.kept(1)[0] if kept else self.conn()
                    c.send(get("/images/small.bin", lines) + page)
                    status, fields, body = c.answer()
                    self.assertEqual((status, fields.get("connection"), body),
                                     ("HTTP/1.0 431 Request Header Fields Too Large", "close", b""))
                    self.assertEqual(c.to_close(), b"")

    def test_a_silent_kept_connection_is_closed_without_an_answer(self):
        silent, idle = self.kept(2)
        quiet_since = time.monotonic()
        # Meanwhile others are served, and a kept connection idle for 6 s still is. The 6 s are
        # counted on the clock: a count of rounds could idle it past its silence limit (10 s)
        # on a loaded machine, where each round takes longer than its pause.
        while time.monotonic() - quiet_since < 6:
            c = self.conn()
            c.send(get("/images/small.bin"))
            self.assert_file(c, "small.bin", timeout=PROMPT)
            time.sleep(max(0, min(1, 6 - (time.monotonic() - quiet_since))))
        idle.send(get("/images/part.bin"))
        self.assert_file(idle, "part.bin", timeout=PROMPT)
        got = silent.to_close(timeout=max(PROMPT, 15 - (time.monotonic() - quiet_since)))
        waited = time.monotonic() - quiet_since
        self.assertEqual(got, b"")
        self.assertGreater(waited, 8, "closed before its silence limit")
        idle.send(get("/images/small.bin"))
        self.assert_file(idle, "small.bin", timeout=PROMPT)

    def test_two_hundred_connections_round_robin(self):
        names = ["small.bin", "part.bin", "k.txt", "small.bin", "part.bin"]
        conns = []
        for i in range(200):
            c = self.conn()
            c.send(get("/images/small.bin"))
            self.assert_file(c, "small.bin")
            conns.append(c)
        for rnd in range(5):
            # Every connection asks before any answer is read.
            for i, c in enumerate(conns):
                c.send(get("/images/" + names[(i + rnd) % 5]))
            for i, c in enumerate(conns):
                with self.subTest(round=rnd, conn=i):
                    self.assert_file(c, names[(i + rnd) % 5], timeout=20)
        for c in conns:
            c.close()
        c = self.conn()
        c.send(get("/images/part.bin"))
        self.assert_file(c, "part.bin", timeout=PROMPT)


class AddressShare(unittest.TestCase):
    def test_kept_connections_hold_the_address_share(self):
        share = 3
        with start_server({"MAXCHILDRENPERIP": share}) as srv:
            port = srv.ports["HTTPPORT"]
            here, other = srv.loopback(30), srv.loopback(31)
            opened = []
            self.addCleanup(lambda: [c.close() for c in opened])

            def kept_from(source):
                c = Conn(port, source)
                opened.append(c)
                c.send(get("/images/small.bin"))
                status, fields, body = c.answer()
                self.assertEqual((status, fields.get("connection"), body), ("HTTP/1.0 200 OK", "Keep-Alive", SMALL))
                return c

            def refused_from(source):
                c = Conn(port, source)
                try:
                    return c.to_close()
                finally:
                    c.close()

            holders = [kept_from(here) for _ in range(share)]
            # Idle between requests, they still hold the address's share.
            time.sleep(1.5)
            for _ in range(2):
                self.assertEqual(refused_from(here), REFUSAL)
            # Another address has a share of its own; the holders still serve.
            kept_from(other)
            for c in holders:
                c.send(get("/images/k.txt"))
                self.assertEqual(c.answer()[2], SKIN_FILE)
            for c in holders:
                c.close()

            # Once they are closed the share comes back whole, and is full again at the same count.
            def served_again():
                c = Conn(port, here)
                c.send(get("/images/small.bin"))
                try:
                    status, _, body = c.answer()
                except Closed as closed:
                    # The refusal may be cut off by a reset: the request it never read.
                    self.assertEqual(closed.got, b"")
                    status = None
                if status in (None, "HTTP/1.0 503 Service Unavailable"):
                    c.close()
                    return None  # the closed ones are not all seen yet
                self.assertEqual((status, body), ("HTTP/1.0 200 OK", SMALL))
                opened.append(c)
                return c

            def whole_share_served():
                deadline = time.monotonic() + 60
                served = []
                while len(served) < share and time.monotonic() < deadline:
                    c = served_again()
                    if c is None:
                        time.sleep(0.2)
                    else:
                        served.append(c)
                return served

            again = whole_share_served()
            self.assertEqual(len(again), share, "the share did not come back")
            self.assertEqual(refused_from(here), REFUSAL)
            self.assertIn("refused: too many children for the address", srv.log("error.log"))

            # Workers killed while they keep the connections take their shares with them.
            for pid in children_of(srv.pid_of(ROLE_HTTP)):
                try:
                    os.kill(pid, signal.SIGKILL)  # this test's own server's workers
                except ProcessLookupError:
                    pass  # an idle worker that ended on its own meanwhile
            for c in again:
                c.close()
            self.assertEqual(len(whole_share_served()), share,
                             "a killed worker's kept connections still hold the share")


class SettingsReload(unittest.TestCase):
    def test_a_reload_ends_kept_connections_only_between_answers(self):
        with start_server({"MAXCHILDRENPERIP": 100}) as srv:
            port = srv.ports["HTTPPORT"]
            conns = []
            self.addCleanup(lambda: [c.close() for c in conns])

            def fresh_kept():
                c = Conn(port)
                conns.append(c)
                c.send(get("/images/k.txt"))
                self.assertIn(c.answer()[2], (SKIN_FILE, BLUE_FILE))
                return c

            live = [fresh_kept() for _ in range(12)]
            for skin, expected in (("blue", BLUE_FILE), ("wow_coolwind", SKIN_FILE), ("blue", BLUE_FILE)):
                kelvtest("setroot", srv.home, "CurSkinName=" + skin)
                # Half ask just before the reload, half after it is answered.
                for c in live[:6]:
                    c.send(get("/images/k.txt"))
                self.assertEqual(srv.call(CTRL_RELOAD_SETTINGS, role=ROLE_HTTP), 0)
                ended = 0
                for i, c in enumerate(live):
                    with self.subTest(skin=skin, conn=i):
                        try:
                            if i >= 6:
                                c.send(get("/images/k.txt"))
                            status, _, body = c.answer(timeout=10)
                        except (Closed, BrokenPipeError, ConnectionResetError) as e:
                            # Closed between answers: never a piece of one.
                            self.assertEqual(getattr(e, "got", b""), b"")
                            live[i] = fresh_kept()
                            ended += 1
                            continue
                        self.assertEqual(status, "HTTP/1.0 200 OK")
                        self.assertIn(body, (SKIN_FILE, BLUE_FILE))
                # A connection made after the reload was answered sees the new settings.
                c = Conn(port)
                conns.append(c)
                c.send(get("/images/k.txt"))
                self.assertEqual(c.answer(timeout=10)[2], expected, (skin, ended))
            self.assertNotIn("branch fault", srv.log("error.log"))


if __name__ == "__main__":
    unittest.main()
