"""A user keeps his own account on the web (http.client with a cookie jar): the profile with its
options and signature (a table of edges: lengths, cleaned characters, options switched off), the
password (needs the current one on the web; then the new one opens the web, POP3 and IMAP), the
photo uploaded and deleted, the auto-reply switched on (another account's mail gets the reply) and
off, the spam patterns written and deleted, the receiver history emptied, and UserInfoBriefCMD."""
import email
import email.policy
import imaplib
import os
import poplib
import smtplib
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from web_client import WebClient, formkey_of, token_of  # noqa: E402

KEY = "k3y-for-remote1"


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def remote(port, job, **fields):
    q = dict(fields, Job=job + "CMD", CMDKey=KEY)
    _, body, _ = WebClient(port).get("/kelv?" + urllib.parse.urlencode(q))
    return body


def pop_subjects(port, user, pw):
    p = poplib.POP3("127.0.0.1", port, timeout=30)
    try:
        p.user(user)
        p.pass_(pw)
        return [email.message_from_bytes(b"\r\n".join(p.retr(i + 1)[1]), policy=email.policy.default)["Subject"]
                for i in range(len(p.list()[1]))]
    finally:
        p.quit()


class Session:
    """A logged-in browser of one account: its token and form key."""

    def __init__(self, port, user, pw):
        self.c = WebClient(port)
        self.user = user
        _, page, _ = self.c.login(user, pw)
        self.token, self.key = token_of(page), formkey_of(page)
        assert self.token and self.key, page

    def post(self, job, **fields):
        f = dict({"Next": "khtmls/profile.html"}, **fields)
        f.update(Job=job, ID=self.user, FormKey=self.key)
        _, page, _ = self.c.post(f, path="/kelv%s?" % self.token)
        return page

    def upload(self, job, files, **fields):
        boundary = "----kelvboundary7"
        parts = []
        for k, v in dict(dict({"Next": "khtmls/profile.html"}, **fields), Job=job, ID=self.user, FormKey=self.key).items():
            parts.append(b"--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" %
                         (boundary.encode(), k.encode(), v.encode()))
        for name, data in files:
            parts.append(b"--%s\r\nContent-Disposition: form-data; name=\"photo\"; filename=\"%s\"\r\n"
                         b"Content-Type: image/jpeg\r\n\r\n%s\r\n" % (boundary.encode(), name.encode(), data))
        body = b"".join(parts) + b"--%s--\r\n" % boundary.encode()
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.c.port, timeout=30)
        try:
            conn.request("POST", "/kelv%s?" % self.token, body=body, headers={
                "Content-Type": "multipart/form-data; boundary=" + boundary,
                "Cookie": "; ".join("%s=%s" % kv for kv in self.c.cookies.items())})
            return conn.getresponse().read().decode("euc-kr", "replace")
        finally:
            conn.close()

    def page(self):
        _, page, _ = self.c.get("/kelv%s?ID=%s&Next=khtmls/profile.html" % (self.token, self.user))
        return page


