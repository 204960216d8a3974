"""The mail pages stay byte for byte what they were: a 25-mail and a 2,000-mail mailbox of fixed
mails (fixed indexes, times, senders and subjects, every fifth with an attachment) laid out by the
fixture tool, then list pages (first, middle and last page), the list sorted by subject, sender and
time in both directions, a subject search, and read pages of plain and attached mails, each compared
by its SHA-256 with the digest the server gave before the mailbox index was read a whole record at a
time and workers kept their heap between connections. The login token and the form key, the parts
that differ from login to login, are replaced by fixed words first. Run with KELV_RECORD_DIGESTS=1 to print the
digests of the build under test instead of comparing them."""
import hashlib
import os
import re
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

# The pages show times in the installation's zone: one zone wherever the test runs.
os.environ["TZ"] = "UTC"

DOMAIN = "a.test"
PASSWORD = "secret1"
FIRST = 300000
BASE_TIME = 1797000000  # a fixed receive time; each mail a minute later than the one before

# Requests in the order they are made (a sort and a search change what later list pages show).
LIST_STEPS = [
    ("first page", "&FoldIndex=1&MailPage=0&next=khtmls/maillist.html"),
    ("middle page", "&FoldIndex=1&MailPage={middle}&next=khtmls/maillist.html"),
    ("last page", "&FoldIndex=1&MailPage={last}&next=khtmls/maillist.html"),
    ("subject up", "&FoldIndex=1&MailPage=0&sort=8&opt=u152,56&next=khtmls/maillist.html"),
    ("sender down", "&FoldIndex=1&MailPage=1&sort=8&opt=d24,116&next=khtmls/maillist.html"),
    ("time down", "&FoldIndex=1&MailPage=0&sort=8&opt=d16,4&next=khtmls/maillist.html"),
    ("time up", "&FoldIndex=1&MailPage={last}&sort=8&opt=u16,4&next=khtmls/maillist.html"),
    ("subject search", "&FoldIndex=1&MailPage=0&SearchSubject=number+1&next=khtmls/maillist.html"),
    ("after search", "&FoldIndex=1&MailPage=0&next=khtmls/maillist.html"),
]
READ_STEPS = [0, 5, 7]  # plain, attached, plain (by position in the fixture)

DIGESTS = {
    25: {
        'first page': '5427a5d58cc7875a5fb1a06472ff7636d9c40efd8c4743911f596a2e3fbb6e68',
        'middle page': '8f309e81843f650d70dd1812c0c4ea89384b50425deee6cb8d4c161a8d736e0c',
        'last page': 'bb0daee079baaa9ba97d075fad3b2e747f4c0aa9bf6adb521af126d23f47e577',
        'subject up': '4e0e753c0e803caf350f83857a32143693e487dd86284d199fbd47ad8b49c10c',
        'sender down': '2f3e75d4e74acc19472ac04eebd003d27ee7a5cd6a24960fd265ca6c799113a7',
        'time down': '5427a5d58cc7875a5fb1a06472ff7636d9c40efd8c4743911f596a2e3fbb6e68',
        'time up': '27c244b791cda9acbc5714af21116be9ee58d104ef382f4af599f0b91335bac6',
        'subject search': '6c2ca1eb0943536513e4b6c43be63ba7d3a37903d2ac6ff51299ed6e02d2b058',
        'after search': '5a0585dc8f659a30dc8eb1525a10887bf6687b5d2e94ac7d58be3bcd2b55b779',
        'read 0': '2b1b2fe4dddf9694da6715d0f3e245987e56eacb0e8cac68226b30b6e1367f05',
        'read 5': 'c3da13790b79eb9c9a50e3d9a76908694cb5f565c8e7d447dbd651f71e9c7230',
        'read 7': '0cab70d152df5880e0b03b15e993ba11eb0e75f80a3ead2ae770bce2edb17a86',
    },
    2000: {
        'first page': '320496def08e0f5f343cfdce58aff86ee555e4c53a6748d63d49013d31c81beb',
        'middle page': 'a9edb73afa4b9116d898969666518ab99a8bb09963eda8306ee47d6bd9cff72d',
        'last page': 'f9c28c7ebe945eee4b7ab113ed82c619cc1dc309f5e09f5bb457c7a14f21587f',
        'subject up': '36541a58f126d0e7967230ca67ecc9f2a24a05ad6e137904fb3681bb9148ed47',
        'sender down': 'f7bd8d254ebb957b51a4da0ae63934af9e17a9a917aa343e4eaad989dda89a66',
        'time down': '320496def08e0f5f343cfdce58aff86ee555e4c53a6748d63d49013d31c81beb',
        'time up': '0e0c22fd0c7cdb8d2bf7f186b24640e60ed92a824ecce7965c9c4b79f9690616',
        'subject search': '6a341471d7e67be92903560ea62818681be0c5ae8803eb5a4b2ac5b45aa8b600',
        'after search': '12641b2a3edb47c104c82e74bda71c4fd48767467316afc90386e049b84f0b3c',
        'read 0': 'e7baefbcc35a9d923d8fdb9a27bfd4cfae0cf667581e4fd5049136ee529fd813',
        'read 5': 'f9a44a3286793ac4d62a5204bdbdd356fbac4029b7ba5c77178ede5a9d565c32',
        'read 7': '43ce47d623ca8d50a06411760ab8c26e003091ff4596554b37d6675d96644f04',
    },
}


