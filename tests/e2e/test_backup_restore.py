"""The README's backup and restore, its commands taken from the README and run line by line as
written (only the folders, the pid and the archive's date put in): the backup is made with the
server stopped, in a folder and an archive only their owner reads; the restore gives back the
folder exactly as it was backed up, so an account made and a mail received after the backup are
gone (the account no longer logs in) and the restored server runs."""
import datetime
import hashlib
import os
import poplib
import re
import shutil
import smtplib
import stat
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import kelvtest, readme_blocks, Server, wait_for  # noqa: E402

RUN = os.path.join(harness.TOP, "scripts", "run.sh")


def tree(top):
    """Every directory and regular file below top with its mode, and the bytes' digest of files
    (sockets, which tar leaves out and the roles make anew, aside)."""
    seen = {}
    for folder, dirs, files in os.walk(top):
        for name in dirs + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            if stat.S_ISSOCK(st.st_mode):
                continue
            digest = None
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    digest = hashlib.sha1(f.read()).hexdigest()
            seen[os.path.relpath(path, top)] = (stat.S_IMODE(st.st_mode), stat.S_IFMT(st.st_mode), digest)
    return seen


def pop3_count(srv, user, password):
    """The number of mails user has over POP3, or None when the login is refused."""
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(password)
        return len(p.list()[1])
    except poplib.error_proto:
        return None
    finally:
        p.quit()


class BackupAndRestore(unittest.TestCase):
    def setUp(self):
        self.srv = Server(start=False)
        self.addCleanup(self.srv.close)
        self.srv.setup()
        # The README's folders: /srv/installation and /backup, put under the test's own folder.
        self.root = os.path.join(self.srv.tmp, "root")
        os.makedirs(os.path.join(self.root, "srv"))
        home = os.path.join(self.root, "srv", "installation")
        shutil.move(self.srv.home, home)
        self.srv.home = home
        kelvtest("setroot", home, "DOMAINNAME=a.test")
        kelvtest("adduser", home, "ann", "pw-ann")
        self.pid = None

    def run_line(self, line):
        line = line.replace("<main role pid>", str(self.pid))
        line = re.sub(r"(?<![\w.])/(srv|backup)\b", lambda m: os.path.join(self.root, m.group(1)), line)
        line = line.replace("scripts/run.sh", RUN)
        env = dict(os.environ, KELV_BUILD_DIR=harness.BUILD, KELV_START_WAIT="300")
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        r = subprocess.run(["sh", "-c", line], env=env, capture_output=True, text=True, timeout=400)
        self.assertEqual(r.returncode, 0, (line, r.stdout, r.stderr))
        started = re.search(r"main role pid (\d+)", r.stdout)
        if started:
            self.pid = int(started.group(1))
        return r

    def mail(self, subject):
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.b.test", timeout=30) as s:
            s.sendmail("lee@b.test", ["ann@a.test"], "Subject: %s\r\n\r\nbody\r\n" % subject)
        self.assertTrue(wait_for(lambda: subject in kelvtest("show", self.srv.home, "ann"), 30))

    def test_the_readme_backup_and_restore(self):
        (_, backup), (_, restore) = readme_blocks("Backing up")
        self.assertEqual(len(backup), 4, backup)
        self.assertEqual(len(restore), 5, restore)
        self.run_line("KELV_HOME=/srv/installation scripts/run.sh")
        self.addCleanup(lambda: self.pid and harness.process_state(self.pid) and os.kill(self.pid, 15))
        self.mail("before the backup")

        # Backup: stop, wait, archive, start.
        self.run_line(backup[0])
        self.run_line(backup[1])
        self.assertEqual(self.srv.pids(), [], "the wait ended before every process of the server had")
        # (the day before and after the line: one run in a day's last second names the next day)
        days = {datetime.date.today().isoformat()}
        self.run_line(backup[2])
        days.add(datetime.date.today().isoformat())
        saved = tree(self.srv.home)
        [archive] = os.listdir(os.path.join(self.root, "backup"))
        self.assertIn(archive, {"kelv-%s.tgz" % day for day in days})
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, "backup")).st_mode), 0o700)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(self.root, "backup", archive)).st_mode), 0o600)
        self.run_line(backup[3])

        # Made after the backup: an account that logs in and a mail.
        kelvtest("adduser", self.srv.home, "later", "pw-later")
        self.mail("after the backup")
        self.assertEqual(pop3_count(self.srv, "later", "pw-later"), 0)

        # Restore: stop, move aside, unpack, start.
        self.run_line(restore[0])
        self.run_line(restore[1])
        self.assertEqual(self.srv.pids(), [])
        self.run_line(restore[2])
        self.run_line(restore[3].replace("YYYY-MM-DD", archive[5:-4]))
        self.assertEqual(tree(self.srv.home), saved)
        self.run_line(restore[4])
        self.assertIsNone(pop3_count(self.srv, "later", "pw-later"))
        self.assertFalse(os.path.exists(self.srv.path("data", "user", "later")))
        shown = kelvtest("show", self.srv.home, "ann")
        self.assertIn("before the backup", shown)
        self.assertNotIn("after the backup", shown)
        self.assertEqual(pop3_count(self.srv, "ann", "pw-ann"), 1)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
