"""The small-phone pages of the "wap." host over HTTP, as a WAP browser (Accept: text/vnd.wap.wml)
and as a small HTML browser see them: the login card, logins by local part, full address, virtual
address and the failures ("ID locked", "ID invalid", "Password mismatch", an unknown ID failing as a
wrong password); the
folder list, a folder's mails in pages of five with their keys, a mail whose sender, subject and
HTML body hold markup, quotes and '$'; bodies in UTF-8 and ISO-8859-1 and raw UTF-8 headers read as
their characters, as on the web's read page; every WML answer parses as XML (python and xmllint) with the
WML 1.1 doctype. An HTML mail's inline image is served on the host to its reader's session only.
The session binds every link to the account that logged in: no token, another
account's token, a token after logout, a changed ID or mail index reach nothing. Reply and write
send through the queues to a local account (read over POP3) and to this test's loopback peer; a
GET send or one without the form key sends nothing; reading changes no file of the account; the
password is in no log line and no link."""
import base64
import email
import email.policy
import glob
import html
import http.client
import os
import poplib
import re
import smtplib
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "pw-Secret7"
WML_DOCTYPE = "-//WAPFORUM//DTD WML 1.1//EN"
SERVER = None
PEER = None
TMP = None
NEXT_INDEX = [5000]


def add_mail(user, raw, *fields):
    """Stores raw as a mailbox mail of user (server stopped); its mail index."""
    idx = NEXT_INDEX[0]
    NEXT_INDEX[0] += 1
    path = os.path.join(TMP, "m%d.eml" % idx)
    with open(path, "wb") as f:
        f.write(raw)
    kelvtest("addmail", SERVER.home, user, idx, path, *fields)
    return idx


def plain(subject, body="hello\r\n", sender="Alice <alice@remote.test>"):
    return ("From: %s\r\nTo: x@a.test\r\nSubject: %s\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n%s"
            % (sender, subject, body)).encode()


ODD = "Q&A <b>\"quoted\" 'single' $5"
ODD_HTML = ("From: \"Odd & <Co>\" <odd@remote.test>\r\nTo: kim@a.test\r\nSubject: %s\r\n"
            "Content-Type: text/html; charset=us-ascii\r\n\r\n"
            "<html><head><title>T</title><script>alert('x')</script></head><body>"
            "<p>Hello <b>bold</b> &amp; $HOME</p><div>second &lt;line&gt;</div>"
            "<img src=x onerror=\"alert(1)\"></body></html>\r\n" % ODD).encode()


