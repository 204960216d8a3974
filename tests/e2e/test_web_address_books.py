"""Private and common address books on the web (http.client): entries added, replaced by address,
deleted and regrouped; groups added, deleted with renumbering, opened and closed; CSV export (header
by SPECLANGUAGE) and import round trip, an import table (quotes, rows without '@', tab rows in the
common import only, the book full midway); a spreadsheet's titles in another order said, and rows
whose address column holds no address refused by line; two users of one board group adding to the common book
at once; the export name given as an encoded word holding CR LF."""
import base64
import concurrent.futures
import html
import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_web_profile import Session, pack  # noqa: E402

ROWS = {"en": "Name,Nickname,Email,Cellphone,Telephone(Home),Telephone(Office),Workplace,Address(Office),"
              "Department,Title,Fax(Office),Address(Home),Birthday,Anniversary,Homepage\r\n"}


def refused_lines(page):
    """The lines of an import's report below its count, as the page shows them."""
    m = re.search(r'<ul class="refused" id="refused">(.*?)</ul>', page, re.S)
    return [html.unescape(li) for li in re.findall(r"<li>(.*?)</li>", m.group(1) if m else "", re.S)]


class Book:
    def __init__(self, session, common):
        self.s = session
        self.p = "Common" if common else ""
        self.page_name = "khtmls/commonbook.html" if common else "khtmls/addressbook.html"

    def post(self, job, **fields):
        return self.s.post(self.p + job, **dict(fields, Next=self.page_name))

    def upload(self, data):
        return self.s.upload(self.p + "AddressImport", [("book.csv", data)], Next=self.page_name)

    def export(self, ud="book.csv"):
        import http.client
        import urllib.parse
        conn = http.client.HTTPConnection("127.0.0.1", self.s.c.port, timeout=30)
        try:
            q = urllib.parse.urlencode({"ID": self.s.user, "Job": self.p + "AddressExport", "UD": ud})
            conn.request("GET", "/kelv%s?%s" % (self.s.token, q),
                         headers={"Cookie": "; ".join("%s=%s" % kv for kv in self.s.c.cookies.items())})
            resp = conn.getresponse()
            return resp.getheader("Content-Disposition"), resp.read()
        finally:
            conn.close()

    def rows(self):
        _, body = self.export()
        return body.decode("euc-kr").split("\r\n")[1:-1]


