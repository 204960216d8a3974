"""Header fields both ways. Mails composed on the web with display names, subjects and attachment
names from a table of strings (Korean, Latin accents, Greek, symbols, emoji, '&', quotes, ';', ',')
leave to a loopback SMTP peer and reach a local mailbox read over POP3 and IMAP: python's email
package (policy.default) reads every header without a defect and finds what was typed. A bounce
of a mail with a long non-ASCII subject quotes it decoded, cut at a whole character. Mails received
with encoded words in several charsets (Q words with '_', ISO-2022-JP, ISO-8859-1, UTF-8) show
their subjects and senders right on the list and read pages, also in Chromium in both language
packs."""
import email
import email.header
import email.policy
import imaplib
import json
import os
import re
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import test_every_character as every  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402

DOMAIN = "a.test"
PASSWORD = every.PASSWORD
STRINGS = [
    "\ud68c\uc758 \uc790\ub8cc",                              # Korean
    "Caf\u00e9 cr\u00e8me Zo\u00eb",                           # Latin accents
    "\u03a9mega \u03b1\u03b2\u03b3",                           # Greek
    "\u2615 \u2013 \u00a9 \u20ac",                             # symbols
    "Party \U0001F389 \U0001F600",                            # emoji
    "Tom & Jerry",
    "\"Quoted\" 'single'",
    "one; two",
    "Lee, Dora",
]
# Receivers' names, one a string: the issue's name in place of the quotes, which a receiver field
# takes as the name's own quotes.
TO_NAMES = [t if '"' not in t else "Zo\u00eb \u03a9mega \U0001F600" for t in STRINGS]
# What the compose form turns into '_' in a subject.
SUBJECT_REFUSED = set("#$%&'\"<>")
# The mails received in over SMTP as they came, and what their headers say.
RECEIVED = [
    ("=?ISO-8859-1?Q?caf=E9_au_lait?=", "=?UTF-8?Q?Jos=C3=A9_Garc=C3=ADa?= <jg@remote.test>",
     "caf\u00e9 au lait", "Jos\u00e9 Garc\u00eda"),
    ("=?ISO-2022-JP?B?GyRCRnxLXDhsGyhC?= =?ISO-8859-1?Q?_caf=E9?=\r\n =?UTF-8?Q?_=F0=9F=98=80?=",
     "=?ISO-8859-7?B?1Wk=?= =?UTF-8?B?IOq5gA==?= <ok@remote.test>",
     "\u65e5\u672c\u8a9e caf\u00e9 \U0001F600", "\u03a5i \uae40"),
    ("=?UTF-8?B?7ZU=?= =?UTF-8?B?nOq4gA==?= =?UTF-8?Q?bad word?=", "Plain Name <pn@remote.test>",
     "\ud55c\uae00 =?UTF-8?Q?bad word?=", "Plain Name"),
    # Marks a page escapes are kept in the list's record as they came.
    ("Tom & \"Jerry\" <b> #1; 50% 'x'", "\"K&L, #1\" <kl@remote.test>",
     "Tom & \"Jerry\" <b> #1; 50% 'x'", "K&L, #1"),
]


def parsed(raw):
    return email.message_from_bytes(raw, policy=email.policy.default)


def defects(msg):
    """Every defect python finds in the message's headers, all parts included."""
    out = []
    for part in msg.walk():
        out += [(k, repr(d)) for k, v in part.items() for d in v.defects]
    return out


def imap_raw(srv, user):
    im = imaplib.IMAP4("127.0.0.1", srv.ports["IMAPPORT"])
    try:
        im.login("%s@%s" % (user, DOMAIN), PASSWORD)
        im.select("INBOX", readonly=True)
        _, data = im.fetch("1:*", "(BODY.PEEK[])")
        return [d[1] for d in data if isinstance(d, tuple)]
    finally:
        im.logout()


