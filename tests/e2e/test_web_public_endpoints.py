"""The links the server puts into mails, tried without a login over http.client: the read beacon
(image, the reader's mark in the sender's stored copy, the sender's mailbox record, once only),
the mailing refusal (accept and deny pages, the refusal file), each only with the key of the
receiver it names (another receiver's address, no key or a made-up one: nothing done, logged,
and a wrong key slowed down like a failed login), downloads by link record (counted
down, then refused), published web-folder files with their access code, web-folder images, and
the refusals of every request value that would lead outside its owner's folders. Also the
login's sweep of expired link records."""
import email
import email.policy
import glob
import hashlib
import hmac
import http.client
import os
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import WebClient  # noqa: E402

GIF = bytes.fromhex("4749463837610100010088FF00FFFFFF0000002C00000000010001004002024401003B")
RT = 1700000000
FN = 123
SERVER_KEY = bytes(range(32))
FORGER = 99  # the loopback address of the forged links, whose slow-down they may earn


def link_key(fn, rt, address):
    """The key of a receiver's read and refusal links: the first 24 hex digits of HMAC-SHA-256
    under the server's key of "link", NUL and "fn|rt|address" (lower case, no relay ".c")."""
    a = address.lower()
    a = a[:-2] if a.endswith(".c") else a
    return hmac.new(SERVER_KEY, b"link\0" + ("%d|%d|%s" % (int(fn), int(rt), a)).encode(),
                    hashlib.sha256).hexdigest()[:24]


def keyed(fields, address_field):
    """The fields with the key of the receiver they name."""
    return dict(fields, K=link_key(fields["FN"], fields["RT"], fields[address_field]))


def share_code(code, salt=b"00112233445566778899aabbccddeeff"):
    """The stored form of a published file's access code: the salt, then SHA-256 over salt and
    code, hashed again with the salt 4095 times."""
    import hashlib
    d = hashlib.sha256(salt + code).digest()
    for _ in range(4095):
        d = hashlib.sha256(d + salt).digest()
    return b"s256$" + salt + b"$" + d.hex().encode()

def pack(srv, name="languagepack.txt"):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip(b"\r\n").decode("euc-kr") for line in f if line[:3].isdigit()}


