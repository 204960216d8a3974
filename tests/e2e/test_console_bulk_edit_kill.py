"""The console's bulk editor killed with SIGKILL in the middle of a run over 1,500 accounts (two
settings ticked that live in two section files, the mailbox size and the recipients of one mail,
changing every account): killed while its first batch is being staged, once its first account is on the
disk, a quarter and half of the way. After each kill every account, as its next lock finds it (a rename record
left by the killed writer completed), is as it was before the run or as the run leaves it, never
part of each: its account file, section files and the mailbox limit's mirror as one. No file is
lost or added, and no account stays locked: the same run given again changes every one of them
and leaves no record or temporary file behind."""
import http.client
import os
import select
import shutil
import signal
import socket
import struct
import sys
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (ROLE_HTTP, Server, connection_holders, kelvtest, live_children, run_until,  # noqa: E402
                     stop_process, wait_for)
from test_console_session import Browser  # noqa: E402

ACCOUNTS = 1500
MAXMAIL = 601
SINGLESEND = 37
RECORD = "sections.commit"
DOMAIN = "kill.test"


def clone_accounts(home, source, count):
    """Copies of account `source`, every file of it, as k0000 ..."""
    user = os.path.join(home, "data", "user")
    userd = os.path.join(home, "data", "userd")
    for i in range(count):
        uid = "k%04d" % i
        shutil.copyfile(os.path.join(user, source), os.path.join(user, uid))
        shutil.copytree(os.path.join(userd, source), os.path.join(userd, uid))


