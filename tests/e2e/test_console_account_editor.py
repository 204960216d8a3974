"""The console's account editor end to end: the editor page and its save from the console and by
remote command (whole or nothing: every refused save leaves the account's files, hosts.data,
boardgroup.dat and the capacity file byte-identical), the servers following a save at once (POP3
denial, the quota, a virtual address), the rename of an account with every file of it (also with
deliveries to the old address running meanwhile) and its refusals, the move of a mail storage,
and the maintenance operations (Backup, Zip, Unzip, RestoreBase, Resum, Initialize, Flush,
Delete; the later ones refused)."""
import glob
import html.parser
import imaplib
import os
import poplib
import re
import shutil
import smtplib
import struct
import sys
import threading
import unittest
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_accounts import ADMIN_PW, DOMAIN, REMOTE_KEY, AccountsBase, texts  # noqa: E402

# Offsets in ./data/userd/<id>/100.sec (an 8-byte head, then the profile record).
HEAD = 8
OFF = {"Password": (0, "16s"), "Name": (16, "16s"), "TotalDiskSize": (216, "<i"), "UseDiskSize": (220, "<i"),
       "State": (296, "b"), "AutoDeleteTrash": (299, "b"), "MultiIP": (310, "b"), "AddText": (312, "512s"),
       "Domain": (824, "64s"), "BoardGroup": (900, "<i"), "MultiCookie": (917, "b"), "MidAdmin": (921, "b"),
       "MaxCapa": (928, "<i"), "MultiAuth": (944, "b"), "SingleSendQty": (976, "<i"), "NickName": (1008, "40s"),
       "DenyPOP3": (1075, "b"), "UseSign": (1127, "b"), "AddonField4": (1528, "64s")}
BIG = "From: a@remote.test\r\nTo: x\r\nSubject: big\r\n\r\n" + ("x" * 998 + "\r\n") * 1300


def mail(n, size=None):
    body = "From: a@remote.test\r\nTo: x\r\nSubject: mail %d\r\n\r\nline %d\r\n" % (n, n)
    if size:
        body += "y" * (size - len(body) - 2) + "\r\n"
    return body


class FormReader(html.parser.HTMLParser):
    """The values a browser posts from the form form_acc, unchanged."""

    def __init__(self):
        super().__init__()
        self.fields, self.inform, self.select, self.area = [], False, None, None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "form":
            self.inform = a.get("name") == "form_acc"
        elif not self.inform:
            return
        elif tag == "input" and a.get("name"):
            kind = a.get("type", "text")
            if kind in ("text", "hidden") or (kind == "checkbox" and "checked" in a):
                self.fields.append([a["name"], a.get("value", "")])
        elif tag == "select":
            self.select = [a["name"], None]
        elif tag == "option" and self.select is not None:
            if self.select[1] is None or "selected" in a:
                self.select[1] = a.get("value")
        elif tag == "textarea":
            self.area = [a["name"], ""]

    def handle_endtag(self, tag):
        if tag == "form":
            self.inform = False
        elif tag == "select" and self.select:
            self.fields.append(self.select)
            self.select = None
        elif tag == "textarea" and self.area:
            self.fields.append(self.area)
            self.area = None

    def handle_data(self, data):
        if self.area is not None:
            self.area[1] += data