def fixture_mail(i):
    body = "".join("Line %d of mail %d, some ordinary text to read.\r\n" % (k, i) for k in range(12))
    head = ("From: Sender %d <sender%d@remote.test>\r\nTo: user@a.test, other@remote.test\r\n"
            "Subject: Fixed mail number %d\r\nDate: Mon, 14 Dec 2026 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
            % (i % 7, i % 7, i))
    if i % 5:
        return head + "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body
    return (head + "Content-Type: multipart/mixed; boundary=\"b\"\r\n\r\n--b\r\n"
            "Content-Type: text/plain; charset=us-ascii\r\n\r\n" + body +
            "--b\r\nContent-Type: application/octet-stream; name=\"data.bin\"\r\n"
            "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"data.bin\"\r\n\r\n" +
            "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n" * 4 +
            "--b--\r\n")


def fill(home, user, mails):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "m.eml")
        for i in range(mails):
            with open(path, "wb") as f:
                f.write(fixture_mail(i).encode())
            kelvtest("addmail", home, user, str(FIRST + i), path,
                     "Sender=Sender %d <sender%d@remote.test>" % (i % 7, i % 7),
                     "Subject=Fixed mail number %d" % i, "AddFile=%d" % (0 if i % 5 else 1),
                     "RecvTime=%d" % (BASE_TIME + 60 * i))


class MailPagesUnchanged(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server(start=False)
        try:
            cls.srv.setup()
            kelvtest("setroot", cls.srv.home, "DOMAINNAME=" + DOMAIN)
            for mails in DIGESTS:
                user = "box%d" % mails
                kelvtest("adduser", cls.srv.home, user, PASSWORD)
                fill(cls.srv.home, user, mails)
            cls.srv.start()
        except BaseException:
            cls.srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def pages(self, mails):
        """(name, digest) of every step on the mailbox of `mails` mails."""
        user = "box%d" % mails
        c = WebClient(self.srv.ports["HTTPPORT"])
        token = token_of(c.login(user, PASSWORD)[1])
        self.assertIsNotNone(token, "login")
        base = "/%s%s?ID=%s" % (PGNAME, token, user)
        last = (mails + 9) // 10 - 1
        out = []
        steps = [(name, query.format(middle=last // 2, last=last)) for name, query in LIST_STEPS]
        steps += [("read %d" % n, "&MailIndex=%d&next=khtmls/mailread.html" % (FIRST + n)) for n in READ_STEPS]
        for name, query in steps:
            status, page, _ = c.get(base + query)
            self.assertEqual(status, 200, name)
            self.assertIn("Fixed mail number", page, name)
            fixed = re.sub(r'(name="FormKey" value=")[^"]*', r"\1FORMKEY", page.replace(token, "TOKEN"))
            fixed = fixed.encode("utf-8", "surrogateescape")
            if os.environ.get("KELV_SAVE_PAGES"):
                with open(os.path.join(os.environ["KELV_SAVE_PAGES"], "%d %s.html" % (mails, name)), "wb") as f:
                    f.write(fixed)
            out.append((name, hashlib.sha256(fixed).hexdigest()))
        return out

    def check(self, mails):
        got = self.pages(mails)
        if os.environ.get("KELV_RECORD_DIGESTS"):
            print("    %d: {" % mails)
            for name, digest in got:
                print("        %r: %r," % (name, digest))
            print("    },")
            return
        for name, digest in got:
            self.assertEqual(digest, DIGESTS[mails].get(name),
                             "%d mails, %s: the page changed (a change meant to be made is recorded anew with "
                             "KELV_RECORD_DIGESTS=1)" % (mails, name))

    def test_25_mails(self):
        self.check(25)

    def test_2000_mails(self):
        self.check(2000)


if __name__ == "__main__":
    unittest.main()
