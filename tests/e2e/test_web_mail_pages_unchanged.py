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
        'first page': 'bb62002a9869d4311a4b59d4a19bc4f312d165d1dc47a8d89bc9627f92d2ab1b',
        'middle page': 'b0f5e7935f29995685c056825b4e43fed6dd0f1f5faab8d0b1bd557fbd79e86d',
        'last page': 'ca84d4f14eaed23fb496dc1519cbabdec3f164a335359ee2680e852388ed0efd',
        'subject up': '062bda1d28dc936e838c56cd826d46b2a00f7d210eb8bab580f8038adaf8befc',
        'sender down': '9090c70ee022e6a7a7e77fc29119b7ba370194c078f1a2f9bbc39af9aea94c83',
        'time down': 'bb62002a9869d4311a4b59d4a19bc4f312d165d1dc47a8d89bc9627f92d2ab1b',
        'time up': 'e0c3a42cf32b49aaf86704406a551fbc1b847302e04bb020f6619e5818bf5f22',
        'subject search': '1fabf880233eba8b5602cd03e47cb112e2906bf10f2b3a90d4fdf0a8f4a240fd',
        'after search': '024692d0d8b136aac39c097b348dfa3d621249d819b4c36515844ec394f3a3dc',
        'read 0': '53e3a4c2c2fff5d15076864c400d473cf8c500ebcd2b84480056fdad8f9538af',
        'read 5': '97c1a2db2780eedaf0b92c409c91d19e94dd2b59fe185db47b074300a84a50f8',
        'read 7': '84fe698d046dc85b8a7b8713a022344a04e4d8a88b3f31f350de4122d1386ba0',
    },
    2000: {
        'first page': '979439bf91572afd7faaa080aa036400af993cf36aab864e09d6dfd2f135ba27',
        'middle page': 'b3504f2751edd2a15a9299b44f291a46d35ccb22d71265e98c10caa89527e309',
        'last page': 'dd03b5da5ad83fd13e655a262800dcf4ffb51e0d1029254c5f47e4293e34e5e0',
        'subject up': '39f2852baa92759e725a70c4f744ccfdc06a0b66ccbfa698fa89e08b7989bd1a',
        'sender down': '032170e26c38972e30e928dd46495ebc8662b33a3c8f43299c3103dfb40d053a',
        'time down': '979439bf91572afd7faaa080aa036400af993cf36aab864e09d6dfd2f135ba27',
        'time up': '833225321ed84c7a3da6c98be7d465292254acf31429e4d7428d9e062db7d3e9',
        'subject search': '5da36416975a4eb9b2842d83bad69d08872e761733c02032a3537715904dc694',
        'after search': 'fd81ca8a217fd8347f6de6cc965e5637411e5c0dd48dff79f27f432ac4b5abfc',
        'read 0': 'd8ca184571de8bbab8bfe53610f7e2dadb16d13ab8e15417338c626b39954dea',
        'read 5': '299626b21c8e05cce1fb02e6614dbc570e52affb66ac1289d2232bf800b4c4e7',
        'read 7': 'bddf1526ea30dea594faed910b6ed61024c603899aacb3b28131f0ed489673e5',
    },
    'mixed': {
        'inbox first': 'e3615ceb09f11593e3e2e3c70c2a10af9a3d9222267f3b3a604f1dba25b5b0b4',
        'inbox middle': '20d7f104ff079a2b1c1a495ee9a6866bbc97d1d49f48e2b5ccb49b53abdd3838',
        'inbox last': 'd813f3386a790b28bb08e4542251ecb967f9b08946556d701791cfbc9a1e260d',
        'inbox beyond': 'd813f3386a790b28bb08e4542251ecb967f9b08946556d701791cfbc9a1e260d',
        'folder 3 first': '97a119095ca9d1791716a69985e48b0bec20faf7ea319ba3bf92445c27f4afbf',
        'folder 3 last': '60ebd7912339c60b8ebe944db828eea5f40edc80d40e054857672433028116a9',
        'all first': 'e589111680774d385a709e3dbbedb7ccb79c663e7b64e62d2d679c31504b2eca',
        'all middle': '2efb281958c5730d78b1b0698c24e56bc0861c4c292f5c2d1e103eaed55b8f0f',
        'all last': 'de3231fc9f949ad54807e27589e29e1a59b38a8e710a9e68e9bef617d97f210c',
        'read 296': 'c6ca9c4c8bac5cfd93af66e0cfa99faeccd3a098af21630e3fd421545837a7cd',
        'read 3': '2c781feb22fe2fa656f635c074d1c26418e3134b6dd5e3e7abe706868ad56d89',
        'all after reads': '75e21f3d5b3869cf90ae2a0340369ebd7f883c39c42a14b9e7f0b11cfcdff9f2',
        'inbox unread': '8356801a8ad9ae7b5b4cfae74025be99ec46c60284f98999936b8719caee3b2d',
        'inbox after reads': '80a1595e867f2378f09bf077f666bd82ea0af8ec600d2228eeaceb61b790b286',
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