class EditorBase(AccountsBase):
    """A server whose POP3 keeps retrieved mails (so that a test may read them twice) and lets each
    account's own POP3 denial apply."""

    @classmethod
    def setUpClass(cls):
        srv = Server(cfg={"LANGUAGE": "en", "LOGINFAILDELAYMAX": 200, "ROOTPASSWORD": "mxqa"}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "AllowRemote=1", "RemoteKey=" + REMOTE_KEY,
                     "KeepPOP3=1", "SharePOP3=1", "DenyPOP3=2")
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            srv.start()
            srv.pgname = "kelv"
        except BaseException:
            srv.close()
            raise
        cls.srv = srv
        cls.text = texts(srv)
        cls.console = cls.admin_browser()

    def profile(self, uid):
        with open(self.srv.path("data", "userd", uid, "100.sec"), "rb") as f:
            return f.read()

    def field(self, uid, name):
        off, fmt = OFF[name]
        v = struct.unpack_from(fmt, self.profile(uid), HEAD + off)[0]
        return v.split(b"\0")[0].decode("latin-1") if isinstance(v, bytes) else v

    def maximum(self, uid, section):
        with open(self.srv.path("data", "userd", uid, "%d00.sec" % section), "rb") as f:
            return struct.unpack("<ii", f.read(8))[1]

    def edit(self, uid, **fields):
        """A save by remote command: its answer line."""
        return self.remote("RootUserEdit", ID=uid, **fields)

    def console_edit(self, uid, **fields):
        return self.console_post(dict({"Job": "RootUserEdit", "ID": uid}, **fields))

    def read(self, *parts):
        path = self.srv.path(*parts)
        if not os.path.lexists(path):
            return None
        if os.path.isdir(path):
            return sorted(os.listdir(path))
        with open(path, "rb") as f:
            return f.read()

    def side_files(self, uid):
        return {p: self.read(*p) for p in (("data", "hosts.data"), ("data", "boardgroup.dat"),
                                           ("webdir", "common[77]_capa.max"), ("data", "userd", uid),
                                           ("data", "userd", uid, "100.sec"), ("data", "userd", uid, "200.sec"),
                                           ("data", "userd", uid, "800.sec"), ("data", "user"))}

    def pop3_bodies(self, uid, pw):
        p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        try:
            p.user(uid)
            p.pass_(pw)
            return [b"\r\n".join(p.retr(i + 1)[1]) for i in range(p.stat()[0])]
        finally:
            p.quit()

    def send(self, rcpt, body):
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.remote.test",
                          timeout=60) as s:
            try:
                return s.sendmail("a@remote.test", [rcpt], body)
            except smtplib.SMTPResponseException as e:
                return e.smtp_code
            except smtplib.SMTPRecipientsRefused as e:
                return e.recipients