def png_dot():
    """A real 2 x 1 PNG (one red and one blue pixel)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    rows = b"\x00\xff\x00\x00\x00\x00\xff"
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 2, 1, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


PNG = png_dot()
PICTURE_HTML = ("From: Alice <alice@remote.test>\r\nTo: pic@a.test\r\nSubject: Inline picture\r\n"
                "MIME-Version: 1.0\r\nContent-Type: multipart/related; boundary=\"REL\"\r\n\r\n"
                "--REL\r\nContent-Type: text/html; charset=us-ascii\r\n\r\n"
                "<p>Picture below</p><img src=\"cid:dot@remote.test\" alt=\"dot\">\r\n"
                "--REL\r\nContent-Type: image/png; name=\"dot.png\"\r\nContent-Transfer-Encoding: base64\r\n"
                "Content-ID: <dot@remote.test>\r\nContent-Disposition: inline; filename=\"dot.png\"\r\n\r\n"
                "%s\r\n--REL--\r\n" % base64.b64encode(PNG).decode()).encode()


def setUpModule():
    global SERVER, PEER, TMP
    TMP = tempfile.mkdtemp(prefix="kelv-wap-")
    srv = Server(start=False, cfg={"LOGINFAILDELAYMAX": "0"})
    SERVER = srv
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDTRYCOUNT=3", "SENDDELAY=1",
                 "SOCKETTIMEOUT=20", "SENDLIMIT=1")
        for user in ("kim", "lee", "pager", "sender", "stopped", "waiting", "leaving", "locky", "pic", "intl"):
            kelvtest("adduser", srv.home, user, PASSWORD)
        for user, state in (("stopped", 1), ("waiting", 2), ("leaving", 3)):
            kelvtest("setuser", srv.home, user, "State=%d" % state)
        with open(srv.path("data", "hosts.data"), "wb") as f:
            f.write(struct.pack("<i", 1) + b"minsu@virtual.test".ljust(64, b"\0") + b"kim@a.test".ljust(64, b"\0"))
        os.makedirs(srv.path("smx"), exist_ok=True)
        with open(srv.path("smx", "peer.test"), "w") as f:
            f.write("%s\r\n" % srv.loopback(2))
        PEER = SmtpPeer(srv.loopback(2))
        now = int(time.time())
        for i in range(12):
            add_mail("pager", plain("Mail %02d" % i), "RecvTime=%d" % (now - 1000 + i), "Subject=Mail %02d" % i)
        add_mail("pager", plain("Sent one"), "Directory=2", "Subject=Sent one")
        add_mail("kim", ODD_HTML, "Sender=\"Odd & <Co>\" <odd@remote.test>", "Subject=" + ODD)
        add_mail("kim", plain("From the peer", sender="Zed <zed@peer.test>"), "Sender=Zed <zed@peer.test>",
                 "Subject=From the peer")
        add_mail("kim", plain("From Lee", sender="Lee <lee@a.test>"), "Sender=Lee <lee@a.test>", "Subject=From Lee")
        add_mail("kim", plain("Kept one"), "Directory=2", "Subject=Kept one")
        add_mail("lee", plain("Lee private"), "Subject=Lee private")
        add_mail("pic", PICTURE_HTML, "Sender=Alice <alice@remote.test>", "Subject=Inline picture")
        srv.start()
    except BaseException:
        if PEER is not None:
            PEER.close()
        srv.close()
        raise


def tearDownModule():
    SERVER.close()
    PEER.close()
    subprocess.run(["rm", "-rf", TMP])


def check_wml(test, body):
    """body (bytes) is a well-formed WML 1.1 deck: python's parser and xmllint take it."""
    text = body.decode("euc-kr")
    test.assertIn(WML_DOCTYPE, text)
    test.assertTrue(text.startswith('<?xml version="1.0" encoding="EUC-KR" ?>'), text[:80])
    # pyexpat reads no multi-byte encoding itself: the text is handed over already decoded.
    root = ET.fromstring(text.replace('encoding="EUC-KR"', 'encoding="UTF-8"', 1).encode("utf-8"))
    test.assertEqual(root.tag, "wml")
    test.assertEqual([c.tag for c in root], ["card"])
    r = subprocess.run(["xmllint", "--noout", "--nonet", "-"], input=body, capture_output=True)
    test.assertEqual(r.returncode, 0, r.stderr.decode(errors="replace") + text)
    return root


def all_logs():
    text = ""
    for p in glob.glob(SERVER.path("logs", "*")):
        with open(p, errors="replace") as f:
            text += f.read()
    return text


def deck_text(root):
    return "\n".join("".join(p.itertext()) for p in root.iter("p"))


