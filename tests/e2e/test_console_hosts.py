"""The console's virtual addresses and board categories end to end: the RootHost table over its
edge cases with the bytes of data/hosts.data, mail over SMTP to a new virtual address read with
poplib (and refused once it is removed), the same by remote command, and the category list kept
sorted with its refusals."""
import html
import os
import poplib
import smtplib
import struct
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_session import Browser as Console  # noqa: E402
from web_client import PGNAME  # noqa: E402

ADMIN_PW = "Host-Admin1"
DOMAIN = "hosts.test"
KEY = "hosts-key-4242x"


def texts(srv):
    with open(srv.path("languagepacken.txt"), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode("ascii") for line in f if line[:3].isdigit()}


class HostsAndCategories(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(cfg={"LANGUAGE": "en"}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "ID=admin", "Password=" + ADMIN_PW,
                     "AllowRemote=1", "RemoteKey=" + KEY)
            kelvtest("adduser", srv.home, "kim", "secret1")
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            srv.start()
            srv.pgname = PGNAME
        except BaseException:
            srv.close()
            raise
        cls.admin = Console(srv, "127.0.0.1")
        cls.csrf = cls.admin.token(cls.admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html"))
        cls.text = texts(srv)

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def act(self, job, **fields):
        params = {"Job": job, "CSRF": self.csrf}
        params.update(fields)
        return self.admin.request(params)

    def remote(self, job, **fields):
        params = {"Job": job + "CMD", "CMDKey": KEY}
        params.update(fields)
        return self.admin.request(params, post=False).strip()

    def table(self):
        try:
            with open(self.srv.path("data", "hosts.data"), "rb") as f:
                data = f.read()
        except FileNotFoundError:
            return []
        count = struct.unpack("<i", data[:4])[0]
        self.assertEqual(4 + 128 * count, len(data))
        return [(data[4 + 128 * i:68 + 128 * i].split(b"\0")[0].decode(),
                 data[68 + 128 * i:132 + 128 * i].split(b"\0")[0].decode()) for i in range(count)]

    def clear_hosts(self):
        path = self.srv.path("data", "hosts.data")
        if os.path.exists(path):
            os.remove(path)

    def test_host_table(self):
        self.clear_hosts()
        self.act("RootHost", OK="Save", virtual="Bob@Example.org", real="Kim")
        self.assertEqual([("bob@example.org", "kim@" + DOMAIN)], self.table())
        page = self.act("RootHost", OK="Save", virtual="BOB@Example.org", real="kim")
        self.assertIn(self.text["194"], page)
        # Each refusal names its cause; nothing is added.
        long_real = "k" * (63 - len(DOMAIN))
        cases = [
            ("x@y.org", "a@b", "931"),
            ("no address", "kim", "932"),
            ("noaddress", "kim", "932"),
            ("alice@y.org <bob@y.org>", "kim", "932"),
            ("v+x@y.org", "kim", "926"),
            ("b\u043ess@y.org", "kim", "930"),
            ("\uff42\uff11@y.org", "kim", "930"),
            ("b1@y.org.", "kim", "933"),
            ("long@y.org", long_real, "935"),
            ("ok@y.org", "nosuch", "939"),
            ("Kim@" + DOMAIN, "kim", "937"),
            ("abuse@" + DOMAIN, "kim", "936"),
            ("postmaster@" + DOMAIN, "kim", "938"),
        ]
        for virtual, real, text in cases:
            self.assertIn(self.text[text], self.act("RootHost", OK="Save", virtual=virtual, real=real), virtual)
        self.assertEqual(1, len(self.table()))
        # A display name around the address is dropped.
        self.act("RootHost", OK="Save", virtual="OK <ok@y.org>", real="kim")
        self.assertEqual(2, len(self.table()))
        # A delete naming no row changes nothing and says so.
        for row in ("2", "x", "-1", ""):
            self.assertIn(self.text["129"], self.act("RootHost", Delete=row), row)
            self.assertEqual(2, len(self.table()))
        self.act("RootHost", Delete="0")
        self.assertEqual([("ok@y.org", "kim@" + DOMAIN)], self.table())
        # Only by POST with the form field.
        self.admin.request({"Job": "RootHost", "Delete": "0"}, post=False)
        self.admin.request({"Job": "RootHost", "Delete": "0"})
        self.assertEqual(1, len(self.table()))
        page = self.admin.request({"Job": "RootHost"}, post=False)
        self.assertIn("ok@y.org", page)
        # the removal column and its buttons speak the pack's word, not a lone letter
        self.assertIn("<th>%s</th></tr>" % self.text["842"], page)
        self.assertIn('type="submit" value="%s"' % self.text["842"], page)
        self.assertNotIn('value="D"', page)

    def test_mail_to_a_virtual_address(self):
        self.clear_hosts()
        self.assertEqual("0|Success", self.remote("RootHost", OK="Save", virtual="bob@example.org", real="kim"))
        self.assertEqual("13|Email is exist", self.remote("RootHost", OK="Save", virtual="Bob@example.org",
                                                         real="kim"))
        # No account's own address, the administrator's or a reserved one is taken over.
        for taken in ("Kim@" + DOMAIN, "postmaster@" + DOMAIN, "abuse@" + DOMAIN):
            self.assertEqual("13|Email is exist", self.remote("RootHost", OK="Save", virtual=taken, real="nobody"))
        self.assertEqual("1|Valid parameter requested",
                         self.remote("RootHost", OK="Save", virtual="root.@" + DOMAIN, real="kim"))
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail("alice@remote.test", ["bob@example.org"], b"Subject: for bob\r\n\r\nhello bob\r\n")
        deadline = time.time() + 30
        found = False
        while time.time() < deadline and not found:
            p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
            try:
                p.user("kim")
                p.pass_("secret1")
                for i in range(1, len(p.list()[1]) + 1):
                    if b"hello bob" in b"\n".join(p.retr(i)[1]):
                        found = True
            finally:
                p.quit()
            time.sleep(0.3)
        self.assertTrue(found)
        self.assertEqual("0|Success", self.remote("RootHost", Delete="0"))
        self.assertEqual([], self.table())
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            with self.assertRaises(smtplib.SMTPRecipientsRefused):
                s.sendmail("alice@remote.test", ["bob@example.org"], b"Subject: again\r\n\r\nagain\r\n")

    def test_the_pair_of_an_accounts_own_address_stays(self):
        self.clear_hosts()
        kelvtest("setuser", self.srv.home, "kim", "Domain=kim@example.net")
        try:
            self.assertEqual("0|Success", self.remote("RootHost", OK="Save", virtual="kim@example.net", real="kim"))
            self.assertEqual("13|Email is an account's address", self.remote("RootHost", Delete="0"))
            said = self.text["537"].replace("%s", "kim@example.net", 1).replace("%s", "kim", 1)
            self.assertIn(said, self.act("RootHost", Delete="0"))
            self.assertEqual([("kim@example.net", "kim@" + DOMAIN)], self.table())
            # The page's question names the account.
            asked = self.text["538"].replace("%s", "kim@example.net", 1).replace("%s", "kim", 1)
            self.assertIn('data-question="%s"' % asked, html.unescape(self.act("RootHost")))
        finally:
            kelvtest("setuser", self.srv.home, "kim", "Domain=")

    def categories(self):
        try:
            with open(self.srv.path("data", "boardcategory.dat"), "rb") as f:
                return f.read()
        except FileNotFoundError:
            return b""

    def test_categories(self):
        path = self.srv.path("data", "boardcategory.dat")
        if os.path.exists(path):
            os.remove(path)
        self.assertIn(self.text["333"], self.act("RootCategory", Delete="0"))
        for c in ("notice", "Event", "faq"):
            self.act("RootCategory", OK="Save", category=c)
        self.assertEqual(b"Event\r\nfaq\r\nnotice\r\n", self.categories())
        self.assertIn(self.text["332"], self.act("RootCategory", OK="Save", category="notice"))
        self.act("RootCategory", OK="Save", category="Notice")
        self.assertEqual(b"Event\r\nNotice\r\nfaq\r\nnotice\r\n", self.categories())
        # A value naming no row removes nothing and says so.
        for row in ("7", "abc", "-1", ""):
            self.assertIn(self.text["129"], self.act("RootCategory", Delete=row), row)
        self.assertEqual(b"Event\r\nNotice\r\nfaq\r\nnotice\r\n", self.categories())
        self.act("RootCategory", Delete="1")
        self.assertEqual(b"Event\r\nfaq\r\nnotice\r\n", self.categories())
        self.assertIn(self.text["334"], self.act("RootCategory", OK="Save", category="a\r\nb"))
        self.assertEqual(b"Event\r\nfaq\r\nnotice\r\n", self.categories())
        page = self.admin.request({"Job": "RootCategory"}, post=False)
        self.assertIn("faq", page)
        with open(path, "wb") as f:
            f.write(b"".join(b"c%03d\r\n" % i for i in range(100)))
        self.assertIn(self.text["331"], self.act("RootCategory", OK="Save", category="one more"))
        self.assertEqual(100, self.categories().count(b"\r\n"))


if __name__ == "__main__":
    unittest.main()
