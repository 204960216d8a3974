"""The collection from external POP3 accounts ("collect now" on the POP account page, Job PopRead):
from this server's own POP3 role (one account's mails into another account's folder, bodies byte
for byte, the source emptied unless the account keeps them, a second run with Reserve adding
nothing), and from a scripted POP3 server on a loopback address that misbehaves in every way the
collection must survive: a refused connection, a silent greeting, -ERR to USER or PASS, a close
inside RETR, a silent LIST, an over-long line ending in '.', three messages tried as ten, a size
limit and a quota (the message stays on the server), duplicates and a reply carrying markup. No
password reaches a log; a web request of the user during a slow collection keeps its change and
every collected mail."""
import email.policy
import glob
import html
import importlib.util
import os
import re
import smtplib
import socket
import struct
import sys
import threading
import time
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402
from outbound_peers import FakePop3  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
SECRET = "Ext-Secret-77"
REMOTE_KEY = "pop-remote-42x"
SERVER = None


def setUpModule():
    global SERVER
    # The collection's targets here are loopback servers of the test: allowed by configuration.
    srv = Server(start=False, cfg={"PRINTMAKE": "1", "EXTPOP3PRIVATE": 1, "EXTPOP3PORTS": "1024-65535"})
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "POP3Mails=10", "KeepPOP3=0", "SharePOP3=1",
                 "AllowRemote=1", "RemoteKey=" + REMOTE_KEY)
        with open(srv.path("data", "remote.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        for user in ("a", "b", "c", "d", "e", "f", "g"):
            kelvtest("adduser", srv.home, user, PASSWORD if user != "b" else SECRET)
        kelvtest("setuser", srv.home, "e", "TotalDiskSize=40")
        srv.start()
        SERVER = srv
    except BaseException:
        srv.close()
        raise


def tearDownModule():
    SERVER.close()


def records(user):
    out = harness.run_kelvtest("show", SERVER.home, user, errors="replace").stdout
    return {int(r[0]): r for r in (line.split("\t") for line in out.splitlines() if line)}


def body(user, index):
    path = glob.glob(SERVER.path("data", "userd", user, "eml", "**", "%010d.eml" % index), recursive=True)[0]
    with open(path, "rb") as f:
        return f.read()


def message(subject, date=True, extra=b""):
    m = EmailMessage()
    m["From"] = "Remote <remote@ext.test>"
    m["To"] = "me@ext.test"
    m["Subject"] = subject
    if date:
        m["Date"] = "Mon, 14 Dec 2026 10:00:00 +0000"
    m.set_content("body of %s\n" % subject)
    return m.as_bytes(policy=email.policy.SMTP) + extra


class Session:
    def __init__(self, user):
        self.user = user
        self.c = WebClient(SERVER.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        status, page, _ = self.c.get("/%s%s?ID=%s&next=khtmls/poplist.html" % (PGNAME, self.token, user))
        self.formkey = formkey_of(page)

    def act(self, job, nxt="khtmls/poplist.html", **fields):
        f = [("Job", job), ("ID", self.user), ("FormKey", self.formkey)]
        if nxt:
            f.append(("Next", nxt))
        f += [(k, str(v)) for k, v in fields.items()]
        status, page, _ = self.c.post(f, path="/%s%s?" % (PGNAME, self.token))
        assert status == 200
        return page

    def account(self, server, port, popid, password, fold=1, reserve=False, email="me@ext.test", index=None):
        fields = {"Email": email, "Server": server, "Port": port, "PopID": popid, "Password": password, "fold": fold}
        if index is not None:
            fields["index"] = index
        if reserve:
            fields["Reserve"] = "1"
        self.act("PopEdit", **fields)

    def collect(self, index=-1):
        return self.act("PopRead", nxt=None, Popindex=index)


def lps(n):
    """Text n of the Korean language pack, which these installations use."""
    spec = importlib.util.spec_from_file_location(
        "packs", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "make_language_packs.py"))
    packs = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(packs)
    return packs.TEXTS[n][0]


def answers(page):
    """The lines of the collection's answer: one per account read."""
    m = re.search(r'<ul id="collected">(.*?)</ul>', page, re.S)
    assert m, page
    return [html.unescape(x) for x in re.findall(r"<li>(.*?)</li>", m.group(1), re.S)]


def all_logs():
    text = ""
    for p in glob.glob(SERVER.path("logs", "*")):
        with open(p, "rb") as f:
            text += f.read().decode("latin-1")
    return text


class OwnPop3Role(unittest.TestCase):
    def test_collect_from_this_servers_pop3(self):
        sent = []
        for n in range(3):
            with smtplib.SMTP("127.0.0.1", SERVER.ports["SMTPPORT"], local_hostname="mx.remote.test",
                              timeout=60) as s:
                data = message("own %d" % n, extra=b".line starting with a dot\r\n")
                s.sendmail("remote@ext.test", ["b@" + DOMAIN], data)
        self.assertTrue(wait_for(lambda: len(records("b")) == 3, timeout=60))
        bodies_b = {body("b", n) for n in records("b")}
        s = Session("a")
        s.act("FoldAdd", nxt="khtmls/folderedit.html", name="External")
        self.assertEqual(answers(s.collect()), [lps(450)])  # no account yet
        s.account("127.0.0.1", SERVER.ports["POP3PORT"], "b", SECRET, fold=6, reserve=True)
        page = s.collect()
        self.assertNotIn("history.go(-1)", page)
        self.assertEqual(answers(page), [lps(448) % ("me@ext.test", 3)])
        self.assertIn('id="poplist" href="/%s' % PGNAME, page)
        got = records("a")
        self.assertEqual(len(got), 3)
        self.assertEqual({r[1] for r in got.values()}, {"6"})
        # The stored copy is the stored form of the source, its end-of-data line included.
        self.assertEqual({body("a", n) for n in got}, bodies_b)
        self.assertEqual(len(records("b")), 3)  # kept on the server
        self.assertEqual(answers(s.collect()), [lps(449) % "me@ext.test"])
        self.assertEqual(len(records("a")), 3)  # a second run with Reserve adds only duplicates: none
        self.assertEqual(answers(s.collect(index=3)), [lps(454)])
        s.account("127.0.0.1", SERVER.ports["POP3PORT"], "b", "", fold=6, index=0)  # keeps the password
        s.collect()
        self.assertEqual(len(records("a")), 3)
        self.assertIn("Mail transfered but duplicated", all_logs())
        self.assertTrue(wait_for(lambda: len(records("b")) == 0, timeout=30))
        self.assertNotIn(SECRET, all_logs())
        # The password is kept sealed with the server's key, outside the account's files.
        with open(SERVER.path("data", "userd", "a", "500.sec"), "rb") as f:
            self.assertNotIn(SECRET.encode(), f.read())
        self.assertTrue(os.path.exists(SERVER.path("data", "server.key")))


class ScriptedServer(unittest.TestCase):
    def run_against(self, user, behaviour, messages, **account):
        fake = FakePop3(SERVER.loopback(110), messages, behaviour, user_reply=account.pop("user_reply", None))
        try:
            s = Session(user)
            s.act("PopDelete", index=0)
            s.account(fake.host, fake.port, "me", SECRET, **account)
            start = time.time()
            page = s.collect()
            return page, fake, time.time() - start
        finally:
            fake.close()

    def test_failures_end_the_account_and_keep_nothing(self):
        # The answer names the account and why nothing came.
        cases = [
            ("silent_greeting", True, lps(11)),
            ("err_user", False, lps(17) % "-ERR no such user"),
            ("err_pass", False, lps(18) % "-ERR bad password"),
            ("close_in_retr", False, lps(24)),
            ("silent_list", True, lps(24)),
        ]
        for behaviour, slow, why in cases:
            with self.subTest(behaviour):
                before = len(records("c"))
                page, fake, took = self.run_against("c", behaviour, [message("m1")])
                self.assertIn("history.go(-1)", page)
                self.assertEqual(answers(page), [lps(451) % ("me@ext.test", why)])
                self.assertEqual(len(records("c")), before)
                self.assertEqual(fake.deleted, set())
                if slow:
                    self.assertLess(took, 30)
        # A port outside EXTPOP3PORTS is never connected to.
        s = Session("c")
        s.act("PopDelete", index=0)
        s.account(SERVER.loopback(111), 22, "me", SECRET)
        page = s.collect()
        self.assertIn("history.go(-1)", page)
        self.assertEqual(answers(page), [lps(451) % ("me@ext.test", lps(453))])
        self.assertIn("ExtPOP3(%s:22): Connect refused: the address or port is closed to collection" %
                      SERVER.loopback(111), all_logs())
        # Nothing listens: the connection is refused.
        s = Session("c")
        s.act("PopDelete", index=0)
        probe = socket.socket()
        probe.bind((SERVER.loopback(111), 0))
        closed = probe.getsockname()[1]
        probe.close()
        s.account(SERVER.loopback(111), closed, "me", SECRET)
        page = s.collect()
        self.assertIn("history.go(-1)", page)
        self.assertEqual(answers(page), [lps(451) % ("me@ext.test", lps(14))])
        self.assertNotIn(SECRET, all_logs())
        # A password or a greeting never reaches the page unescaped.
        page, _, _ = self.run_against("c", "normal", [], user_reply="-ERR <script>alert(1)</script>")
        self.assertNotIn("<script>alert(1)", page)
        self.assertIn("&lt;script&gt;", page)

    def test_messages_lines_limits_and_duplicates(self):
        long_line = b"x" * 4096 + b".\r\n"
        msgs = [message("first"), message("second", extra=long_line + b"..dotted\r\n"), message("third", date=False)]
        page, fake, _ = self.run_against("d", "normal", msgs)
        got = records("d")
        self.assertEqual(len(got), 3, page)
        self.assertEqual(answers(page), [lps(448) % ("me@ext.test", 3)])
        self.assertEqual(fake.deleted, {1, 2, 3})
        self.assertIn("LIST 10", fake.commands)
        self.assertNotIn("LIST 11", fake.commands)
        self.assertEqual(fake.commands[-1], "QUIT")
        stored = sorted(body("d", n) for n in got)
        self.assertIn(msgs[1] + b".\r\n", stored)  # the over-long line ending in '.' did not end the message
        # The same three again with Reserve: the two with a Date are duplicates, the third is new
        # (its time is the time of the run, a second later).
        time.sleep(1.1)
        page, fake, _ = self.run_against("d", "normal", msgs, reserve=True)
        self.assertEqual(len(records("d")), 4)
        self.assertEqual(answers(page), [lps(448) % ("me@ext.test", 1)])
        self.assertEqual(fake.deleted, set())

    def test_quota_keeps_the_message_on_the_server(self):
        big = message("big", extra=b"y" * 76 + b"\r\n" * 0 + (b"z" * 70 + b"\r\n") * 800)
        page, fake, _ = self.run_against("e", "normal", [big])
        self.assertEqual(len(records("e")), 0)
        self.assertEqual(fake.deleted, set())
        self.assertIn("history.go(-1)", page)
        self.assertEqual(answers(page), [lps(451) % ("me@ext.test", lps(22) % 40)])
        leftovers = glob.glob(SERVER.path("data", "userd", "e", "eml", "**", "*.eml"), recursive=True)
        self.assertEqual(leftovers, [])

    def test_remote_command_of_the_list_role(self):
        fake = FakePop3(SERVER.loopback(113), [message("by command")])
        try:
            Session("g").account(fake.host, fake.port, "me", SECRET)
            c = WebClient(SERVER.ports["HTTPPORT"])
            status, page, _ = c.get("/%s?ID=g&Job=PopReadCMD&CMDKey=%s&PopIndex=-1" % (PGNAME, REMOTE_KEY))
            self.assertEqual(page.strip(), "0|Success")
            self.assertEqual(len(records("g")), 1)
            self.assertEqual(fake.deleted, {1})
            status, page, _ = c.get("/%s?ID=g&Job=PopReadCMD&CMDKey=%s&PopIndex=-1" % (PGNAME, REMOTE_KEY))
            self.assertEqual(page.strip(), "0|Success")  # nothing more to fetch
        finally:
            fake.close()
        status, page, _ = c.get("/%s?ID=g&Job=PopReadCMD&CMDKey=%s&PopIndex=-1" % (PGNAME, REMOTE_KEY))
        self.assertEqual(page.strip(), "2|ID is invalid format")  # the server is gone: the account failed

    def test_web_request_during_a_slow_collection(self):
        msgs = [message("slow %d" % n) for n in range(3)]
        fake = FakePop3(SERVER.loopback(112), msgs, "slow_retr")
        try:
            s = Session("f")
            s.account(fake.host, fake.port, "me", SECRET, fold=1)
            result = {}
            t = threading.Thread(target=lambda: result.setdefault("page", s.collect()))
            t.start()
            time.sleep(2)
            other = Session("f")
            other.act("FoldAdd", nxt="khtmls/folderedit.html", name="During")
            t.join(60)
            self.assertEqual(len(records("f")), 3)
            with open(SERVER.path("data", "userd", "f", "200.sec"), "rb") as fh:
                self.assertIn(b"During", fh.read())
            self.assertEqual(fake.deleted, {1, 2, 3})
        finally:
            fake.close()


class PeriodicCollection(unittest.TestCase):
    """The list role's periodic collection under the default remote settings (no AllowRemote, no
    remote.cfg): its own local credential; each collected mail forwarded through the return queue
    to the forward address; the inbox in receive order afterwards."""

    @classmethod
    def setUpClass(cls):
        cls.fake = None
        srv = Server(start=False)
        cls.srv = srv
        try:
            srv.setup()
            early = message("early").replace(b"Mon, 14 Dec 2026 10:00:00", b"Sun, 13 Dec 2026 09:00:00")
            # Nothing is collected before every role is up: the forwards go to the SMTP role.
            cls.fake = FakePop3(srv.loopback(114), [message("later"), early], opened=False)
            srv.write_cfg({"AUTOPOP3FORWARDING": 1, "POP3SCANWAIT": 1, "AUTODELETE": 0, "EXTPOP3PRIVATE": 1,
                           "EXTPOP3PORTS": "110;%d" % cls.fake.port})
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "POP3Mails=5", "UseForward=2",
                     "AllowRemote=0", "SENDDELAY=1")
            for user in ("h", "fwd", "k"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("addforward", srv.home, "h", "fwd@" + DOMAIN)
            # A mail already in the box, received after both collected ones were written.
            newest = os.path.join(srv.tmp, "newest.eml")
            with open(newest, "wb") as f:
                f.write(message("already here"))
            kelvtest("addmail", srv.home, "h", "90001", newest, "RecvTime=%d" % int(time.time()), "Subject=already here")
            # An account record as an earlier version kept it: the password in the clear.
            rec = struct.pack("<64s64s16s16sibbbbi64s", b"me@ext.test", cls.fake.host.encode(), b"me",
                              SECRET.encode(), 1, 0, 0, 0, 0, cls.fake.port, b"")
            path = srv.path("data", "userd", "h", "500.sec")
            with open(path, "rb") as f:
                limit = struct.unpack_from("<i", f.read(), 4)[0]
            with open(path, "wb") as f:
                f.write(struct.pack("<ii", 1, limit) + rec)
            srv.start()
            cls.fake.open()
        except BaseException:
            if cls.fake:
                cls.fake.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.fake.close()

    def test_collected_forwarded_and_in_receive_order(self):
        srv = self.srv

        def subjects(user):
            out = harness.run_kelvtest("show", srv.home, user, errors="replace").stdout
            return [line.split("\t")[-1] for line in out.splitlines() if line]

        self.assertTrue(wait_for(lambda: len(subjects("h")) == 3, timeout=180), srv.log("webmail.log")[-3000:])
        self.assertEqual(self.fake.deleted, {1, 2})
        # Each mail is appended as it comes; the collection puts the index in receive order once
        # the last one is in.
        order = ["early", "later", "already here"]
        wait_for(lambda: subjects("h") == order, timeout=60)
        self.assertEqual(subjects("h"), order)
        # The collection's lines may be written after the mails are in.
        self.assertTrue(srv.wait_log("webmail.log", "W: POP3 client call success. (acc:h code:0)"),
                        srv.log("webmail.log")[-3000:])
        self.assertTrue(wait_for(lambda: srv.log("webmail.log").count("Mail forwarded.") >= 2))
        web = srv.log("webmail.log")
        self.assertNotIn("Invalid auth session", web)
        self.assertNotIn("Remote command refused", web)
        self.assertEqual(web.count("Mail forwarded."), 2)
        self.assertTrue(wait_for(lambda: sorted(subjects("fwd")) == ["early", "later"], timeout=120),
                        srv.log("send.log")[-3000:])
        with open(srv.path("data", "userd", "h", "500.sec"), "rb") as f:
            self.assertIn(SECRET.encode(), f.read())  # an old record stays as it was until it is saved


if __name__ == "__main__":
    unittest.main()