class Wap:
    """One phone: WML or HTML, the session token and form key of its last login."""

    def __init__(self, test, wml):
        self.test, self.wml = test, wml
        self.token = ""
        self.formkey = ""

    def request(self, method, path, fields=None):
        port = SERVER.ports["HTTPPORT"]
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=90)
        try:
            headers = {"Host": "wap.localhost:%d" % port,
                       "Accept": "text/vnd.wap.wml, image/vnd.wap.wbmp" if self.wml else "text/html"}
            body = None
            if fields is not None:
                body = urllib.parse.urlencode(fields, encoding="euc-kr")
                if method == "GET":
                    path += ("" if path.endswith("?") else "&" if "?" in path else "?") + body
                    body = None
                else:
                    headers["Content-Type"] = "application/x-www-form-urlencoded"
            conn.request(method, path, body=body, headers=headers)
            resp = conn.getresponse()
            data = resp.read()
            self.test.assertEqual(resp.status, 200)
            ctype = resp.getheader("Content-type") or resp.getheader("Content-Type")
            if self.wml:
                self.test.assertTrue(ctype.startswith("text/vnd.wap.wml"), ctype)
                root = check_wml(self.test, data)
                return data.decode("euc-kr"), deck_text(root)
            self.test.assertTrue(ctype.lower().startswith("text/html;charset=euc-kr"), ctype)
            page = data.decode("euc-kr")
            return page, re.sub(r"<[^>]+>", "", page)
        finally:
            conn.close()

    def job(self, **fields):
        """A GET of the session's link with these fields (ID first when given)."""
        return self.request("GET", "/%s%s?" % (PGNAME, self.token), list(fields.items()))

    def login(self, user, password=PASSWORD):
        page, text = self.request("POST", "/" + PGNAME, [("Job", "WAPLogin"), ("ID", user), ("Password", password)])
        m = re.search(r"href=[\"']/?%s([A-Za-z0-9_-]{22})\?" % PGNAME, page)
        self.token = m.group(1) if m else ""
        return page, text

    def open_form(self, **fields):
        page, text = self.job(**fields)
        m = re.search(r"name=[\"']?FormKey[\"']? value=[\"']([A-Za-z0-9_-]+)[\"']", page)
        self.formkey = m.group(1) if m else ""
        return page, text

    def send(self, job, method="POST", formkey=True, **fields):
        f = [("ID", fields.pop("ID")), ("Job", job), ("MailTemplate", "./mailskin/template_1.html")]
        if formkey:
            f.append(("FormKey", self.formkey))
        f += list(fields.items())
        return self.request(method, "/%s%s" % (PGNAME, self.token) + ("?" if method == "GET" else ""), f)


def modes():
    return (True, False)


class Login(unittest.TestCase):
    def test_the_login_card_answers_without_a_job_even_without_an_id(self):
        for wml in modes():
            w = Wap(self, wml)
            for path in ("/", "/%s?ID=nobody" % PGNAME, "/%s" % PGNAME):
                page, text = w.request("GET", path)
                self.assertIn("Kelv", text)
                self.assertRegex(page, r"name=[\"']?Password[\"']? (id=Password )?type=[\"']?password")
                if wml:
                    self.assertIn("<go method='post' href='%s'>" % PGNAME, page)
                    self.assertIn("<postfield name='Password' value='$(Password)'/>", page)
                else:
                    self.assertIn("action=\"%s\" method=post" % PGNAME, page)

    def test_curl_as_a_wap_browser_gets_the_login_deck(self):
        port = SERVER.ports["HTTPPORT"]
        r = subprocess.run(["curl", "-s", "--max-time", "30", "-H", "Host: WAP.localhost:%d" % port, "-H",
                            "Accept: text/vnd.wap.wml", "http://127.0.0.1:%d/" % port], capture_output=True)
        self.assertEqual(r.returncode, 0)
        root = check_wml(self, r.stdout)
        self.assertIn("Kelv", deck_text(root))
        # The same address without the "wap." host is the web's own login page.
        r = subprocess.run(["curl", "-s", "--max-time", "30", "-H", "Accept: text/vnd.wap.wml",
                            "http://127.0.0.1:%d/" % port], capture_output=True)
        self.assertNotIn(b"<wml>", r.stdout)

    def test_logins_by_every_form_of_the_id_and_their_failures(self):
        # IDs are the account store's, in lower case, whatever case is typed.
        cases = [("kim", None), ("KIM", None), ("Kim@A.test", None), ("kim@a.test", None), ("minsu@virtual.test", None),
                 # (an unknown name fails as a wrong password: the login never tells which exist)
                 ("kim@foreign.test", "Password mismatch"), ("nobody", "Password mismatch"), ("", "Password mismatch"),
                 ("../kim", "Password mismatch"), ("stopped", "ID invalid"), ("waiting", "ID invalid"),
                 ("leaving", "ID invalid")]
        for wml in modes():
            for user, failure in cases:
                w = Wap(self, wml)
                page, text = w.login(user)
                if failure is None:
                    self.assertEqual(len(w.token), 22, (user, page))
                    self.assertIn("Inbox" if "Inbox" in text else "\ubc1b\uc740", text)
                    self.assertIn("ID=kim&", page.replace("&amp;", "&"), user)
                else:
                    self.assertIn(failure, text, (user, page))
                    self.assertEqual(w.token, "", user)
            w = Wap(self, wml)
            _, text = w.login("kim", "wrong")
            self.assertIn("Password mismatch", text)
            _, text = w.login("kim", PASSWORD.upper())
            self.assertIn("Password mismatch", text)
        # A password in an address counts for nothing: the answer says that only the form logs in.
        w = Wap(self, False)
        page, text = w.request("GET", "/%s?Job=WAPLogin&ID=kim&Password=%s" % (PGNAME, urllib.parse.quote(PASSWORD)))
        self.assertTrue("page's own form" in text or "\ud398\uc774\uc9c0\uc758 \uc591\uc2dd" in text, text)
        self.assertNotIn("ID=kim&", page.replace("&amp;", "&"))
        self.assertEqual(w.token, "")

    def test_a_held_user_lock_answers_id_locked(self):
        self.assertEqual(SERVER.call(-31, b"locky", harness.ROLE_SMTP), 1)
        try:
            _, text = Wap(self, True).login("locky")
            self.assertIn("ID locked", text)
        finally:
            self.assertEqual(SERVER.call(-32, b"locky"), 0)
        w = Wap(self, True)
        w.login("locky")
        self.assertEqual(len(w.token), 22)


