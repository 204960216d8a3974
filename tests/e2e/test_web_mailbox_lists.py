"""The folder, filter, sender-list, access-marker, forward-address and POP-account Jobs over HTTP,
as a logged-in user sends them (POST with the form key), checked in the section files and mirror
files on disk: folders added, renamed, hidden, kept from POP3 (gone from the POP3 listing), moved
and deleted with mails, filters and POP targets renumbered; a folder as a zip through its link;
filters, pass and reject entries and forward addresses acting on the next SMTP mail (the forward
copy reaching a loopback peer); refusals leave every list as it was."""
import email.policy
import hashlib
import hmac
import html
import io
import os
import poplib
import re
import smtplib
import struct
import sys
import unittest
import urllib.parse
import zipfile
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
USERS = ("folds", "moves", "filt", "snd", "mark", "pops", "zipper")
SERVER = None
PEER = None


def setUpModule():
    global SERVER, PEER
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "UseForward=2", "SENDDELAY=1",
                 "SOCKETTIMEOUT=5")
        for user in USERS:
            kelvtest("adduser", srv.home, user, PASSWORD)
        kelvtest("setroot", srv.home, "MAXPOP=2", "MAXFILTER=3")
        kelvtest("adduser", srv.home, "small", PASSWORD)
        os.makedirs(srv.path("smx"), exist_ok=True)
        with open(srv.path("smx", "fwd.test"), "w") as f:
            f.write("%s\r\n" % srv.loopback(2))
        PEER = SmtpPeer(srv.loopback(2))
        srv.start()
        SERVER = srv
    except BaseException:
        if PEER is not None:
            PEER.close()
        srv.close()
        raise


def tearDownModule():
    SERVER.close()
    PEER.close()


def records(user):
    out = harness.run_kelvtest("show", SERVER.home, user, errors="replace").stdout
    return {int(r[0]): r for r in (line.split("\t") for line in out.splitlines() if line)}


