"""Mail import and mailbox repair in the console end to end: the mail import page's settings of the
old POP3 server (./data/extpop.dat); the POP3 import of one account (the editor's POP operation)
and of the checked accounts (RootUserListPOP) from a scripted POP3 server of the test on a
loopback address, byte-true over POP3 and IMAP, with and without copies kept, with each login
name form, refusals, a cut transfer, a message over LimitSize and deliveries over SMTP while the
import runs; the editor's List, Recover, Import and Move."""
import imaplib
import os
import poplib
import smtplib
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_accounts import ADMIN_PW, DOMAIN, REMOTE_KEY, AccountsBase, texts  # noqa: E402

LIMIT = 1048576
poplib._MAXLINE = 16384  # a line of 4,096 letters comes back


def mail(n, extra=b""):
    return (b"From: Old Sender <old%d@old.test>\r\nTo: someone@old.test\r\nSubject: old mail %d\r\n"
            b"Date: Tue, 1 Dec 2026 10:00:%02d +0000\r\n\r\nbody of %d\r\n" % (n, n, n % 60, n)) + extra


DOTTED = mail(2, b".\r\n..x\r\n.leading dot\r\nlast\r\n")
LONG_LINE = mail(3, b"A" * 4096 + b".\r\nafter\r\n")


class Pop3Responder:
    """A POP3 server of the test: boxes {user: [password, [mail, ...]]}; every command is recorded
    (PASS arguments as "PASS *")."""

    def __init__(self, host):
        self.boxes = {}
        self.greet = True
        self.cut_at = None  # RETR of this number sends half the mail and hangs up
        self.retr_pause = 0.0
        self.commands = []
        self.connections = 0
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(8)
        self.host, self.port = self.sock.getsockname()
        self.running = True
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.running = False
        self.sock.close()
        self.thread.join(5)

    def serve(self):
        while self.running:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self.session, args=(c,), daemon=True).start()

    def session(self, c):
        f = c.makefile("rb")
        user = None
        box = None
        try:
            if not self.greet:
                time.sleep(12)
                return
            c.sendall(b"+OK old server ready\r\n")
            deleted = set()
            for raw in f:
                line = raw.rstrip(b"\r\n").decode("latin-1")
                verb, _, arg = line.partition(" ")
                verb = verb.upper()
                self.commands.append("PASS *" if verb == "PASS" else line)
                if verb == "USER":
                    user = arg
                    c.sendall(b"+OK\r\n" if arg in self.boxes else b"-ERR no such user\r\n")
                elif verb == "PASS":
                    ok = user in self.boxes and self.boxes[user][0] == arg
                    box = self.boxes[user][1] if ok else None
                    c.sendall(b"+OK logged in\r\n" if ok else b"-ERR invalid password\r\n")
                elif verb in ("LIST", "RETR", "DELE") and box is not None:
                    n = int(arg) if arg.isdigit() else 0
                    if n < 1 or n > len(box) or n in deleted:
                        c.sendall(b"-ERR no such message\r\n")
                    elif verb == "LIST":
                        c.sendall(b"+OK %d %d\r\n" % (n, len(box[n - 1])))
                    elif verb == "DELE":
                        deleted.add(n)
                        c.sendall(b"+OK deleted\r\n")
                    else:
                        time.sleep(self.retr_pause)
                        wire = b"".join((b"." + l if l.startswith(b".") else l)
                                        for l in box[n - 1].splitlines(True))
                        if n == self.cut_at:
                            c.sendall(b"+OK\r\n" + wire[:len(wire) // 2])
                            return
                        c.sendall(b"+OK\r\n" + wire + b".\r\n")
                elif verb == "QUIT":
                    for n in sorted(deleted, reverse=True):
                        del box[n - 1]
                    c.sendall(b"+OK bye\r\n")
                    return
                else:
                    c.sendall(b"-ERR\r\n")
        except OSError:
            pass
        finally:
            c.close()


class MailImport(AccountsBase):
    @classmethod
    def setUpClass(cls):
        keys = {"LANGUAGE": "en", "LOGINFAILDELAYMAX": 200, "PERPAGE": 3, "ROOTPASSWORD": "mxqa"}
        srv = Server(cfg=keys, start=False)
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "AllowRemote=1", "RemoteKey=" + REMOTE_KEY,
                     "LimitSize=%d" % LIMIT, "POP3Mails=20")
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            srv.start()
            srv.pgname = "kelv"
            cls.text = texts(srv)
            cls.console = cls.admin_browser()
            cls.old = Pop3Responder(srv.loopback(3))
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.old.close()
        cls.srv.close()

    def setUp(self):
        self.old.greet = True
        self.old.cut_at = None
        self.old.retr_pause = 0.0
        self.old.commands = []
        self.save_settings(keep=True)

    # ---- helpers ----
    def save_settings(self, keep=True, addrlogin=False, server=None, port=None):
        fields = {"Job": "RootData", "work": "setpop", "popserver": server or self.old.host,
                  "popport": str(port or self.old.port)}
        if keep:
            fields["popreserve"] = "1"
        if addrlogin:
            fields["poploginway"] = "1"
        return self.console_post(fields)

    def settings_file(self):
        with open(self.srv.path("data", "extpop.dat"), "rb") as f:
            return f.read()

    def account(self, uid, pw, mails, user=None):
        kelvtest("adduser", self.srv.home, uid, pw)
        self.old.boxes[user or uid] = [pw, list(mails)]

    def pop(self, uid):
        return self.console_post({"Job": "RootUserEdit", "ID": uid, "POP": "1"})

    def pop3_mails(self, uid, pw):
        p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        try:
            p.user(uid)
            p.pass_(pw)
            return [b"\r\n".join(p.retr(i + 1)[1]) + b"\r\n" for i in range(len(p.list()[1]))]
        finally:
            p.quit()

    def imap_mails(self, uid, pw):
        m = imaplib.IMAP4("127.0.0.1", self.srv.ports["IMAPPORT"], timeout=30)
        try:
            m.login(uid, pw)
            _, data = m.select("INBOX", readonly=True)
            out = []
            for num in range(1, int(data[0]) + 1):
                _, got = m.fetch(str(num), "(RFC822)")
                out.append(got[0][1])
            return out
        finally:
            m.logout()

    def assert_no_secret(self, pw, page):
        self.assertNotIn(pw, page)
        for name in ("webmail.log", "error.log", "outlook.log"):
            self.assertNotIn(pw, self.srv.log(name), name)

    # ---- the settings page ----
    def test_settings_table(self):
        path = self.srv.path("data", "extpop.dat")
        os.unlink(path)
        page = self.console.request({"Job": "RootData"}, post=False)
        self.assertIn('name="popserver" maxlength="31" value="127.0.0.1"', page)
        self.assertIn('name="popport" maxlength="7" size="7" value="110"', page)
        self.assertIn('name="popreserve" value="1" checked', page)
        self.assertNotIn('name="poploginway" value="1" checked', page)
        cases = [
            ("both boxes cleared", {"popserver": "old.example", "popport": "110"}, b"old.example\r\n110\r\n0\r\n0\r\n"),
            ("port with letters", {"popserver": "old.example", "popport": "995abc", "popreserve": "1",
                                   "poploginway": "x"}, b"old.example\r\n995abc\r\n1\r\n1\r\n"),
            ("port out of range", {"popserver": "old.example", "popport": "70000"}, b"old.example\r\n110\r\n0\r\n0\r\n"),
            ("no port", {"popserver": "old.example"}, b"old.example\r\n110\r\n0\r\n0\r\n"),
            ("40 characters", {"popserver": "s" * 40, "popport": "25"}, b"s" * 31 + b"\r\n25\r\n0\r\n0\r\n"),
            ("empty server", {"popserver": "", "popport": "25"}, b"127.0.0.1\r\n25\r\n0\r\n0\r\n"),
            ("a line end in a value", {"popserver": "a\r\nb", "popport": "26\r\n1"}, b"a\r\n26\r\n0\r\n0\r\n"),
        ]
        for name, fields, want in cases:
            with self.subTest(name):
                page = self.console_post(dict({"Job": "RootData", "work": "setpop"}, **fields))
                self.assertEqual(self.settings_file(), want)
                # The page answers with the server as stored.
                self.assertIn('id="saved">%s<' % self.text["619"].replace("%s", want.split(b"\r\n")[0].decode()), page)
                self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        page = self.console_post({"Job": "RootData", "work": "SetPOP", "popserver": "old.example",
                                  "popport": "995abc", "popreserve": "1"})
        self.assertIn('name="popport" maxlength="7" size="7" value="995"', page)
        self.assertIn('name="popreserve" value="1" checked', page)
        # A change comes by POST with the form's field: a GET changes nothing.
        page = self.console.request({"Job": "RootData", "work": "setpop", "popserver": "evil.example",
                                     "popport": "1"}, post=False)
        self.assertIn(self.text["176"], page)
        self.assertIn(b"old.example", self.settings_file())
        # Stored values print escaped.
        page = self.console_post({"Job": "RootData", "work": "setpop", "popserver": "<b>\"x", "popport": "110"})
        self.assertNotIn("<b>\"x", page)

    def test_page_lists_accounts_with_their_import_links(self):
        kelvtest("adduser", self.srv.home, "pageu", "Page-pw1")
        page = self.console.request({"Job": "RootData", "searchtarget": "1", "searchstr": "pageu"}, post=False)
        self.assertIn("javascript:AccImp('pageu')", page)
        self.assertIn("javascript:AccPOP('pageu')", page)
        self.assertIn('name="Checkpageu"', page)
        self.assertIn("javascript:AccsPOP()", page)
        year, month = time.localtime().tm_year, time.localtime().tm_mon
        page = self.console.request({"Job": "RootData", "searchtarget": "6", "searchstr": "%d.%d." % (year, month)},
                                    post=False)
        self.assertIn("AccPOP('pageu')", page)
        if month < 10:
            page = self.console.request({"Job": "RootData", "searchtarget": "6",
                                         "searchstr": "%d.%02d." % (year, month)}, post=False)
            self.assertNotIn("AccPOP('pageu')", page)

    # ---- POP3 import ----
    def test_import_is_byte_true_and_keeps_copies(self):
        mails = [mail(1), DOTTED, LONG_LINE]
        self.account("popa", "Popa-pw1", mails)
        page = self.pop("popa")
        self.assertIn("connect external POP3 server (%s:%d)<br>" % (self.old.host, self.old.port), page)
        self.assertIn("entering POP3 process (ID:popa email:)<br>", page)
        self.assertEqual(page.count("mail transfer success (ID:popa"), 3, page)
        self.assertIn("3 mails transfered. (ID:popa email:)<br>", page)
        self.assertIn("popa pop 3 mails END<br>", page)
        self.assertNotIn("DELE 1", self.old.commands)
        self.assertEqual(len(self.old.boxes["popa"][1]), 3, "copies kept")
        # IMAP first: a mail POP3 handed over is not offered again.
        self.assertEqual(sorted(self.imap_mails("popa", "Popa-pw1")), sorted(mails))
        self.assertEqual(sorted(self.pop3_mails("popa", "Popa-pw1")), sorted(mails))
        recs = self.records("popa")
        self.assertEqual([r[1] for r in recs], ["4"] * 3)
        # Numbers past the old mailbox are asked for and passed over up to POP3Mails.
        self.assertIn("LIST 20", self.old.commands)
        self.assertNotIn("LIST 21", self.old.commands)
        self.assert_no_secret("Popa-pw1", page)

    def test_copies_not_kept_empty_the_old_mailbox(self):
        self.save_settings(keep=False)
        self.account("popd", "Popd-pw1", [mail(4), mail(5)])
        page = self.pop("popd")
        self.assertEqual(page.count("Mail delete success (ID:popd"), 2, page)
        self.assertEqual(self.old.boxes["popd"][1], [])
        self.assertEqual(len(self.records("popd")), 2)

    def test_login_names(self):
        self.save_settings(addrlogin=True)
        cases = [("bare domain", "logb", "other.test", "logb@other.test"),
                 ("no domain", "logn", "", "logn@" + DOMAIN),
                 ("full address", "logf", "someone@else.test", "someone@else.test")]
        for name, uid, domain, user in cases:
            with self.subTest(name):
                self.account(uid, "Log-pw1", [mail(6)], user=user)
                if domain:
                    kelvtest("setuser", self.srv.home, uid, "Domain=" + domain)
                page = self.pop(uid)
                self.assertIn("%s pop 1 mails END" % uid, page)
                self.assertIn("USER " + user, self.old.commands)
        self.save_settings(addrlogin=False)
        self.account("logid", "Log-pw1", [mail(7)])
        self.assertIn("logid pop 1 mails END", self.pop("logid"))

    def test_refusals(self):
        self.account("popr", "Popr-pw1", [mail(8)])
        self.old.boxes["popr"][0] = "other-password"
        page = self.pop("popr")
        self.assertIn("invalid password error (ID:popr email:)<br>", page)
        self.assertIn("popr pop -1 mails END", page)
        self.assert_no_secret("Popr-pw1", page)
        self.assertIn("PASS *", self.old.commands)
        kelvtest("adduser", self.srv.home, "popu", "Popu-pw1")
        page = self.pop("popu")
        self.assertIn("invalid username error (ID:popu email:) <br>", page)
        # Nothing listens there: the connection is refused.
        self.save_settings(server=self.srv.loopback(4), port=self.old.port)
        self.assertIn("connect fail (%s:%d) <br>" % (self.srv.loopback(4), self.old.port), self.pop("popu"))

    def test_silent_greeting(self):
        self.old.greet = False
        kelvtest("adduser", self.srv.home, "pops", "Pops-pw1")
        page = self.pop("pops")
        self.assertIn("first message error (%s) <br>" % self.old.host, page)
        self.assertIn("pops pop -1 mails END", page)

    def test_cut_transfer_leaves_nothing(self):
        self.account("popc", "Popc-pw1", [mail(9), mail(10, b"x" * 20000)])
        self.old.cut_at = 2
        page = self.pop("popc")
        self.assertIn("mail transfered but unknown error (ID:popc", page)
        self.assertIn("popc pop 1 mails END", page)
        self.assertEqual(len(self.records("popc")), 1)
        emls = os.listdir(self.srv.path("data", "userd", "popc", "eml"))
        self.assertEqual(len([e for e in emls if e.endswith(".eml")]), 1, emls)

    def test_message_over_the_limit_stays_there(self):
        self.save_settings(keep=False)
        big = mail(11, (b"y" * 998 + b"\r\n") * 2000)
        self.account("popl", "Popl-pw1", [big, mail(12)])
        page = self.pop("popl")
        self.assertIn("mail transfered but work limit (ID:popl", page)
        self.assertIn("popl pop 1 mails END", page)
        self.assertEqual(self.old.boxes["popl"][1], [big], "the refused message stays on the old server")
        self.assertEqual(self.pop3_mails("popl", "Popl-pw1"), [mail(12)])

    def test_full_mailbox_connects_nowhere(self):
        self.account("popf", "Popf-pw1", [mail(13)])
        self.assertEqual(self.smtp_send("popf@" + DOMAIN), {})
        out = self.remote("RootUserListEdit", OK="Save", SelMaxMail="1", MaxMail="1", Checkpopf="1")
        self.assertIn("popf modify", out)
        before = self.old.connections
        page = self.pop("popf")
        self.assertIn("mail qty over <br>", page)
        self.assertIn("popf pop -1 mails END", page)
        self.assertEqual(self.old.connections, before)

    def test_deliveries_during_the_import_stay(self):
        self.account("popw", "Popw-pw1", [mail(20 + i) for i in range(6)])
        self.old.retr_pause = 0.3
        result = {}
        t = threading.Thread(target=lambda: result.setdefault("page", self.pop("popw")))
        t.start()
        sent = 0
        while t.is_alive() and sent < 6:
            self.assertEqual(self.smtp_send("popw@" + DOMAIN), {})
            sent += 1
            time.sleep(0.2)
        t.join(120)
        self.assertIn("popw pop 6 mails END", result["page"])
        self.assertEqual(len(self.records("popw")), 6 + sent)
        self.assertEqual(len(self.pop3_mails("popw", "Popw-pw1")), 6 + sent)

    def test_bulk_import_of_checked_accounts(self):
        self.account("bulka", "Bulka-pw1", [mail(30), mail(31)])
        self.account("bulkb", "Bulkb-pw1", [mail(32)])
        self.old.boxes["bulkb"][0] = "refused"
        page = self.console_post({"Job": "RootUserListPOP", "Checkbulka": "1", "Checkbulkb": "1",
                                  "Check../x": "1"})
        self.assertIn("bulka 2 mails transfered<br>", page)
        self.assertIn("bulkb invalid password error (ID:bulkb email:)-1 mails transfered<br>", page)
        self.assertIn("../x read error<br>", page)
        self.assertIn("List pop 2 IDs END<br>", page)
        self.assertNotIn("mail transfer success", page, "quiet per account")
        self.assert_no_secret("Bulkb-pw1", page)
        self.assertIn("List pop 0 IDs END", self.console_post({"Job": "RootUserListPOP", "AllAcc": "1"}))
        # The bulk Job is a change: without the form's field nothing is fetched.
        self.assertIn(self.text["176"], self.console.request({"Job": "RootUserListPOP", "Checkbulka": "1"}))

    # ---- List, Recover, Import, Move ----
    def edit_op(self, uid, op):
        return self.console_post({"Job": "RootUserEdit", "ID": uid, op: "1"})

    def test_list_and_recover(self):
        self.account("repa", "Repa-pw1", [mail(40), mail(41, b"<script>x</script>\r\n")])
        kelvtest("setuser", self.srv.home, "repa", "Name=Rep")
        self.assertIn("repa pop 2 mails END", self.pop("repa"))
        self.assertEqual(self.smtp_send("repa@" + DOMAIN), {})
        page = self.edit_op("repa", "List")
        self.assertIn("repa list 3 mails END", page)
        self.assertIn("(old40@old.test)", page.replace("old40@old.test(Old Sender)", "(old40@old.test)"))
        self.assertIn("<font color=blue>old mail 40</font>", page)
        self.assertIn("(New)", page)
        self.assertIn("(Normal)", page)
        before = sorted(r[0] for r in self.records("repa"))
        import shutil
        mirror = self.srv.path("data", "userd", "repa", "800")
        sec = self.srv.path("data", "userd", "repa", "800.sec")
        # Without the list files the mail folder is scanned: the mails listed already stay once.
        shutil.rmtree(mirror)
        page = self.edit_op("repa", "Recover")
        self.assertIn("repa recover 0 mails END", page)
        self.assertEqual(page.count("skip (already listed)"), 3, page)
        self.assertEqual(sorted(r[0] for r in self.records("repa")), before)
        # The index cut short: rebuilt from the list files.
        with open(sec, "r+b") as f:
            f.truncate(8 + 216)
        page = self.edit_op("repa", "Recover")
        self.assertIn("repa recover 3 mails END", page)
        self.assertEqual(sorted(r[0] for r in self.records("repa")), before)
        # Cut short and without the list files: every body becomes a record of folder 4, once; a
        # file that is not named as a body is passed over.
        shutil.rmtree(mirror)
        with open(sec, "r+b") as f:
            f.truncate(8 + 216)
        with open(self.srv.path("data", "userd", "repa", "eml", "%d.eml" % int(before[0])), "wb") as f:
            f.write(mail(42))
        page = self.edit_op("repa", "Recover")
        self.assertIn("%d.eml skip (index format error)" % int(before[0]), page)
        recs = self.records("repa")
        self.assertEqual(sorted(r[0] for r in recs), before)
        self.assertEqual(len(set(r[0] for r in recs)), 3)
        self.assertIn("repa recover 3 mails END", self.edit_op("repa", "Recover"))
        self.assertEqual(len(self.records("repa")), 3)
        self.assertEqual(len(self.pop3_mails("repa", "Repa-pw1")), 3)

    def test_import_of_dropped_files(self):
        kelvtest("adduser", self.srv.home, "impa", "Impa-pw1")
        folder = self.srv.path("import", "userd", "impa")
        os.makedirs(folder, exist_ok=True)
        a = mail(50, b".\r\n..x\r\nopen last line")
        b = mail(51) + b".\r\n"
        for name, data in (("a.eml", a), ("b.EML", b), ("c.empty", b"")):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        page = self.edit_op("impa", "Import")
        self.assertIn("c.empty skip (source file open fault)<br>", page)
        self.assertEqual(page.count(".eml import<br>"), 2, page)
        self.assertIn("impa import 2 mails END<br>", page)
        self.assertEqual(sorted(os.listdir(folder)), ["c.empty"])
        # The open last line is closed: the stored form ends with a whole "." line.
        self.assertEqual(sorted(self.imap_mails("impa", "Impa-pw1")), sorted([a + b"\r\n", b[:-3]]))
        self.assertEqual(sorted(self.pop3_mails("impa", "Impa-pw1")), sorted([a + b"\r\n", b[:-3]]))

    def test_move_on_a_converted_account(self):
        kelvtest("adduser", self.srv.home, "mova", "Mova-pw1")
        page = self.edit_op("mova", "Move")
        self.assertIn("Already mail storage moved.", page)

    def test_operations_need_the_console_form(self):
        kelvtest("adduser", self.srv.home, "forma", "Forma-pw1")
        for op in ("POP", "List", "Recover", "Import", "Move"):
            with self.subTest(op):
                page = self.console.request({"Job": "RootUserEdit", "ID": "forma", op: "1"}, post=False)
                self.assertIn(self.text["176"], page)


if __name__ == "__main__":
    unittest.main()