class Pages(unittest.TestCase):
    def test_twelve_mails_in_pages_of_five_newest_first(self):
        for wml in modes():
            w = Wap(self, wml)
            w.login("pager")
            shown = []
            for number, count in ((0, 5), (1, 5), (2, 2), (3, 0)):
                page, text = w.job(ID="pager", Job="WAPMailList", Box=0, Page=number)
                subjects = re.findall(r"Mail \d\d", text)
                self.assertEqual(len(subjects), count, page)
                shown += subjects
                flat = page.replace("&amp;", "&")
                nxt = re.search(r"Box=0&Page=%d[\"'] accesskey='?(\d)" % (number + 1), flat)
                self.assertIsNotNone(nxt, page)
                prev = re.search(r"Box=0&Page=%d[\"'] accesskey='?(\d)" % (number - 1), flat)
                if number == 0:
                    self.assertIsNone(prev)
                    self.assertEqual(nxt.group(1), "7")
                else:
                    self.assertEqual((prev.group(1), nxt.group(1)), ("7", "6"))
                keys = re.findall(r"Job=WAPMailRead&mail=\d+&Box=0&Page=%d[\"'] accesskey='?(\d)" % number, flat)
                self.assertEqual(keys, [str(k) for k in range(1, count + 1)])
            self.assertEqual(shown, ["Mail %02d" % i for i in range(11, -1, -1)])
            _, text = w.job(ID="pager", Job="WAPMailList", Box=1, Page=0)
            self.assertIn("Sent one", text)
            self.assertNotIn("Mail 11", text)

    def test_the_folder_list_names_the_standard_folders_and_their_keys(self):
        for wml in modes():
            w = Wap(self, wml)
            page, _ = w.login("pager")
            flat = page.replace("&amp;", "&")
            keys = re.findall(r"Job=WAPMailList&Box=(\d+)&Page=0[\"'] accesskey='?(\d+)'?>(\d+)\. ", flat)
            self.assertGreaterEqual(len(keys), 4, page)
            for box, key, shown in keys:
                self.assertEqual((int(key), int(shown)), (int(box) + 1, int(box) + 1))
            self.assertRegex(flat, r"Job=WAPMailWritePage[\"'] accesskey='?8")
            self.assertRegex(flat, r"Job=WAPLogout[\"'] accesskey='?9")

    def test_a_mail_full_of_markup_reads_safely_and_changes_nothing(self):
        user_dir = SERVER.path("data", "userd", "kim")

        def files():
            out = {}
            for p in glob.glob(os.path.join(user_dir, "**"), recursive=True):
                if os.path.isfile(p) and "/temp/" not in p:
                    with open(p, "rb") as f:
                        out[p] = f.read()
            return out

        for wml in modes():
            w = Wap(self, wml)
            w.login("kim")
            before = files()
            page, text = w.job(ID="kim", Job="WAPMailList", Box=0, Page=0)
            self.assertIn(ODD.replace("$", "$$") if wml else ODD, text if wml else html.unescape(text))
            pos = int(re.search(r"Job=WAPMailRead&(?:amp;)?mail=(\d+)[^>]*>\d\. Q&amp;A", page).group(1))
            page, text = w.job(ID="kim", Job="WAPMailRead", mail=pos, Box=0, Page=0)
            self.assertNotIn("<script", page.lower())
            self.assertNotIn("onerror", page.lower())
            self.assertNotIn("alert", page)
            self.assertIn("From: odd@remote.test", text)
            if wml:
                self.assertIn(ODD.replace("$", "$$"), text)
                self.assertIn("Hello bold & $$HOME", text)
                self.assertIn("second <line>", text)
            else:
                self.assertIn("Q&amp;A &lt;b&gt;&quot;quoted&quot; &#39;single&#39; $5", page)
                self.assertIn("<b>bold</b>", page)
            self.assertEqual(files(), before, "reading wrote into the account")

    def test_bounds_of_box_page_and_mail(self):
        w = Wap(self, True)
        w.login("kim")
        page, _ = w.job(ID="kim", Job="WAPMailList", Box=0, Page=0)
        inbox = int(re.search(r"mail=(\d+)", page).group(1))
        page, _ = w.job(ID="kim", Job="WAPMailList", Box=1, Page=0)
        sent = int(re.search(r"mail=(\d+)", page).group(1))
        for fields in ({"Job": "WAPMailRead", "mail": -1, "Box": 0}, {"Job": "WAPMailRead", "mail": 99, "Box": 0},
                       {"Job": "WAPMailRead", "mail": sent, "Box": 0}, {"Job": "WAPMailRead", "mail": inbox, "Box": 1},
                       {"Job": "WAPMailReplyPage", "Mail": 99, "Box": 0}, {"Job": "WAPMailList", "Box": 99},
                       {"Job": "WAPMailList", "Box": -1}, {"Job": "WAPMailList", "Box": 0, "Page": -1},
                       {"Job": "WAPMailList", "Box": "x"}, {"Job": "WAPMailList", "Page": "99999999999"},
                       {"Job": "NoSuchJob"}):
            _, text = w.job(ID="kim", **fields)
            self.assertIn("Job error", text, fields)
        _, text = w.job(ID="kim", Job="WAPMailRead", mail=sent, Box=1)
        self.assertIn("Kept one", text)


