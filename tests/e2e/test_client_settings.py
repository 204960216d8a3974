"""The README's mail client settings, taken from the README and used as written (only the host
and the ports put in for the test server's): msmtp sends through the submission port with its
named method, neomutt sends over SMTP and lists the inbox over IMAP, fetchmail collects over POP3
(into a delivery of the test's own, its one added line) and mbsync copies the inbox into a
Maildir, each without TLS, each mail arriving."""
import os
import re
import shutil
import smtplib
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, readme_blocks, Server, wait_for  # noqa: E402


class ClientSettings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.org", "MobilePOP3Mails=50")
            kelvtest("adduser", srv.home, "ann", "secret")
            kelvtest("adduser", srv.home, "bob", "pw-bob")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.files, cls.commands = {}, {}
        for before, lines in readme_blocks("Mail clients"):
            name = re.findall(r"`~/(\.\w+)`", before)[-1]
            cls.files[name] = cls.for_test("\n".join(lines) + "\n")
            used = re.search(r"used as\s+`([^`]+)`:\s*$", before)
            if used:
                cls.commands[name] = used.group(1)

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    @classmethod
    def for_test(cls, text):
        """The README's host and default ports made the test server's."""
        ports = {"587": "RELAYPORT", "110": "POP3PORT", "9143": "IMAPPORT"}
        text = text.replace("mail.example.org", "127.0.0.1")
        return re.sub(r"\b(587|110|9143)\b", lambda m: str(cls.srv.ports[ports[m.group(1)]]), text)

    def home(self, name, extra=""):
        """A user's home holding the README's file `name` (private, as the README says)."""
        home = tempfile.mkdtemp(dir=self.srv.tmp)
        path = os.path.join(home, name)
        with open(path, "w") as f:
            f.write(self.files[name] + extra)
        os.chmod(path, 0o600)
        return home, dict(os.environ, HOME=home, LANG="C.UTF-8")

    def subjects(self, user):
        return kelvtest("show", self.srv.home, user)

    def deliver(self, subject):
        """A new mail for ann, from outside."""
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.b.test", timeout=30) as s:
            s.sendmail("lee@b.test", ["ann@example.org"], "Subject: %s\r\n\r\nbody of %s\r\n" % (subject, subject))
        self.assertTrue(wait_for(lambda: subject in self.subjects("ann"), 30))

    def test_every_client_named(self):
        self.assertEqual(sorted(self.files), [".fetchmailrc", ".mbsyncrc", ".msmtprc", ".neomuttrc"])

    @unittest.skipUnless(shutil.which("msmtp"), "msmtp is not installed")
    def test_msmtp_sends(self):
        home, env = self.home(".msmtprc")
        with open(os.path.join(home, "mail.txt"), "w") as f:
            f.write("To: bob@example.org\nSubject: by msmtp\n\nhello\n")
        r = subprocess.run(["sh", "-c", self.commands[".msmtprc"]], cwd=home, env=env, capture_output=True,
                           text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertTrue(wait_for(lambda: "by msmtp" in self.subjects("bob"), 30), self.subjects("bob"))

    @unittest.skipUnless(shutil.which("neomutt") and shutil.which("tmux"), "neomutt or tmux is not installed")
    def test_neomutt_sends_and_reads(self):
        home, env = self.home(".neomuttrc")
        r = subprocess.run(["neomutt", "-s", "by neomutt", "bob@example.org"], input="hello\n", cwd=home, env=env,
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("Error in", r.stderr)  # a setting neomutt rejects is only said, not fatal
        self.assertTrue(wait_for(lambda: "by neomutt" in self.subjects("bob"), 30), self.subjects("bob"))
        self.deliver("for neomutt")
        sock = os.path.join(home, "tmux.sock")
        tmux = ["tmux", "-S", sock]
        subprocess.run(tmux + ["new-session", "-d", "-x", "120", "-y", "30", "-s", "m", "neomutt"], env=env,
                       cwd=home, check=True)
        self.addCleanup(subprocess.run, tmux + ["kill-server"], env=env, capture_output=True)

        def screen():
            return subprocess.run(tmux + ["capture-pane", "-p", "-t", "m"], env=env, capture_output=True,
                                  text=True).stdout
        deadline = time.time() + 30
        while "for neomutt" not in screen() and time.time() < deadline:
            time.sleep(0.2)
        self.assertIn("for neomutt", screen())
        subprocess.run(tmux + ["send-keys", "-t", "m", "q"], env=env)

    @unittest.skipUnless(shutil.which("fetchmail"), "fetchmail is not installed")
    def test_fetchmail_collects(self):
        out = tempfile.mkdtemp(dir=self.srv.tmp)
        home, env = self.home(".fetchmailrc", "  mda \"/bin/sh -c 'cat > $(mktemp -p %s m.XXXXXX)'\"\n" % out)
        self.deliver("for fetchmail")
        r = subprocess.run(["fetchmail", "--nosyslog"], cwd=home, env=env, capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        got = []
        for name in os.listdir(out):
            with open(os.path.join(out, name), "rb") as f:
                got.append(f.read())
        self.assertTrue([m for m in got if b"body of for fetchmail" in m], got)

    @unittest.skipUnless(shutil.which("mbsync"), "mbsync (isync) is not installed")
    def test_mbsync_copies_the_inbox(self):
        home, env = self.home(".mbsyncrc")
        self.deliver("for mbsync")
        r = subprocess.run(["sh", "-c", self.commands[".mbsyncrc"]], cwd=home, env=env, capture_output=True,
                           text=True, timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        got = []
        for sub in ("new", "cur"):
            folder = os.path.join(home, "Mail", "INBOX", sub)
            for name in os.listdir(folder):
                with open(os.path.join(folder, name), "rb") as f:
                    got.append(f.read())
        self.assertTrue([m for m in got if b"body of for mbsync" in m], got)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