class EditorSave(EditorBase):
    def test_page_posted_back_unchanged_changes_nothing(self):
        self.assertEqual(self.register("paige", Name="Paige", Domain="paige@vip.test"), "0|Success")
        page = self.console.request({"Job": "RootUserEdit", "ID": "Paige"}, post=False)
        for name in ("NewID", "Password", "Name", "NickName", "Address", "Tel1", "Tel2", "Jumin", "AddonField4",
                     "Domain", "state", "MaxMail", "MaxDirectory", "MaxAddress", "MaxGroup", "MaxPop", "MaxFilter",
                     "MaxReject", "TotalDiskSize", "DenyWebmail", "MultiIP", "MultiCookie", "MultiAuth", "ViewImage",
                     "UseTrash", "KeepEML", "AutoDeleteTrash", "AutoDeleteSpam", "DenyPOP3", "UseRelay",
                     "StoreSelfRelay", "SharePOP3", "MobileSharePOP3", "POP3TopMode", "KeepPOP3", "KeepEMLPOP3",
                     "AutoDeletePOP3", "SingleSendQty", "SingleSendSize", "DaySendQty", "MaxDaySendQty",
                     "DaySendCapa", "MaxDaySendCapa", "BlockMode", "SendOnly", "BlockOutlaw", "BlockJunk",
                     "MidAdmin", "BoardGroup", "MaxUser", "MaxCapa", "ListMailing", "BoardAllow", "MailStorage",
                     "AddText", "UseSign"):
            self.assertIn('name="%s"' % name, page, name)
        self.assertIn(self.text["080"], page)
        self.assertNotIn('name="NotiSMS"', page, "no SMS gateway account: no SMS row")
        reader = FormReader()
        reader.feed(page)
        posted = dict(reader.fields)
        self.assertEqual(posted["OK"], "Save")
        self.assertEqual(posted["Domain"], "paige@vip.test")
        before = self.side_files("paige")
        self.assertIn(self.text["204"], self.console_post(dict(reader.fields)))
        after = self.side_files("paige")
        # The save makes allow/, deny/ and board.dat (the posted, empty, board list); nothing else.
        folder = ("data", "userd", "paige")
        self.assertEqual(sorted(set(after.pop(folder)) - set(before.pop(folder))), ["allow", "board.dat", "deny"])
        self.assertEqual(before, after)
        self.assertEqual(self.read("data", "userd", "paige", "board.dat"), b"")
        self.assertEqual(self.field("paige", "Name"), "Paige")

    def test_remote_save_and_the_servers_follow(self):
        self.assertEqual(self.register("sam"), "0|Success")
        self.assertEqual(self.pop3_count("sam", "Pass-w0rd"), 0)
        out = self.edit("sam", Name="Samuel", Password="New-pw1", MaxMail="0", MaxDirectory="250",
                        TotalDiskSize="100", SingleSendQty="20000", AutoDeleteTrash="7", DenyPOP3="1",
                        AddonField4="extra", MultiIP="1")
        self.assertEqual(out, "0|Success")
        self.assertEqual(self.field("sam", "Name"), "Samuel")
        self.assertEqual(self.field("sam", "TotalDiskSize"), 102400)
        self.assertEqual(self.field("sam", "SingleSendQty"), 0)
        self.assertEqual(self.field("sam", "AutoDeleteTrash"), 7)
        self.assertEqual(self.field("sam", "AddonField4"), "extra")
        self.assertEqual(self.maximum("sam", 8), 1000000)
        self.assertEqual(self.maximum("sam", 2), 100)
        # The check boxes not posted: cleared, the inverted ones set.
        self.assertEqual((self.field("sam", "MultiIP"), self.field("sam", "MultiCookie"),
                          self.field("sam", "MultiAuth")), (0, 1, 1))
        with self.assertRaises(poplib.error_proto):
            self.pop3_count("sam", "New-pw1")
        self.assertEqual(self.edit("sam"), "0|Success")
        self.assertEqual(self.field("sam", "DenyPOP3"), 0)
        self.assertEqual(self.pop3_count("sam", "New-pw1"), 0, "the new password logs in")
        # The quota: a mailbox above TotalDiskSize refuses the next delivery.
        self.assertEqual(self.send("sam@" + DOMAIN, BIG), {})
        self.assertEqual(self.edit("sam", TotalDiskSize="1"), "0|Success")
        self.assertNotEqual(self.send("sam@" + DOMAIN, mail(1)), {})
        self.assertEqual(self.edit("sam", TotalDiskSize="0"), "0|Success")
        self.assertEqual(self.send("sam@" + DOMAIN, mail(2)), {})

    def test_virtual_address_follows_the_domain(self):
        self.assertEqual(self.register("vera"), "0|Success")
        self.assertEqual(self.edit("vera", Domain="boss@" + DOMAIN), "0|Success")
        self.assertEqual(self.send("boss@" + DOMAIN, mail(1)), {})
        self.assertEqual(self.pop3_count("vera", "Pass-w0rd"), 1)
        self.assertEqual(self.edit("vera", Domain="chief@" + DOMAIN), "0|Success")
        self.assertNotEqual(self.send("boss@" + DOMAIN, mail(2)), {})
        self.assertEqual(self.send("chief@" + DOMAIN, mail(3)), {})
        # Back to the own address: the pair is gone.
        self.assertEqual(self.edit("vera", Domain=DOMAIN.upper()), "0|Success")
        self.assertEqual(self.field("vera", "Domain"), "")
        self.assertNotEqual(self.send("chief@" + DOMAIN, mail(4)), {})
        self.assertEqual(self.pop3_count("vera", "Pass-w0rd"), 2)

    def test_a_stored_domain_with_plus_saves_while_unchanged(self):
        self.assertEqual(self.register("plum"), "0|Success")
        # A Domain written before '+' was refused in the server's own names.
        kelvtest("setuser", self.srv.home, "plum", "Domain=plum+old@" + DOMAIN)
        before = self.field("plum", "Password")
        self.assertEqual(self.edit("plum", Domain="plum+old@" + DOMAIN, Password="Plum-new1"), "0|Success")
        self.assertEqual(self.field("plum", "Domain"), "plum+old@" + DOMAIN)
        self.assertNotEqual(self.field("plum", "Password"), before)  # the password change was saved
        # A changed Domain is held to the rule.
        self.assertNotEqual(self.edit("plum", Domain="plum+new@" + DOMAIN), "0|Success")
        self.assertEqual(self.field("plum", "Domain"), "plum+old@" + DOMAIN)

    def test_refused_saves_change_nothing(self):
        srv = self.srv
        for uid, domain in (("rita", "rita@vip.test"), ("other", "taken@vip.test")):
            self.assertEqual(self.register(uid, Domain=domain), "0|Success")
        self.assertEqual(self.register("existing"), "0|Success")
        # Fields that would write every side file if the save went through.
        writes = {"MidAdmin": "1", "MaxCapa": "5", "BoardGroup": "77", "Domain": "new@vip.test",
                  "Name": "Changed", "MailStorage": "./store2"}
        cases = [
            ("name of 16", {"Name": "n" * 16}, "1|Valid parameter requested", "6"),
            ("empty MaxMail", {"MaxMail": ""}, "1|Valid parameter requested", "6"),
            ("wrapping days", {"AutoDeleteTrash": "300"}, "1|Valid parameter requested", None),
            ("wrapping state", {"State": "-300"}, "1|Valid parameter requested", None),
            ("address in use", {"Domain": "TAKEN@vip.test"}, "13|Email is exist", "194"),
            ("another account's own address", {"Domain": "Existing@" + DOMAIN}, "13|Email is exist", "937"),
            ("the administrator's address", {"Domain": "postmaster@" + DOMAIN}, "13|Email is exist", "938"),
            ("a reserved address", {"Domain": "abuse@" + DOMAIN}, "13|Email is exist", "936"),
            ("a reserved look-alike address", {"Domain": "root.@" + DOMAIN}, "1|Valid parameter requested", "933"),
            ("a Cyrillic look-alike", {"Domain": "b\u043ess@" + DOMAIN}, "1|Valid parameter requested", "930"),
            ("a full-width look-alike", {"Domain": "\uff42\uff11@" + DOMAIN}, "1|Valid parameter requested", "930"),
            ("a trailing dot", {"Domain": "b1@" + DOMAIN + "."}, "1|Valid parameter requested", "933"),
            ("a domain with a trailing dot", {"Domain": DOMAIN + "."}, "1|Valid parameter requested", "933"),
            ("two at signs", {"Domain": "b1@@" + DOMAIN}, "1|Valid parameter requested", "932"),
            ("storage climbing", {"MailStorage": "./store/../x"}, "1|Valid parameter requested", None),
            ("storage control byte", {"MailStorage": "./st\x01ore"}, "1|Valid parameter requested", None),
            ("new ID taken", {"NewID": "EXISTING"}, "3|ID is exist", "215"),
            ("new ID climbing", {"NewID": "../x"}, "2|ID is invalid format", "633"),  # told by its leading dot
            ("new ID with slash", {"NewID": "a/b"}, "2|ID is invalid format", "185"),
            ("new ID of 32", {"NewID": "x" * 32}, "1|Valid parameter requested", "6"),
            ("new ID reserved", {"NewID": "abuse"}, "3|ID is exist", "936"),
            ("new ID beginning with '-'", {"NewID": "-bob"}, "3|ID is exist", "928"),
            ("a '+' in the address", {"Domain": "bob+list@" + DOMAIN}, "1|Valid parameter requested", "926"),
            ("new ID with a trailing dot", {"NewID": "postmaster."}, "3|ID is exist", "933"),
            ("new ID with two dots", {"NewID": "a..b"}, "3|ID is exist", "933"),
            ("new ID a virtual address", {"NewID": "taken"}, None, None),
            ("forward climbing", {"DelFW": "1", "FWEmail": "../../user/existing"}, "1|Valid parameter requested",
             None),
        ]
        # "taken@vip.test" is not in the main domain; make a virtual address that is.
        self.assertEqual(self.register("holder", Domain="takenid@" + DOMAIN), "0|Success")
        cases[[c[0] for c in cases].index("new ID a virtual address")] = ("new ID a virtual address", {"NewID": "takenid"}, "13|Email is exist", "132")
        for name, fields, want, text in cases:
            for mode in ("remote", "console"):
                with self.subTest(name, mode=mode):
                    before = self.side_files("rita")
                    post = dict(writes, **fields)
                    if mode == "remote":
                        self.assertEqual(self.edit("rita", **post), want)
                    else:
                        page = self.console_edit("rita", OK="Save", **post)
                        if text == "6":
                            self.assertIn(fields and list(fields)[0], page)
                        elif text:
                            self.assertIn(self.text[text], page)
                    self.assertEqual(self.side_files("rita"), before)
                    self.assertFalse(os.path.exists(srv.path("store2")))
        # The unknown or missing ID, and an unreadable hosts.data before a Domain change.
        self.assertEqual(self.edit("nobody"), "10|User is locked")
        self.assertEqual(self.remote("RootUserEdit", ID=""), "2|ID is invalid format")
        self.assertEqual(self.edit("../rita"), "2|ID is invalid format")
        hosts = srv.path("data", "hosts.data")
        shutil.move(hosts, hosts + ".keep")
        os.mkdir(hosts)
        try:
            before = self.side_files("rita")
            self.assertEqual(self.edit("rita", Domain="x@vip.test"), "7|Cannot write user information")
            self.assertEqual(self.edit("rita", NewID="rita2"), "7|Cannot write user information")
            self.assertEqual(self.side_files("rita"), before)
            self.assertTrue(os.path.isdir(hosts))
        finally:
            os.rmdir(hosts)
            shutil.move(hosts + ".keep", hosts)
        # The same save without the refused value goes through and writes its side files.
        self.assertEqual(self.edit("rita", **writes), "0|Success")
        self.assertEqual(self.read("data", "boardgroup.dat"), b"77")
        self.assertEqual(self.read("webdir", "common[77]_capa.max"), b"5120")
        self.assertEqual(self.field("rita", "Domain"), "new@vip.test")
        # A lower board group leaves the counter; without MidAdmin no capacity file is written.
        self.assertEqual(self.edit("rita", BoardGroup="12", MaxCapa="9"), "0|Success")
        self.assertEqual(self.read("data", "boardgroup.dat"), b"77")
        self.assertIsNone(self.read("webdir", "common[12]_capa.max"))
        self.assertEqual(self.field("rita", "BoardGroup"), 12)
        self.assertEqual(self.field("rita", "MidAdmin"), 0)

    def test_order_of_the_request(self):
        self.assertEqual(self.register("otto"), "0|Success")
        # Only the ID: the page; an operation runs whatever else is posted; NewID equal to the ID
        # in capitals saves the fields and renames nothing.
        page = self.console.request({"Job": "RootUserEdit", "ID": "otto"}, post=False)
        self.assertIn('name="form_acc"', page)
        self.assertIn(self.text["218"], self.console_edit("otto", OK="Save", Name="Not saved", Backup="x"))
        self.assertEqual(self.field("otto", "Name"), "")
        self.assertEqual(self.edit("otto", NewID="OTTO", Name="Otto"), "0|Success")
        self.assertEqual(self.field("otto", "Name"), "Otto")
        self.assertTrue(self.exists("data", "user", "otto"))

    def test_forward_deletion_and_a_save_needs_the_form(self):
        self.assertEqual(self.register("fern"), "0|Success")
        for addr in ("one@x.org", "two@x.org"):
            harness.kelvtest("addforward", self.srv.home, "fern", addr)
        page = self.console_edit("fern", OK="Save", DelFW="1", FWEmail="ONE@x.org")
        self.assertIn(self.text["229"], page)
        self.assertEqual(self.read("data", "userd", "fern", "forward"), ["two@x.org"])
        # DelFW with an empty address saves the fields.
        self.assertEqual(self.edit("fern", DelFW="1", FWEmail="", Name="Fern"), "0|Success")
        self.assertEqual(self.field("fern", "Name"), "Fern")
        # Without the session's anti-forgery field nothing changes.
        page = self.console.request({"Job": "RootUserEdit", "ID": "fern", "OK": "Save", "Name": "Forged"})
        self.assertIn(self.text["176"], page)
        page = self.console.request({"Job": "RootUserEdit", "ID": "fern", "Flush": "1"}, post=False)
        self.assertIn(self.text["176"], page)
        self.assertEqual(self.field("fern", "Name"), "Fern")