# Mails as phones and other programs send them: bodies in UTF-8 (plain and HTML) and ISO-8859-1,
# headers as raw 8-bit UTF-8 without encoded words, and one as raw EUC-KR.
TEXT = "caf\u00e9 M\u00fcller \ud55c\uad6d\uc5b4 \u2615"
RAW_SUBJECT = "Zo\u00eb \ud68c\uc758 \u2615"
CHARSET_MAILS = [
    ("From: Zo\u00eb \u03a9mega <zoe@remote.test>\r\nTo: intl@a.test\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
     "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%s\r\n"
     % (RAW_SUBJECT, TEXT)).encode("utf-8"),
    ("From: Ana <ana@remote.test>\r\nTo: intl@a.test\r\nSubject: Latin one\r\nMIME-Version: 1.0\r\n"
     "Content-Type: text/plain; charset=iso-8859-1\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
     "caf=E9 M=FCller\r\n").encode("ascii"),
    ("From: Ana <ana@remote.test>\r\nTo: intl@a.test\r\nSubject: Html one\r\nMIME-Version: 1.0\r\n"
     "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
     "<html><body><p>%s</p></body></html>\r\n" % TEXT).encode("utf-8"),
    ("From: \ud64d\uae38\ub3d9 <hong@remote.test>\r\nTo: intl@a.test\r\nSubject: \ud55c\uad6d\uc5b4 \ud3b8\uc9c0\r\n"
     "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=euc-kr\r\n\r\n\ud55c\uad6d\uc5b4\r\n").encode("euc-kr"),
]


