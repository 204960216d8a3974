"""Who a mail says it is from, after AUTH and from the web composer, in Korean and in English. Over
SMTP after AUTH as mallory (python's smtplib): a table of originator headers refused (550, nothing
delivered) or accepted: a resend whose Resent-From block stands above the From passes, one written
below it does not; display names that show alice's address behind a zero-width space, a Cyrillic
letter, a full-width '@' or a UTF-16 encoded word are refused while Korean and accented names pass;
a mail without From, one whose only originator is a Sender or a Resent-From, and a Sender or an
older Resent-From naming another account are refused. The accepted resend shows the resender on
bob's list and read pages in the pack's words, the stored sender says so, and the reply still goes
to the From. The web composer holds its sender name, typed or from the profile's nickname, to the
same rule with the pack's text. The list and read pages are opened in headless Chromium."""
import base64
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_every_character as every  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402

DOMAIN = "a.test"
PASSWORD = every.PASSWORD
ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")


def word(charset, text, codec):
    return "=?%s?B?%s?=" % (charset, base64.b64encode(text.encode(codec)).decode())


# (label, the originator header lines, refused after AUTH as mallory)
FORMS = [
    ("resend above the From", "Resent-From: mallory@a.test\r\nFrom: Alice <alice@a.test>", False),
    ("resend written below the From", "From: Alice <alice@a.test>\r\nResent-From: mallory@a.test", True),
    ("an older resend by another", "Resent-From: mallory@a.test\r\nResent-From: carol@a.test\r\n"
     "From: Alice <alice@a.test>", True),
    ("zero-width space", '"alice\u200b@a.test" <mallory@a.test>', True),
    ("zero-width space, encoded", "%s <mallory@a.test>" % word("UTF-8", "alice\u200b@a.test", "utf-8"), True),
    ("Cyrillic a", '"\u0430lice@a.test" <mallory@a.test>', True),
    ("full-width at", '"alice\uff20a.test" <mallory@a.test>', True),
    ("direction marks", '"\u202ealice@a.test\u202c" <mallory@a.test>', True),
    ("UTF-16 word", "%s <mallory@a.test>" % word("UTF-16BE", "alice@a.test", "utf-16-be"), True),
    ("UTF-32 word", "%s <mallory@a.test>" % word("UTF-32", "Mallory", "utf-32"), True),
    ("Korean name", '"\uae40\ucca0\uc218" <mallory@a.test>', False),
    ("Korean name, encoded", "%s <mallory@a.test>" % word("UTF-8", "\uae40\ucca0\uc218", "utf-8"), False),
    ("Korean name, EUC-KR", "%s <mallory@a.test>" % word("EUC-KR", "\ud64d\uae38\ub3d9", "euc-kr"), False),
    ("accented name", "%s <mallory@a.test>" % word("UTF-8", "Jos\u00e9 M\u00fcller", "utf-8"), False),
    ("no From", "To-Self: x", True),
    ("Sender only", "Sender: alice@a.test", True),
    ("Sender of the account only", "Sender: mallory@a.test", True),
    ("Resent-From only", "Resent-From: alice@a.test", True),
    ("From mallory, Sender alice", "From: mallory@a.test\r\nSender: alice@a.test", True),
    ("From mallory, Sender mallory", "From: mallory@a.test\r\nSender: Mallory <mallory@a.test>", False),
    ("From alice, Sender mallory", "From: alice@a.test\r\nSender: mallory@a.test", True),
]


def mail(headers, subject):
    if not headers.startswith(("From:", "Resent-From:", "Sender:", "To-Self:")):
        headers = "From: " + headers
    return ("%s\r\nTo: bob@a.test\r\nSubject: %s\r\nMessage-ID: <%s@a.test>\r\n\r\nbody\r\n"
            % (headers, subject, subject)).encode("utf-8")


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


