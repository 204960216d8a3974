"""The mail pages stay byte for byte what they were: a 25-mail and a 2,000-mail mailbox of fixed
mails (fixed indexes, times, senders and subjects, every fifth with an attachment) laid out by the
fixture tool, then list pages (first, middle and last page), the list sorted by subject, sender and
time in both directions, a subject search, and read pages of plain and attached mails, each compared
by its SHA-256 with the digest the server gave before the mailbox index was read a whole record at a
time and workers kept their heap between connections; and a 300-mail mailbox spread over four
folders (lists of one folder, of all folders, the unread ones, read marks), by the digests the
server gave before a page mapped the index instead of reading it. The login token and the form key, the parts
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

# A mailbox of mails spread over four folders, some of them read: the lists of one folder walk
# past the others' records, the list of all folders counts them all, and a read page's mark shows
# in the list after it.
MIXED = 300
MIXED_STEPS = [
    ("inbox first", "&FoldIndex=1&MailPage=0&next=khtmls/maillist.html"),
    ("inbox middle", "&FoldIndex=1&MailPage=2&next=khtmls/maillist.html"),
    ("inbox last", "&FoldIndex=1&MailPage=9&next=khtmls/maillist.html"),
    ("inbox beyond", "&FoldIndex=1&MailPage=50&next=khtmls/maillist.html"),
    ("folder 3 first", "&FoldIndex=3&MailPage=0&next=khtmls/maillist.html"),
    ("folder 3 last", "&FoldIndex=3&MailPage=5&next=khtmls/maillist.html"),
    ("all first", "&FoldIndex=0&MailPage=0&next=khtmls/maillist.html"),
    ("all middle", "&FoldIndex=0&MailPage=13&next=khtmls/maillist.html"),
    ("all last", "&FoldIndex=0&MailPage=29&next=khtmls/maillist.html"),
    ("read 296", "&MailIndex=%d&next=khtmls/mailread.html" % (FIRST + 296)),
    ("read 3", "&MailIndex=%d&next=khtmls/mailread.html" % (FIRST + 3)),
    ("all after reads", "&FoldIndex=0&MailPage=0&next=khtmls/maillist.html"),
    ("inbox unread", "&FoldIndex=1&MailPage=0&pickcat=1&next=khtmls/maillist.html"),
    ("inbox after reads", "&FoldIndex=1&MailPage=0&next=khtmls/maillist.html"),
]

DIGESTS = {
    25: {
        'first page': '9ca906e1adbcf274f97cfb7835496dc88eb419d92327957382bb752622961fea',
        'middle page': '2ef582d68859e9572946140ae073d4e1f11970b8f24bb431b81bc80106475296',
        'last page': 'e96cc439ed708dbb625d1acd8bb8ef85d0e036ff57d01193c765aade325d9df1',
        'subject up': '44f4cff36e190cd6b495c2ecb21e13d3b02d94ae32427d739d972063c430fcfb',
        'sender down': '9ee694edd90e090c5d36c19f7dbea621a3712e6482e2d2e71b02352c90609a41',
        'time down': '9ca906e1adbcf274f97cfb7835496dc88eb419d92327957382bb752622961fea',
        'time up': '26911fa861e59048f91e261269cfa0dcbf69258396cac985b75bd14873b9f03c',
        'subject search': '91d4ba077510fef79527ebcb753f1e1f58cf88384a7b23d918bc552460418d39',
        'after search': '817a5b1b69416220a423b763e4efdaf55f6e491fcf964210ee0d27c3d1335c98',
        'read 0': '77bbebd86b7b46d072c9f113743e0e4a418fed9b8e205f9baef6a91c8e0c66fc',
        'read 5': '9ce505b824d19f1ea29f064af65681fa741f06190cd30a4d98ac16c32b9084ad',
        'read 7': 'd6d61702efa4ec7942515f1eb9a3a6c57de1f404d53a8df80966998a4b21b11b',
    },
    2000: {
        'first page': '520b68f5f5a1854c60fc3a9e7bb0ecc997558fa820d3e4e2d3aa0015487962ab',
        'middle page': '254f0eda7fedc817c5df22e7c1a4013fa98ffcc7e00b8ce211546461faa96bd6',
        'last page': '983eb63766e2fc707ec8ade24fdb02e834b32fb947cff435f22facaf4187a0f9',
        'subject up': '868a3519620958c01a45730fd219702d37e1cfeed66fc9828939b2a2d7cf737c',
        'sender down': '521a9e04ac8986808849db252e1f12ce50b59cbe53895b47995bd750e996b9d3',
        'time down': '520b68f5f5a1854c60fc3a9e7bb0ecc997558fa820d3e4e2d3aa0015487962ab',
        'time up': '320dd7fcd1f274b4867bdccb72655e5da38e304f3eb733bd06f97b0432c5e295',
        'subject search': 'ff967fef715a495ecb9e1a33a482f983567f7198969a7e05f7e82a0e671da480',
        'after search': 'eae3b9a36f2c3fae42427917fa9b9b201113fbf85224d22526e0b78470a47ac1',
        'read 0': '7865ec61ae4b078b7a9b65a28bedd8b91c884560040db31090c6b3168e750565',
        'read 5': '682df6fcd2df93d9a6b8ebcd8218e3f5c84768911d7a4ea98990852e7cc6e85a',
        'read 7': '560fd78999fefc698f01c15ab9e9e2802ee5234aa834b57b573ec5ea50c4e933',
    },
    'mixed': {
        'inbox first': 'be782113a4a888e79848ba565a30ba00b7a73401b185f59c60e7875be543ec82',
        'inbox middle': 'd437dd8cbbedaa1fdbcecbd074141c84614b2e51b6f92a9e465523e72d18f7ed',
        'inbox last': '01777185489f70a1197c42559071c8873fe6ce56670cbcffffa12c0a005013ae',
        'inbox beyond': '01777185489f70a1197c42559071c8873fe6ce56670cbcffffa12c0a005013ae',
        'folder 3 first': 'b968340edbc7c1485c791df9d4715817feab0a20acea0cf87248cff3ee13d66d',
        'folder 3 last': '60409075ba893c7e6adb5dbb179192bd70108a26ec1d5f4efc73897598d05ad6',
        'all first': '39205a5a134ee30af390d9f16f34d86c20d6b33f46e9df219d1e27c8f5a04acb',
        'all middle': '489a3770bbeeb4a7abff6bb7059bbbecd8c18238d37e0015b9d930f44c3fea6c',
        'all last': 'b356e8c67a8035d25144ad5253d7ea5eaf6310b794c7eec92005a15d538284b7',
        'read 296': 'ae4d6078c0b160930757781c97ce3d0e04f9bcb8cd84fc934f85529a83f5d5f8',
        'read 3': 'f0fb7b5e393496323e0fa03dec32008beb5c906777dc97fc7fd722b6f0973901',
        'all after reads': '6930bbd91731d9964fb70ad481cf0f52984808032f0a222c97c341d156ff8e6a',
        'inbox unread': '1ff1cc3e24bd6682481fa0ccec8b976d5ea2922b88ecedfeb2f7b087d652ae94',
        'inbox after reads': '10a3fb1e7c83330047a4f4938d9ce1307cca236cbd8d9517b38f37947d99a796',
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


def fill(home, user, mails, mixed=False):
    """Lays the mails out through one batch of the fixture tool: the index is written once."""
    with tempfile.TemporaryDirectory() as tmp:
        lines = []
        for i in range(mails):
            path = os.path.join(tmp, "m%d.eml" % i)
            with open(path, "wb") as f:
                f.write(fixture_mail(i).encode())
            # The mixed mailbox: folders 1 to 4 (every third mail in folder 3), every fourth read.
            extra = ["Directory=%d" % (3 if i % 3 == 0 else 1 + i % 4), "ReadMail=%d" % (i % 4 == 1)] if mixed else []
            lines.append("\t".join(["addmail", user, str(FIRST + i), path,
                                     "Sender=Sender %d <sender%d@remote.test>" % (i % 7, i % 7),
                                     "Subject=Fixed mail number %d" % i, "AddFile=%d" % (0 if i % 5 else 1),
                                     "RecvTime=%d" % (BASE_TIME + 60 * i)] + extra))
        listing = os.path.join(tmp, "batch.txt")
        with open(listing, "w") as f:
            f.write("\n".join(lines) + "\n")
        kelvtest("batch", home, listing)


class MailPagesUnchanged(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = Server(start=False)
        try:
            cls.srv.setup()
            kelvtest("setroot", cls.srv.home, "DOMAINNAME=" + DOMAIN)
            for mails in DIGESTS:
                if mails == "mixed":
                    continue
                user = "box%d" % mails
                kelvtest("adduser", cls.srv.home, user, PASSWORD)
                fill(cls.srv.home, user, mails)
            kelvtest("adduser", cls.srv.home, "boxmixed", PASSWORD)
            fill(cls.srv.home, "boxmixed", MIXED, mixed=True)
            cls.srv.start()
        except BaseException:
            cls.srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def pages(self, mails):
        """(name, digest) of every step on the mailbox of `mails` mails ("mixed": the mixed one)."""
        user = "box%s" % mails
        c = WebClient(self.srv.ports["HTTPPORT"])
        token = token_of(c.login(user, PASSWORD)[1])
        self.assertIsNotNone(token, "login")
        base = "/%s%s?ID=%s" % (PGNAME, token, user)
        out = []
        if mails == "mixed":
            steps = MIXED_STEPS
        else:
            last = (mails + 9) // 10 - 1
            steps = [(name, query.format(middle=last // 2, last=last)) for name, query in LIST_STEPS]
            steps += [("read %d" % n, "&MailIndex=%d&next=khtmls/mailread.html" % (FIRST + n)) for n in READ_STEPS]
        for name, query in steps:
            status, page, _ = c.get(base + query)
            self.assertEqual(status, 200, name)
            self.assertIn("Fixed mail number", page, name)
            fixed = re.sub(r'(name="FormKey" value=")[^"]*', r"\1FORMKEY", page.replace(token, "TOKEN"))
            fixed = fixed.encode("utf-8", "surrogateescape")
            if os.environ.get("KELV_SAVE_PAGES"):
                with open(os.path.join(os.environ["KELV_SAVE_PAGES"], "%s %s.html" % (mails, name)), "wb") as f:
                    f.write(fixed)
            out.append((name, hashlib.sha256(fixed).hexdigest()))
        return out

    def check(self, mails):
        got = self.pages(mails)
        if os.environ.get("KELV_RECORD_DIGESTS"):
            print("    %r: {" % mails)
            for name, digest in got:
                print("        %r: %r," % (name, digest))
            print("    },")
            return
        for name, digest in got:
            self.assertEqual(digest, DIGESTS[mails].get(name),
                             "%s mails, %s: the page changed (a change meant to be made is recorded anew with "
                             "KELV_RECORD_DIGESTS=1)" % (mails, name))

    def test_25_mails(self):
        self.check(25)

    def test_2000_mails(self):
        self.check(2000)

    def test_mails_in_several_folders(self):
        self.check("mixed")


if __name__ == "__main__":
    unittest.main()