class Charsets(unittest.TestCase):
    """The small-phone pages read a mail as the web's read page does: a body in UTF-8 or ISO-8859-1
    converted into the EUC-KR page (what EUC-KR lacks as references), raw UTF-8 headers as UTF-8,
    raw EUC-KR ones as they are."""

    @classmethod
    def setUpClass(cls):
        for raw in CHARSET_MAILS:
            with smtplib.SMTP("127.0.0.1", SERVER.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as c:
                c.sendmail("ana@remote.test", ["intl@a.test"], raw)
        wait_for(lambda: "Html one" in harness.run_kelvtest("show", SERVER.home, "intl", errors="replace").stdout,
                 timeout=120)

    def test_bodies_and_headers_in_any_charset_read_as_their_characters(self):
        cases = [(RAW_SUBJECT, "zoe@remote.test", TEXT), ("Latin one", "ana@remote.test", "caf\u00e9 M\u00fcller"),
                 ("Html one", "ana@remote.test", TEXT),
                 ("\ud55c\uad6d\uc5b4 \ud3b8\uc9c0", "hong@remote.test", "\ud55c\uad6d\uc5b4")]
        for wml in modes():
            w = Wap(self, wml)
            w.login("intl")
            page, text = w.job(ID="intl", Job="WAPMailList", Box=0, Page=0)
            shown = text if wml else html.unescape(text)
            links = dict((html.unescape(subject), int(pos)) for pos, subject in re.findall(
                r"Job=WAPMailRead&(?:amp;)?mail=(\d+)[^>]*>\d\. ([^<]*)<", page))
            for subject, sender, body in cases:
                with self.subTest(wml=wml, subject=subject):
                    self.assertIn(subject, shown)
                    self.assertIn(subject, links, page)
                    page, text = w.job(ID="intl", Job="WAPMailRead", mail=links[subject], Box=0, Page=0)
                    # (the page's text escape writes a blank behind a reference as a no-break space)
                    shown_mail = (text if wml else html.unescape(text)).replace("\xa0", " ")
                    self.assertIn("From: " + sender, shown_mail)
                    self.assertIn(subject, shown_mail)
                    self.assertIn(body, shown_mail)
                    self.assertNotIn("\ufffd", shown_mail)


class Sessions(unittest.TestCase):
    def test_links_act_only_for_the_account_that_logged_in(self):
        kim, lee = Wap(self, False), Wap(self, False)
        kim.login("kim")
        lee.login("lee")
        self.assertNotEqual(kim.token, lee.token)
        _, text = lee.job(ID="lee", Job="WAPMailList", Box=0, Page=0)
        self.assertIn("Lee private", text)
        refused = [
            ("no token", "", "lee"), ("another account's token", kim.token, "lee"),
            ("a made-up token", "A" * 22, "kim"), ("a token cut short", kim.token[:11], "kim"),
        ]
        for name, token, user in refused:
            w = Wap(self, False)
            w.token = token
            for fields in ({"Job": "WAPMailList", "Box": 0, "Page": 0}, {"Job": "WAPMailRead", "mail": 0, "Box": 0},
                           {"Job": "WAPBoxList"}, {"Job": "WAPMailWritePage"}):
                page, text = w.job(ID=user, **fields)
                self.assertIn("type=password", page, (name, fields))
                self.assertNotIn("Lee private", text, name)
        self.assertIn("WAP request refused: session token", all_logs())
        # Logout ends the session: the old token opens nothing.
        old = kim.token
        page, _ = kim.job(ID="kim", Job="WAPLogout")
        self.assertIn("type=password", page)
        w = Wap(self, True)
        w.token = old
        page, text = w.job(ID="kim", Job="WAPBoxList")
        self.assertIn("type='password'", page)


def fetch(path):
    """GET of path on the wap. host as a small HTML browser asks for an image: status, type, body."""
    port = SERVER.ports["HTTPPORT"]
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=90)
    try:
        conn.request("GET", path, headers={"Host": "wap.localhost:%d" % port, "Accept": "image/*"})
        resp = conn.getresponse()
        return resp.status, resp.getheader("Content-type") or "", resp.read()
    finally:
        conn.close()


