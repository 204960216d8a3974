"""Raw 8-bit EUC-KR From names and subjects (no encoded words) read in the charset the mail
declares: a table of Korean words, surnames and single syllables - among them 황, 홍, 표 and a sample
of the syllables whose two EUC-KR bytes are well-formed UTF-8 as well - sent over SMTP once with
charset=euc-kr on the mail itself and once on its first text part only, read on the mailbox list,
the read page, the small-phone pages (WML and HTML) and in the header IMAP returns. Raw UTF-8
headers, declared or not, still read as UTF-8."""
import html
import imaplib
import os
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_every_character as every  # noqa: E402
import test_wap_pages as wap  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402

DOMAIN = every.DOMAIN
WORDS = ["\ud68c\uc758", "\uc790\ub8cc", "\ud55c\uad6d\uc5b4", "\ubcf4\uace0\uc11c", "\uac10\uc0ac\ud569\ub2c8\ub2e4",
         "\ud3b8\uc9c0", "\ud64d\uae38\ub3d9", "\ud669\uc9c4\uc774"]
SURNAMES = list("\uae40\uc774\ubc15\ucd5c\uc815\uac15\uc870\uc724\uc7a5\uc784\ud55c\uc624\uc11c\uc2e0\uad8c\ud669\uc548"
                "\uc1a1\ub958\uc804\ud64d\uace0\ubb38\uc591\uc190\ubc30\ubc31\ud5c8\uc720\ub0a8\uc2ec\ub178\ud558"
                "\uacfd\uc131\ucc28\uc8fc\uc6b0\uad6c\ubbfc\uc9c4\ub098\uc9c0\uc5c4\ucc44\uc6d0\ucc9c\ubc29\uacf5"
                "\ud604\ud568\ubcc0\uc5fc\uc5ec\ucd94\ub3c4\uc18c\uc11d\uc120\uc124\ub9c8\uae38\uc5f0\uc704\ud45c"
                "\uba85\uae30\ubc18\uc655\uae08\uc625\uc721\uc778\ub9f9\uc81c\ubaa8\ud0c1\uad6d\uc5b4\uc740\ud3b8")


def utf8_lookalikes():
    """The Hangul syllables of EUC-KR whose two bytes are also one well-formed UTF-8 character."""
    out = []
    for lead in range(0xC2, 0xC9):
        for trail in range(0xA1, 0xC0):
            raw = bytes([lead, trail])
            try:
                text = raw.decode("euc-kr")
                raw.decode("utf-8")
            except UnicodeDecodeError:
                continue
            if "\uac00" <= text <= "\ud7a3":
                out.append(text)
    return out


LOOKALIKES = utf8_lookalikes()
ITEMS = list(dict.fromkeys(WORDS + SURNAMES + ["\ud45c"] + LOOKALIKES[::4]))


def chunks(items, limit=54):
    """The items as subjects of at most `limit` EUC-KR bytes, so that no list cuts them (and few
    enough mails for one list page)."""
    out, cur = [], []
    for it in items:
        if cur and len(" ".join(cur + [it]).encode("euc-kr")) > limit:
            out.append(" ".join(cur))
            cur = []
        cur.append(it)
    return out + [" ".join(cur)] if cur else out


SUBJECTS = chunks(ITEMS)


def top_level(name, subject):
    return ("From: %s <sender@remote.test>\r\nTo: kim@%s\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
            "Content-Type: text/plain; charset=euc-kr\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%s\r\n"
            % (name, DOMAIN, subject, subject)).encode("euc-kr")


