"""The account store end to end: a new account's files as the fixture tool writes them (checked
byte by byte with struct), the tool's settings and profile edits, and the sweep of unreferenced
mail files started with "/sweep"."""
import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import run_kelvtest as kelvtest, CTRL_STOP, Server  # noqa: E402

FOLDERS = [b"RECEIVE", b"SEND", b"DELETE", b"TEMP", b"SPAM"]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def mailbox_index(records):
    """An 800.sec image: head (AtomNum, MaxAtomNum) and 216-byte records (index, folder, time)."""
    img = struct.pack("<ii", len(records), 1000)
    for index, folder, recv in records:
        rec = bytearray(216)
        rec[0] = folder
        struct.pack_into("<iii", rec, 8, index, 0, recv)
        rec[24:24 + 8] = b"a@b.test"
        img += bytes(rec)
    return img


class NewAccount(unittest.TestCase):
    def test_files_of_a_new_account_and_the_tool_edits(self):
        srv = Server(start=False)
        try:
            srv.setup()
            home = srv.home
            kelvtest("setroot", home, "DOMAINNAME=a.test", "UseRelay=1")
            root = read(srv.path("data", "root.data"))
            self.assertEqual(len(root), 1176)
            self.assertEqual(root[96:103], b"a.test\0")
            kelvtest("adduser", home, "Kim", "s3cret")
            u = srv.path("data", "userd", "kim")

            s0 = read(os.path.join(u, "000.sec"))
            self.assertEqual(len(s0), 8)
            self.assertEqual(struct.unpack_from("<i", s0, 0)[0], 105)
            s1 = read(os.path.join(u, "100.sec"))
            self.assertEqual(len(s1), 1600)
            self.assertEqual(struct.unpack_from("<i", s1, 0)[0], 105)
            self.assertEqual(struct.unpack_from("<i", s1, 8 + 888)[0], 10)  # MailPerPage
            self.assertNotEqual(struct.unpack_from("<i", s1, 8 + 208)[0], 0)  # RegisterTime
            self.assertNotIn(b"s3cret", s1[8:24], "password stored in clear")
            s2 = read(os.path.join(u, "200.sec"))
            self.assertEqual(struct.unpack_from("<ii", s2, 0)[0], 5)
            self.assertEqual(len(s2), 8 + 5 * 64)
            for i, name in enumerate(FOLDERS):
                self.assertEqual(s2[8 + 64 * i:8 + 64 * i + 32].rstrip(b"\0"), name)
            for n in (3, 4, 5, 6, 7, 8, 9):
                self.assertEqual(len(read(os.path.join(u, "%d00.sec" % n))), 8, n)
            max_mail = struct.unpack_from("<i", read(os.path.join(u, "800.sec")), 4)[0]
            self.assertEqual(read(os.path.join(u, "800", "800.max")), str(max_mail).encode())
            self.assertTrue(os.path.isfile(srv.path("data", "user", "kim")))
            self.assertTrue(os.path.isfile(srv.path("data", "backup", "userd", "kim", "100.sec")))
            self.assertEqual(os.stat(u).st_mode & 0o777, 0o700)
            self.assertEqual(os.stat(os.path.join(u, "100.sec")).st_mode & 0o777, 0o600)

            self.assertEqual(kelvtest("adduser", home, "kim", "x", check=False).returncode, 1)
            self.assertEqual(kelvtest("adduser", home, "../userd/kim", "x", check=False).returncode, 1)
            self.assertEqual(kelvtest("setroot", home, "NoSuchField=1", check=False).returncode, 1)

            kelvtest("setuser", home, "kim", "Name=Kim Minsu", "MailPerPage=30", "UseRelay=1")
            s1 = read(os.path.join(u, "100.sec"))
            self.assertEqual(s1[8 + 16:8 + 26], b"Kim Minsu\0")
            self.assertEqual(struct.unpack_from("<i", s1, 8 + 888)[0], 30)
            self.assertEqual(s1[8 + 920], 1)

            write(os.path.join(u, "800.sec"), mailbox_index([(42, 1, 1700000000), (43, 5, 1700000100)]))
            lines = kelvtest("show", home, "kim").stdout.splitlines()
            self.assertEqual([line.split("\t")[:2] for line in lines], [["42", "1"], ["43", "5"]])
        finally:
            srv.close()