def head_path(srv, fn=FN):
    return srv.path("data", "head", "%06d" % (fn // 10000), "%010d.pre" % fn)


def write(path, data, mode="wb"):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, mode) as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


class PublicEndpoints(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server(start=False, cfg={"RELAYCHECK": 1})
        try:
            cls.srv.setup()
            kelvtest("setroot", cls.srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", cls.srv.home, "ann", "secret1")
            kelvtest("adduser", cls.srv.home, "bob", "secret2")
            write(cls.srv.path("data", "server.key"), SERVER_KEY.hex().encode())
            cls.srv.start()
        except BaseException:
            cls.srv.close()
            raise
        cls.port = cls.srv.ports["HTTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def get(self, fields, source=None):
        """status, headers (lower-cased names), body bytes of one GET of the application path
        (from the loopback address source, else 127.0.0.1)."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30,
                                          source_address=(source, 0) if source else None)
        try:
            conn.request("GET", "/kelv?" + urllib.parse.urlencode(fields))
            resp = conn.getresponse()
            return resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read()
        finally:
            conn.close()

    def stored_copy(self, fn, lines, mailbox=True):
        """The sender ann's stored copy fn: its head with the given recipient section, and (mailbox)
        its record in ann's mailbox, sent and unread."""
        if mailbox:
            body = self.srv.path("copy.eml")
            write(body, b"Subject: news\r\n\r\nhello\r\n.\r\n")
            kelvtest("addmail", self.srv.home, "ann", fn, body, "Directory=2", "ReadMail=2", "RecvTime=%d" % RT)
        write(head_path(self.srv, fn),
              ("%d\r\nann@a.test,Ann\r\n\r\n" % RT + "".join(l + "\r\n" for l in lines)).encode())

    def mailbox_state(self, fn):
        for line in kelvtest("show", self.srv.home, "ann").splitlines():
            f = line.split("\t")
            if f[0] == str(fn):
                return int(f[2])
        return None

    def test_read_beacon(self):
        self.stored_copy(FN, ["[SubjANews of the week",
                              "*bob@b.test(Bob) 0000000000",
                              "*cat@c.test_03(Cat) 0000000000",
                              "*cat@c.test_04(Cat) 0000000000"])
        beacon = keyed({"RN": "ann", "FN": FN, "RT": RT, "RM": "bob@b.test", "SM": "ann@a.test"}, "RM")
        before = int(time.time() - 0.05)  # the server's time() reads the coarse clock, a few ms behind
        status, headers, body = self.get(beacon)
        self.assertEqual((status, headers.get("content-type"), body), (200, "image/gif", GIF))
        head = read(head_path(self.srv)).decode()
        line = [l for l in head.split("\r\n") if "bob@b.test" in l][0]
        self.assertEqual(line[0], "!")
        self.assertGreaterEqual(int(line[-10:]), before)
        self.assertTrue(self.srv.wait_log("webmail.log", "Accept mail reading noti. (snd:ann@a.test rcv:bob@b.test"))
        self.assertTrue(harness.wait_for(lambda: self.mailbox_state(FN) == 4, timeout=60))
        # A second beacon leaves the first read time and writes no further log line.
        time.sleep(1.1)
        self.assertEqual(self.get(beacon)[2], GIF)
        self.assertEqual(read(head_path(self.srv)).decode(), head)
        time.sleep(0.5)
        self.assertEqual(self.srv.log("webmail.log").count("rcv:bob@b.test"), 1)
        # IDX 4 marks only the line of the fourth send.
        self.get(keyed(dict(beacon, RM="cat@c.test", IDX=4), "RM"))
        marks = {l[:-10]: l[0] for l in read(head_path(self.srv)).decode().split("\r\n") if "cat@" in l}
        self.assertEqual(marks, {"*cat@c.test_03(Cat) ": "*", "!cat@c.test_04(Cat) ": "!"})

    def test_read_beacon_refusals(self):
        self.stored_copy(FN + 1, ["*bob@b.test(Bob) 0000000000"])
        original = read(head_path(self.srv, FN + 1))
        good = keyed({"RN": "ann", "FN": FN + 1, "RT": RT, "RM": "bob@b.test", "SM": "ann@a.test"}, "RM")
        cases = [
            ("another sender", dict(good, SM="eve@e.test"), GIF),
            ("another time, its own key", keyed(dict(good, RT=RT + 1), "RM"), GIF),
            ("account that is no name", dict(good, RN="../ann"), GIF),
            ("index that is no number", dict(good, FN="12x"), GIF),
            ("missing field", {k: v for k, v in good.items() if k != "SM"}, b""),
        ]
        for what, fields, body in cases:
            with self.subTest(what):
                status, _, got = self.get(fields)
                self.assertEqual((status, got), (200, body))
        self.assertEqual(read(head_path(self.srv, FN + 1)), original)
        self.assertEqual(self.mailbox_state(FN + 1), 2)

    def test_read_beacon_of_another_receiver(self):
        """A receiver's beacon turned to another receiver, or without its key, marks nothing."""
        self.stored_copy(FN + 5, ["*bob@b.test(Bob) 0000000000", "*cat@c.test(Cat) 0000000000"])
        original = read(head_path(self.srv, FN + 5))
        bobs = keyed({"RN": "ann", "FN": FN + 5, "RT": RT, "RM": "bob@b.test", "SM": "ann@a.test"}, "RM")
        cases = [
            ("bob's key with cat's address", dict(bobs, RM="cat@c.test"), "Read link key failed. (rcv:cat@c.test"),
            ("a made-up key", dict(bobs, K="0" * 24), "Read link key failed. (rcv:bob@b.test"),
            ("another time in the key", dict(bobs, K=link_key(FN + 5, RT + 1, "bob@b.test")), "Read link key failed"),
            ("no key", {k: v for k, v in bobs.items() if k != "K"}, "Read link without a key refused. (rcv:bob@b.test"),
        ]
        for n, (what, fields, line) in enumerate(cases):
            with self.subTest(what):
                forger = self.srv.loopback(FORGER + 10 + n)  # (the image comes before the slow-down)
                self.assertEqual(self.get(fields, forger)[2], GIF)
                self.assertTrue(self.srv.wait_log("webmail.log", "Read(%s): %s" % (forger, line)))
                time.sleep(0.3)
                self.assertEqual(read(head_path(self.srv, FN + 5)), original)
        self.assertEqual(self.mailbox_state(FN + 5), 2)
        self.assertNotRegex(self.srv.log("webmail.log"), r"rcv:cat@c\.test orgtime:\d+ subj:\S* fn:%d" % (FN + 5))

    def test_read_check_notice_of_a_relay_mailing(self):
        self.stored_copy(FN + 2, ["[SubjMSpring offer", "*dan@d.test.c(Dan) 0000000000"], mailbox=False)
        self.get(keyed({"RN": "ann", "FN": FN + 2, "RT": RT, "RM": "dan@d.test", "SM": "ann@a.test"}, "RM"))
        # The notice travels the RETURN queue into the sender's own mailbox.
        notice = lambda: [l.split("\t")[0] for l in kelvtest("show", self.srv.home, "ann").splitlines()  # noqa: E731
                          if "[Check] Spring offer (dan@d.test)" in l]
        self.assertTrue(harness.wait_for(notice, timeout=90))
        # Its lines are labelled in the pack's language (the Korean one here), none in English.
        (path,) = glob.glob(self.srv.path("data", "**", "%010d.eml" % int(notice()[0])), recursive=True)
        msg = email.message_from_bytes(read(path), policy=email.policy.default)
        text = msg.get_payload(decode=True).decode("euc-kr")
        packed = pack(self.srv)
        lines = ((805, "ann@a.test"), (806, "dan@d.test"), (807, "Spring offer"), (808, str(FN + 2)))
        self.assertIn(packed[804] + "\r\n\r\n" + "\r\n".join("%s : %s" % (packed[n], v) for n, v in lines), text)
        for english in ("sender :", "receiver :", "subject :", "index :"):
            self.assertNotIn(english, text)

    def test_refusal_confirmation_page(self):
        """The page a refusal link opens needs no login, shows only for the fields such a link
        carries, and refuses nothing itself."""
        link = {"RN": "ann", "FN": FN + 4, "RT": RT, "DN": "hal@h.test", "SM": "ann@a.test", "IDX": "05",
                "K": link_key(FN + 4, RT, "hal@h.test"), "session": "no", "next": "khtmls/midrefusingconfirmlink.html"}
        status, _, body = self.get(link)
        self.assertEqual(status, 200)
        page = body.decode("euc-kr")
        self.assertIn('id="refusalform"', page)
        for name, value in (("RN", "ann"), ("FN", str(FN + 4)), ("RT", str(RT)), ("DM", "hal@h.test"),
                            ("SM", "ann@a.test"), ("IDX", "05"), ("K", link["K"])):
            self.assertIn('name="%s" value="%s"' % (name, value), page)
        self.assertNotIn("FormKey", page)
        self.assertFalse(os.path.exists(self.srv.path("refuse", "hal@h.test")))
        without_idx = {k: v for k, v in link.items() if k != "IDX"}
        self.assertNotIn('name="IDX"', self.get(without_idx)[2].decode("euc-kr"))
        # Another template, a Job or a board along with the link changes nothing of the check.
        self.assertIn(b'id="refusalform"', self.get(dict(link, Job="UserLogout", Board="1"))[2])
        cases = [
            ("account that is no name", dict(link, RN="../ann")),
            ("index that is no number", dict(link, FN="12x")),
            ("no mail time", dict(link, RT="0")),
            ("receiver that is no address", dict(link, DN="hal")),
            ("receiver mark never replaced", dict(link, DN="^c")),
            ("markup in the receiver", dict(link, DN='hal@h.test"><script>alert(1)</script>')),
            ("sender with more after it", dict(link, SM="ann@a.test&DM=x@y.test")),
            ("send index out of range", dict(link, IDX="100")),
            ("missing sender", {k: v for k, v in link.items() if k != "SM"}),
            ("no key (a link made before links had keys)", {k: v for k, v in link.items() if k != "K"}),
            ("key that is no key", dict(link, K="^k")),
            ("with a board", dict(link, Board="1", RN="../x")),
        ]
        for what, fields in cases:
            with self.subTest(what):
                status, _, body = self.get(fields)
                self.assertEqual(status, 200)
                self.assertNotIn(b"refusalform", body)
                self.assertNotIn(b"<script>", body)
                self.assertIn(b'id="message"', body)

    def test_mailing_refusal(self):
        self.stored_copy(FN + 3, ["*bob@b.test(Bob) 0000000000"], mailbox=False)
        refused = lambda a: os.path.exists(self.srv.path("refuse", a))  # noqa: E731
        copy = {"RT": RT, "RN": "ann@a.test", "FN": FN + 3, "SM": "ann@a.test"}
        cases = [
            # (what, fields, page id, address whose refusal file appears): every refusal says it refused
            ("recipient of the copy", keyed(dict(copy, DM="Bob@b.test"), "DM"), b'id="refusalaccepted"', "bob@b.test"),
            ("not a recipient", keyed(dict(copy, DM="eve@e.test"), "DM"), b'id="refusaldenied"', None),
            ("another sender", keyed(dict(copy, DM="bob@b.test", SM="x@y.test"), "DM"), b'id="refusaldenied"', None),
            ("no stored copy", {"RT": 0, "DM": "fay@f.test", "SM": "ann@a.test"}, b'id="refusaldenied"', None),
            ("copy that does not exist", keyed(dict(copy, FN=FN + 99, DM="fay@f.test"), "DM"), b'id="refusaldenied"',
             None),
            ("control byte in the address", dict(copy, DM="bob\x01@b.test"), b'id="refusaldenied"', None),
            ("address naming a path", {"RT": 0, "DM": "../../data/x", "SM": "ann@a.test"}, b'id="refusaldenied"', None),
            ("account naming a path", keyed(dict(copy, RN="../x", DM="gus@g.test"), "DM"), b'id="refusaldenied"', None),
            ("missing account", {"RT": RT, "DM": "gus@g.test", "SM": "ann@a.test"}, b'id="refusaldenied"', None),
        ]
        for what, fields, page, created in cases:
            with self.subTest(what):
                _, headers, body = self.get(fields)
                self.assertIn(page, body)
                self.assertEqual(int(headers["content-length"]), len(body))
                if created:
                    self.assertTrue(refused(created))
        self.assertFalse(refused("eve@e.test"))
        self.assertFalse(refused("gus@g.test"))
        self.assertFalse(refused("fay@f.test"))
        self.assertEqual(sorted(os.listdir(self.srv.path("refuse"))), ["bob@b.test"])
        self.assertFalse(os.path.exists(self.srv.path("data", "x")))
        self.assertRegex(read(self.srv.path("refuse", "bob@b.test")).decode(), r"^\d{4}\.\d\d\.\d\d \d\d:\d\d:\d\d$")

    def test_mailing_refusal_of_another_receiver(self):
        """A receiver's refusal link turned to another receiver, or with its key removed or
        altered, refuses nobody, is logged, and a wrong key waits like a failed login."""
        self.stored_copy(FN + 6, ["*jon@j.test(Jon) 0000000000", "*kim@k.test(Kim) 0000000000"], mailbox=False)
        jons = keyed({"RT": RT, "RN": "ann", "FN": FN + 6, "SM": "ann@a.test", "DM": "jon@j.test"}, "DM")
        forger = self.srv.loopback(FORGER + 1)
        cases = [
            ("jon's key with kim's address", dict(jons, DM="kim@k.test"), "Refusal link key failed. (rcv:kim@k.test"),
            ("a key altered", dict(jons, K=jons["K"][:-1] + ("1" if jons["K"][-1] == "0" else "0")),
             "Refusal link key failed. (rcv:jon@j.test"),
            ("no key", {k: v for k, v in jons.items() if k != "K"}, "Refusal link without a key refused. (rcv:jon@j.test"),
        ]
        for what, fields, line in cases:
            with self.subTest(what):
                self.assertIn(b'id="refusaldenied"', self.get(fields, forger)[2])
                self.assertTrue(self.srv.wait_log("webmail.log", "Read(%s): %s" % (forger, line)))
        # Each wrong key counts a failed login of the address, and the next waits twice as long;
        # a link without a key guessed nothing and counts none.
        waited = []
        for _ in range(2):
            start = time.monotonic()
            self.assertIn(b'id="refusaldenied"', self.get(dict(jons, DM="kim@k.test"), forger)[2])
            waited.append(time.monotonic() - start)
        self.assertGreaterEqual(waited[0], 0.9, waited)
        self.assertGreaterEqual(waited[1], 1.9, waited)
        with open(self.srv.path("session", forger + ".login")) as f:
            self.assertRegex(f.read(), r"^4 \d+ \d+ \d+\n$")
        self.assertFalse(os.path.exists(self.srv.path("refuse", "kim@k.test")))
        self.assertFalse(os.path.exists(self.srv.path("refuse", "jon@j.test")))
        # jon's own link, from an address of its own, works.
        self.assertIn(b'id="refusalaccepted"', self.get(jons, self.srv.loopback(FORGER + 2))[2])
        self.assertTrue(os.path.exists(self.srv.path("refuse", "jon@j.test")))
        self.assertFalse(os.path.exists(self.srv.path("refuse", "kim@k.test")))

    def test_link_downloads(self):
        now = int(time.time())
        linked = self.srv.path("webdir", "ann", "_link", "20240101_000000_atc_plan.txt")
        write(linked, b"the plan\n" * 300)
        record = self.srv.path("data", "userd", "ann", "temp", "%d_77.link" % now)
        write(record, b"./webdir/ann/_link/20240101_000000_atc_plan.txt\r\nbob@b.test 86400 002\r\n")
        outside = self.srv.path("data", "userd", "ann", "temp", "%d_78.link" % now)
        write(outside, b"./webdir/ann/_link/../../../data/user/ann\r\nbob@b.test 86400 002\r\n")
        link = {"LK": "ann", "RM": "bob@b.test", "RT": now, "UR": 77, "DL": "plan.txt"}
        for attempt in (1, 2):
            with self.subTest(attempt=attempt):
                _, headers, body = self.get(link)
                self.assertEqual(body, read(linked))
                self.assertEqual(headers["content-disposition"],
                                 'attachment; filename="20240101_000000_atc_plan.txt"; '
                                 "filename*=UTF-8''20240101_000000_atc_plan.txt")
                self.assertEqual(int(headers["content-length"]), len(body))
        cases = [
            ("used up", link, b'id="invalidlink"'),
            ("another reader", dict(link, RM="eve@e.test"), b'id="invalidlink"'),
            ("no such record", dict(link, UR=79), b'id="invalidlink"'),
            ("record naming a file outside the link folder", dict(link, UR=78), b'id="invalidlink"'),
            ("owner naming a path", dict(link, LK="../ann"), b'id="invalidlink"'),
            ("record name with a path", dict(link, UR="77/../77"), b'id="invalidlink"'),
            ("missing field", {k: v for k, v in link.items() if k != "UR"}, b'id="invalidlink"'),
        ]
        for what, fields, expected in cases:
            with self.subTest(what):
                self.assertIn(expected, self.get(fields)[2])
        self.assertTrue(read(record).endswith(b"\r\nbob@b.test 86400 000\r\n"))
        self.assertIn(b"002", read(outside))

    def test_published_files_and_images(self):
        pub = self.srv.path("webdir", "ann", "docs", "report.txt")
        write(pub, b"quarterly report\n")
        write(self.srv.path("wf", "open", "ann", "report.txt"),
              b"ann\r\n./webdir/ann/docs/report.txt\r\n" + share_code(b"s3cret-code") + b"\r\n")
        write(self.srv.path("wf", "open", "ann", "open.txt"), b"ann\r\n./webdir/ann/docs/report.txt\r\n\r\n")
        write(self.srv.path("wf", "open", "ann", "stolen.txt"), b"ann\r\n./webdir/bob/private.txt\r\n\r\n")
        write(self.srv.path("webdir", "bob", "private.txt"), b"bob's secret\n")
        write(self.srv.path("webdir", "ann", "_image", "logo.gif"), GIF)
        write(self.srv.path("webdir", "ann", "_image", "tool.exe"), b"MZ")
        cases = [
            # (what, fields, expected body: bytes, or a page marker)
            ("right code", {"OW": "ann", "DL": "report.txt", "PW": "s3cret-code"}, b"quarterly report\n"),
            ("wrong code", {"OW": "ann", "DL": "report.txt", "PW": "s3cret-codf"}, b'id="invalidlink"'),
            ("the stored form itself", {"OW": "ann", "DL": "report.txt", "PW": share_code(b"s3cret-code").decode()},
             b'id="invalidlink"'),
            ("no code", {"OW": "ann", "DL": "report.txt"}, b'id="invalidlink"'),
            ("open to everybody", {"OW": "ann", "DL": "open.txt", "PW": ""}, b"quarterly report\n"),
            ("record pointing into another tree", {"OW": "ann", "DL": "stolen.txt", "PW": ""}, b'id="invalidlink"'),
            ("no record", {"OW": "ann", "DL": "none.txt", "PW": ""}, b'id="invalidlink"'),
            ("record name with a path", {"OW": "ann", "DL": "../open/ann/open.txt", "PW": ""}, b'id="invalidlink"'),
            ("image", {"IMG": "ann", "DL": "logo.gif"}, GIF),
            ("not an image", {"IMG": "ann", "DL": "tool.exe"}, b'id="invalidlink"'),
            ("image name with a path", {"IMG": "ann", "DL": "../../bob/_image/logo.gif"}, b'id="invalidlink"'),
            ("image of a name that is no account", {"IMG": "../webdir/ann", "DL": "logo.gif"}, b'id="invalidlink"'),
            ("board attachment (no boards yet)", {"DL": "a.bin", "Board": "b", "FN": 1, "FP": 0, "TP": 9, "EN": 0}, b'id="invalidlink"'),
        ]
        for what, fields, expected in cases:
            with self.subTest(what):
                _, headers, body = self.get(fields)
                # A wrong code is answered at once with when the address may try again: the next
                # case comes no sooner, or it would be refused uncompared.
                if headers.get("retry-after"):
                    time.sleep(int(headers["retry-after"]))
                if expected.startswith(b"id="):
                    self.assertIn(expected, body)
                else:
                    self.assertEqual(body, expected)
        headers = self.get({"IMG": "ann", "DL": "logo.gif"})[1]
        self.assertEqual(headers["content-disposition"], "filename=\"logo.gif\"; filename*=UTF-8''logo.gif")

    def test_login_sweeps_expired_link_records(self):
        now = int(time.time())
        temp = self.srv.path("data", "userd", "bob", "temp")
        link = self.srv.path("webdir", "bob", "_link")
        files = {
            "expired record": (os.path.join(temp, "%d_1.link" % (now - 100)),
                               b"./webdir/bob/_link/x_atc_old.txt\r\ncat@c.test 50 003\r\n"),
            "its link file": (os.path.join(link, "x_atc_old.txt"), b"old"),
            "valid record": (os.path.join(temp, "%d_2.link" % now),
                             b"./webdir/bob/_link/x_wfa_new.txt\r\ncat@c.test 86400 003\r\n"),
            "valid link file": (os.path.join(link, "x_wfa_new.txt"), b"new"),
            "record of a foreign file": (os.path.join(temp, "%d_3.link" % (now - 100)),
                                         b"./webdir/ann/_link/y_atc_keep.txt\r\ncat@c.test 1 001\r\n"),
            "the foreign file": (self.srv.path("webdir", "ann", "_link", "y_atc_keep.txt"), b"keep"),
            "parsed mail copy": (os.path.join(temp, "0000000001.xed"), b"x"),
            "leftover": (os.path.join(temp, "upload.tmp"), b"x"),
        }
        for path, data in files.values():
            write(path, data)
        status, page, _ = WebClient(self.port).login("bob", "secret2")
        self.assertEqual(status, 200)
        gone = {"expired record", "its link file", "record of a foreign file", "leftover"}
        for what, (path, _) in files.items():
            with self.subTest(what):
                self.assertEqual(os.path.exists(path), what not in gone)


if __name__ == "__main__":
    unittest.main()