class EditorRename(EditorBase):
    def make_bob(self, uid="bob"):
        srv = self.srv
        self.assertEqual(self.register(uid, Domain=uid + "-vip@" + DOMAIN), "0|Success")
        for n in range(3):
            self.assertEqual(self.send("%s@%s" % (uid, DOMAIN), mail(n)), {})
        os.makedirs(srv.path("data", "group", "sales"), exist_ok=True)
        with open(srv.path("data", "group", "sales", uid), "w") as f:
            f.write("sales/")
        with open(srv.path("data", "userd", uid, "group.dat"), "w") as f:
            f.write("sales/")
        os.makedirs(srv.path("webdir", uid), exist_ok=True)
        with open(srv.path("webdir", uid, "page.html"), "w") as f:
            f.write("web page")
        self.assertEqual(self.remote("RootUserEdit", ID=uid, Backup="1"), "0|Success")
        return self.pop3_bodies(uid, "Pass-w0rd")

    def test_rename_moves_every_path(self):
        srv = self.srv
        bodies = self.make_bob()
        self.assertEqual(len(bodies), 3)
        self.assertEqual(self.edit("bob", NewID="Carol", Name="not saved"), "0|Success")
        for parts in (("data", "user", "carol"), ("data", "userd", "carol", "100.sec"),
                      ("data", "group", "sales", "carol"), ("webdir", "carol", "page.html"),
                      ("backup", "user", "carol"), ("backup", "userd", "carol", "100.sec"),
                      ("data", "backup", "user", "carol")):
            self.assertTrue(self.exists(*parts), parts)
        for parts in (("data", "user", "bob"), ("data", "userd", "bob"), ("data", "group", "sales", "bob"),
                      ("webdir", "bob"), ("backup", "userd", "bob")):
            self.assertFalse(self.exists(*parts), parts)
        self.assertEqual(self.pop3_bodies("carol", "Pass-w0rd"), bodies)
        m = imaplib.IMAP4("127.0.0.1", self.srv.ports["IMAPPORT"], timeout=30)
        try:
            m.login("carol", "Pass-w0rd")
            m.select("INBOX", readonly=True)
            _, data = m.fetch("1:*", "(BODY.PEEK[])")
            fetched = [part[1] for part in data if isinstance(part, tuple)]
        finally:
            m.logout()
        self.assertEqual(len(fetched), 3)
        for body in fetched:
            self.assertTrue(any(body.rstrip(b"\r\n") == b.rstrip(b"\r\n") for b in bodies), body[:200])
        self.assertNotEqual(self.field("carol", "Name"), "not saved")
        # The virtual address now stands for carol; bob's address is gone.
        self.assertEqual(self.send("bob-vip@" + DOMAIN, mail(9)), {})
        self.assertEqual(len(self.pop3_bodies("carol", "Pass-w0rd")), 4)
        self.assertNotEqual(self.send("bob@" + DOMAIN, mail(10)), {})
        with self.assertRaises(poplib.error_proto):
            self.pop3_count("bob", "Pass-w0rd")
        self.assertTrue(srv.wait_log("webmail.log", "Change user ID. (old:bob new:carol)"))
        # Console rename: the message page, then the page of the new ID.
        page = self.console_edit("carol", OK="Save", NewID="dave")
        self.assertIn(self.text["214"], page)
        self.assertIn("ID=dave", page)

    def test_a_failing_rename_leaves_the_old_account_whole(self):
        self.make_bob("ben")
        before = {p: self.read(*p) for p in (("data", "userd", "ben"), ("data", "hosts.data"),
                                             ("webdir", "ben"), ("data", "group", "sales", "ben"))}
        # A leftover of the new ID: refused before the first move.
        os.makedirs(self.srv.path("backup", "userd", "bella"))
        self.assertEqual(self.edit("ben", NewID="bella"), "3|ID is exist")
        os.rmdir(self.srv.path("backup", "userd", "bella"))
        # The new ID's address being a virtual address: refused before the first move as well.
        self.assertEqual(self.edit("ben", NewID="ben-vip"), "13|Email is exist")
        after = {p: self.read(*p) for p in before}
        self.assertEqual(before, after)
        self.assertEqual(len(self.pop3_bodies("ben", "Pass-w0rd")), 3)

    def test_deliveries_during_a_rename_are_stored_or_refused(self):
        self.make_bob("lou")
        answers = []
        stop = threading.Event()

        def deliver():
            n = 100
            while not stop.is_set():
                n += 1
                answers.append((n, self.send("lou@" + DOMAIN, mail(n))))

        t = threading.Thread(target=deliver)
        t.start()
        try:
            harness.wait_for(lambda: len(answers) >= 3, timeout=60)
            self.assertEqual(self.edit("lou", NewID="lena"), "0|Success")
            harness.wait_for(lambda: len(answers) >= 6, timeout=60)
        finally:
            stop.set()
            t.join(120)
        accepted = [n for n, a in answers if a == {}]
        bodies = b"\n".join(self.pop3_bodies("lena", "Pass-w0rd"))
        for n in accepted:
            self.assertIn(b"line %d" % n, bodies, "an accepted mail is readable by the renamed account")
        self.assertFalse(self.exists("data", "user", "lou"))


