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
        'first page': '12d0738a81c0e9fbc88f449dc6539a6566096815ea812ecfb50e7c4cf872f0df',
        'middle page': '963d215bb8be15b734500b766808cdf6a66907f53d7edcc259239eaf0afa16ee',
        'last page': '239581aa8cb0bfbadfcb3ecfb68d92e6c87bcf9a3f4f42deed7de7f5656c9d6f',
        'subject up': '8708a9748edfa366019f9262a3192f1dcdb44b1b4da735d561481776453ea43a',
        'sender down': 'b6dcc6e2822332dd9fe088ddd58cb6f47bc1332ab2a6bb90b474694870e8461f',
        'time down': '12d0738a81c0e9fbc88f449dc6539a6566096815ea812ecfb50e7c4cf872f0df',
        'time up': 'f3fc3e17f45da1c7246d124576ce4bb8b70e96fab76a3d5436af9f86a08863b3',
        'subject search': 'd3ed207be9ec3f48269a1d74fda7fe1553460a20aaf7a736cd2027972253bb37',
        'after search': '053f50acef8cd33a407f44bd25dbcf0727e3f41da2d28a39d0d7e694b1666319',
        'read 0': 'a2169b9c07e2c5368e80e621fe7d753fa1595ef7a214935126f652d2a3299da0',
        'read 5': '6a081a3ed387d59b516c67a75446c2a25c74aa62d0275e67d6c21c8d5012ab68',
        'read 7': '851dc9ad1d48f5f44593786dc92279fd1f599950bfa3f232577dfee6bc3c8d5f',
    },
    2000: {
        'first page': '579b0912d50684cc53f7e863c98ca1c7806dc465cfd561d984a316590d985021',
        'middle page': 'a1e74f8ae2f1fe975c2c05d16d2d592dadb4810ca774f9e30cb28ada112f688e',
        'last page': '6bc736e49d51a027421639acbfcfe935818328f7abf5873a8f84e5f58e9f2491',
        'subject up': 'c0c7506562d96dae3a445d288a886b7707b3218b42fc085f43b11ca4bf029cc9',
        'sender down': '7f78c8ff462621fea6add38b5ad3675d41d35508341d678803bdbcb8d7a26a15',
        'time down': '579b0912d50684cc53f7e863c98ca1c7806dc465cfd561d984a316590d985021',
        'time up': 'ea9fcb408ca6073f937cdcf6f1632f2685c94c9f70e4c219aabff18501d758e2',
        'subject search': 'cf94ede6faa44222b319e80c6057b0f402a585546b17317dd3d94a561370a51e',
        'after search': '8cfd184a9ff73d973a5a7dfdfc92b6b51ab47d803013d5139fc709be2565d626',
        'read 0': 'fdb13ded6c3b68bdcd9153d831ce60c295fb69ca763c0a385be76234750c3f9b',
        'read 5': '419118abefd2dc1e6a67aff4f011bbf086d21ae142e912d38a25e8ef3c8f1d90',
        'read 7': 'f19ec7c33bae529b0ad0dc5b0a359a2ed7de837c0b213652a786dd67d6e2bd7a',
    },
    'mixed': {
        'inbox first': '0800e889267ff39c991b13f35e18f906dcb0211ce08ed22b98aeb6197ff751f0',
        'inbox middle': 'eec45441d05e5b3da51c1b88c25e09e93612f1fe6f9fe4d98ea8397ade985320',
        'inbox last': '55441aaca17e225a7788924f9bd417aec479df6f4b9ae8f10439b7197dbda05c',
        'inbox beyond': '55441aaca17e225a7788924f9bd417aec479df6f4b9ae8f10439b7197dbda05c',
        'folder 3 first': '6ec1eb0038e70ed5f81b2f45bf1f14ddcaa34c9880b54fb0a50ed3b3e0f948a1',
        'folder 3 last': '036da9116595e5f00ab99393e6312417509575cbe0e87cc4c4b0e590303dc315',
        'all first': '147497b19731d7c5bd7cd1c07c0c57c586580917f748f20dc6ba118a58021dc6',
        'all middle': 'e907995a73e2a3088bce9c699c1e0a22892af34b0749aa3130cad82fd7cf5129',
        'all last': '4a7c6f5fe31a859132cc4279492e166a7a377b606092ef729a2fe94aa81daf8a',
        'read 296': '72a5bee4dbd4185a35d4670b67f9efaf9fc941e0e71da31caf63a87b90f5071e',
        'read 3': 'e5e7ff450faea3588313c89888aab70a22ef5532aca6a543b9fafade273b09ce',
        'all after reads': 'aec1652876578892c6d691a978cd184b7ac47c7f925eb9ddad331125c7d423ae',
        'inbox unread': '55ecfb05955dbfb475791bf6e70ea0b5bd291a786bb8afe2fcdcf7fac0e38abb',
        'inbox after reads': '287c1780bd09389b51af924e6a6671a7b077ecb1146afbc3f9a1dce0dfd51352',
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