def deliver_received(srv, user):
    for subject, sender, _, _ in RECEIVED:
        raw = ("From: %s\r\nTo: %s@%s\r\nSubject: %s\r\nMIME-Version: 1.0\r\n"
               "Content-Type: text/plain; charset=us-ascii\r\n\r\nbody\r\n" % (sender, user, DOMAIN, subject)).encode()
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail("alice@remote.test", ["%s@%s" % (user, DOMAIN)], raw)
    assert wait_for(lambda: len(every.records(srv, user)) >= len(RECEIVED), timeout=60)


class HeaderWords(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        cls.peers = []
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1", "SOCKETTIMEOUT=20")
            for user in ("ann", "bob", "cho", "dan", "eve", "fay", "gus"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            cls.peers.append(route_to_peer(srv, "peer.test", 2))
            cls.peers.append(route_to_peer(srv, "refuse.test", 3, rcpt="550 No such user here"))
            srv.start()
        except BaseException:
            for p in cls.peers:
                p.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        for p in cls.peers:
            p.close()

    def copies(self, user, count):
        self.assertTrue(wait_for(lambda: len(every.records(self.srv, user)) >= count, timeout=60),
                        self.srv.log("send.log"))
        return every.pop3_raw(self.srv, user), imap_raw(self.srv, user)

    def test_composed_headers_read_back_as_typed(self):
        ann = every.Session(self.srv, "ann")
        for n, text in enumerate(STRINGS):
            # Two receivers with display names, one here and one at the peer; the subject long
            # enough to be folded.
            to = '"%s" <bob@%s>, "%s" <p%d@peer.test>' % (TO_NAMES[n], DOMAIN, TO_NAMES[n], n)
            subject = " ".join([text] * 6) + " no.%d" % n
            ann.write_with_file(text + ".txt", b"file %d\n" % n, To=every.posted(to), Subject=every.posted(subject),
                                FromName=every.posted(text), Body="body")
        self.assertTrue(wait_for(lambda: len(self.peers[0].mails) >= len(STRINGS), timeout=90),
                        self.srv.log("send.log"))
        pop3, imap = self.copies("bob", len(STRINGS))
        for door, raws in (("peer", [m[2] for m in self.peers[0].mails]), ("pop3", pop3), ("imap", imap)):
            self.assertEqual(len(raws), len(STRINGS), door)
            seen = set()
            for raw in raws:
                msg = parsed(raw)
                self.assertEqual(defects(msg), [], (door, raw[:1500]))
                n = int(str(msg["Subject"]).rsplit("no.", 1)[1])
                text = STRINGS[n]
                seen.add(n)
                with self.subTest(door=door, text=text):
                    if not SUBJECT_REFUSED & set(text):
                        self.assertEqual(str(msg["Subject"]), " ".join([text] * 6) + " no.%d" % n)
                    self.assertEqual(msg["From"].addresses[0].display_name, text)
                    self.assertEqual([a.display_name for a in msg["To"].addresses], [TO_NAMES[n]] * 2)
                    self.assertEqual([a.get_filename() for a in msg.iter_attachments()], [text + ".txt"])
                    self.assertEqual([a.get_content() for a in msg.iter_attachments()], [b"file %d\n" % n])
                    for line in raw.split(b"\r\n\r\n", 1)[0].split(b"\r\n"):
                        if b"=?" in line:
                            self.assertLessEqual(len(line), 76, line)
            self.assertEqual(seen, set(range(len(STRINGS))), door)

    def test_bounce_quotes_a_long_subject_decoded_and_cut_at_a_whole_character(self):
        subject = "\ud68c\uc758 \uc790\ub8cc \U0001F600 Caf\u00e9 " * 8
        every.Session(self.srv, "cho").write(To="carol@refuse.test", Subject=every.posted(subject), Body="body")
        pop3, imap = self.copies("cho", 2)
        for raw in pop3 + imap:
            msg = parsed(raw)
            self.assertEqual(defects(msg), [], raw[:1500])
            if not str(msg["Subject"]).startswith("ReturnMail"):
                continue
            text = msg.get_payload(decode=True).decode(msg.get_content_charset(), "strict")
            quoted = re.search(r"^Subject: (.*)$", text, re.M).group(1).strip()
            self.assertNotIn("=?", quoted)
            self.assertTrue(len(quoted) > 20 and subject.startswith(quoted), quoted)

    def test_receivers_name_in_a_subject_filled_per_receiver(self):
        os.makedirs(self.srv.path("data", "userd", "gus", "ml"), exist_ok=True)
        with open(self.srv.path("data", "userd", "gus", "ml", "friends"), "wb") as f:
            # The second line as a spreadsheet writes a name holding a comma.
            f.write(("eve@%s,\uae40 \ucca0\uc218\r\nfay@%s,\"Lee, \"\"Fay\"\"\"\r\n" % (DOMAIN, DOMAIN)).encode("euc-kr"))
        every.Session(self.srv, "gus").write(To="/friends/", Subject=every.posted("Caf\u00e9 ^n, news"), Body="Dear ^n,")
        for user, name in (("eve", "\uae40 \ucca0\uc218"), ("fay", "Lee, \"Fay\"")):
            pop3, imap = self.copies(user, 1)
            for raw in pop3 + imap:
                msg = parsed(raw)
                self.assertEqual(defects(msg), [], raw[:1500])
                self.assertEqual(str(msg["Subject"]), "Caf\u00e9 %s, news" % name)

    def test_received_words_on_the_list_and_read_pages(self):
        deliver_received(self.srv, "dan")
        s = every.Session(self.srv, "dan")
        page = s.get(FoldIndex="0", next="khtmls/maillist.html")
        shown = []
        for rec in every.records(self.srv, "dan"):
            row = every.text_of(every.section(page, "m%s" % rec[0]))
            read = s.get(MailIndex=rec[0], next="khtmls/mailread.html")
            subject = every.text_of(every.section(read, "subject"))
            self.assertIn(subject, row)
            shown.append((subject, row, every.text_of(read)))
        for _, _, want_subject, want_name in RECEIVED:
            with self.subTest(subject=want_subject):
                hits = [x for x in shown if x[0] == want_subject]
                self.assertEqual(len(hits), 1, shown)
                self.assertIn(want_name, hits[0][1])
                self.assertIn(want_name, hits[0][2])


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class ReceivedWordsInTheBrowser(unittest.TestCase):
    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "kim", PASSWORD)
            srv.start()
            deliver_received(srv, "kim")
            with Browser(os.path.join(harness.BUILD, "e2e-artifacts"), width=1000, height=900) as b:
                b.watch()
                b.open("http://127.0.0.1:%d/" % srv.ports["HTTPPORT"])
                b.fill("#ID", "kim")
                b.fill("#Password", PASSWORD)
                b.click("#loginbutton")
                b.click("#inboxlink")
                self.assertTrue(wait_for(lambda: b.evaluate(
                    "document.querySelectorAll('#maillist tr[id]').length") == len(RECEIVED), timeout=10), b.text())
                inbox = b.url()
                rows = b.evaluate("[...document.querySelectorAll('#maillist tr[id]')].map(function(r){return r.innerText;})")
                for _, _, subject, name in RECEIVED:
                    with self.subTest(language=language, subject=subject):
                        hits = [r for r in rows if subject in r]
                        self.assertEqual(len(hits), 1, rows)
                        self.assertIn(name, hits[0])
                        b.open(inbox)
                        b.mark_page()
                        self.assertTrue(b.evaluate(
                            "(function(){var l=[...document.querySelectorAll('#maillist td.subject a')]"
                            ".filter(function(a){return a.textContent.indexOf(%s)>=0;});"
                            "if(!l.length) return false; l[0].click(); return true;})()" % json.dumps(subject)))
                        b.wait_replaced()
                        self.assertIn("mailread.html", b.url())
                        self.assertEqual(b.evaluate("document.querySelector('#subject').innerText").strip(), subject)
                        self.assertIn(name, b.text())
                        self.assertNotIn("&#", b.text())
                self.assertEqual(b.problems(), [])
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
