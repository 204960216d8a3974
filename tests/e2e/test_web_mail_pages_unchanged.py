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
        'first page': '05827c0fda9ea76009db7804453aef383c8eca557b29c39b460abc36ce89c811',
        'middle page': '965c7a1662a3db3d244d9df7097075c3eb883cf0f29c8bf41d1898068619cb78',
        'last page': '2441370adbcf9e773a5383d9f8a242d39311336111950ae1a9d8beb93f22bcc6',
        'subject up': '2f75566fe11a784149b9356297cf986c6b917588ebce010efc4fc2482e0f4b79',
        'sender down': '4e9a95dbe90a3c401a1d08683cae31b3271503e9e485b97f3ca5cfaf8c7f4879',
        'time down': '05827c0fda9ea76009db7804453aef383c8eca557b29c39b460abc36ce89c811',
        'time up': '1e411a4a89c73adac9b81b87f9569006d9ee181ced78934da208589e28754811',
        'subject search': '4464cedb784d4da39bb09fb07bc69b2a12ec74100cb280337fe69763cf7e1504',
        'after search': 'af9b976fa7aff17634747307e1704a30eaa0b520be0e675500eee21c7632d4d0',
        'read 0': 'd8579662e23099b9dafabaa1c1695476fde44d6156e410130dfefaa52b2059be',
        'read 5': '519bdb4d195cead424e6e7b4c2d060a9868f0fdf1ad613b89520521c8e50645e',
        'read 7': '8c04fc05e6b10a98dbf54ade5ec866878d8acfcfc533c0feb6fae740c5d6395a',
    },
    2000: {
        'first page': '93f236aa5aa49bbe36df4e9d3cd5dec3a9aff82dba52e14d345fe9bfee32a8ee',
        'middle page': '3e6f7a8c2200f24ae7009a3f96bde9ce3560a96bf2a94c5b1fa31bc3220681a5',
        'last page': '58ae7966dda654637a80316ac15f75b9daabf0e80b19c21ad4f1c770d864ddab',
        'subject up': '4504fa0690a67985c6fbf1afe597b58a0faf926a78a26a46723a6af5970f44db',
        'sender down': '52fafc414229af0c73e7f07b857290f800031cdc987a10f037bf1e080ca5607e',
        'time down': '93f236aa5aa49bbe36df4e9d3cd5dec3a9aff82dba52e14d345fe9bfee32a8ee',
        'time up': '4d41f2570b8dd63756b48e574750e3e47c4760147bc8223d96d1c7dd98564b9e',
        'subject search': '24a261ad9eaa72d75f54db66eaabc79674009cdeb5593b73ec7a47502177e424',
        'after search': '3f243adc1bc1d6e44e181da304da4c8803bda04169796b31743f2067088975ea',
        'read 0': 'fe4132d522865e1d152f62b86262d435134059aa0ba0de94b5860636574f659a',
        'read 5': '5e3d1a739d476e0935298dcc1d3062fea1184f73fa45a82204c181252ab225cb',
        'read 7': '9d2df7dffdb22c4a234571450baa05900f41e76c1b3cced874849e3a5e40567f',
    },
    "mixed": {
        'inbox first': '4df5a6301725981c0e394260e722063477dcf844399c01f749a3a92ccf050e05',
        'inbox middle': 'fe4f633a0be020145918a7eed0bd67234ca34b987f50334b96a52c5adf3afde8',
        'inbox last': 'd6f1ec8f3e887a3ab16c83cfca058d20a9fd1c5dd7f17a54685221ee15dc32fc',
        'inbox beyond': 'd6f1ec8f3e887a3ab16c83cfca058d20a9fd1c5dd7f17a54685221ee15dc32fc',
        'folder 3 first': '00a8b09fd5fbe4542051b7122e64951f4a06495f89df67105ee90d219ea9d705',
        'folder 3 last': 'f6863c68f6599984637d3209cd1a4fcba8f7a4ef7b7f46e387b425ce438204fb',
        'all first': 'ac1b2a9f3d4b618db54e1ef9492ef03f6635210b652b11b5815b66a99ec81e4f',
        'all middle': '6e6d625d611cec8c798a982846b87b85a7dc0baaf79f59b1ad4a9f525d62a9fd',
        'all last': 'acbfe0e5bdde4494bfc2b4c90a4edae365bb2a1d3983382a7cb0de6bf77bfa9b',
        'read 296': '7a48c6c6643df92ffb189e66a626d9c1c1c77e637a73060dc72ac7c6ba5b483a',
        'read 3': '2337d1f51933ebeb2a0108883d3cb05fb10e9b90f5888ad67a67be61567b23bd',
        'all after reads': 'a51bc3f55992aa7ef8ff4e6f1ccac0c997532baec115281eb9baf3e4773adb04',
        'inbox unread': '7d8dfcd9c4400ee6bd65b51565f8f6ff28bc7f92bc24d5a5f83ec72a6320feeb',
        'inbox after reads': '388e5c7dbb84f6b4de3e5900040b2b0d2992d686b0b5d8f43d1f03c6774db251',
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
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "m.eml")
        for i in range(mails):
            with open(path, "wb") as f:
                f.write(fixture_mail(i).encode())
            # The mixed mailbox: folders 1 to 4 (every third mail in folder 3), every fourth read.
            extra = ["Directory=%d" % (3 if i % 3 == 0 else 1 + i % 4), "ReadMail=%d" % (i % 4 == 1)] if mixed else []
            kelvtest("addmail", home, user, str(FIRST + i), path,
                     "Sender=Sender %d <sender%d@remote.test>" % (i % 7, i % 7),
                     "Subject=Fixed mail number %d" % i, "AddFile=%d" % (0 if i % 5 else 1),
                     "RecvTime=%d" % (BASE_TIME + 60 * i), *extra)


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
                with open(os.path.join(os.environ["KELV_SAVE_PAGES"], "%d %s.html" % (mails, name)), "wb") as f:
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
