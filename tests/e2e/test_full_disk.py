"""A full disk never loses an acknowledged mail: the data tree and the spool of a running server
live on a small tmpfs that the mails themselves fill up. Every mail answered 250 must be in each of
its mailboxes (record, head and whole body); every mail answered 4xx must have left nothing (no
record, no mailbox file, no bounce, no spool file); once space is freed, delivery works again
without a restart. A second server with the free-space rule on refuses DATA with 452.

Needs root for the tmpfs mount; the test is skipped otherwise."""
import glob
import os
import shutil
import smtplib
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, Server  # noqa: E402

USERS = ("bob", "carol", "dave")
FS_SIZE = "24m"


class TmpfsServer(Server):
    """A server whose data tree (and spool, TEMPDIR ./data/spool/) is a tmpfs of its own."""

    def __init__(self, cfg):
        self.mounted = None
        super().__init__(start=False, cfg=dict(cfg, TEMPDIR="./data/spool/"))

    def mount_data(self):
        data = self.path("data")
        keep = os.path.join(self.tmp, "data-keep")
        shutil.move(data, keep)
        os.mkdir(data)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s,mode=0755" % FS_SIZE, "tmpfs", data], check=True)
        self.mounted = data
        for name in os.listdir(keep):
            shutil.move(os.path.join(keep, name), os.path.join(data, name))
        os.rmdir(keep)

    def close(self):
        try:
            if self.proc is not None and self.pids():
                if not self.stop():
                    self.kill_all()
            self.kill_all()
        finally:
            if self.mounted is not None:
                subprocess.run(["umount", "-l", self.mounted], stderr=subprocess.DEVNULL)
                self.mounted = None
            super().close()


def can_mount():
    return os.geteuid() == 0 and shutil.which("mount") is not None


def start_server(cfg=None):
    srv = TmpfsServer(cfg or {})
    try:
        srv.setup()
        srv.mount_data()
        kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDTRYCOUNT=3", "SOCKETTIMEOUT=10",
                 "TotalDiskSize=0", "MAXMAIL=100000")
        for user in USERS:
            kelvtest("adduser", srv.home, user, "pw")
        srv.start()
    except BaseException:
        srv.close()
        raise
    return srv


def message(token, size):
    head = "From: Alice <alice@remote.test>\r\nTo: bob@example.com\r\nSubject: %s\r\n\r\n" % token
    line = ("%s " % token).ljust(76, "x") + "\r\n"
    body = line * max(1, (size - len(head)) // len(line))
    return (head + body).encode()


def send(srv, token, rcpts, size):
    """Sends one mail in its own session; the code of the end of data (or of DATA when refused)."""
    s = smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=30)
    try:
        s.ehlo("client.test")
        s.mail("alice@remote.test")
        for r in rcpts:
            code, _ = s.rcpt(r)
            if code != 250:
                return code
        try:
            code, text = s.data(message(token, size))
        except smtplib.SMTPDataError as e:
            code, text = e.smtp_code, e.smtp_error
        if code not in (250, 452):
            sys.stderr.write("%s: %d %s\n" % (token, code, text))
        return code
    finally:
        try:
            s.quit()
        except (smtplib.SMTPException, OSError):
            pass


class FullDiskTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not can_mount():
            raise unittest.SkipTest("needs root to mount a tmpfs")
        cls.srv = start_server()
        cls.answers = {}  # token -> (code, users)

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    # ---- the disk ----
    def free_bytes(self):
        st = os.statvfs(self.srv.path("data"))
        return st.f_bavail * st.f_frsize

    def leave_free(self, nbytes):
        """Fills the tmpfs so that about nbytes stay free (the filler is rewritten each time)."""
        filler = self.srv.path("data", "filler")
        if os.path.exists(filler):
            os.remove(filler)
        size = self.free_bytes() - nbytes
        if size > 0:
            with open(filler, "wb") as f:
                f.write(b"\0" * size)

    # ---- what the mailboxes hold ----
    def records(self, user):
        out = kelvtest("show", self.srv.home, user)
        return [line.split("\t") for line in out.splitlines() if line]

    def check_every_answer(self):
        """Mail by mail: a 250 is in each of its mailboxes whole, anything else left nothing."""
        stored = {u: {} for u in USERS}
        for user in USERS:
            for rec in self.records(user):
                index, size, subject = int(rec[0]), int(rec[5]), rec[7]
                stored[user].setdefault(subject, []).append((index, size))
        for token, (code, users, size) in sorted(self.answers.items()):
            for user in USERS:
                got = stored[user].get(token, [])
                if code == 250 and user in users:
                    self.assertEqual(len(got), 1, "%s answered 250 but not in %s" % (token, user))
                    index, recsize = got[0]
                    with open(self.srv.path("data", "userd", user, "eml", "%010d.eml" % index), "rb") as f:
                        body = f.read()
                    self.assertEqual(len(body), recsize, token)
                    self.assertIn(message(token, size).split(b"\r\n\r\n", 1)[1], body.replace(b"\r\n.\r\n", b"\r\n"))
                    head = self.srv.path("data", "head", "%06d" % (index // 10000), "%010d.pre" % index)
                    self.assertTrue(os.path.exists(head), token)
                else:
                    self.assertEqual(got, [], "%s answered %d but stored for %s" % (token, code, user))
        # Nothing stays of what was refused: no mailbox file without its record, no bounce, no spool.
        for user in USERS:
            listed = {int(r[0]) for r in self.records(user)}
            files = {int(os.path.basename(p)[:10]) for p in glob.glob(self.srv.path("data", "userd", user, "eml", "*.eml"))}
            self.assertEqual(files, listed, user)
            mirror = {int(os.path.basename(p)[:10]) for p in
                      glob.glob(self.srv.path("data", "userd", user, "800", "*.800"))}
            self.assertEqual(mirror, listed, user)
        self.assertEqual(glob.glob(self.srv.path("data", "return", "**", "*.pre"), recursive=True), [])
        self.assertEqual(os.listdir(self.srv.path("data", "spool", "recv")), [])

    def run_case(self, name, count, users, size, free, threads=1):
        self.leave_free(free)
        tokens = ["%s-%03d" % (name, i) for i in range(count)]
        lock = threading.Lock()

        def worker(mine):
            for token in mine:
                code = send(self.srv, token, ["%s@example.com" % u for u in users], size)
                with lock:
                    self.answers[token] = (code, users, size)

        pool = [threading.Thread(target=worker, args=(tokens[i::threads],)) for i in range(threads)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()
        codes = [self.answers[t][0] for t in tokens]
        for c in codes:
            self.assertTrue(c == 250 or 400 <= c < 500, "%s: answer %d" % (name, c))
        return codes

    def test_full_disk_table(self):
        cases = [
            # name, mails, recipients, size, bytes left free, sessions at once
            ("single", 40, ("bob",), 120 * 1024, 2 * 1024 * 1024, 4),
            ("several", 30, ("bob", "carol", "dave"), 100 * 1024, 2 * 1024 * 1024, 3),
            ("larger", 3, ("carol",), 180 * 1024, 300 * 1024, 1),
        ]
        for name, count, users, size, free, threads in cases:
            with self.subTest(case=name):
                codes = self.run_case(name, count, users, size, free, threads)
                self.assertIn(452, codes, "%s: the disk never filled up" % name)
                if name != "larger":
                    self.assertIn(250, codes, "%s: nothing was taken" % name)
                self.check_every_answer()
        # Space freed: the same server takes mail again at once.
        filler = self.srv.path("data", "filler")
        os.remove(filler)
        codes = self.run_case("freed", 3, USERS, 100 * 1024, 16 * 1024 * 1024)
        self.assertEqual(codes, [250, 250, 250])
        self.check_every_answer()


class FreeSpaceRuleTest(unittest.TestCase):
    def test_data_is_refused_below_the_free_space_rule(self):
        if not can_mount():
            self.skipTest("needs root to mount a tmpfs")
        with start_server({"FREESPACE": 1}) as srv:
            s = smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=30)
            try:
                s.ehlo("client.test")
                self.assertEqual(s.mail("alice@remote.test")[0], 250)
                self.assertEqual(s.rcpt("bob@example.com")[0], 250)
                code, text = s.docmd("DATA")
                self.assertEqual((code, text), (452, b"Error. Insufficient system storage. Try again."))
                self.assertEqual(s.noop()[0], 250)  # the session goes on
            finally:
                s.quit()
            self.assertEqual(kelvtest("show", srv.home, "bob"), "")
            self.assertEqual(os.listdir(srv.path("data", "spool", "recv")), [])
            self.assertIn("System: freespace lack.", open(glob.glob(srv.path("logs", "*error.log"))[0]).read())


class BoardPostOnAFullDiskTest(unittest.TestCase):
    """A board article that does not fit on the disk is refused with a page and leaves no body,
    head, list file or record; once space is freed the same post is stored."""

    def test_post_that_fills_the_disk(self):
        if not can_mount():
            self.skipTest("needs root to mount a tmpfs")
        from test_web_board_writing import Member, PASSWORD, board_bytes
        srv = TmpfsServer({})
        try:
            srv.setup()
            srv.mount_data()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "TotalDiskSize=0")
            kelvtest("adduser", srv.home, "kim", PASSWORD)
            kelvtest("addboard", srv.home, "b1", "title=Board", "permissions=33")
            srv.start()
            kim = Member(srv, "kim")

            def files():
                return sorted(p for p in glob.glob(srv.path("data", "**"), recursive=True)
                              if os.path.isfile(p) and "/userd/" not in p and "/user/" not in p and
                              not p.endswith("filler") and "/spool/" not in p)
            before_files = files()
            before = board_bytes(srv, "b1")
            st = os.statvfs(srv.path("data"))
            filler = srv.path("data", "filler")
            with open(filler, "wb") as f:
                f.write(b"\0" * max(0, st.f_bavail * st.f_frsize - 64 * 1024))
            page = kim.post(Job="NoteWrite", Board="b1", Next="khtmls/boardlist.html", name="Kim",
                            subject="too big", Body="x" * (400 * 1024))
            self.assertNotIn("too big", page)
            self.assertEqual(board_bytes(srv, "b1"), before)
            self.assertEqual(files(), before_files)
            os.remove(filler)
            page = kim.post(Job="NoteWrite", Board="b1", Next="khtmls/boardlist.html", name="Kim",
                            subject="fits now", Body="x" * (400 * 1024))
            self.assertIn("fits now", page)
        finally:
            srv.close()


if __name__ == "__main__":
    unittest.main()
