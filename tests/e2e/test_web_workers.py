"""Web connections served by reused workers: the answer to a request of each kind is the same, byte
for byte but the Date header, from the fresh child of the first connection and from a worker that
served others before (over a new connection and over a kept one); a worker that served a logged-in
request, a form post and an upload shows none of it to the next connection; an HTTP/1.1 request
without a Connection header keeps its connection after a static answer."""
import os
import re
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ROLE_HTTP, Server, kelvtest, live_children, process_state, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

SMALL = bytes(range(256)) * 4          # 1 KB
LARGE = bytes(range(251)) * 1200       # about 300 KB: past the size sent with the head
# The clock's marks: the Date header and cookie expiry times.
CLOCK = re.compile(rb"[A-Z][a-z]{2}, [ \d]?\d[ -][A-Z][a-z]{2}[ -]\d{4} \d\d:\d\d:\d\d GMT")


def children_of(pid):
    return live_children(pid)


def exchange(port, request, kept=None):
    """Sends request and reads one answer: up to the close, or the head's Content-Length."""
    s = kept or socket.create_connection(("127.0.0.1", port), timeout=20)
    s.sendall(request)
    data = b""
    while True:
        head, sep, body = data.partition(b"\r\n\r\n")
        if sep:
            m = re.search(rb"\r\nContent-Length: (\d+)", head)
            if m and len(body) >= int(m.group(1)) and b"Connection: Keep-Alive" in head:
                break
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    if kept is None:
        s.close()
    return CLOCK.sub(b"-", data)


