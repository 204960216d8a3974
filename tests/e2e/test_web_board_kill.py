"""Board writing survives kill -9: eight members post new articles and replies at once on a board
of 200 articles while the web role's children are killed with SIGKILL, then the web role itself,
then every process of the server (a holder of the board lock adding the records of the writers
that wait for it dies with them at times); after the restart the index loads whole, counts no record
twice, names no article without its body, and every article whose writer got the board page back is
listed with its subject and can be read."""
import os
import signal
import struct
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ROLE_HTTP, Server, kelvtest, live_children, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

PASSWORD = "Secret-77"
WRITERS = 8
REC = "<ibbbbiiiI16s112s16s64s"


def write_board(srv, board, articles):
    """Articles stored by the fixture tool's batch, each index written once."""
    with tempfile.TemporaryDirectory() as tmp:
        lines = []
        for i in range(articles):
            path = os.path.join(tmp, "%d.eml" % i)
            with open(path, "w") as f:
                f.write("From: W <w@a.test>\r\nSubject: Old %d\r\n\r\nold article %d\r\n" % (i, i))
            lines.append("\t".join(["addnote", board, path, "index=%d" % (500000 + i), "subject=Old %d" % i]))
        batch = os.path.join(tmp, "batch")
        with open(batch, "w") as f:
            f.write("\n".join(lines) + "\n")
        kelvtest("batch", srv.home, batch)


def board_records(srv, board):
    with open(srv.path("data", board + ".board"), "rb") as f:
        data = f.read()
    lines = struct.unpack_from("<i", data, 8)[0]
    assert lines >= 0 and len(data) >= 64 + lines * 232, (lines, len(data))
    return [struct.unpack_from(REC, data, 64 + i * 232) for i in range(lines)]


class Writer:
    """One member posting until told to stop; the subjects answered with the board page."""

    def __init__(self, srv, user):
        self.srv, self.user = srv, user
        self.acked, self.tries = [], 0
        self.session = None

    def login(self):
        c = WebClient(self.srv.ports["HTTPPORT"])
        status, page, _ = c.login(self.user, PASSWORD)
        token = token_of(page) if status == 200 else None
        if token is None:
            return False
        _, page, _ = c.get("/%s%s?ID=%s&next=khtmls/mailwrite.html" % (PGNAME, token, self.user))
        key = formkey_of(page)
        self.session = (c, token, key) if key else None
        return self.session is not None

    def post_once(self):
        if self.session is None and not self.login():
            return
        c, token, key = self.session
        self.tries += 1
        subject = "%s post %d" % (self.user, self.tries)
        fields = {"ID": self.user, "FormKey": key, "Job": "NoteWrite", "Board": "b1", "name": self.user,
                  "subject": subject, "Body": "body of %s\r\n" % subject, "Next": "khtmls/boardlist.html"}
        if self.tries % 4 == 0:
            fields["redbindex"] = str(500000 + self.tries % 200)  # a reply to an old article
        status, page, _ = c.post(fields, path="/%s%s?" % (PGNAME, token))
        if status == 200 and 'id="boardlist"' in page:
            self.acked.append(subject)

    def run(self, stop):
        while not stop.is_set():
            try:
                self.post_once()
            except Exception:  # noqa: BLE001 - a connection the kill cut, in any of http.client's kinds
                self.session = None
                time.sleep(0.1)


class BoardWritingUnderKill(unittest.TestCase):
    def setUp(self):
        self.srv = Server(start=False)
        try:
            self.srv.setup()
            kelvtest("setroot", self.srv.home, "DOMAINNAME=a.test")
            for n in range(WRITERS):
                kelvtest("adduser", self.srv.home, "w%d" % n, PASSWORD)
            kelvtest("addboard", self.srv.home, "b1", "title=Busy", "permissions=33", "perline=20")
            write_board(self.srv, "b1", 200)
            self.srv.start()
        except BaseException:
            self.srv.close()
            raise

    def tearDown(self):
        self.srv.close()

    def web_children(self):
        return live_children(self.srv.pid_of(ROLE_HTTP))

    def kill(self, pids):
        for pid in pids:
            try:
                os.kill(pid, signal.SIGKILL)
            except OSError:
                pass

    def acked(self, writers):
        return sum(len(w.acked) for w in writers)

    def test_every_answered_article_survives_kills_of_the_web_role_and_the_server(self):
        srv = self.srv
        writers = [Writer(srv, "w%d" % n) for n in range(WRITERS)]
        stop = threading.Event()
        threads = [threading.Thread(target=w.run, args=(stop,)) for w in writers]
        for t in threads:
            t.start()
        try:
            # Kills in the middle of posting: the children of the web role, three times, then the role.
            for round_ in range(3):
                goal = self.acked(writers) + 15
                self.assertTrue(wait_for(lambda: self.acked(writers) >= goal, 90), round_)
                self.kill(self.web_children())
            goal = self.acked(writers) + 15
            self.assertTrue(wait_for(lambda: self.acked(writers) >= goal, 90))
            self.kill([srv.pid_of(ROLE_HTTP)] + self.web_children())
            self.assertTrue(wait_for(lambda: srv.role_up(ROLE_HTTP), 60))
            goal = self.acked(writers) + 15
            self.assertTrue(wait_for(lambda: self.acked(writers) >= goal, 90))
            # Every process at once, while the writers still post.
            self.kill(srv.pids())
        finally:
            stop.set()
            for t in threads:
                t.join(60)
        self.assertTrue(srv.wait_gone(10), srv.pids())
        srv.proc.wait(timeout=10)
        srv.start()

        records = board_records(srv, "b1")
        indexes = [r[5] for r in records]
        self.assertEqual(len(indexes), len(set(indexes)))
        # No record names an article whose files were taken back (a writer told its post failed).
        lost = [i for i in indexes if not os.path.exists(srv.path("data", "board", "b1", "eml", "%010d.eml" % i))]
        self.assertEqual(lost, [])
        subjects = {r[12].split(b"\0", 1)[0].decode(): r[5] for r in records}
        acked = [s for w in writers for s in w.acked]
        self.assertGreaterEqual(len(acked), 60)
        missing = [s for s in acked if s not in subjects]
        self.assertEqual(missing, [])
        reader = Writer(srv, "w0")
        self.assertTrue(reader.login())
        c, token, _ = reader.session
        for subject in acked[::7] + acked[-3:]:
            status, page, _ = c.get("/%s%s?ID=w0&Board=b1&BoardIndex=%d&next=khtmls/boardread.html"
                                    % (PGNAME, token, subjects[subject]))
            self.assertEqual(status, 200)
            self.assertIn("body of " + subject, page)
        status, page, _ = c.get("/%s%s?ID=w0&Board=b1&next=khtmls/boardlist.html" % (PGNAME, token))
        self.assertEqual(status, 200)
        self.assertEqual(page.count('<td class="subject">'), 20)


if __name__ == "__main__":
    unittest.main()