class EditorStorage(EditorBase):
    def test_mail_storage_moves_and_a_blocked_destination_keeps_everything(self):
        srv = self.srv
        self.assertEqual(self.register("stella"), "0|Success")
        for n in range(3):
            self.assertEqual(self.send("stella@" + DOMAIN, mail(n)), {})
        bodies = self.pop3_bodies("stella", "Pass-w0rd")
        os.makedirs(srv.path("blocked", "stella"))
        with open(srv.path("blocked", "stella", "eml"), "w") as f:
            f.write("a file where the folder would be")
        before = self.side_files("stella")
        self.assertEqual(self.edit("stella", MailStorage="./Blocked"), "7|Cannot write user information")
        self.assertEqual(self.side_files("stella"), before)
        self.assertFalse(self.exists("data", "userd", "stella", "mailstorage.dat"))
        self.assertEqual(self.pop3_bodies("stella", "Pass-w0rd"), bodies)
        # A free destination: every file moves, the setting names it, the old folder is gone.
        page = self.console_edit("stella", OK="Save", MailStorage=".\\Moved")
        self.assertIn("mail storage change 4/4 files END", page)
        self.assertEqual(self.read("data", "userd", "stella", "mailstorage.dat"), b"./moved/")
        self.assertEqual(len(glob.glob(srv.path("moved", "stella", "eml", "*.eml"))), 3)
        self.assertFalse(self.exists("data", "userd", "stella", "eml"))
        self.assertEqual(self.pop3_bodies("stella", "Pass-w0rd"), bodies)
        # And back to the default.
        self.assertEqual(self.edit("stella", MailStorage=""), "0|Success")
        self.assertFalse(self.exists("data", "userd", "stella", "mailstorage.dat"))
        self.assertEqual(self.pop3_bodies("stella", "Pass-w0rd"), bodies)


