"""Synchronising mail clients over IMAP on one running installation: fetchmail in IMAP mode with
`keep`, mbsync and offlineimap3 copy a mailbox into local folders, and every mail arrives byte for
byte as its sender wrote it (less the carriage returns a Maildir or an MDA drops). A second run
after a new mail arrived brings exactly that mail, since UIDs stay the same from one session to the
next and new mails get higher ones. mbsync in its default `Sync All` and offlineimap keep receiving
after a flag changed and a mail deleted on the local side, which the server refuses to copy (its
folders are read-only) without the clients giving up on it. Mailboxes are put in place by the
fixture tool."""
import os
import re
import shutil
import smtplib
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, Server, wait_for  # noqa: E402
from test_imap import as_sent  # noqa: E402

# Stored in transmission form (stuffed dots, the end-of-data line); the clients must get the mails
# as sent. One is larger than what the server reads into memory at once.
MAILS = [
    b"From: Lee <lee@b.test>\r\nTo: x@a.test\r\nSubject: plain\r\nMessage-ID: <1@b.test>\r\n\r\n"
    b"first line\r\n..stuffed\r\n.\r\n",
    b"From: a@b.test\r\nSubject: eight bit \xb0\xa1\r\n\r\n\xb0\xa1\xb3\xaa \xc7\xd1\r\n" + b"z" * 1500 + b"\r\n"
    b"trailing blanks   \r\n\r\n",
    b"From: a@b.test\r\nSubject: big\r\n\r\n" + b"".join(b"...%06d %s\r\n" % (i, b"y" * 60) for i in range(6000))
    + b".\r\n",
    b"From: kim@a.test\r\nTo: lee@b.test\r\nSubject: sent copy\r\n\r\nnot in the Inbox\r\n",
]


def lf(mail):
    return mail.replace(b"\r\n", b"\n")


def without_tuid(mail):
    """mbsync marks each copy it makes with one header field of its own."""
    return re.sub(rb"(?m)^X-TUID: [^\n]*\n", b"", mail, count=1)


def mbsync_rc(home, port, user, secret, local, sync="Sync Pull\n"):
    """An mbsync configuration that pulls the INBOX into local over IMAP LOGIN; secret is its Pass
    or PassCmd line, sync its Sync line ("" for mbsync's default, Sync All)."""
    rc = os.path.join(home, "mbsyncrc")
    with open(rc, "w") as f:
        f.write("IMAPAccount kelv\nHost 127.0.0.1\nPort %d\nUser %s\n%s\nSSLType None\n"
                "AuthMechs LOGIN\n\nIMAPStore remote\nAccount kelv\n\n"
                "MaildirStore local\nPath %s/\nInbox %s/INBOX\n\n"
                "Channel inbox\nFar :remote:INBOX\nNear :local:INBOX\n%sCreate Near\nExpunge None\n"
                % (port, user, secret, local, local, sync))
    return rc


def change_locally(folder):
    """A flag added to the oldest local copy and the next one deleted, as a reader does; returns the
    deleted copy's bytes."""
    files = [os.path.join(folder, sub, name) for sub in ("new", "cur")
             for name in sorted(os.listdir(os.path.join(folder, sub)))]
    first, second = files[0], files[1]
    os.rename(first, os.path.join(folder, "cur", os.path.basename(first).split(":2,")[0] + ":2,FS"))
    with open(second, "rb") as f:
        gone = f.read()
    os.remove(second)
    return gone


def maildir_mails(folder):
    out = []
    for sub in ("new", "cur"):
        path = os.path.join(folder, sub)
        for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
            with open(os.path.join(path, name), "rb") as f:
                out.append(f.read())
    return out