class Profile(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "AllowRemote=1", "RemoteKey=" + KEY, "BlockOutlaw=0")
            for user, pw in (("kim", "secret1"), ("lee", "secret2"), ("pwuser", "first-1"), ("info", "info-pw1")):
                kelvtest("adduser", srv.home, user, pw)
            kelvtest("setuser", srv.home, "kim", "Name=Kim", "UseTrash=1", "ViewImage=1", "KeepPOP3=1")
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.port = srv.ports["HTTPPORT"]
        cls.texts = pack(srv, "languagepack.txt")

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def brief(self, user, field):
        return remote(self.port, "UserInfoBrief", ID=user, field=field)

    def test_profile_fields_and_options(self):
        s = Session(self.port, "kim", "secret1")
        page = s.page()
        self.assertIn('id="profileform"', page)
        self.assertIn('id="UseTrash" checked', page)
        # The hidden copies keep the options the form does not show.
        self.assertIn('name="KeepPOP3" value="1"', page)
        saved = s.upload("UserModify", [("", b"")], Name="Kim <Two>", NickName="kimmy",
                         AddText="Regards,\r\nKim", UseSign="1", KeepPOP3="1")
        self.assertIn('id="profileform"', saved)
        self.assertIn('id="saved">' + self.texts["274"], saved)
        self.assertNotIn('id="saved"', s.page())
        # Kept as typed; the page escapes it.
        self.assertEqual(self.brief("kim", "Name"), "0|Kim <Two>")
        page = s.page()
        self.assertIn("Kim &lt;Two&gt;", page)
        self.assertIn('id="UseSign" checked', page)
        self.assertNotIn('id="UseTrash" checked', page)  # left out: switched off
        self.assertIn('name="KeepPOP3" value="1"', page)
        self.assertIn("Regards,", page)
        refused = [
            ({"Name": "n" * 16}, "Name"),
            ({"NickName": "k" * 40}, "NickName"),
            ({"Address": "a" * 64}, "Address"),
            ({"AutoDeleteTrash": "1" * 16}, "AutoDeleteTrash"),
            ({"AddText": "s" * 512}, "AddText"),
        ]
        for fields, name in refused:
            with self.subTest(field=name):
                # A field over its limit refuses the whole request: the name and the option stay.
                page = s.post("UserModify", **dict({"Name": "Changed", "UseTrash": "1"}, **fields))
                self.assertIn(name, page)
                self.assertNotIn('id="profileform"', page)
                self.assertEqual(self.brief("kim", "Name"), "0|Kim <Two>")
                self.assertNotIn('id="UseTrash" checked', s.page())
        self.assertEqual(remote(self.port, "UserModify", ID="kim", Name="x" * 16), "1|Valid parameter requested")
        self.assertEqual(remote(self.port, "UserModify", ID="kim", Name="Kim Again"), "0|Success")
        self.assertEqual(self.brief("kim", "name"), "0|Kim Again")

    def test_password_change(self):
        s = Session(self.port, "pwuser", "first-1")
        page = s.post("UserModify", OldPassword="wrong", Password1="second-2", Password2="second-2")
        self.assertIn(self.texts["104"], page)
        page = s.post("UserModify", OldPassword="first-1", Password1="second-2", Password2="other-2")
        self.assertIn(self.texts["105"], page)
        page = s.post("UserModify", OldPassword="first-1", Password1="", Password2="")
        self.assertIn("Password1", page)
        self.assertEqual(pop_subjects(self.srv.ports["POP3PORT"], "pwuser", "first-1"), [])
        page = s.post("UserModify", OldPassword="first-1", Password1="second-2", Password2="second-2")
        self.assertIn('id="passwordform"', page)
        self.assertIn('id="saved">' + self.texts["275"], page)
        _, index, _ = WebClient(self.port).login("pwuser", "second-2")
        self.assertIn("(pwuser)", index)
        self.assertEqual(pop_subjects(self.srv.ports["POP3PORT"], "pwuser", "second-2"), [])
        imap = imaplib.IMAP4("127.0.0.1", self.srv.ports["IMAPPORT"])
        try:
            self.assertEqual(imap.login("pwuser", "second-2")[0], "OK")
        finally:
            imap.logout()
        with self.assertRaises(poplib.error_proto):
            pop_subjects(self.srv.ports["POP3PORT"], "pwuser", "first-1")
        # A remote command sets it without the current one; the answer never carries it.
        self.assertEqual(remote(self.port, "UserModify", ID="pwuser", Password="third-3"), "0|Success")
        self.assertEqual(remote(self.port, "UserModify", ID="pwuser", Password="p" * 16), "1|Valid parameter requested")
        self.assertEqual(pop_subjects(self.srv.ports["POP3PORT"], "pwuser", "third-3"), [])
        self.assertEqual(self.brief("pwuser", "Password"), "1|Valid parameter requested")
        log = self.srv.log("webmail.log")
        for pw in ("first-1", "second-2", "third-3"):
            self.assertNotIn(pw, log)

    def test_photo_upload_and_delete(self):
        s = Session(self.port, "lee", "secret2")
        photo = self.srv.path("mailskin", "user", "photo_lee.jpg")
        jpeg = b"\xff\xd8\xff\xe0" + bytes(range(256)) * 4 + b"\xff\xd9"
        s.upload("UserModify", [("me.jpg", jpeg)], Name="Lee")
        with open(photo, "rb") as f:
            self.assertEqual(f.read(), jpeg)
        s.post("UserModify", work="delete")
        self.assertFalse(os.path.exists(photo))

    def test_auto_reply_on_and_off(self):
        s = Session(self.port, "lee", "secret2")
        self.assertIn('id="autoreplyform"', s.post("AutoReply", body="I am away until Monday.", Use="1"))
        self.assertIn('id="autoreplyuse" checked', s.page())
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.a.test", timeout=60) as c:
            c.sendmail("kim@a.test", ["lee@a.test"], b"From: kim@a.test\r\nSubject: Lunch?\r\n\r\nhello\r\n")
        self.assertTrue(wait_for(lambda: any("Lunch?" in (x or "") for x in
                                             pop_subjects(self.srv.ports["POP3PORT"], "kim", "secret1")
                                             if x and x != "Lunch?"), timeout=60))
        self.assertIn('id="autoreplyform"', s.post("AutoReply"))
        page = s.page()
        self.assertNotIn('id="autoreplyuse" checked', page)
        self.assertIn("I am away until Monday.", page)
        long_body = s.post("AutoReply", body="x" * 1024, Use="1")
        self.assertIn(self.texts["106"], long_body)
        self.assertNotIn('id="autoreplyuse" checked', s.page())

    def test_spam_patterns_and_history(self):
        s = Session(self.port, "lee", "secret2")
        pat = self.srv.path("spam", "lee.pat")
        s.post("UserEditSpam", body="Spammer\tspam@remote.test\tCheap pills?\n")
        with open(pat, "rb") as f:
            self.assertEqual(f.read(), b"Spammer\tspam@remote.test\tCheap pills?\n")
        self.assertIn("spam@remote.test", s.page())
        s.post("UserInitSpam")
        self.assertFalse(os.path.exists(pat))
        hist = self.srv.path("history", "receiver", "lee")
        os.makedirs(os.path.join(hist, "sub"), exist_ok=True)
        for name in ("a@b.test", os.path.join("sub", "c@d.test")):
            with open(os.path.join(hist, name), "w") as f:
                f.write("x")
        s.post("UserRemoveOld")
        self.assertTrue(os.path.isdir(hist))
        self.assertEqual(os.listdir(hist), [])

    def test_user_info_brief(self):
        cases = [("Email", "0|info@a.test"), ("Domain", "0|a.test"), ("State", "0|0"), ("BoardGroup", "0|0"),
                 ("MailNum", "0|0"), ("NewMailNum", "0|0"), ("MidAdmin", "0|0"), ("ListMailing", "0|0"),
                 ("Password", "1|Valid parameter requested"), ("Nothing", "1|Valid parameter requested")]
        for field, want in cases:
            with self.subTest(field=field):
                self.assertEqual(self.brief("info", field), want)
        self.assertRegex(self.brief("info", "MaxMail"), r"^0\|\d+$")
        self.assertEqual(remote(self.port, "UserInfoBrief", ID="info"), "1|Valid parameter requested")


if __name__ == "__main__":
    unittest.main()