class InlineImages(unittest.TestCase):
    """An HTML mail's inline image: the HTML read page links it to a download the wap. host serves
    for the session's own account only; the WML deck shows the text alone."""

    def read_page(self, w):
        page, _ = w.job(ID="pic", Job="WAPMailList", Box=0, Page=0)
        pos = re.search(r"Job=WAPMailRead&(?:amp;)?mail=(\d+)", page).group(1)
        return w.job(ID="pic", Job="WAPMailRead", mail=pos, Box=0, Page=0)

    def test_the_image_of_an_html_mail_is_served_to_its_reader_only(self):
        w = Wap(self, False)
        w.login("pic")
        page, text = self.read_page(w)
        self.assertIn("Picture below", text)
        self.assertNotIn("cid:", page)
        src = html.unescape(re.search(r"<img[^>]* src=[\"']?([^\"' >]+)", page).group(1))
        self.assertIn("Job=UserDownload", src)
        path = "/" + src.lstrip("/")
        status, ctype, body = fetch(path)
        self.assertEqual((status, body), (200, PNG), (ctype, body[:200]))
        # The same link without the session, with another account's session, for another
        # account's mail, or with a changed time or mail index: no image, nothing of the mail.
        lee = Wap(self, False)
        lee.login("lee")
        query = path.split("?", 1)[1]
        fields = urllib.parse.parse_qs(query, keep_blank_values=True)
        def link(token, **change):
            f = {k: v[0] for k, v in fields.items()}
            f.update(change)
            return "/%s%s?%s" % (PGNAME, token, urllib.parse.urlencode(f))
        cases = [("no token", link(""), "type=password"),
                 ("another account's token", link(lee.token), "type=password"),
                 ("lee's session naming pic's mail", link(lee.token, ID="lee"), "Job error"),
                 ("another time", link(w.token, RT=str(int(fields["RT"][0]) + 1)), "Job error"),
                 ("another mail", link(w.token, FN=str(int(fields["FN"][0]) + 1)), "Job error"),
                 ("a web folder file", link(w.token, path="../../data/user/pic"), "Job error")]
        for name, url, answer in cases:
            status, ctype, body = fetch(url)
            self.assertEqual(status, 200, name)
            self.assertTrue(ctype.lower().startswith("text/html"), (name, ctype))
            self.assertNotIn(PNG[8:24], body, name)
            self.assertIn(answer, body.decode("euc-kr"), name)
        self.assertIn("Download refused: no such mail of the account", all_logs())
        # After logout the link opens nothing.
        w.job(ID="pic", Job="WAPLogout")
        status, ctype, body = fetch(path)
        self.assertNotIn(PNG[8:24], body)
        self.assertIn("type=password", body.decode("euc-kr"))

    def test_the_wml_deck_shows_no_image(self):
        w = Wap(self, True)
        w.login("pic")
        page, text = self.read_page(w)
        self.assertIn("Picture below", text)
        self.assertNotIn("<img", page)
        self.assertNotIn("UserDownload", page)


RETRIEVED = {}


