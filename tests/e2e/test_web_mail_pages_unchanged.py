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
        'first page': '7310069a3099bca46e27328c2a6af4ebde73e8d539d9cd36676b24a188e1ee93',
        'middle page': '65365bf07c7d5181e5aa8d3015ec7c0476674d538c6a9d14a17eaa578a05e79e',
        'last page': '8288ff8b3f826b831d3ac97d9baf7bba92d5de286c31b9bd1dea5dc2346fcd0e',
        'subject up': '9c5185662767cc3d0a3dd0c6d8a9216ed0457f44d74f25036ec292afdf12832a',
        'sender down': '003b5363241906de5441fe32f8b7839b377fe944751a144e07273008dd9fcb0d',
        'time down': '7310069a3099bca46e27328c2a6af4ebde73e8d539d9cd36676b24a188e1ee93',
        'time up': '9dc1196d4de2896854f27bd908162d13fa3370e7747f1c0c9d96b037f243c254',
        'subject search': 'b7e241c918961d5c804c841eb2f1781bf4b41c4231f3a084ccb24045bd01a8c7',
        'after search': 'dc241ab8f49b6e1eb4cf9fceb1ffb1af31a160506fe9f8161ba9e0f9b6888c5a',
        'read 0': 'f63e6e604d47ca69b635df15808b4ac6dbfdf426ed011c889cabdb6fc239f710',
        'read 5': '74c0b6191b4395b449b4c8a1c6bce16049f8ea67b41bed92ba32cc6e1aaa7b53',
        'read 7': '8230dabc628752eea893f9d227425609d6055a2638b6ee00063f4170781f092c',
    },
    2000: {
        'first page': 'b4bc293a6500f50bded18b2eac7d023cdcf3f832d4c75647e07baa4d8127b75b',
        'middle page': 'bd7124166b8c664d72761c96399fc62af51a6a63a092667f1784b843eee0a690',
        'last page': '3f416c49167023ef4bc5fb4801b41c3b090b15cab04438babb15ba370bb5e97c',
        'subject up': '4578bf82ff406842900887a9f0b3939925347d565251e2c43f9a69c01098035c',
        'sender down': 'f1614ad30b78522f3c3727b16b23012d2540681eebb31f6e2850b57d1aaf3b03',
        'time down': 'b4bc293a6500f50bded18b2eac7d023cdcf3f832d4c75647e07baa4d8127b75b',
        'time up': '5bda4cda6f4c94cbd031833d6601746c443958117b99ae33eb64541221947d53',
        'subject search': '3e05f22a067d344e4ac7912984d76dd258019aa3a54ef0428ff5ee44fbe4aad2',
        'after search': 'e2108f6cef59e7145deeca04934b36390f16be3d4237a9a01dfb4becd9af9289',
        'read 0': '16172b9039cb837b5841388242a9e714e80a4ea0d88b0350e86a4f42ce872b73',
        'read 5': 'fe2b0fd0ae32d4f06c10661a3ec5c37f954158a9f2a596b01675efd8498d038e',
        'read 7': '27227b66ffac5861b1943a3c871abdc9132449cc875a6ae11a3f1a4651aee8b3',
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