class BulkEditUnderKill(unittest.TestCase):
    def setUp(self):
        self.srv = Server(cfg={"LANGUAGE": "en", "ROOTPASSWORD": "mxqa"}, start=False)
        try:
            self.srv.setup()
            kelvtest("setroot", self.srv.home, "DOMAINNAME=" + DOMAIN)
            kelvtest("adduser", self.srv.home, "template", "Templ-pw1")
            clone_accounts(self.srv.home, "template", ACCOUNTS)
            self.srv.start()
            self.srv.pgname = "kelv"
        except BaseException:
            self.srv.close()
            raise

    def tearDown(self):
        self.srv.close()

    def console(self):
        first = Browser(self.srv, "127.0.0.1")
        page = first.login("root", "mxqa")
        first.request({"Job": "RootModifyID", "OK": "Save", "NewID": "admin", "NewPassword1": "Kill-pw1",
                       "NewPassword2": "Kill-pw1", "CSRF": first.token(page)})
        b = Browser(self.srv, "127.0.0.1")
        self.token = b.token(b.login("admin", "Kill-pw1"))
        return b

    def edit_form(self, maxmail):
        return urllib.parse.urlencode({"Job": "RootUserListEdit", "OK": "Save", "AllAcc": "1", "SelMaxMail": "1",
                                       "MaxMail": str(maxmail), "SelSingleSendQty": "1",
                                       "SingleSendQty": str(SINGLESEND), "CSRF": self.token})

    def post_edit(self, b, maxmail, result):
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=600)
        try:
            conn.request("POST", "/" + self.srv.pgname, self.edit_form(maxmail),
                         {"Cookie": "; ".join("%s=%s" % kv for kv in b.jar.items()),
                          "Content-Type": "application/x-www-form-urlencoded"})
            result.append(conn.getresponse().read().decode("latin-1"))
        except (OSError, http.client.HTTPException):
            result.append(None)  # the child was killed
        finally:
            conn.close()

    def start_stopped_edit(self, b, maxmail, result):
        """Sends the run's request but its last byte, stops the web child that took the connection
        (SIGSTOP), then sends that byte: the run begins only as the test lets the child go on. The
        child's pid; a thread gathers the answer into result."""
        body = self.edit_form(maxmail).encode()
        head = ("POST /%s HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: %s\r\nConnection: close\r\n"
                "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n"
                % (self.srv.pgname, "; ".join("%s=%s" % kv for kv in b.jar.items()), len(body))).encode()
        found, tries = [], []
        # A connection no web child takes up (refused for a share a killed child of the round
        # before still held, on a loaded machine) is given up and made again.
        for _ in range(10):
            sock = socket.create_connection(("127.0.0.1", self.srv.ports["HTTPPORT"]), timeout=600)
            sock.sendall(head + body[:-1])

            def held():
                found[:] = connection_holders(sock, self.web_children())
                return found or select.select([sock], [], [], 0)[0]  # or already refused

            if wait_for(held, timeout=100, pause=0.01) and found:
                break
            tries.append(self.what_became_of(sock))
            sock.close()
            time.sleep(1)
        try:
            self.assertTrue(found, "the run's web child; the connections not taken: %s" % tries)
            child = found[0]
            self.assertTrue(stop_process(child))
            self.assertEqual(connection_holders(sock, [child]), [child])
            sock.sendall(body[-1:])
        except BaseException:
            sock.close()
            raise

        def read():
            got = b""
            try:
                while True:
                    data = sock.recv(65536)
                    if not data:
                        break
                    got += data
            except OSError:
                pass
            finally:
                sock.close()
            result.append(got.decode("latin-1"))

        reader = threading.Thread(target=read)
        reader.start()
        return child, reader

    def what_became_of(self, sock):
        """For a connection no web child took: what it was answered, and which processes hold it."""
        sock.setblocking(False)
        try:
            got = sock.recv(300)
        except OSError as e:
            got = repr(e)
        pids = [int(p) for p in os.listdir("/proc") if p.isdigit()]
        return {"answer": got, "held by": connection_holders(sock, pids), "web children": self.web_children()}

    def ids(self):
        return sorted(os.listdir(self.srv.path("data", "user")))

    def files(self, uid):
        """Every file of the account as its next lock finds it: the new files a complete rename
        record of a killed writer names take their targets' places; other temporary files aside."""
        out = {os.path.join("user", uid): None}
        top = self.srv.path("data", "userd", uid)
        for folder, _, names in os.walk(top):
            for name in names:
                if not name.endswith(".new") and name != RECORD:
                    out[os.path.relpath(os.path.join(folder, name), self.srv.path("data"))] = None
        for rel in out:
            with open(self.srv.path("data", rel), "rb") as f:
                out[rel] = f.read()
        try:
            with open(os.path.join(top, RECORD), "rb") as f:
                lines = f.read().split(b"\n")
        except FileNotFoundError:
            lines = []
        if lines[-2:] == [b"end", b""]:
            for target in lines[:-2]:
                try:
                    with open(self.srv.path(target.decode() + ".new"), "rb") as f:
                        out[os.path.relpath(self.srv.path(target.decode()), self.srv.path("data"))] = f.read()
                except FileNotFoundError:
                    pass
        return out

    def leftovers(self):
        """Rename records and temporary files anywhere under the accounts' folders."""
        found = []
        for folder, _, names in os.walk(self.srv.path("data", "userd")):
            found += [os.path.join(folder, n) for n in names if n == RECORD or n.endswith(".new")]
        return found

    def snapshot(self):
        return {uid: self.files(uid) for uid in self.ids()}

    def changed(self, maxmail):
        count = 0
        for uid in self.ids():
            try:
                with open(self.srv.path("data", "userd", uid, "800.sec"), "rb") as f:
                    count += struct.unpack("<i", f.read(8)[4:8])[0] == maxmail
            except (OSError, struct.error):
                pass
        return count

    def web_children(self):
        return live_children(self.srv.pid_of(ROLE_HTTP))

    def test_each_file_is_old_or_new_after_a_kill_mid_run(self):
        b = self.console()
        n = len(self.ids())
        rounds = []  # (the files before the round, the files after its kill)
        # When each kill comes: before the first batch reached the disk, then by accounts changed.
        # Every round gives the same value, so a file is as before the round or as a whole run
        # leaves it (the run below, not killed, tells which bytes that is).
        # The child doing the run goes on only in short slices, the test looking between them, so a
        # kill lands where it is meant to however fast the build or loaded the machine.
        for round_no, kill_at in enumerate((0, 1, n // 4, n // 2)):
            before = self.snapshot()
            result = []
            run, reader = self.start_stopped_edit(b, MAXMAIL, result)
            if kill_at == 0:
                reached = lambda: self.leftovers()  # noqa: E731  (the first batch being staged)
            else:
                reached = lambda: self.changed(MAXMAIL) >= kill_at  # noqa: E731
            self.assertTrue(run_until(run, reached), "round %d: the run's child ended" % round_no)
            # Every child of the web role, the stopped one doing the run among them.
            child = self.web_children()
            for pid in child:
                os.kill(pid, signal.SIGKILL)
            reader.join(600)
            # A page cut short (its head streamed before the kill) or none at all.
            self.assertNotIn("IDs END", result[0] or "", "the run ended before it was killed (round %d)" % round_no)
            self.assertTrue(wait_for(lambda: not set(child) & set(self.web_children()), timeout=60), "children gone")
            rounds.append((before, self.snapshot()))
        self.assertGreater(self.changed(MAXMAIL), 0)
        # The same run again, not killed: every account is changed, none was left locked.
        result = []
        self.post_edit(b, MAXMAIL, result)
        self.assertIn("List modify %d/%d IDs END" % (n, n), result[0])
        done = self.snapshot()
        self.assertEqual(n, self.changed(MAXMAIL))
        self.assertEqual(self.leftovers(), [])
        for round_no, (before, killed) in enumerate(rounds):
            for uid, files in killed.items():
                self.assertEqual(sorted(before[uid]), sorted(files), uid)
                # The account (its account file, section files and mirror) is old or new as one.
                self.assertTrue(files in (before[uid], done[uid]), "round %d: %s torn, new: %s" % (
                    round_no, uid, sorted(k for k in files if files[k] != before[uid].get(k))))


if __name__ == "__main__":
    unittest.main()