class ImapClients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False)
        try:
            srv.setup()
            cls.tmp = tempfile.mkdtemp(prefix="kelv-imapc-")
            # The clients send CAPABILITY, which makes a session mobile: the window is set above
            # the mailboxes here.
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "MobilePOP3Mails=50", "BlockOutlaw=0")
            index = 200
            for user in ("fm", "mbs", "oli", "mbd", "olc"):
                kelvtest("adduser", srv.home, user, "pw " + user)  # a blank in every password
                for n, mail in enumerate(MAILS):
                    path = os.path.join(cls.tmp, "m%d.eml" % index)
                    with open(path, "wb") as f:
                        f.write(mail)
                    kelvtest("addmail", srv.home, user, index, path, *(["ReadMail=2"] if n == 3 else []))
                    index += 1
            srv.start()
            cls.port = srv.ports["IMAPPORT"]
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def inbox(self):
        return [as_sent(m) for m in MAILS[:3]]

    def deliver(self, user):
        """A new mail over SMTP; the mail as the mailbox holds it, for comparison."""
        before = self.srv.path("data", "userd", user, "eml")
        known = set(os.listdir(before))
        mail = b"From: Alice <alice@remote.test>\r\nTo: %s@a.test\r\nSubject: later\r\n\r\n.dot\r\nnew\r\n" % user.encode()
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=30) as s:
            self.assertEqual(s.sendmail("alice@remote.test", ["%s@a.test" % user], mail), {})
        self.assertTrue(wait_for(lambda: set(os.listdir(before)) - known, timeout=30))
        [name] = set(os.listdir(before)) - known
        self.assertTrue(wait_for(lambda: len(kelvtest("show", self.srv.home, user).splitlines()) == 5, timeout=30))
        with open(os.path.join(before, name), "rb") as f:
            stored = f.read()
        self.assertTrue(as_sent(stored).endswith(mail), stored[-200:])
        return as_sent(stored)

    def same(self, got, want):
        """Lists of mails compared in any order, without a diff of megabytes on a mismatch."""
        got, want = sorted(got), sorted(want)
        self.assertEqual([len(m) for m in got], [len(m) for m in want])
        for g, w in zip(got, want):
            self.assertTrue(g == w, (g[:300], w[:300]))

    def run_client(self, args, env=None, timeout=120):
        r = subprocess.run(args, capture_output=True, timeout=timeout, env=env)
        return r.returncode, (r.stdout + r.stderr).decode("latin-1")

    @unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
    def test_fetchmail_over_imap_with_keep(self):
        home = tempfile.mkdtemp(dir=self.tmp)
        out = os.path.join(home, "out")
        os.makedirs(out)
        saver = os.path.join(home, "save.py")
        with open(saver, "w") as f:
            f.write("import os, sys\nd = sys.argv[1]\nn = len(os.listdir(d))\n"
                    "open(os.path.join(d, '%03d' % n), 'wb').write(sys.stdin.buffer.read())\n")
        rc = os.path.join(home, "fetchmailrc")
        with open(rc, "w") as f:
            f.write("set no bouncemail\n")
            f.write("poll 127.0.0.1 proto imap port %d auth password:\n" % self.port)
            f.write('  user "fm" there with password "pw fm" is "tester" here keep fetchall sslproto \'\'\n')
            f.write('  mda "/usr/bin/python3 %s %s"\n' % (saver, out))
        os.chmod(rc, 0o600)
        env = dict(os.environ, HOME=home)

        def fetch():
            code, text = self.run_client(["fetchmail", "-f", rc, "--nosyslog", "--pidfile", os.path.join(home, "pid"),
                                          "--nodetach", "-v"], env=env)
            self.assertIn(code, (0, 1), text)  # 1: no mail
            self.assertNotIn("Incorrect FETCH response", text)
            self.assertNotIn("not the expected length", text)
            return text

        fetch()
        got = []
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as f:
                got.append(f.read())
        # fetchmail puts its own Received field on top and hands the MDA LF line ends.
        self.assertEqual(len(got), 3)
        for saved, sent in zip(got, self.inbox()):
            self.assertTrue(saved.startswith(b"Received: "), saved[:200])
            self.assertEqual(saved[saved.index(b"\n" + lf(sent).split(b"\n", 1)[0]) + 1:], lf(sent))
        # keep: the mailbox is as it was.
        self.assertEqual(len(kelvtest("show", self.srv.home, "fm").splitlines()), 4)

    @unittest.skipUnless(shutil.which("mbsync"), "mbsync (isync) is not installed")
    def test_mbsync_pulls_the_inbox_and_then_only_what_is_new(self):
        home = tempfile.mkdtemp(dir=self.tmp)
        local = os.path.join(home, "mail")
        os.makedirs(local)
        rc = mbsync_rc(home, self.port, "mbs", 'Pass "pw mbs"', local)
        env = dict(os.environ, HOME=home)

        def sync():
            code, text = self.run_client(["timeout", "60", "mbsync", "-c", rc, "-V", "inbox"], env=env)
            self.assertEqual(code, 0, text)
            self.assertNotIn("extraneous data", text)
            return [without_tuid(m) for m in maildir_mails(os.path.join(local, "INBOX"))]

        self.same(sync(), [lf(m) for m in self.inbox()])
        new = self.deliver("mbs")
        self.same(sync(), [lf(m) for m in self.inbox() + [new]])
        self.same(sync(), [lf(m) for m in self.inbox() + [new]])  # nothing twice

    @unittest.skipUnless(shutil.which("mbsync"), "mbsync (isync) is not installed")
    def test_mbsync_default_sync_keeps_receiving_after_local_changes(self):
        home = tempfile.mkdtemp(dir=self.tmp)
        local = os.path.join(home, "mail")
        os.makedirs(local)
        rc = mbsync_rc(home, self.port, "mbd", 'Pass "pw mbd"', local, sync="")
        env = dict(os.environ, HOME=home)

        def sync():
            code, text = self.run_client(["timeout", "60", "mbsync", "-c", rc, "-V", "inbox"], env=env)
            self.assertEqual(code, 0, text)
            return [without_tuid(m) for m in maildir_mails(os.path.join(local, "INBOX"))]

        self.same(sync(), [lf(m) for m in self.inbox()])
        # The flag and the deletion stay pending on the server's side (it refuses them): each run
        # asks again, and the new mail arrives all the same, once.
        gone = without_tuid(change_locally(os.path.join(local, "INBOX")))
        kept = [m for m in [lf(m) for m in self.inbox()] if m != gone]
        new = self.deliver("mbd")
        self.same(sync(), kept + [lf(new)])
        self.same(sync(), kept + [lf(new)])
        self.assertEqual(len(kelvtest("show", self.srv.home, "mbd").splitlines()), 5)

    def offlineimap(self, user, extra=""):
        """A fresh offlineimap set-up for user, read-only on the server's side: its local folder and
        a sync that runs it once and returns the local inbox's mails."""
        home = tempfile.mkdtemp(dir=self.tmp)
        local = os.path.join(home, "mail")
        rc = os.path.join(home, "offlineimaprc")
        with open(rc, "w") as f:
            f.write("[general]\naccounts = kelv\nmetadata = %s/meta\nui = basic\n\n"
                    "[Account kelv]\nlocalrepository = local\nremoterepository = remote\n\n"
                    "[Repository local]\ntype = Maildir\nlocalfolders = %s\n\n"
                    "[Repository remote]\ntype = IMAP\nremotehost = 127.0.0.1\nremoteport = %d\n"
                    "remoteuser = %s\nremotepass = pw %s\nssl = no\nstarttls = no\nreadonly = True\n"
                    "createfolders = False\n%s" % (home, local, self.port, user, user, extra))
        env = dict(os.environ, HOME=home)

        def sync():
            code, text = self.run_client(["timeout", "60", "offlineimap", "-c", rc, "-o", "-u", "basic"], env=env)
            self.assertEqual(code, 0, text)
            self.assertNotIn("ERROR", text)
            return maildir_mails(os.path.join(local, "Inbox"))

        return local, sync

    @unittest.skipUnless(shutil.which("offlineimap"), "offlineimap3 is not installed")
    def test_offlineimap_copies_both_folders(self):
        local, sync = self.offlineimap("oli")
        self.same(sync(), [lf(m) for m in self.inbox()])
        self.same(maildir_mails(os.path.join(local, "Outbox")), [lf(as_sent(MAILS[3]))])
        new = self.deliver("oli")
        self.same(sync(), [lf(m) for m in self.inbox() + [new]])

    @unittest.skipUnless(shutil.which("offlineimap"), "offlineimap3 is not installed")
    def test_offlineimap_keeps_receiving_after_local_changes(self):
        local, sync = self.offlineimap("olc", "folderfilter = lambda name: name == 'Inbox'\n")
        self.same(sync(), [lf(m) for m in self.inbox()])
        gone = change_locally(os.path.join(local, "Inbox"))
        kept = [m for m in [lf(m) for m in self.inbox()] if m != gone]
        new = self.deliver("olc")
        self.same(sync(), kept + [lf(new)])
        self.same(sync(), kept + [lf(new)])


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