def deliver(user, messages, sender="alice@remote.test", expect=None):
    before = set(records(user))
    for m in messages:
        with smtplib.SMTP("127.0.0.1", SERVER.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail(sender, ["%s@%s" % (user, DOMAIN)], m.as_bytes(policy=email.policy.SMTP))
    want = len(messages) if expect is None else expect
    assert wait_for(lambda: len(set(records(user)) - before) >= want, timeout=60)
    return sorted(set(records(user)) - before)


def simple(subject, sender="Alice <alice@remote.test>"):
    m = EmailMessage()
    m["From"] = sender
    m["To"] = "x@" + DOMAIN
    m["Subject"] = subject
    m.set_content("hello\n")
    return m


def section(user, number, size):
    with open(SERVER.path("data", "userd", user, "%d00.sec" % number), "rb") as f:
        b = f.read()
    count = struct.unpack_from("<i", b, 0)[0]
    return [b[8 + i * size: 8 + (i + 1) * size] for i in range(count)]


def text(b):
    return b.split(b"\0", 1)[0].decode("euc-kr", "replace")


def folders(user):
    """(name, hidden, blocktransfer) of every folder."""
    return [(text(r[:32]), r[32], r[33]) for r in section(user, 2, 64)]


def filters(user):
    """(clause, sms, target, text) of every filter."""
    return [(r[0], r[3], struct.unpack_from("<i", r, 4)[0], text(r[8:72])) for r in section(user, 3, 72)]


def hmac_sha256(key, label, data):
    return hmac.new(key, label + b"\0" + data, hashlib.sha256).digest()


def unseal(form):
    """The text of a password the server sealed with its key ("k1", nonce, text, tag as hex)."""
    if not form.startswith("k1"):
        return ""
    with open(SERVER.path("data", "server.key")) as f:
        key = bytes.fromhex(f.read().strip()[:64])
    body = bytes.fromhex(form[2:])
    nonce, sealed, tag = body[:6], body[6:-8], body[-8:]
    assert hmac_sha256(key, b"tag", nonce + sealed)[:8] == tag
    stream = hmac_sha256(key, b"stream", nonce)
    return bytes(c ^ k for c, k in zip(sealed, stream)).decode()


def pops(user):
    """(email, server, id, password, target, reserve, port) of every POP account; the password is
    kept sealed in etc4, never in its own field."""
    rows = []
    for r in section(user, 5, 236):
        assert r[144:160].strip(b"\0") == b""
        rows.append((text(r[0:64]), text(r[64:128]), text(r[128:144]), unseal(text(r[172:236])),
                     struct.unpack_from("<i", r, 160)[0], r[164], struct.unpack_from("<i", r, 168)[0]))
    return rows


def senders(user):
    return [text(r) for r in section(user, 9, 64)]


def mail_folder(user, index):
    """The folder of a mail in 800.sec and in its mirror file (both must agree)."""
    dirs = {struct.unpack_from("<i", r, 8)[0]: struct.unpack_from("<b", r, 0)[0] for r in section(user, 8, 216)}
    with open(SERVER.path("data", "userd", user, "800", "%010d.800" % index), "rb") as f:
        mirrored = struct.unpack_from("<b", f.read(), 0)[0]
    assert dirs[index] == mirrored, (dirs[index], mirrored)
    return dirs[index]


class Session:
    def __init__(self, user):
        self.user = user
        self.c = WebClient(SERVER.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        status, page, _ = self.c.get("/%s%s?ID=%s&next=khtmls/folderedit.html" % (PGNAME, self.token, user))
        self.formkey = formkey_of(page)
        assert self.token and self.formkey, page

    def act(self, job, nxt="khtmls/folderedit.html", pairs=(), **fields):
        f = [("Job", job), ("ID", self.user), ("FormKey", self.formkey)]
        if nxt:
            f.append(("Next", nxt))
        f += list(pairs) + [(k, v if isinstance(v, bytes) else str(v)) for k, v in fields.items()]
        status, page, _ = self.c.post(f, path="/%s%s?" % (PGNAME, self.token))
        assert status == 200
        return page

    def get(self, query):
        status, page, _ = self.c.get("/%s%s?%s" % (PGNAME, self.token, query))
        assert status == 200
        return page


def is_error(page, number):
    """Whether the page is the error page of language text `number` (either pack)."""
    texts = {}
    for pack, enc in (("languagepack.txt", "euc-kr"), ("languagepacken.txt", "ascii")):
        with open(SERVER.path(pack), "rb") as f:
            for line in f.read().decode(enc).splitlines():
                if line[:3].isdigit():
                    texts.setdefault(int(line[:3]), []).append(line[4:])
    return any(t in page for t in texts[number])


def nine_folders(s):
    """Folders 6..9 named F6..F9, a mail in each, a filter and a POP account aimed at each."""
    for n in range(6, 10):
        s.act("FoldAdd", name="F%d" % n)
    mails = deliver(s.user, [simple("In F%d" % n) for n in range(6, 10)])
    for n, m in zip(range(6, 10), mails):
        s.act("MailMove", index=m, fold=n)
        s.act("FilterAdd", Condition=3, string="f%d" % n, fold=n)
        s.act("PopEdit", Email="e%d@x.test" % n, Server="127.0.0.1", PopID="u", Password="p", fold=n)
    return dict(zip(range(6, 10), mails))


class Folders(unittest.TestCase):
    def test_delete_seven_of_nine(self):
        s = Session("folds")
        mails = nine_folders(s)
        s.act("FoldDelete", index=7)
        self.assertEqual([f[0] for f in folders("folds")][5:], ["F6", "F8", "F9"])
        self.assertEqual([mail_folder("folds", mails[n]) for n in range(6, 10)], [6, 3, 7, 8])
        self.assertEqual([f[2] for f in filters("folds")], [6, 1, 7, 8])
        self.assertEqual([p[4] for p in pops("folds")], [6, 1, 7, 8])
        # Refusals change nothing.
        before = (folders("folds"), filters("folds"))
        for job, fields, lps in (("FoldDelete", {"index": 3}, 113), ("FoldDelete", {"index": 9}, 136),
                                 ("FoldDelete", {}, 112), ("FoldModify", {"index": 5, "name": "X"}, 113),
                                 ("FoldModify", {"index": 6, "name": ""}, 110),
                                 ("FoldModify", {"index": 6, "name": "a/b"}, 110),
                                 ("FoldAdd", {"name": ".hidden"}, 110), ("FoldAdd", {"name": "back\\slash"}, 110),
                                 ("FoldAdd", {"name": "tab\there"}, 110), ("FoldHidden", {"index": 9}, 136),
                                 ("FoldPOP3", {"index": 0}, 113), ("FoldMove", {"index": 6, "destindex": 5}, 113)):
            with self.subTest(job=job, fields=fields):
                self.assertTrue(is_error(s.act(job, **fields), lps))
        self.assertEqual((folders("folds"), filters("folds")), before)
        s.act("FoldModify", index=6, name="Renamed \ud55c".encode("euc-kr"))  # as the page's form sends it
        self.assertEqual(folders("folds")[5][0], "Renamed \ud55c")

    def test_moves(self):
        s = Session("moves")
        mails = nine_folders(s)
        name_of = {n: "F%d" % n for n in range(6, 10)}

        def check(order):
            self.assertEqual([f[0] for f in folders("moves")][5:], order)
            for n, m in mails.items():  # every mail, filter and account stays with its folder
                self.assertEqual(folders("moves")[mail_folder("moves", m) - 1][0], name_of[n])
            for (clause, sms, target, t), n in zip(filters("moves"), range(6, 10)):
                self.assertEqual(folders("moves")[target - 1][0], name_of[n])
            for p, n in zip(pops("moves"), range(6, 10)):
                self.assertEqual(folders("moves")[p[4] - 1][0], name_of[n])

        s.act("FoldMove", index=6, destindex=9)
        check(["F7", "F8", "F6", "F9"])
        s.act("FoldMove", index=9, destindex=6)
        check(["F9", "F7", "F8", "F6"])
        s.act("FoldMove", index=6, destindex=7)
        check(["F9", "F7", "F8", "F6"])
        self.assertTrue(is_error(s.act("FoldMove", index=6, destindex=10), 136))

    def test_hidden_and_kept_from_pop3(self):
        s = Session("zipper")
        s.act("FoldAdd", name="Archive")
        a, b = deliver("zipper", [simple("stays"), simple("to archive")])
        s.act("MailMove", index=b, fold=6)

        def pop3_count():
            p = poplib.POP3("127.0.0.1", SERVER.ports["POP3PORT"], timeout=30)
            try:
                p.user("zipper")
                p.pass_(PASSWORD)
                return len(p.list()[1])
            finally:
                p.quit()

        self.assertEqual(pop3_count(), 2)
        s.act("FoldPOP3", index=6)
        self.assertEqual(folders("zipper")[5], ("Archive", 0, 1))
        self.assertEqual(pop3_count(), 1)
        s.act("FoldPOP3", index=6)
        self.assertEqual(pop3_count(), 2)
        s.act("FoldHidden", index=1)
        self.assertEqual(folders("zipper")[0][1], 1)
        s.act("FoldShow", pairs=[("Check2", "1"), ("Check6", "1")])
        self.assertEqual([f[1] for f in folders("zipper")], [1, 0, 1, 1, 1, 0])
        # The inbox as a zip: the progress page's link names it after the inbox's text.
        page = s.act("FoldZip", nxt=None, index=1)
        link = re.search(r"id='foldziplink' href='([^']*)'", page)
        self.assertIsNotNone(link, page)
        href = html.unescape(link.group(1))
        inbox = "inbox" if "eml_zipper_inbox.zip" in href else "\ubc1b\uc740 \uba54\uc77c\ud568"
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(href).query, encoding="euc-kr")
        self.assertEqual(query["UD"], ["eml_zipper_%s.zip" % inbox])
        conn_status, data = self.download(s, href)
        names = [os.path.basename(n) for n in zipfile.ZipFile(io.BytesIO(data)).namelist()]
        self.assertEqual(names, ["%010d.eml" % a])
        # Another account's archive is never sent.
        status, page, _ = s.c.get(href.replace("eml_zipper.zip", "eml_folds.zip"))
        self.assertNotIn(b"PK", page.encode("latin-1", "replace")[:2])
        self.assertEqual([p for p in os.listdir(SERVER.path("backup", "userd", "zipper")) if p.startswith("fold")], [])

    def download(self, s, href):
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", SERVER.ports["HTTPPORT"], timeout=60)
        try:
            conn.request("GET", href, headers={"Cookie": "; ".join("%s=%s" % kv for kv in s.c.cookies.items())})
            r = conn.getresponse()
            return r.status, r.read()
        finally:
            conn.close()


class Filters(unittest.TestCase):
    def test_filters_table_and_delivery(self):
        s = Session("filt")
        s.act("FoldAdd", name="Bills")
        cases = [
            ({"Condition": 3, "string": "invoice", "fold": 6, "SMS": 1}, None, [(3, 1, 6, "invoice")]),
            ({"Condition": 2, "string": "spam.test", "fold": 5, "SMS": 1}, None, [(2, 0, 5, "spam.test")]),
            ({"Condition": 3, "string": "INVOICE", "fold": 1}, 125, []),
            ({"Condition": 3, "string": "", "fold": 1}, 121, []),
            ({"string": "x", "fold": 1}, 121, []),
            ({"Condition": 3, "string": "x"}, 121, []),
            ({"Condition": 3, "string": "x", "fold": 7}, 121, []),
            ({"Condition": 1, "string": "refuse me", "fold": 0}, None, [(1, 0, 0, "refuse me")]),
        ]
        expected = []
        for fields, lps, added in cases:
            with self.subTest(fields=fields):
                page = s.act("FilterAdd", nxt="khtmls/filteredit.html", **fields)
                if lps is not None:
                    self.assertTrue(is_error(page, lps), page)
                expected += added
                self.assertEqual(filters("filt"), expected)
        # The next SMTP mail is sorted by the filter; a refusing filter keeps the mail out.
        bill, = deliver("filt", [simple("Your invoice 42")])
        self.assertEqual(mail_folder("filt", bill), 6)
        try:
            deliver("filt", [simple("please refuse me")], expect=0)
        except smtplib.SMTPException:
            pass
        later, = deliver("filt", [simple("after the refused one")])
        self.assertEqual([r[7] for r in records("filt").values()].count("please refuse me"), 0)
        s.act("FilterDelete", nxt="khtmls/filteredit.html", Index=0)
        self.assertEqual([f[3] for f in filters("filt")], ["spam.test", "refuse me"])
        s.act("FilterDelete", nxt="khtmls/filteredit.html", Index=7)
        s.act("FilterDelete", nxt="khtmls/filteredit.html", pairs=[("Check0", "1"), ("Check1", "1"), ("Check9", "1")])
        self.assertEqual(filters("filt"), [])

    def test_full_filter_list(self):
        s = Session("small")
        for n in range(3):
            s.act("FilterAdd", Condition=3, string="s%d" % n, fold=1)
        self.assertTrue(is_error(s.act("FilterAdd", Condition=3, string="s9", fold=1), 122))
        self.assertEqual(len(filters("small")), 3)


class SenderLists(unittest.TestCase):
    def test_pass_and_reject_table(self):
        s = Session("snd")
        m, = deliver("snd", [simple("From the one to pass", sender="Bob <bob@one.test>")])
        steps = [
            ("RejectAdd", {"smEmail": "bob@one.test", "MailIndex": m}, None, ["bob@one.test"], 5),
            ("RejectAdd", {"smEmail": "BOB@one.test"}, 125, ["bob@one.test"], 5),
            ("PassAdd", {"smEmail": "bob@one.test", "MailIndex": m}, None, ["*bob@one.test"], 1),
            ("PassAdd", {"smEmail": "bob@one.test"}, 125, ["*bob@one.test"], 1),
            ("PassAddReturn", {"smEmail": "bob@one.test"}, None, ["*bob@one.test"], 1),
            ("RejectAddReturn", {"smEmail": "bad@two.test"}, None, ["*bob@one.test", "bad@two.test"], 1),
            ("PassAdd", {"smEmail": "c.test"}, None, ["*bob@one.test", "bad@two.test", "*c.test"], 1),
            ("RejectAdd", {"pairs": [("PassCheck0", "1"), ("PassCheck2", "1")]}, None,
             ["bob@one.test", "bad@two.test", "c.test"], 1),
            ("PassAdd", {"pairs": [("RejectCheck2", "1")]}, None, ["bob@one.test", "bad@two.test", "*c.test"], 1),
            ("PassDelete", {"smEmail": "c.test"}, None, ["bob@one.test", "bad@two.test"], 1),
            ("RejectDelete", {"pairs": [("RejectCheck0", "1"), ("RejectCheck7", "1")]}, None, ["bad@two.test"], 1),
        ]
        for job, fields, lps, after, folder in steps:
            with self.subTest(job=job, fields=fields):
                pairs = fields.pop("pairs", ())
                page = s.act(job, nxt="khtmls/senderlist.html", pairs=pairs, **fields)
                if lps is not None:
                    self.assertTrue(is_error(page, lps), page)
                self.assertEqual(senders("snd"), after)
                self.assertEqual(mail_folder("snd", m), folder)
        # A reject entry keeps the sender's next mail out; a pass entry lets it through.
        try:
            deliver("snd", [simple("refused", sender="Bad <bad@two.test>")], sender="bad@two.test", expect=0)
        except smtplib.SMTPException:
            pass
        deliver("snd", [simple("passed")])
        self.assertNotIn("refused", [r[7] for r in records("snd").values()])


class Markers(unittest.TestCase):
    def listing(self, folder):
        path = SERVER.path("data", "userd", "mark", folder)
        return sorted(os.listdir(path)) if os.path.isdir(path) else []

    def test_access_markers_table(self):
        s = Session("mark")
        steps = [
            ("AllowIP", "10.1.2.3", ["10.1.2.3"], []),
            ("DenyIP", "10.1.2.3", [], ["10.1.2.3"]),
            ("AllowIP", "127.0.0.1", ["127.0.0.1"], ["10.1.2.3"]),
            ("DenyIP", "127.0.0.1", [], ["10.1.2.3"]),
            ("AllowIP", "_", [], ["10.1.2.3"]),
            ("DenyIP", "../x", [], ["10.1.2.3"]),
            ("AllowIP", "1.2.3.4/../../y", [], ["10.1.2.3"]),
            ("AllowIP", "::1", ["::1"], ["10.1.2.3"]),
            ("DeleteDenyIP", "10.1.2.3", ["::1"], []),
            ("DeleteAllowIP", "::1", [], []),
        ]
        for job, ip, allow, deny in steps:
            with self.subTest(job=job, ip=ip):
                s.act(job, nxt="khtmls/markers.html", IP=ip)
                self.assertEqual(self.listing("allow"), allow)
                self.assertEqual(self.listing("deny"), deny)
        self.assertFalse(os.path.exists(SERVER.path("data", "userd", "x")))
        # Both pages that keep settings nothing applies say so.
        for page, note, number in (("markers", "ipnote", 147), ("profile", "spamnote", 148)):
            shown = re.search(r'<p id="%s">([^<]*)</p>' % note, s.get("ID=mark&next=khtmls/%s.html" % page))
            self.assertTrue(shown and is_error(shown.group(1), number), page)

    def test_forward_addresses(self):
        s = Session("mark")
        s.act("AddForwardEmail", nxt="khtmls/markers.html", Email="Copy <Copy@fwd.test>")
        for bad in ("no address", "nodot@host", "@"):
            s.act("AddForwardEmail", nxt="khtmls/markers.html", Email=bad)
        self.assertEqual(self.listing("forward"), ["copy@fwd.test"])
        # A value that is no whole address becomes no name, neither a piece of it nor a path.
        s.act("AddForwardEmail", nxt="khtmls/markers.html", Email="../x@y.test")
        self.assertEqual(self.listing("forward"), ["copy@fwd.test"])
        self.assertFalse(os.path.exists(SERVER.path("data", "userd", "mark", "x@y.test")))
        # The page lists every address once and nothing else: a folder left inside the list is
        # no row, and no row reads "0".
        os.makedirs(SERVER.path("data", "userd", "mark", "forward", "stray"), exist_ok=True)
        try:
            page = s.get("ID=mark&next=khtmls/markers.html")
        finally:
            os.rmdir(SERVER.path("data", "userd", "mark", "forward", "stray"))
        table = re.search(r'<table class="mails" id="forwardlist">(.*?)</table>', page, re.S).group(1)
        self.assertEqual(re.findall(r'<td class="entry">([^<]*)</td>', table), ["copy@fwd.test"])
        self.assertEqual(re.findall(r'name="Email" value="([^"]*)"', table), ["copy@fwd.test"])
        # The next mail's copy reaches the peer.
        deliver("mark", [simple("to be forwarded")])
        self.assertTrue(PEER.wait_mails(1, timeout=60))
        self.assertIn(b"to be forwarded", PEER.mails[-1][2])
        self.assertEqual(PEER.mails[-1][1], ["<copy@fwd.test>"])
        for n in range(2, 12):
            s.act("AddForwardEmail", nxt="khtmls/markers.html", Email="n%d@fwd.test" % n)
        self.assertEqual(len(self.listing("forward")), 10)
        self.assertNotIn("n11@fwd.test", self.listing("forward"))
        s.act("DeleteForwardEmail", nxt="khtmls/markers.html", Email="N2@fwd.test")
        self.assertNotIn("n2@fwd.test", self.listing("forward"))
        self.assertEqual(len(self.listing("forward")), 9)


class PopAccounts(unittest.TestCase):
    def test_pop_edit_table(self):
        s = Session("pops")
        s.act("FoldAdd", name="Ext")
        base = {"Email": "me@ext.test", "Server": "127.0.0.1", "PopID": "me", "Password": "pw1"}
        steps = [
            ({}, None, [("me@ext.test", "127.0.0.1", "me", "pw1", 1, 0, 110)]),
            ({"Email": "ME@ext.test", "Password": "", "fold": 6, "Reserve": 1, "Port": "995"}, None,
             [("ME@ext.test", "127.0.0.1", "me", "pw1", 6, 1, 995)]),
            ({"Email": "two@ext.test", "Port": "abc"}, None,
             [("ME@ext.test", "127.0.0.1", "me", "pw1", 6, 1, 995), ("two@ext.test", "127.0.0.1", "me", "pw1", 1, 0,
                                                                     110)]),
            ({"index": 1, "Email": "two@ext.test", "Port": "70000", "Password": "pw2"}, None, None),
            ({"index": 2}, 129, None),
            ({"index": 0, "fold": 7}, 130, None),
            ({"index": 0, "Server": "evil\r\nRETR 1"}, 175, None),
            ({"index": 0, "Password": "a\nb"}, 175, None),
        ]
        last = None
        for fields, lps, after in steps:
            with self.subTest(fields=fields):
                f = dict(base)
                f.update(fields)
                page = s.act("PopEdit", nxt="khtmls/poplist.html", **f)
                if lps is not None:
                    self.assertTrue(is_error(page, lps), page)
                    self.assertEqual(pops("pops"), last)
                    continue
                if after is not None:
                    self.assertEqual(pops("pops"), after)
                last = pops("pops")
        self.assertEqual(last[1][3:], ("pw2", 1, 0, 110))
        page = s.get("ID=pops&next=khtmls/poplist.html")
        self.assertNotIn("pw1", page)
        self.assertNotIn("pw2", page)
        for fields, lps in (({}, 131), ({"index": 5}, 129)):
            self.assertTrue(is_error(s.act("PopDelete", nxt="khtmls/poplist.html", **fields), lps))
        s.act("PopDelete", nxt="khtmls/poplist.html", index=0)
        self.assertEqual([p[0] for p in pops("pops")], ["two@ext.test"])

    def test_full_pop_list(self):
        s = Session("small")
        for n in range(2):
            s.act("PopEdit", Email="p%d@x.test" % n, Server="127.0.0.1")
        # Full: refused even for an address already listed.
        self.assertTrue(is_error(s.act("PopEdit", Email="p0@x.test", Server="127.0.0.2"), 128))
        self.assertEqual([p[1] for p in pops("small")], ["127.0.0.1", "127.0.0.1"])


if __name__ == "__main__":
    unittest.main()
