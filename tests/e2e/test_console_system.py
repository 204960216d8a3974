"""The console's system page end to end: start at boot on a temporary rc file, backup, cleanup on
fixtures dated from today, the block-list download from a loopback stub (fresh lists and two
requests at once), the log viewer on a fixture log, deleting the logs, the queue viewer with a mail
held by a 451 peer and its cancelling, changes only by POST with the form field; restart and stop
answered before the roles go down; the pages in headless Chromium in both language packs."""
import datetime
import glob
import os
import poplib
import re
import smtplib
import socket
import stat
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import ROLE_SMTP, Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import TestClock, due_times, route_to_peer  # noqa: E402
from test_blocklist_download import UpdateServer  # noqa: E402
from test_console_session import Browser as Console  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ADMIN_PW = "System-Admin1"
HOUR_AGO = 2 * 3600


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def months_ago(n):
    today = datetime.date.today()
    y, m = today.year, today.month - n
    while m < 1:
        y, m = y - 1, m + 12
    return "%04d%02d15" % (y, m)


def put(path, text=b"x", age=0):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text)
    if age:
        t = time.time() - age
        os.utime(path, (t, t))


def stamp(day, hour, minute):
    return "[%s %02d:%02d:00] " % (day.strftime("%Y.%m.%d"), hour, minute)


class SystemPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.update = UpdateServer()
        cls.update.lists = [b"203.0.113.7\n" * 200]
        srv = Server(start=False, cfg={"LANGUAGE": "en", "UPDATEIP": "127.0.0.1", "UPDATEPORT": cls.update.port})
        cls.srv = srv
        cls.peer = None
        try:
            srv.setup()
            cls.rc = os.path.join(srv.tmp, "rc.local")
            put(cls.rc, b"#!/bin/sh\n")
            srv.write_cfg({"BOOTRCFILE": cls.rc})
            cls.clock = TestClock(srv.tmp)
            srv.env.update(cls.clock.environ())
            kelvtest("setroot", srv.home, "DOMAINNAME=system.test", "ID=admin", "Password=" + ADMIN_PW,
                     "SENDDELAY=1", "SOCKETTIMEOUT=5", "SENDTRYCOUNT=10", "SENDTIMEOUT=86400")
            kelvtest("adduser", srv.home, "alice", "pw")
            with open(srv.path("data", "relay.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            cls.peer = route_to_peer(srv, "held.test", 2, rcpt="451 Try later")
            srv.start()
            srv.pgname = "kelv"
            cls.text = pack(srv, "languagepacken.txt")
            cls.admin = Console(srv, "127.0.0.1")
            cls.csrf = cls.admin.token(cls.admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html"))
        except BaseException:
            srv.close()
            cls.update.close()
            if cls.peer:
                cls.peer.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.update.close()
        cls.peer.close()

    def post(self, **fields):
        return self.admin.request(dict(fields, Job="RootSystemInfo", CSRF=self.csrf))

    def page(self, **fields):
        return self.admin.request(dict(fields, Job="RootSystemInfo"), post=False)

    def test_changes_need_post_and_field(self):
        backup = self.srv.path("backup", "root.data")
        if os.path.exists(backup):
            os.remove(backup)
        for code in ("1", "2"):
            self.page(ControlJob=code)
            self.admin.request({"Job": "RootSystemInfo", "ControlJob": code})
        self.page(BackupRoot="1")
        self.admin.request({"Job": "RootSystemInfo", "BackupRoot": "1"})
        self.assertFalse(os.path.exists(backup))
        put(self.srv.path("logs", "keep.txt"), age=HOUR_AGO)
        self.page(ViewLog="0")
        self.page(ViewLog="8", Flush="3")
        self.assertTrue(os.path.exists(self.srv.path("logs", "keep.txt")))
        self.assertTrue(all(self.srv.call(harness.CTRL_ALIVE, role=r) == 0 for r in (harness.ROLE_SMTP,
                                                                                     harness.ROLE_HTTP)))
        page = self.post(BackupRoot="1")
        self.assertIn(self.text[220], page)
        self.assertEqual(stat.S_IMODE(os.stat(backup).st_mode), 0o600)
        self.assertIn("Backup root data.", self.srv.log("webmail.log"))

    def test_start_at_boot(self):
        # The install gives the installation its own start script, switched off.
        script = self.srv.path("smtpd")
        with open(script) as f:
            self.assertIn("./kelv", f.read())
        self.assertTrue(os.access(script, os.X_OK))
        line = os.path.join(os.path.realpath(self.srv.home), "smtp")
        self.assertIn("[Manual]", self.page())
        for code, auto in (("3", True), ("3", True), ("5", True), ("4", False), ("5", False), ("12", True),
                           ("4", False), ("3", True)):
            page = self.post(ControlJob=code)
            self.assertIn("[Auto by service]" if auto else "[Manual]", page, code)
            self.assertEqual(os.path.exists(self.srv.path("smtp")), auto, code)
            self.assertEqual(os.path.exists(self.srv.path("smtpd")), not auto, code)
            with open(self.rc) as f:
                self.assertEqual(f.read().splitlines().count(line), 1 if auto else 0, code)
        # The page reports what it finds: the rc line gone by hand means off.
        put(self.rc, b"#!/bin/sh\n")
        self.assertIn("[Manual]", self.page())
        self.assertIn("[Manual]", self.post(ControlJob="4"))
        self.assertTrue(os.path.exists(script))

    def test_cleanup(self):
        old = {"logs": [months_ago(13) + "webmail.log", "readme"], "session": ["old.smtp"],
               "temp": ["old.attach"], "mx": ["old.test"], "history/receiver/bob": ["list"],
               "session/list": ["5.cancel"]}
        kept_old = ["logs/" + months_ago(11) + "webmail.log", "logs/" + months_ago(0) + "webmail.log",
                    "temp/send/0000000001.pre", "data/spam.dat"]
        fresh = ["session/new.smtp", "temp/fresh.attach", "logs/readme2"]
        for folder, names in old.items():
            for n in names:
                put(self.srv.path(folder, n), age=HOUR_AGO)
        for p in kept_old:
            put(self.srv.path(p), age=HOUR_AGO)
        for p in fresh:
            put(self.srv.path(p))
        page = self.post(RemoveOldRoot="1")
        self.assertIn(self.text[213], page)
        for folder, names in old.items():
            for n in names:
                self.assertFalse(os.path.exists(self.srv.path(folder, n)), n)
        for p in kept_old + fresh:
            self.assertTrue(os.path.exists(self.srv.path(p)), p)
        self.assertTrue(os.path.isdir(self.srv.path("history", "receiver")))
        # The administrator's session lives on.
        self.assertIn("Remove old file.", self.srv.log("webmail.log"))
        self.assertIn("[Manual]", self.page())

    def test_block_list_download(self):
        first = self.srv.path("data", "kisarbl_1.txt")
        if os.path.exists(first):
            os.remove(first)
        page = self.post(DownloadRBL="1")
        self.assertIn(self.text[226], page)
        self.assertTrue(os.path.getsize(first) > 1024)
        self.assertIn("RBL files are updated at", page)
        self.assertFalse(os.path.exists(self.srv.path("rblupdate.ing")))
        # Ten hours old: no download.
        t = time.time() - 10 * 3600
        os.utime(first, (t, t))
        before = self.update.connections
        self.assertIn(self.text[227], self.post(DownloadRBL="1"))
        self.assertEqual(self.update.connections, before)
        # Two requests at once: one download; the other shows the system page alone.
        os.remove(first)
        pages = []
        threads = [threading.Thread(target=lambda: pages.append(self.post(DownloadRBL="1"))) for _ in range(2)]
        for th in threads:
            th.start()
        for th in threads:
            th.join()
        self.assertEqual(self.update.connections, before + 1)
        self.assertEqual(sum(self.text[226] in p for p in pages), 1)
        self.assertFalse(os.path.exists(self.srv.path("rblupdate.ing")))
        # A marker left behind an hour ago no longer blocks.
        os.remove(first)
        put(self.srv.path("rblupdate.ing"), b"", age=HOUR_AGO)
        self.assertIn(self.text[226], self.post(DownloadRBL="1"))
        self.assertEqual(self.update.connections, before + 2)

    def log_fixture(self):
        day = datetime.date(2025, 3, 4)
        lines = [stamp(day, 10, 30) + "U(kim): Login.",
                 stamp(day, 10, 35) + "[0000000123] S: Send to <bob@far.test>",
                 stamp(day, 10, 36) + "x" * 1500,
                 stamp(day, 10, 37) + "y" * 3000 + " tail",
                 stamp(day, 10, 50) + "U(lee): Login.",
                 stamp(day, 9, 40) + "R(1.2.3.4): HELO <b>bold</b>"]
        # Lines 2 and 3 sit across the first 1,024-byte edge seen from the end.
        put(self.srv.path("logs", "20250304send.log"), "\n".join(sorted(lines[:5]) + [lines[5]]).encode() + b"\n")
        return dict(ViewLog="4", LogYear="2025", LogMon="3", LogMday="4")

    def view(self, **fields):
        page = self.page(**fields)
        return page, page.split("</form>", 1)[1]

    def test_log_viewer(self):
        day = self.log_fixture()
        page, body = self.view(FromHour="10", FromMin="30", ToHour="10", ToMin="40", **day)
        self.assertIn("10:35", body)
        self.assertIn("10:30", body)
        self.assertNotIn("10:50", body)
        self.assertLess(body.index("10:37"), body.index("10:36"))
        self.assertLess(body.index("10:36"), body.index("10:35"))
        self.assertIn("x" * 1500 + "<br>", body)
        self.assertIn("y" * 3000 + " tail<br>", body)
        row = [r for r in body.split("<br>") if "10:35" in r][0]
        self.assertEqual(row.count("0000000123"), 2)
        self.assertIn("list 4 logs END", body)
        self.assertIn('<option value="10" selected>10</option>', page)
        # 15 to 9 becomes a window inside the hour 09.
        _, body = self.view(FromHour="15", FromMin="0", ToHour="9", ToMin="59", **day)
        self.assertIn("list 1 logs END", body)
        self.assertIn("HELO &lt;b&gt;bold&lt;/b&gt;", body)
        self.assertNotIn("<b>bold", body)
        for s1, s2, method, count in (("U(", "", "0", 2), ("U(", "lee", "0", 1), ("", "", "1", 6),
                                      ("lee", "kim", "1", 2), ("", "", "0", 6), ("nothing", "", "1", 0)):
            _, body = self.view(FromHour="0", FromMin="0", ToHour="23", ToMin="59", SearchStr1=s1, SearchStr2=s2,
                                SearchMethod=method, **day)
            self.assertIn("list %d logs END" % count, body, (s1, s2, method))
        _, body = self.view(ViewLog="4", LogYear="2025", LogMon="3", LogMday="5")
        self.assertIn("20250305send.log list 0 logs END", body)

    def test_delete_logs(self):
        put(self.srv.path("logs", "20200101webmail.log"))
        os.makedirs(self.srv.path("logs", "keep"), exist_ok=True)
        self.post(ViewLog="0")
        self.assertFalse(os.path.exists(self.srv.path("logs", "20200101webmail.log")))
        self.assertTrue(os.path.isdir(self.srv.path("logs", "keep")))
        self.assertTrue(wait_for(lambda: "Delete all logs." in self.srv.log("webmail.log"), timeout=60))

    def queued(self):
        return glob.glob(self.srv.path("data", "send", "*", "*.eml"))

    def test_queue_viewer(self):
        msg = b"From: <alice@system.test>\r\nTo: <x@held.test>\r\nSubject: held <img src=x onerror=alert(1)>\r\n\r\nHi.\r\n"
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
            s.sendmail("alice@system.test", ["x@held.test"], msg)
        self.assertTrue(wait_for(lambda: due_times(self.srv), timeout=60), self.srv.log("send.log"))
        [eml] = self.queued()
        name = os.path.basename(eml)[:-4]
        index = int(name)
        page = self.page(ViewLog="8")
        self.assertIn('name="Check%s_3"' % name, page)
        self.assertIn("sender:alice@system.test receiver:x@held.test category:", page)
        self.assertIn("category:Relay subject:held ", page)
        self.assertNotIn("<img", page)
        self.assertIn("1 normal mails END", page)
        # Its tries, next try and last failure, and the button that tries it now.
        self.assertRegex(page, r"\) tries:1 next:\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d last:x@held\.test: 451 Try later "
                               r'<button type="submit" name="TryNow" value="3_%d">Try now</button>' % index)
        self.page(ViewLog="8", TryNow="3_%d" % index)  # a GET changes nothing
        self.assertIn("tries:1 ", self.page(ViewLog="8"))
        self.post(ViewLog="8", TryNow="3_%d" % index)
        self.assertTrue(wait_for(lambda: "tries:2 " in self.page(ViewLog="8"), timeout=60), self.srv.log("send.log"))
        # Another queue's state, an index with no mail and a bad state make no marker.
        cancels = self.srv.path("data", "cancel")
        self.post(ViewLog="8", Delete="1", **{"Check%s_5" % name: "on", "Check0000099999_3": "on",
                                               "Check%s_4" % name: "on"})
        self.assertEqual(os.listdir(os.path.join(cancels, "send")), [])
        self.assertEqual(os.listdir(os.path.join(cancels, "list")), [])
        # A ticked line names its mail's queue time: a stale page whose mail ended and whose index
        # went to a later mail cancels nothing.
        shown_at = re.search(r'name="Check%s_3" value="(\d+)"' % name, self.page(ViewLog="8")).group(1)
        self.post(ViewLog="8", Delete="1", **{"Check%s_3" % name: str(int(shown_at) - 1)})
        self.assertEqual(os.listdir(os.path.join(cancels, "send")), [])
        page = self.post(ViewLog="8", Delete="1", **{"Check%s_3" % name: shown_at})
        marker = os.path.join(cancels, "send", "%d.cancel" % index)
        # The SEND role's visit still owed to "try now" may drop the mail at once, marker and all.
        self.assertTrue(os.path.exists(marker) or not self.queued())
        self.assertIn("%s deleting..." % name, page)
        self.assertIn("0 normal mails END", page)
        # The cancel holds across a restart and the console's clean-up ("Arrange").
        self.assertTrue(self.srv.stop())
        self.srv.start()
        type(self).csrf = self.admin.token(self.admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html"))
        self.post(RemoveOldRoot="1")
        # A queued mail keeps its marker. A visit of the SEND role still owed to "try now" may have
        # dropped the mail already, and its marker with it.
        if self.queued():
            self.assertTrue(os.path.exists(marker) or not self.queued(), self.srv.log("send.log"))
        # The SEND role drops it at its next try; the peer never saw it.
        if self.queued():
            self.clock.advance_to(max(due_times(self.srv)))
        self.assertTrue(wait_for(lambda: not self.queued(), timeout=60), self.srv.log("send.log"))
        # The mail goes first, its marker right after it.
        self.assertTrue(wait_for(lambda: not os.path.exists(marker), timeout=30))
        self.assertEqual(self.peer.mails, [])

    def test_flush_return_queue(self):
        # Mails not due for days, so the RETURN role leaves them alone; 70003 has no body.
        folder = self.srv.path("data", "return", "000007")
        later = b"%d" % (time.time() + 10 * 86400)
        for i in (70001, 70002):
            put(os.path.join(folder, "%010d.due" % i), later)
            put(os.path.join(folder, "%010d.eml" % i), b"Subject: x\r\n\r\nx\r\n")
            put(os.path.join(folder, "%010d.pre" % i), b"1700000000\r\n<>\r\n0a@b.test\r\n\r\n[SubjAauto\r\n")
        put(os.path.join(folder, "0000070003.pre"), b"1700000000\r\n<>\r\n0a@b.test\r\n")
        page = self.post(ViewLog="9", Flush="9")
        markers = sorted(os.listdir(self.srv.path("data", "cancel", "return")))
        for m in markers:
            os.remove(self.srv.path("data", "cancel", "return", m))
        for i in (70001, 70002, 70003):
            for ext in (".eml", ".pre", ".due"):
                p = os.path.join(folder, "%010d%s" % (i, ext))
                if os.path.exists(p):
                    os.remove(p)
        self.assertEqual(markers, ["70001.cancel", "70002.cancel"])
        self.assertIn("0000070001 deleting...", page)
        # The page answers how many it cancelled (the one without a body was not).
        self.assertIn('id="saved">%s<' % harness.pack_filled(self.text[554], "", 2), page)


class ServerControl(unittest.TestCase):
    """Restart and stop answer the browser, then the roles go down (and come back after a restart)."""

    def ports_answer(self, srv):
        out = {}
        for key in ("SMTPPORT", "POP3PORT", "HTTPPORT"):
            try:
                with socket.create_connection(("127.0.0.1", srv.ports[key]), timeout=5) as s:
                    if key == "HTTPPORT":
                        s.sendall(b"GET / HTTP/1.0\r\n\r\n")
                    out[key] = bool(s.recv(64))
            except OSError:
                out[key] = False
        return out

    def test_restart_then_stop(self):
        srv = Server(start=False, cfg={"LANGUAGE": "en"})
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=control.test", "ID=admin", "Password=" + ADMIN_PW)
            for uid in ("ann", "ben", "cat", "dan", "eve"):
                kelvtest("adduser", srv.home, uid, "pw")
            srv.start()
            srv.pgname = "kelv"
            text = pack(srv, "languagepacken.txt")
            admin = Console(srv, "127.0.0.1")
            csrf = admin.token(admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html"))
            # A start-up configuration saved in the console applies after the restart.
            with open(srv.path("data", "kelv.cfg")) as f:
                cfg = f.read()
            admin.request({"Job": "RootBaseConfig", "OK": "Save", "Body": "PERPAGE 2\n" + cfg, "CSRF": csrf})
            rows = lambda: len(re.findall(r'name="Check[^"_]+"', admin.request({"Job": "RootUserList"}, post=False)))
            # The five and the administrator's own account (postmaster), which the first start made.
            self.assertEqual(rows(), 6)
            smtp_pid = srv.pid_of(ROLE_SMTP)
            before = re.search(r"roles (\d+) 1", admin.request({"Job": "RootSystemInfo", "RolesAnswer": "1"},
                                                                 post=False)).group(1)
            page = admin.request({"Job": "RootSystemInfo", "ControlJob": "1", "CSRF": csrf})
            self.assertIn(text[210], page)
            # The restart page asks until a new web role answers with every role up, then opens the
            # system page; its link leads there too.
            self.assertIn("RolesAnswer=1", page)
            self.assertIn('id="systemlink"', page)
            self.assertTrue(wait_for(lambda: srv.pid_of(ROLE_SMTP) not in (None, smtp_pid), timeout=60))
            srv.wait_ready()
            self.assertTrue(wait_for(lambda: all(self.ports_answer(srv).values()), timeout=30), self.ports_answer(srv))
            # The old main role writes it as it ends, after starting the new one.
            self.assertTrue(srv.wait_log("webmail.log", "Restart server."), srv.log("webmail.log"))

            def answered():
                try:
                    m = re.search(r"roles (\d+) (\d)", admin.request({"Job": "RootSystemInfo", "RolesAnswer": "1"},
                                                                      post=False))
                except OSError:
                    return False
                return m is not None and m.group(1) != before and m.group(2) == "1"
            self.assertTrue(wait_for(answered, timeout=60))
            # The console session the restart began in is still logged in, its form field still good.
            self.assertEqual(rows(), 2)
            page = admin.request({"Job": "RootSystemInfo"}, post=False)
            self.assertIn('name="ControlJob"', page)
            page = admin.request({"Job": "RootSystemInfo", "ControlJob": "2", "CSRF": csrf})
            self.assertIn(text[211], page)
            self.assertTrue(srv.wait_gone(60))
            self.assertEqual(self.ports_answer(srv), {"SMTPPORT": False, "POP3PORT": False, "HTTPPORT": False})
        finally:
            srv.close()


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class SystemPagesInChromium(unittest.TestCase):
    def journey(self, language):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=pages.test", "ID=admin", "Password=" + ADMIN_PW)
            day = datetime.date.today()
            log = srv.path("logs", day.strftime("%Y%m%d") + "receive.log")
            put(log, (stamp(day, 0, 1) + "R(1.2.3.4): HELO <script>window.ran=1</script>\n").encode())
            put(srv.path("data", "send", "000000", "0000000042.due"), b"%d" % (time.time() + 10 * 86400))
            put(srv.path("data", "send", "000000", "0000000042.eml"), b"Subject: x\r\n\r\nx\r\n")
            put(srv.path("data", "send", "000000", "0000000042.pre"),
                b"1700000000\r\na@b.test\r\n0c@d.test\r\n\r\n[SubjW<img src=x onerror=\"window.ran=2\">\r\n")
            srv.start()
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1280, height=1600) as b:
                # The backup below asks first (it replaces the last one): the person agrees.
                b.answer_questions()
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", ADMIN_PW)
                b.click("input[type=submit]")
                b.problems()
                for query in ("?Job=RootSystemInfo",
                              "?Job=RootSystemInfo&ViewLog=3&FromHour=0&FromMin=0&ToHour=23&ToMin=59",
                              "?Job=RootSystemInfo&ViewLog=8"):
                    b.open(base + query)
                    self.assertEqual(b.problems(), [], query)
                    self.assertIsNone(b.evaluate("window.ran"), query)
                    self.assertNotIn("\ufffd", b.text(), query)
                    self.assertEqual(b.evaluate("document.characterSet").lower(), "euc-kr", query)
                self.assertIn("0000000042", b.text())
                b.evaluate("document.forms['Form14'].SelSend.click()")
                self.assertTrue(b.evaluate("document.forms['Form14'].elements['Check0000000042_3'].checked"))
                b.screenshot("console-system-%s-queue" % (language or "ko"))
                b.open(base + "?Job=RootSystemInfo")
                self.assertTrue(b.exists("input[name=ControlJob]"))
                b.click("input[value='%s']" % ("Backup" if language else "\ubc31\uc5c5"))
                self.assertTrue(wait_for(lambda: os.path.exists(srv.path("backup", "root.data")), timeout=60))
                self.assertEqual(b.problems(), [])
        finally:
            srv.close()

    def test_english(self):
        self.journey("en")

    def test_korean(self):
        self.journey("")


if __name__ == "__main__":
    unittest.main()