class AddressBooks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"LANGUAGE": "en", "SPECLANGUAGE": "1"})
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            for user in ("kim", "lee", "ann", "bob", "full"):
                kelvtest("adduser", srv.home, user, "pw-" + user)
            for user in ("ann", "bob"):
                kelvtest("setuser", srv.home, user, "BoardGroup=3")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.port = srv.ports["HTTPPORT"]
        cls.texts = pack(srv, "languagepacken.txt")

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def book(self, user, common=0):
        return Book(Session(self.port, user, "pw-" + user), common)

    def test_entries_and_groups(self):
        b = self.book("kim")
        # Groups are kept sorted by name; a blank in a name is stored as '_'.
        for name in ("G1", "G2", "G3"):
            self.assertIn('id="entriesform"', b.post("GroupAdd", name=name))
        self.assertIn(">G4_x<", b.post("GroupAdd", name="G4 x"))
        self.assertIn(self.texts["125"], b.post("GroupAdd", name="g1"))
        self.assertIn(self.texts["118"], b.post("GroupAdd", name=""))
        b.post("AddressEdit", Name="Ann", Email="ann@x.test", Group="2")
        b.post("AddressEdit", Name="Bob", Email="bob@x.test", Group="3")
        b.post("AddressEdit", Name="Cho", Email="cho@x.test", Group="1")
        # The same address replaces its entry; a nickname fills an empty name.
        b.post("AddressEdit", Email="ANN@x.test", NickName="abcdefghijklmnopqrst", Group="2")
        self.assertIn(self.texts["116"], b.post("AddressEdit", Name="Zed", Email="zed@x.test", Group="9"))
        self.assertIn(self.texts["114"], b.post("AddressEdit", index="7", Name="Zed", Email="zed@x.test"))
        rows = b.rows()
        self.assertEqual([r.split(",")[2] for r in rows], ["ANN@x.test", "bob@x.test", "cho@x.test"])
        self.assertEqual(rows[0].split(",")[0], "abcdefghijkl...")
        # Group 2 of four deleted: its entries fall to 0, group 3's move to 2.
        page = b.post("GroupDelete", index="2")
        self.assertNotIn(">G2<", page)
        self.assertIn(self.texts["116"], b.post("GroupDelete", index="5"))
        self.assertIn(self.texts["120"], b.post("GroupDelete"))
        page = b.s.c.get("/kelv%s?ID=kim&Next=khtmls/addressbook.html" % b.s.token)[1]
        self.assertIn('id="e0"><td><input type="checkbox" name="Check0" value="1"></td><td class="name">abcdefghijkl...'
                      '</td><td class="email">ANN@x.test</td><td class="group">', page)
        self.assertIn('<td class="email">bob@x.test</td><td class="group">G3</td>', page)
        # Move and delete by check boxes; a group outside the list is refused.
        self.assertIn(self.texts["116"], b.post("AddressMove", Group="8", Check0="1"))
        self.assertIn(self.texts["117"], b.post("AddressMove", Check0="1"))
        b.post("AddressMove", Group="1", Check0="1", Check1="1")
        page = b.post("AddressDelete", Check2="1", Check9="1")
        self.assertNotIn("cho@x.test", page)
        self.assertIn('<td class="email">bob@x.test</td><td class="group">G1</td>', page)
        b.post("AddressDelete", AddressIndex="2")  # one past the end: nothing
        b.post("AddressDelete", AddressIndex="0")
        self.assertEqual([r.split(",")[2] for r in b.rows()], ["bob@x.test"])
        # Opening a group twice closes it again.
        self.assertIn(self.texts["134"], b.post("AddressSel"))
        for job in ("AddressSel", "CommonAddressSel", "GroupOpen"):
            b.s.post(job, Index="1")
            b.s.post(job, Index="1")

    def test_csv_round_trip_and_import_table(self):
        b = self.book("lee")
        b.post("GroupAdd", name="G")
        b.post("AddressEdit", Name="Lee", NickName="lee", Email="lee@x.test", Tel2="010", Company="Co", Group="1",
               Memo="secret memo")
        b.post("AddressEdit", Name="Moon", Email="moon@x.test", HomePage="http://m.test")
        # A blank typed in a name stays a blank: in the list page, the book and its export.
        page = b.post("AddressEdit", Name="Kim Bar", Email="kb@x.test")
        self.assertIn('<td class="name">Kim Bar</td>', page)
        disposition, body = b.export()
        self.assertEqual(disposition, 'attachment; filename="book.csv"; filename*=UTF-8\'\'book.csv')
        self.assertTrue(body.decode().startswith(ROWS["en"]))
        before = b.rows()
        self.assertIn("Lee,lee,lee@x.test,010,,,Co,,,,,,,,", before)
        self.assertIn("Kim Bar,,kb@x.test,,,,,,,,,,,,", before)
        page = b.upload(body)
        self.assertEqual(b.rows(), before)
        self.assertIn('<p class="saved" id="saved">%s</p>' % self.texts["123"].replace("%d", "3", 1).replace("%d", "0"),
                      page)
        self.assertNotIn('id="refused"', page)
        page = b.s.c.get("/kelv%s?ID=lee&Next=khtmls/addressbook.html" % b.s.token)[1]
        self.assertIn('<td class="email">lee@x.test</td><td class="group">', page)
        self.assertNotIn('<td class="email">lee@x.test</td><td class="group">G</td>', page)
        # Quotes, rows without '@', tab rows (one column in the private book: no address in the
        # third), a title row not the book's own; the page names each refused line and why.
        table = ('Name,Nick,Email\r\n'
                 '"Quoted Name",nick,q@x.test,,,,,,,,,,,,"last, kept"\r\n'
                 'no address here,,,\r\n'
                 '# a comment line\r\n'
                 'Tab\tt@x.test\r\n'
                 'also none\r\n').encode()
        page = b.upload(table)
        self.assertIn('<p class="saved" id="saved">%s</p>' % self.texts["123"].replace("%d", "1", 1).replace("%d", "3"),
                      page)
        order = ROWS["en"].rstrip("\r\n")
        self.assertEqual(refused_lines(page), [
            self.texts["140"].replace("%d", "1").replace("%s", order), self.texts["124"].replace("%d", "3"),
            self.texts["139"].replace("%d", "5").replace("%s", ""), self.texts["124"].replace("%d", "6")])
        rows = b.rows()
        self.assertIn('Quoted Name,nick,q@x.test,,,,,,,,,,,,"last, kept"', rows)
        self.assertFalse(any(r.startswith("no address") or r.startswith('"Tab') for r in rows))
        # A spreadsheet's own titles in another order: said, and no phone number, name or nothing
        # becomes an entry's address; the count is the entries made.
        spreadsheet = ('Name,E-mail,Phone,Company\r\n'
                       'Park,park@x.test,010-1234-5678,ACME\r\n'
                       'Choi,,010-5555-6666,Choi Co\r\n'
                       'Han,Han,han@x.test,Han Co\r\n').encode()
        before = b.rows()
        page = b.upload(spreadsheet)
        self.assertIn('<p class="saved" id="saved">%s</p>' % self.texts["123"].replace("%d", "1", 1).replace("%d", "2"),
                      page)
        self.assertEqual(refused_lines(page), [
            self.texts["140"].replace("%d", "1").replace("%s", order),
            self.texts["139"].replace("%d", "2").replace("%s", "010-1234-5678"),
            self.texts["124"].replace("%d", "3")])
        rows = b.rows()
        self.assertEqual(sorted(rows), sorted(before + ["Han,Han,han@x.test,Han Co,,,,,,,,,,,"]))
        # Names that need quoting in a CSV come back equal through another account's import.
        for name, email in (("Kim, Lee", "kl@x.test"), ('say "hi"', "hi@x.test"), ("O'Brien", "ob@x.test"),
                            ("=1+2", "f@x.test"), ("-Lee", "m@x.test"), ("'@x", "ax@x.test")):
            b.post("AddressEdit", Name=name, Email=email, Company="A, B")
        _, body = b.export()
        other = self.book("bob")
        other.upload(body)
        self.assertEqual(other.rows(), b.rows())
        c = self.book("ann", common=1)
        c.upload(b"Tab\tTabby\tt@x.test\r\n")
        self.assertIn("Tab,Tabby,t@x.test,,,,,,,,,,,,", c.rows())
        # The export name as an encoded word holding CR LF and quotes.
        word = "=?UTF-8?B?%s?=" % base64.b64encode('a"b\r\nc.csv'.encode()).decode()
        disposition, _ = b.export(word)
        self.assertEqual(disposition, 'attachment; filename="abc.csv"; filename*=UTF-8\'\'a%22bc.csv')

    def test_an_import_into_a_book_that_fills_reports_the_rows_left_out(self):
        limit_rows = "".join("N%d,,n%d@x.test\r\n" % (i, i) for i in range(20))
        # The entry limit of the account lowered to 3 in 700.sec's head.
        path = self.srv.path("data", "userd", "full", "700.sec")
        with open(path, "r+b") as f:
            head = f.read(8)
            f.seek(0)
            f.write(struct.pack("<ii", struct.unpack("<i", head[:4])[0], 3))
        b = self.book("full")
        page = b.upload(limit_rows.encode())
        # The rows that found room stay; the page names every line refused for want of it.
        self.assertEqual(len(b.rows()), 3)
        self.assertIn(self.texts["123"].replace("%d", "3", 1).replace("%d", "17"), page)
        for line in (4, 20):
            self.assertIn("<li>%s</li>" % self.texts["127"].replace("%d", str(line)), page)
        self.assertIn(self.texts["114"], b.upload(b"X,,x@x.test\r\n"))

    def test_two_users_add_to_the_common_book_at_once(self):
        books = [self.book("ann", common=1), self.book("bob", common=1)]

        def add(i):
            bk = books[i % 2]
            return bk.post("AddressEdit", Name="C%d" % i, Email="c%d@x.test" % i)
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(add, range(16)))
        emails = {r.split(",")[2] for r in books[1].rows()}
        self.assertTrue({"c%d@x.test" % i for i in range(16)} <= emails, emails)
        # The other user of the group sees the same book.
        self.assertEqual(sorted(books[0].rows()), sorted(books[1].rows()))
        self.assertFalse(os.path.exists(self.srv.path("data", "comaddr_0.700")) and
                         b"c1@x.test" in open(self.srv.path("data", "comaddr_0.700"), "rb").read())


if __name__ == "__main__":
    unittest.main()