class OriginatorRules:
    LANGUAGE = None
    PACK = "languagepack.txt"

    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg=dict({"UPDATECYCLE": 0}, **({"LANGUAGE": cls.LANGUAGE} if cls.LANGUAGE else {})))
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "UseRelay=1", "BlockOutlaw=0", "SOCKETTIMEOUT=20")
            for user in ("alice", "mallory", "bob", "carol", "nick"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("setuser", srv.home, "nick", "NickName=alice@a.test")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.t = pack(srv, cls.PACK)

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def submit(self, raw):
        with smtplib.SMTP("127.0.0.1", self.srv.ports["RELAYPORT"], local_hostname="client.remote.test",
                          timeout=60) as s:
            s.login("mallory", PASSWORD)
            return s.sendmail("mallory@a.test", ["bob@a.test"], raw)

    def resent_words(self, address):
        return ", " + harness.pack_filled(self.t[570], address)

    def test_originators_after_auth_and_the_resend_shown(self):
        sent = {}
        for i, (label, headers, refused) in enumerate(FORMS):
            subject = "form-%02d" % i
            with self.subTest(label=label):
                if refused:
                    with self.assertRaises(smtplib.SMTPDataError) as e:
                        self.submit(mail(headers, subject))
                    self.assertEqual(e.exception.smtp_code, 550, label)
                else:
                    self.assertEqual(self.submit(mail(headers, subject)), {}, label)
                    sent[subject] = label
        self.assertTrue(wait_for(lambda: len(every.records(self.srv, "bob")) >= len(sent), timeout=60))
        recs = every.records(self.srv, "bob")
        s = every.Session(self.srv, "bob")
        listing = s.get(FoldIndex="0", next="khtmls/maillist.html")
        shown = {}
        for rec in recs:
            read = s.get(MailIndex=rec[0], next="khtmls/mailread.html")
            subject = every.text_of(every.section(read, "subject"))
            shown[subject] = (rec, every.text_of(every.section(read, "from")),
                              every.text_of(every.section(listing, "m%s" % rec[0])),
                              s.get(MailIndex=rec[0], Mode="reply", next="khtmls/mailwrite.html"))
        self.assertEqual(sorted(shown), sorted(sent))
        resend = "form-00"
        rec, line, row, reply = shown[resend]
        self.assertEqual(line, "Alice <alice@a.test>" + self.resent_words("mallory@a.test"))
        self.assertIn("Alice" + self.resent_words("mallory@a.test"), row)
        self.assertIn('value="alice@a.test"', reply)  # the reply goes to the From
        # The others name mallory alone.
        for subject, (_, line, row, _) in shown.items():
            if subject != resend:
                self.assertTrue(line.endswith("<mallory@a.test>"), (subject, line))
                self.assertNotIn(self.resent_words("mallory@a.test"), row)
        self.browse(s, shown[resend][0][0])

    def browse(self, s, index):
        if CHROMIUM is None:
            return
        base = "http://127.0.0.1:%d/%s%s?ID=bob&" % (self.srv.ports["HTTPPORT"], every.PGNAME, s.token)
        with Browser(ARTIFACTS, width=1280, height=1200) as b:
            for name, value in s.c.cookies.items():
                b.call("Network.setCookie", name=name, value=value, url="http://127.0.0.1:%d/" % self.srv.ports["HTTPPORT"])
            b.watch()
            for page in ("FoldIndex=0&next=khtmls/maillist.html", "MailIndex=%s&next=khtmls/mailread.html" % index):
                b.open(base + page)
                self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [], page)
                self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR", page)
                self.assertIn(self.resent_words("mallory@a.test"), b.text(), page)
                b.screenshot("originator-%s-%s" % (self.LANGUAGE or "ko", page.split("/")[-1].split(".")[0]))

    def test_composer_sender_name(self):
        before = len(every.records(self.srv, "carol"))
        mal = every.Session(self.srv, "mallory")
        refused = harness.pack_filled(self.t[632])
        for name in ("alice@a.test", "Boss alice\u200b@a.test", "\u0430lice@a.test", "alice\uff20a.test",
                     "=?UTF-16BE?B?%s?=" % base64.b64encode("alice@a.test".encode("utf-16-be")).decode()):
            with self.subTest(name=name):
                page = mal.write(To="carol@a.test", Subject="web " + name, FromName=every.posted(name), Body="b")
                self.assertIn(refused, every.text_of(page), name)
        for name in ("\uae40\ucca0\uc218", "Jos\u00e9 M\u00fcller", "Mallory <mallory@a.test>"):
            page = mal.write(To="carol@a.test", Subject="web ok", FromName=every.posted(name), Body="b")
            self.assertNotIn(refused, every.text_of(page), name)
        # The nickname the sender name comes from is held to the same rule.
        page = every.Session(self.srv, "nick").write(To="carol@a.test", Subject="web nick", Body="b")
        self.assertIn(refused, every.text_of(page))
        self.assertTrue(wait_for(lambda: len(every.records(self.srv, "carol")) >= before + 3, timeout=60))
        subjects = [s for s, _ in every.pop3_subjects(self.srv, "carol")]
        self.assertEqual(subjects, ["web ok"] * 3, subjects)


class OriginatorRulesKorean(OriginatorRules, unittest.TestCase):
    pass


class OriginatorRulesEnglish(OriginatorRules, unittest.TestCase):
    LANGUAGE = "en"
    PACK = "languagepacken.txt"


if __name__ == "__main__":
    unittest.main()