class WebWorkers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "alice", "secret1")
            images = srv.path("skin", "wow_coolwind", "images")
            for name, data in (("small.bin", SMALL), ("large.bin", LARGE)):
                with open(os.path.join(images, name), "wb") as f:
                    f.write(data)
            srv.start()
            cls.port = srv.ports["HTTPPORT"]
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    REQUESTS = (
        b"GET /images/small.bin HTTP/1.0\r\n\r\n",
        b"GET /images/large.bin HTTP/1.0\r\n\r\n",
        b"HEAD /images/large.bin HTTP/1.0\r\n\r\n",
        b"GET /images/missing.gif HTTP/1.0\r\n\r\n",
        b"GET /ke?x HTTP/1.0\r\n\r\n",
        b"GET /%s HTTP/1.0\r\n\r\n" % PGNAME.encode(),
        b"GET /%s?Job=UserLogin&ID=alice&Password=wrong HTTP/1.0\r\n\r\n" % PGNAME.encode(),
        b"POST /%s HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\n"
        b"Job=Nothing" % PGNAME.encode(),
    )

    def test_1_answers_alike_from_fresh_child_and_reused_worker(self):
        # Runs first: the role has no worker yet, so the first answers come from a fresh child.
        role = self.srv.pid_of(ROLE_HTTP)
        for req in self.REQUESTS:
            fresh = exchange(self.port, req)
            self.assertTrue(fresh.startswith(b"HTTP/1.0 "), fresh[:80])
            for _ in range(3):
                self.assertEqual(exchange(self.port, req), fresh, req)
        # Connections one after another share a few workers, not a child each.
        served = children_of(role)
        self.assertLess(len(served), len(self.REQUESTS) * 4 // 2, served)
        # Over one kept connection the static answers are the same bytes as over new ones.
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        try:
            for name in (b"small.bin", b"large.bin"):
                alone = exchange(self.port, b"GET /images/%s HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n" % name)
                for _ in range(2):
                    kept = exchange(self.port, b"GET /images/%s HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n" % name,
                                    kept=s)
                    self.assertEqual(kept, alone)
                self.assertTrue(alone.endswith(SMALL if name == b"small.bin" else LARGE))
        finally:
            s.close()

    def test_http11_without_connection_header_keeps_the_connection(self):
        s = socket.create_connection(("127.0.0.1", self.port), timeout=20)
        try:
            for _ in range(3):
                answer = exchange(self.port, b"GET /images/small.bin HTTP/1.1\r\nHost: x\r\n\r\n", kept=s)
                self.assertIn(b"\r\nConnection: Keep-Alive\r\n", answer)
                self.assertTrue(answer.endswith(SMALL))
            # Connection: close still closes, also in HTTP/1.1.
            answer = exchange(self.port, b"GET /images/small.bin HTTP/1.1\r\nConnection: close\r\n\r\n", kept=s)
            self.assertIn(b"\r\nConnection: close\r\n", answer)
            self.assertEqual(s.recv(16), b"")
        finally:
            s.close()

    def test_no_trace_of_a_logged_in_connection(self):
        login_page = exchange(self.port, b"GET /%s HTTP/1.0\r\n\r\n" % PGNAME.encode())
        c = WebClient(self.port)
        status, page, cookies = c.login("alice", "secret1")
        token = token_of(page)
        self.assertEqual(status, 200)
        self.assertIsNotNone(token)
        self.assertTrue(cookies)
        # A form post with a body and an upload on the same worker.
        c.get("/%s%s?ID=alice&Next=khtmls/maillist.html&FoldIndex=1" % (PGNAME, token))
        boundary = b"XyZ"
        part = (b"--XyZ\r\nContent-Disposition: form-data; name=\"Job\"\r\n\r\nNothing\r\n"
                b"--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"secret.txt\"\r\n"
                b"Content-Type: text/plain\r\n\r\nUPLOADED-SECRET\r\n--XyZ--\r\n")
        exchange(self.port, b"POST /%s%s?ID=alice HTTP/1.0\r\nContent-Type: multipart/form-data; boundary=%s\r\n"
                 b"Content-Length: %d\r\nCookie: %s\r\n\r\n%s"
                 % (PGNAME.encode(), token.encode(), boundary, len(part),
                    "; ".join("%s=%s" % kv for kv in c.cookies.items()).encode(), part))
        # The next connections carry nothing: they see the page a fresh child shows a stranger.
        for _ in range(4):
            after = exchange(self.port, b"GET /%s HTTP/1.0\r\n\r\n" % PGNAME.encode())
            self.assertEqual(after, login_page)
            for trace in (b"alice", token.encode(), b"UPLOADED-SECRET", b"Set-Cookie"):
                self.assertNotIn(trace, after)
            stranger = exchange(self.port, b"GET /%s?Next=khtmls/maillist.html&FoldIndex=1 HTTP/1.0\r\n\r\n"
                                % PGNAME.encode())
            self.assertNotIn(token.encode(), stranger)
            self.assertNotIn(b"alice", stranger)
        # No upload file stays behind in the temporary folder.
        self.assertTrue(wait_for(lambda: not any(
            "UPLOADED-SECRET" in open(os.path.join(d, f), errors="replace").read()
            for d, _, fs in os.walk(self.srv.path("temp")) for f in fs), timeout=10))

    def test_application_pages_keep_their_worker(self):
        # A page of a logged-in user changes no setting: its worker serves the next connections
        # instead of ending and leaving each new connection to a fresh child.
        role = self.srv.pid_of(ROLE_HTTP)
        c = WebClient(self.port)
        _, page, _ = c.login("alice", "secret1")
        token = token_of(page)
        self.assertIsNotNone(token)
        before = set(children_of(role))
        seen = set()
        done = threading.Event()

        def sample():  # every child the role has while the pages are served
            while not done.is_set():
                seen.update(children_of(role))
                time.sleep(0.002)

        def wchan(pid):
            try:
                with open("/proc/%d/wchan" % pid) as f:
                    return f.read()
            except OSError:
                return ""

        def a_worker_waits():
            # A worker back at its wait for connections sleeps in epoll_wait; one still finishing
            # the page it sent does not, and the role would give the next connection a fresh child.
            return any("epoll" in wchan(pid) and process_state(pid) == "S" for pid in children_of(role))

        # (a process that runs shows "0"; a kernel that hides where processes sleep shows it always)
        readable = wait_for(lambda: wchan(role) not in ("", "0"), timeout=5, pause=0.01)
        sampler = threading.Thread(target=sample)
        sampler.start()
        try:
            for _ in range(8):
                status, _, _ = c.get("/%s%s?ID=alice&Next=khtmls/maillist.html&FoldIndex=1" % (PGNAME, token))
                self.assertEqual(status, 200)
                # The worker has said it is idle: waited for where the kernel shows where a process
                # sleeps, else a pause.
                if not (readable and wait_for(a_worker_waits, timeout=30, pause=0.005)):
                    time.sleep(0.1)
        finally:
            done.set()
            sampler.join()
        self.assertLessEqual(len(seen - before), 2, (before, seen))

    def test_workers_end_when_idle_and_locks_are_not_left(self):
        role = self.srv.pid_of(ROLE_HTTP)
        c = WebClient(self.port)
        _, page, _ = c.login("alice", "secret1")
        self.assertIsNotNone(token_of(page))
        # A worker that served a logged-in request holds no user lock afterwards: a second login
        # from another client gets in at once.
        start = time.time()
        _, page, _ = WebClient(self.port).login("alice", "secret1")
        self.assertIsNotNone(token_of(page))
        self.assertLess(time.time() - start, 30)
        self.assertTrue(wait_for(lambda: children_of(role) == [], timeout=40), children_of(role))
        self.assertNotIn("branch fault", self.srv.log("error.log"))


if __name__ == "__main__":
    unittest.main()