class EditorOperations(EditorBase):
    def folders(self, uid, names):
        """Appends user folders (records 6, 7, ...) to section 200."""
        path = self.srv.path("data", "userd", uid, "200.sec")
        with open(path, "rb") as f:
            data = f.read()
        count, maximum = struct.unpack_from("<ii", data)
        recs = data[8:8 + 64 * count]
        for name in names:
            recs += name.encode().ljust(64, b"\0")
        with open(path, "wb") as f:
            f.write(struct.pack("<ii", count + len(names), maximum) + recs)

    def add_mail(self, uid, index, folder, body):
        path = self.srv.path("temp", "m%d.eml" % index)
        with open(path, "w") as f:
            f.write(body)
        harness.kelvtest("addmail", self.srv.home, uid, str(index), path, "Directory=%d" % folder)

    def test_zip_flush_unzip_round_trip(self):
        srv = self.srv
        self.assertEqual(self.register("zed"), "0|Success")
        self.folders("zed", ["Work", "Projects", "../x"])  # folders 6, 7, 8
        plan = [(99001, 1), (99002, 2), (99003, 7), (99004, 8), (99005, 0), (99006, 42)]
        for index, folder in plan:
            self.add_mail("zed", index, folder, mail(index))
        bodies = self.pop3_bodies("zed", "Pass-w0rd")
        self.assertEqual(len(bodies), len(plan))
        page = self.console_edit("zed", Zip="1")
        self.assertIn("zed backup 6 emls END", page)
        self.assertIn("0000099006.eml - [42] backup", page)
        archive = srv.path("zip", "root", "eml_zed.zip")
        self.assertEqual(os.stat(archive).st_mode & 0o777, 0o600)
        self.assertEqual(os.stat(os.path.dirname(archive)).st_mode & 0o777, 0o700)
        names = zipfile.ZipFile(archive).namelist()
        inbox, sent = self.text["041"].lower(), self.text["042"].lower()
        for want in ("backup/userd/zed/eml/%s/0000099001.eml" % inbox, "backup/userd/zed/eml/%s/0000099002.eml" % sent,
                     "backup/userd/zed/eml/projects/0000099003.eml", "backup/userd/zed/eml/8/0000099004.eml",
                     "backup/userd/zed/eml/0000099005.eml", "backup/userd/zed/eml/0000099006.eml",
                     "backup/userd/zed/100.sec"):
            self.assertIn(want, names)
        self.assertFalse([n for n in names if ".." in n])
        # Unzip finds no archive in ZIPDIR itself yet: nothing changes.
        before = self.side_files("zed")
        page = self.console_edit("zed", Unzip="1")
        self.assertIn("zed restore 0 files END", page)
        self.assertEqual(self.side_files("zed"), before)
        # A truncated archive: nothing changes either.
        with open(archive, "rb") as f:
            data = f.read()
        with open(srv.path("zip", "eml_zed.zip"), "wb") as f:
            f.write(data[:len(data) // 2])
        page = self.console_edit("zed", Unzip="1")
        self.assertIn("zed restore 0 files END", page)
        self.assertEqual(self.side_files("zed"), before)
        self.assertEqual(self.pop3_bodies("zed", "Pass-w0rd"), bodies)
        # Flush: the five folders and the storage marker stay.
        page = self.console_edit("zed", Flush="1")
        self.assertIn("zed flush data END", page)
        self.assertEqual(self.read("data", "userd", "zed", "eml"), ["kelv2_eml_ver.txt"])
        with open(srv.path("data", "userd", "zed", "200.sec"), "rb") as f:
            self.assertEqual(struct.unpack_from("<i", f.read(4))[0], 5)
        self.assertEqual(self.pop3_count("zed", "Pass-w0rd"), 0)
        # Unzip of the whole archive: the mails come back byte-equal.
        shutil.copy(archive, srv.path("zip", "eml_zed.zip"))
        page = self.console_edit("zed", Unzip="1")
        self.assertIn("0000099003.eml restore", page)
        self.assertEqual(sorted(self.pop3_bodies("zed", "Pass-w0rd")), sorted(bodies))
        self.assertIn("kelv2_eml_ver.txt", self.read("data", "userd", "zed", "eml"))

    def test_unzip_takes_the_restored_indexes_and_refuses_another_accounts_archive(self):
        srv = self.srv
        for uid in ("uzi", "uziother"):
            self.assertEqual(self.register(uid), "0|Success")
        for _ in range(3):
            self.assertEqual(self.smtp_send("uzi@" + DOMAIN), {})
        self.assertEqual(self.smtp_send("uziother@" + DOMAIN), {})
        indexes = sorted(int(r[0]) for r in self.records("uzi"))
        bodies = self.pop3_bodies("uzi", "Pass-w0rd")
        self.assertIn("uziother zip", self.console_edit("uziother", Zip="1"))
        self.assertIn("uzi zip", self.console_edit("uzi", Zip="1"))
        # Another account's archive under this account's name: refused before anything is removed.
        shutil.copy(srv.path("zip", "root", "eml_uziother.zip"), srv.path("zip", "eml_uzi.zip"))
        before = self.side_files("uzi")
        page = self.console_edit("uzi", Unzip="1")
        self.assertIn("eml_uzi.zip is not the archive of uzi: nothing restored", page)
        self.assertIn("uzi restore 0 files END", page)
        self.assertEqual(self.side_files("uzi"), before)
        self.assertEqual(self.pop3_bodies("uzi", "Pass-w0rd"), bodies)
        # Flush frees the mails' indexes; the restore takes them again before new mail comes, so
        # the next mail gets an index of its own and is accepted.
        self.assertIn("uzi flush data END", self.console_edit("uzi", Flush="1"))
        shutil.copy(srv.path("zip", "root", "eml_uzi.zip"), srv.path("zip", "eml_uzi.zip"))
        page = self.console_edit("uzi", Unzip="1")
        self.assertNotIn("nothing restored", page)
        self.assertEqual(sorted(int(r[0]) for r in self.records("uzi")), indexes)
        for _ in range(2):
            self.assertEqual(self.smtp_send("uzi@" + DOMAIN), {})
        now = sorted(int(r[0]) for r in self.records("uzi"))
        self.assertEqual(len(now), 5)
        self.assertEqual(len(set(now)), 5, "every mail has an index of its own")
        self.assertEqual(len(self.pop3_bodies("uzi", "Pass-w0rd")), 5)

    def test_resum_initialize_backup_restorebase_delete(self):
        srv = self.srv
        self.assertEqual(self.register("rose", Domain="rosy@" + DOMAIN), "0|Success")
        for i in range(3):
            self.add_mail("rose", 99101 + i, 1, mail(i, size=1000))
        page = self.console_edit("rose", Resum="1")
        self.assertIn("rose resum 3 mails 0 KB END", page)
        self.assertEqual(self.remote("RootUserEdit", ID="rose", Resum="1"), "0|Success")
        # Backup, a change, RestoreBase: the profile comes back.
        self.assertIn(self.text["218"], self.console_edit("rose", Backup="1"))
        self.assertEqual(os.stat(srv.path("backup", "userd", "rose")).st_mode & 0o777, 0o700)
        self.assertEqual(self.edit("rose", Name="Changed", Domain="rosy@" + DOMAIN), "0|Success")
        page = self.console_edit("rose", RestoreBase="1")
        self.assertIn("rose base restore", page)
        self.assertEqual(self.field("rose", "Name"), "")
        # Initialize: the pair goes, the printed password logs in and is in no log.
        page = self.console_edit("rose", Initialize="1")
        self.assertIn("rose initialize and resum 3 mails", page)
        pw = re.search(r"New password \(shown only this once\): ([A-Za-z0-9_-]+)<br>", page).group(1)
        self.assertNotEqual(pw, "lemonbay")
        self.assertEqual(self.field("rose", "Domain"), "")
        self.assertNotEqual(self.send("rosy@" + DOMAIN, mail(5)), {})
        self.assertEqual(self.pop3_count("rose", pw), 3)
        logs = "".join(open(p, errors="replace").read() for p in glob.glob(srv.path("logs", "*")))
        self.assertNotIn(pw, logs)
        # The mailbox operations answer with their progress page, remote commands too; Delete removes
        # the account.
        self.assertIn("rose list 3 mails END", self.remote("RootUserEdit", ID="rose", List="1"))
        self.assertEqual(self.remote("RootUserEdit", ID="rose", Delete="1", Backup="1"), "0|Success",
                         "Backup comes first")
        self.assertTrue(self.exists("data", "user", "rose"))
        self.assertEqual(self.remote("RootUserEdit", ID="rose", Delete="1"), "0|Success")
        self.assertFalse(self.exists("data", "user", "rose"))
        self.assertFalse(self.exists("data", "userd", "rose"))


if __name__ == "__main__":
    unittest.main()