def first_part(name, subject):
    return ("From: %s <sender@remote.test>\r\nTo: lee@%s\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\n"
            "Content-Type: text/plain; charset=\"EUC-KR\"\r\nContent-Transfer-Encoding: 8bit\r\n\r\n%s\r\n"
            "--b1\r\nContent-Type: application/octet-stream; name=\"a.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "AAEC\r\n--b1--\r\n" % (name, DOMAIN, subject, subject)).encode("euc-kr")


def utf8_mail(user, name, subject, declared):
    head = "Content-Type: text/plain; charset=utf-8\r\n" if declared else ""
    return ("From: %s <sender@remote.test>\r\nTo: %s@%s\r\nSubject: %s\r\nMIME-Version: 1.0\r\n%s"
            "Content-Transfer-Encoding: 8bit\r\n\r\nbody\r\n" % (name, user, DOMAIN, subject, head)).encode("utf-8")


def name_of(subject):
    return " ".join(subject.split()[:2])


def record_lines(srv, user):
    out = harness.run_kelvtest("show", srv.home, user, errors="surrogateescape").stdout
    return [line.split("\t") for line in out.splitlines() if line]


class RawKoreanHeaders(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0")
            for user in ("kim", "lee", "utf"):
                kelvtest("adduser", srv.home, user, every.PASSWORD)
            srv.start()
        except BaseException:
            srv.close()
            raise
        wap.SERVER = srv
        cls.expected = {"kim": {}, "lee": {}, "utf": {}}
        mails = []
        for subject in SUBJECTS:
            mails.append(("kim", top_level(name_of(subject), subject)))
            mails.append(("lee", first_part(name_of(subject), subject)))
            cls.expected["kim"][subject] = name_of(subject)
            cls.expected["lee"][subject] = name_of(subject)
        for declared, subject in ((False, "\ud669 \ud45c \ud64d \u2615 raw"), (True, "\ud669 \ud45c \ud64d caf\u00e9 declared")):
            mails.append(("utf", utf8_mail("utf", "\ud669\uc9c4\uc774 Zo\u00eb", subject, declared)))
            cls.expected["utf"][subject] = "\ud669\uc9c4\uc774 Zo\u00eb"
        for user, raw in mails:
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as c:
                c.sendmail("sender@remote.test", ["%s@%s" % (user, DOMAIN)], raw)
        for user, want in cls.expected.items():
            if not wait_for(lambda: len(record_lines(srv, user)) >= len(want), timeout=120):
                srv.close()
                raise AssertionError("mails of %s not delivered: %s" % (user, srv.log("send.log")))

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def test_the_table_holds_euc_kr_that_is_also_utf8(self):
        for text in ("\ud669", "\ud64d", "\ud45c"):
            self.assertIn(text, ITEMS)
            self.assertIn(text, LOOKALIKES)
        self.assertGreater(len(LOOKALIKES[::4]), 20)

    def test_list_and_read_pages(self):
        for user, want in self.expected.items():
            s = every.Session(self.srv, user)
            page = s.get(FoldIndex="0", next="khtmls/maillist.html")
            seen = {}
            for rec in record_lines(self.srv, user):
                read = s.get(MailIndex=rec[0], next="khtmls/mailread.html")
                subject = every.text_of(every.section(read, "subject"))
                seen[subject] = every.text_of(every.section(read, "from"))
                with self.subTest(user=user, subject=subject):
                    self.assertIn(subject, want)
                    self.assertIn(want[subject], seen[subject])
                    row = every.text_of(every.section(page, "m%s" % rec[0]))
                    # (the list shortens a long subject: its first words stand for it)
                    self.assertIn(" ".join(subject.split()[:5]), row, rec[:6])
                    self.assertIn(want[subject], row)
            self.assertEqual(sorted(seen), sorted(want), user)

    def test_small_phone_pages(self):
        for user, want in self.expected.items():
            for wml in wap.modes():
                w = wap.Wap(self, wml)
                w.login(user, every.PASSWORD)
                shown = ""
                for n in range(0, (len(want) + 4) // 5):
                    _, text = w.job(ID=user, Job="WAPMailList", Box=0, Page=n)
                    shown += text if wml else html.unescape(text)
                for subject in want:
                    with self.subTest(user=user, wml=wml, subject=subject):
                        self.assertIn(subject, shown)
            w = wap.Wap(self, False)
            w.login(user, every.PASSWORD)
            _, text = w.job(ID=user, Job="WAPMailRead", mail=0, Box=0, Page=0)
            text = html.unescape(text).replace("\xa0", " ")
            self.assertTrue(any(subject in text for subject in want), text)

    def test_imap_headers(self):
        for user, want in self.expected.items():
            im = imaplib.IMAP4("127.0.0.1", self.srv.ports["IMAPPORT"])
            try:
                im.login("%s@%s" % (user, DOMAIN), every.PASSWORD)
                im.select("INBOX", readonly=True)
                _, data = im.fetch("1:*", "(BODY.PEEK[HEADER.FIELDS (FROM SUBJECT)])")
            finally:
                im.logout()
            # The header bytes as they came, read in the charset the mail was written in.
            charset = "utf-8" if user == "utf" else "euc-kr"
            got = {}
            for d in data:
                if not isinstance(d, tuple):
                    continue
                fields = dict(line.split(b": ", 1) for line in d[1].split(b"\r\n") if b": " in line)
                got[fields[b"Subject"].decode(charset)] = fields[b"From"].decode(charset)
            self.assertEqual(sorted(got), sorted(want), user)
            for subject, name in want.items():
                self.assertTrue(got[subject].startswith(name), (user, got[subject]))


if __name__ == "__main__":
    unittest.main()