class Sweep(unittest.TestCase):
    def head(self, srv, n):
        return srv.path("data", "head", "%06d" % (n // 10000), "%010d.pre" % n)

    def body(self, srv, n):
        return srv.path("data", "mail", "%06d" % (n // 10000), "%010d.eml" % n)

    def test_unreferenced_mail_goes_and_an_unreadable_account_cancels(self):
        srv = Server(start=False)
        try:
            srv.setup()
            kelvtest("adduser", srv.home, "kim", "pw")
            write(srv.path("data", "userd", "kim", "800.sec"), mailbox_index([(5, 1, 1700000000)]))
            for n in (5, 7, 10007):
                write(self.head(srv, n), b"1700000000\r\nx@y\r\n")
                write(self.body(srv, n), b"Subject: x\r\n\r\nbody\r\n")
            srv.start(args=["/sweep"])
            self.assertEqual(read(srv.path("zombi.txt")), b"0000000007\r\n0000010007\r\n")
            for n in (7, 10007):
                self.assertFalse(os.path.exists(self.head(srv, n)), n)
                self.assertFalse(os.path.exists(self.body(srv, n)), n)
            self.assertTrue(os.path.exists(self.head(srv, 5)))
            self.assertTrue(os.path.exists(self.body(srv, 5)))
            self.assertIn("Mailserver: Swept 2 zombi files", srv.log("webmail.log"))
            self.assertEqual(srv.call(CTRL_STOP), 0)
            self.assertTrue(srv.wait_gone(30), "processes left: %s" % srv.pids())

            # An account whose data cannot be read: nothing is removed.
            write(srv.path("data", "user", "ghost"), b"x")
            write(self.head(srv, 8), b"1700000000\r\nx@y\r\n")
            os.remove(srv.path("zombi.txt"))
            srv.start(args=["/sweep"])
            self.assertIn("Mailserver: Skip user ghost", srv.log("webmail.log"))
            self.assertIn("Mailserver: Canceled zombi files sweep", srv.log("webmail.log"))
            self.assertTrue(os.path.exists(self.head(srv, 8)))
            self.assertFalse(os.path.exists(srv.path("zombi.txt")))
        finally:
            srv.close()


class FixtureBatch(unittest.TestCase):
    """The fixture tool's batch: many mails and articles, each index written once, read back as
    single adds would leave them (the benchmarks fill big mailboxes and boards this way)."""

    def test_a_batch_fills_mailboxes_and_a_board(self):
        srv = Server(start=False)
        try:
            srv.setup()
            home = srv.home
            kelvtest("setroot", home, "DOMAINNAME=a.test")
            kelvtest("adduser", home, "ann", "s3cret")
            kelvtest("adduser", home, "bob", "s3cret")
            kelvtest("addboard", home, "big", "permissions=33")
            kelvtest("addmail", home, "ann", 99, self.mail(srv, "first", 0))
            lines = []
            for i in range(300):
                lines.append("addmail\tANN\t%d\t%s\tSubject=Number %d" % (100 + i, self.mail(srv, "m", i), i))
                lines.append("addnote\tbig\t%s\tsubject=Article %d\tcount=%d" % (self.mail(srv, "n", i), i, i))
            lines.append("addmail\tbob\t500\t%s" % self.mail(srv, "b", 0))
            write(srv.path("batch"), ("\n".join(lines) + "\n").encode())
            out = kelvtest("batch", home, srv.path("batch")).stdout.split()
            self.assertEqual(len(out), 300, "one article index printed per article")
            self.assertEqual(len(set(out)), 300)

            ann = kelvtest("show", home, "ann").stdout.splitlines()
            self.assertEqual(len(ann), 301)
            self.assertEqual([r.split("\t")[0] for r in ann], [str(n) for n in range(99, 400)])
            self.assertEqual(ann[-1].split("\t")[-1], "Number 299")
            self.assertEqual(len(kelvtest("show", home, "bob").stdout.splitlines()), 1)

            board = read(srv.path("data", "big.board"))
            self.assertEqual(struct.unpack_from("<i", board, 8)[0], 300)  # lines
            for index in out:
                self.assertTrue(os.path.exists(srv.path("data", "board", "big", "article", "%010d.atc" % int(index))))
            # A later single add finds a free index past the batch's.
            one = kelvtest("addnote", home, "big", self.mail(srv, "n", 300)).stdout.strip()
            self.assertNotIn(one, out)

            # A refused line leaves the indexes as they were.
            write(srv.path("bad"), ("addmail\tann\t900\t%s\naddmail\tann\t901\t%s\tNoSuchField=1\n"
                                    % (self.mail(srv, "x", 0), self.mail(srv, "x", 1))).encode())
            r = kelvtest("batch", home, srv.path("bad"), check=False)
            self.assertEqual(r.returncode, 1)
            self.assertIn("not a mail field", r.stderr)
            self.assertEqual(len(kelvtest("show", home, "ann").stdout.splitlines()), 301)

            srv.start()
            import poplib
            pop = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
            pop.user("ann")
            pop.pass_("s3cret")
            self.assertEqual(pop.stat()[0], 100)  # the settings' POP3 mail count of the 301
            self.assertRegex(b"\r\n".join(pop.retr(100)[1]), rb"^From: a@b.test\r\nSubject: (m|first) \d+\r\n\r\nbody")
            pop.quit()
        finally:
            srv.close()

    @staticmethod
    def mail(srv, kind, i):
        path = srv.path("fixtures", "%s%d.eml" % (kind, i))
        write(path, ("From: a@b.test\r\nSubject: %s %d\r\n\r\nbody %d\r\n" % (kind, i, i)).encode())
        return path


if __name__ == "__main__":
    unittest.main()