def pop3_subjects(user):
    """(subject, text) of every mail user has received over POP3 so far (a mail is handed over
    once, so the earlier ones are kept here)."""
    got = RETRIEVED.setdefault(user, [])
    p = poplib.POP3("127.0.0.1", SERVER.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        for n in range(1, len(p.list()[1]) + 1):
            m = email.message_from_bytes(b"\r\n".join(p.retr(n)[1]) + b"\r\n", policy=email.policy.default)
            got.append((str(m["Subject"]), m.get_body(("plain", "html")).get_content()))
        return list(got)
    finally:
        p.quit()


def profile_i32(user, offset):
    with open(SERVER.path("data", "userd", user, "100.sec"), "rb") as f:
        return struct.unpack_from("<i", f.read(), 8 + offset)[0]


DAYSENDQTY = 992


def index_rows(user):
    out = harness.run_kelvtest("show", SERVER.home, user, errors="replace").stdout
    return [line.split("\t") for line in out.splitlines() if line]


class Sends(unittest.TestCase):
    def peer_subjects(self):
        return [str(email.message_from_bytes(m[2], policy=email.policy.default)["Subject"]) for m in PEER.mails]

    def test_write_and_reply_reach_a_local_account_and_the_peer(self):
        for wml in modes():
            tag = "wml" if wml else "html"
            w = Wap(self, wml)
            w.login("sender")
            page, _ = w.open_form(ID="sender", Job="WAPMailWritePage")
            self.assertEqual(len(w.formkey), 22, page)
            qty = profile_i32("sender", DAYSENDQTY)
            subject = "Written on %s" % tag
            page, text = w.send("WAPMailWrite", ID="sender", To="lee@%s; zed@peer.test" % DOMAIN, Subject=subject,
                                Body="Body from the phone (%s)" % tag)
            self.assertNotIn("Job error", text, page)
            self.assertRegex(page.replace("&amp;", "&"), r"Job=WAPMailList&Box=0&Page=0")
            self.assertTrue(wait_for(lambda: subject in [s for s, _ in pop3_subjects("lee")], timeout=60),
                            (pop3_subjects("lee"), index_rows("sender"), page))
            self.assertTrue(wait_for(lambda: subject in self.peer_subjects(), timeout=60), self.peer_subjects())
            self.assertIn("Body from the phone (%s)" % tag, dict(pop3_subjects("lee"))[subject])
            # The SEND role charges the account when the mail leaves for the peer.
            self.assertTrue(wait_for(lambda: profile_i32("sender", DAYSENDQTY) > qty, timeout=30))
            sent = [r for r in index_rows("sender") if r[1] == "2" and r[7].startswith("Written on %s" % tag)]
            self.assertEqual(len(sent), 1, index_rows("sender"))
            _, text = w.job(ID="sender", Job="WAPMailList", Box=1, Page=0)
            self.assertIn("Written on %s" % tag, text if wml else html.unescape(text))

        # Replies: to the peer's mail and to a local account's mail.
        w = Wap(self, True)
        w.login("kim")
        page, _ = w.job(ID="kim", Job="WAPMailList", Box=0, Page=0)
        flat = page.replace("&amp;", "&")
        for subject, check in (("From the peer", lambda s: s in self.peer_subjects()),
                               ("From Lee", lambda s: s in [x for x, _ in pop3_subjects("lee")])):
            pos = re.search(r"mail=(\d+)&Box=0&Page=0[\"'] accesskey='\d'>\d\. %s<" % subject, flat).group(1)
            page, text = w.open_form(ID="kim", Job="WAPMailReplyPage", Mail=pos, Box=0, Page=0)
            to = re.search(r"name='To' value='([^']*)'", page).group(1)
            subj = re.search(r"name='Subject' value='([^']*)'", page).group(1)
            self.assertEqual(subj, "Re: " + subject)
            page, text = w.send("WAPMailReply", ID="kim", To=to, Subject=subj, Body="A reply", Box=0, Page=0)
            self.assertIn("Inbox" if "Inbox" in text else "p1", text)
            self.assertTrue(wait_for(lambda: check("Re: " + subject), timeout=60), subject)
        # The copy shows on the web's sent folder.
        c = WebClient(SERVER.ports["HTTPPORT"])
        status, page, _ = c.login("kim", PASSWORD)
        token = token_of(page)
        status, page, _ = c.get("/%s%s?ID=kim&FoldIndex=2&next=khtmls/maillist.html" % (PGNAME, token))
        self.assertIn("Re: From Lee", page)

    def test_sends_without_post_or_form_key_send_nothing(self):
        w = Wap(self, False)
        w.login("sender")
        w.open_form(ID="sender", Job="WAPMailWritePage")
        good = w.formkey
        rows = len(index_rows("sender"))
        cases = [("GET", True, good), ("POST", False, good), ("POST", True, "B" * 22)]
        for method, with_key, key in cases:
            w.formkey = key
            _, text = w.send("WAPMailWrite", method=method, formkey=with_key, ID="sender", To="lee@%s" % DOMAIN,
                             Subject="Refused %s %s" % (method, with_key), Body="x")
            self.assertIn("Job error", text, (method, with_key))
        time.sleep(1)
        self.assertEqual(len(index_rows("sender")), rows)
        self.assertFalse([s for s, _ in pop3_subjects("lee") if s.startswith("Refused")])

    def test_the_password_is_in_no_log_line_and_no_link(self):
        for wml in modes():
            w = Wap(self, wml)
            page, _ = w.login("kim")
            self.assertNotIn(PASSWORD, page)
            self.assertNotIn("Password=", page)
            page, _ = w.login("kim", "Wrong$pw1")
        logs = all_logs()
        self.assertIn("WAP login", logs)
        for secret in (PASSWORD, urllib.parse.quote(PASSWORD), "Wrong$pw1"):
            self.assertNotIn(secret, logs)


if __name__ == "__main__":
    unittest.main()
