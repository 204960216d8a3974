"""The user's calendar over HTTP: the month page with site, group, personal memos and special days,
the year page, the clear actions (POST with the form key only), the day memo popup shared by a
board group, and dates out of range that show today and change nothing."""
import html
import os
import re
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"


def make_server():
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN)
        for user, group in (("kim", 7), ("lee", 7), ("park", 8), ("choi", 0)):
            kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("setuser", srv.home, user, "BoardGroup=%d" % group)
        srv.start()
        return srv
    except BaseException:
        srv.close()
        raise


SERVER = None


def setUpModule():
    global SERVER
    SERVER = make_server()


def tearDownModule():
    SERVER.close()


def formkey_in(page):
    m = re.search(r"name='FormKey' value='([^']*)'", page)
    return m.group(1) if m else None


class Session:
    def __init__(self, srv, user):
        self.srv = srv
        self.user = user
        self.c = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        assert self.token, page
        page = self.get("UserCalendar")
        self.formkey = formkey_in(page)
        assert self.formkey, page

    @property
    def path(self):
        return "/%s%s" % (PGNAME, self.token)

    def get(self, job, **fields):
        f = [("ID", self.user), ("Job", job)] + list(fields.items())
        status, page, _ = self.c.get(self.path, f)
        assert status == 200
        return page

    def post(self, job, key=True, **fields):
        f = [("ID", self.user), ("Job", job)] + list(fields.items())
        if key:
            f.append(("FormKey", self.formkey))
        status, page, _ = self.c.post(f, path=self.path)
        assert status == 200
        return page

    def headers(self, job, **fields):
        import http.client
        import urllib.parse
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=30)
        try:
            query = urllib.parse.urlencode([("ID", self.user), ("Job", job)] + list(fields.items()))
            conn.request("GET", self.path + "?" + query,
                         headers={"Cookie": "; ".join("%s=%s" % kv for kv in self.c.cookies.items())})
            resp = conn.getresponse()
            resp.read()
            return dict((k.lower(), v) for k, v in resp.getheaders())
        finally:
            conn.close()


def write(srv, rel, data):
    path = srv.path(*rel.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def exists(srv, rel):
    return os.path.exists(srv.path(*rel.split("/")))


def cell(page, day):
    m = re.search(r"<td id='d%d'[^>]*>(.*?)</td>" % day, page, re.S)
    return m.group(1) if m else None


def snapshot(srv):
    out = {}
    for root, _, files in os.walk(srv.path("data")):
        for name in files:
            p = os.path.join(root, name)
            out[p] = os.path.getmtime(p), os.path.getsize(p)
    return out


class MonthPage(unittest.TestCase):
    def test_a_seeded_day_shows_each_kind_in_its_colour(self):
        srv = SERVER
        korean = "\uac00\ub098\ub2e4\ub77c\ub9c8\ubc14\uc0ac\uc544\uc790\ucc28\uce74\ud0c0\ud30c\ud558".encode("euc-kr")
        write(srv, "data/cal/20240315.txt", b"site one\r\n\r\nsite three\r\n")
        write(srv, "data/cal/7_20240315.txt", b"group seven <b>\r\n")
        write(srv, "data/cal/8_20240315.txt", b"group eight\r\n")
        write(srv, "data/userd/kim/cal/20240315.txt", b"x" + korean + b"\r\nsecond\r\nthird\r\nfourth\r\n")
        write(srv, "data/cal/special/20240315.txt", b"vFounding Day of a rather long name")
        s = Session(srv, "kim")
        page = s.get("UserCalendar", year="2024", mon="3", mday="15")
        day = cell(page, 15)
        self.assertIsNotNone(day, page)
        self.assertIn("<font color='blue'>site one</font><br>", day)
        self.assertNotIn("site three", day)
        self.assertIn("<font color='green'>group seven &lt;b&gt;</font>", day)
        self.assertNotIn("group eight", day)
        self.assertNotIn("fourth", day)
        self.assertIn("third<br>", day)
        # 24 bytes: an odd cut would split a Korean character, so 19 bytes and "..." stay.
        raw = page.encode("euc-kr", "replace")
        self.assertIn(b"x" + korean[:18] + b"...<br>", raw)
        self.assertIn("<font color='#EB5A5A'>Founding Day of ...</font>", day)
        self.assertIn("<b><font color='#EB5A5A'>15</font></b>", day)
        self.assertRegex(page, r"<td id='d15'[^>]*bgcolor='#C0C0C0'[^>]*onclick=\"ShowCalMemo\('kim','2024','03','15',")
        self.assertRegex(page, r"<td id='d16'[^>]*onclick=\"SelectCalDay\('kim','2024','03','16'\);")
        # 17 March 2024 is a Sunday, 16 a Saturday.
        self.assertIn("<b><font color='#FF0000'>17</font></b>", cell(page, 17))
        self.assertIn("<b><font color='#0000FF'>16</font></b>", cell(page, 16))
        self.assertNotIn("group seven", cell(page, 16))
        other = Session(srv, "park").get("UserCalendar", year="2024", mon="3", mday="15")
        self.assertIn("group eight", cell(other, 15))
        self.assertNotIn("group seven", cell(other, 15))
        self.assertNotIn("x" + korean[:2].decode("euc-kr"), cell(other, 15))

    def test_arrows_do_not_wrap_and_partial_dates_show_today(self):
        s = Session(SERVER, "kim")
        dec = s.get("UserCalendar", year="2024", mon="12", mday="31")
        self.assertNotIn("year=2025&amp;mon=1&amp;", dec)
        self.assertNotIn("mon=13", dec)
        self.assertIn("rootright_off.gif", dec)
        jan = s.get("UserCalendar", year="2024", mon="1", mday="1")
        self.assertNotIn("mon=0", jan)
        today = time.localtime()
        partial = s.get("UserCalendar", year="2020", mon="2")
        self.assertIn("<option value='%d' selected>" % today.tm_year, partial)
        self.assertIn("<option value='%d' selected>" % today.tm_mon, partial)
        self.assertIn("no-referrer", s.headers("UserCalendar").get("referrer-policy", ""))

    def test_year_page_has_twelve_months(self):
        write(SERVER, "data/cal/special/20240101.txt", b"vNew Year")
        s = Session(SERVER, "kim")
        page = s.get("UserCalendarYear", year="2024", mon="2", mday="10")
        self.assertEqual(12, len(re.findall(r"class='calyearmonth'", page)))
        self.assertIn("<b><font color='#EB5A5A'>1</font></b>", page)
        self.assertIn("SelectCalDay('kim','2024','02','01')", page)
        self.assertIn("SelectCalMon('kim','2024','05','01')", page)

    def test_bad_dates_show_today_and_change_nothing(self):
        srv = SERVER
        s = Session(srv, "lee")
        write(srv, "data/userd/lee/cal/20240101.txt", b"keep")
        today = time.localtime()
        before = snapshot(srv)
        for year, mon, mday in (("2024", "13", "1"), ("2024", "0", "1"), ("2024", "-5", "1"),
                                ("2024", "1", "99"), ("../../../data/bodyheader", "1", "1")):
            page = s.get("UserCalendar", year=year, mon=mon, mday=mday)
            self.assertIn("<option value='%d' selected>" % today.tm_year, page)
            s.post("UserCalendar", work="clearall", year=year, mon=mon, mday=mday)
            s.post("UserCalendarMemo", work="register", memo="x", year=year, mon=mon, mday=mday)
            s.post("UserCalendarMemo", work="commonregister", commonmemo="x", year=year, mon=mon, mday=mday)
        after = snapshot(srv)
        changed = [p for p in after if before.get(p) != after[p] and "/cal/" in p]
        self.assertEqual([], changed)
        self.assertEqual({p for p in before if "/cal/" in p}, {p for p in after if "/cal/" in p})


class Clearing(unittest.TestCase):
    def seed(self, srv):
        for name in ("20240315", "20240301", "20231231", "20250101"):
            write(srv, "data/userd/choi/cal/%s.txt" % name, b"m")
        write(srv, "data/cal/0_20240315.txt", b"g")
        write(srv, "data/cal/20240315.txt", b"s")

    def left(self, srv):
        return sorted(n[:8] for n in os.listdir(srv.path("data", "userd", "choi", "cal")))

    def test_clear_actions(self):
        srv = SERVER
        s = Session(srv, "choi")
        table = (("UserCalendar", "ClearMday", ["20231231", "20240301", "20250101"]),
                 ("UserCalendar", "clearmon", ["20231231", "20250101"]),
                 ("UserCalendarYear", "CLEARYEAR", ["20231231", "20250101"]),
                 ("UserCalendar", "clearlastyear", ["20240301", "20240315", "20250101"]),
                 ("UserCalendar", "clearall", []),
                 ("UserCalendarYear", "clearmday", ["20231231", "20240301", "20240315", "20250101"]))
        for job, work, left in table:
            self.seed(srv)
            s.post(job, work=work, year="2024", mon="03", mday="15")
            self.assertEqual(left, self.left(srv), (job, work))
            self.assertTrue(exists(srv, "data/cal/0_20240315.txt"))
            self.assertTrue(exists(srv, "data/cal/20240315.txt"))
        self.seed(srv)
        page = s.get("UserCalendar", work="clearall", year="2024", mon="03", mday="15")
        self.assertNotIn("calgrid", page)
        page = s.post("UserCalendar", key=False, work="clearall", year="2024", mon="03", mday="15")
        self.assertNotIn("calgrid", page)
        self.assertEqual(["20231231", "20240301", "20240315", "20250101"], self.left(srv))


    def test_each_clear_asks_first_naming_its_range_and_count(self):
        srv = SERVER
        s = Session(srv, "choi")
        self.seed(srv)
        with open(srv.path("languagepack.txt"), "rb") as f:
            texts = {int(l[:3]): l[4:].rstrip(b"\r\n").decode("euc-kr") for l in f if l[:3].isdigit()}
        page = s.get("UserCalendar", year="2024", mon="03", mday="15")
        # (link, its label's text and number, the memos that go): group and site memos never count.
        for link, label, value, count in (("ClearMday", 825, 15, 1), ("ClearMon", 826, 3, 2),
                                          ("ClearYear", 827, 2024, 2), ("ClearLastYear", 828, 2023, 1),
                                          ("ClearAll", 829, None, 4)):
            m = re.search(r"<a id='%s' href='javascript:' data-ask=\"([^\"]*)\" onclick=\"if\(confirm\(" % link, page)
            self.assertTrue(m, link)
            name = texts[label].replace("%d", str(value)) if value is not None else texts[label]
            self.assertEqual(html.unescape(m.group(1)),
                             harness.pack_filled(texts[809], name, count), link)


class MemoPopup(unittest.TestCase):
    def test_group_memo_is_shared_by_the_group_only(self):
        srv = SERVER
        kim, lee, park = Session(srv, "kim"), Session(srv, "lee"), Session(srv, "park")
        page = kim.post("UserCalendarMemo", work="commonregister", CommonMemo="team day\r\nbring <cake>",
                        year="2024", mon="06", mday="01", wday="Sat")
        self.assertIn("opener.ChangeCalendar();", page)
        self.assertIn("self.close();", page)
        with open(srv.path("data", "cal", "7_20240601.txt"), "rb") as f:
            self.assertEqual(b"team day\r\nbring <cake>", f.read())
        popup = lee.get("UserCalendarMemo", year="2024", mon="06", mday="01", wday="Sat")
        self.assertIn("team day\r\nbring &lt;cake&gt;\r\n</textarea>", popup)
        self.assertNotIn("team day", park.get("UserCalendarMemo", year="2024", mon="06", mday="01"))
        lee.post("UserCalendarMemo", work="CommonDelete", year="2024", mon="06", mday="01")
        self.assertFalse(exists(srv, "data/cal/7_20240601.txt"))

    def test_private_memo_save_and_delete(self):
        srv = SERVER
        kim = Session(srv, "kim")
        kim.post("UserCalendarMemo", work="register", Memo="", year="2024", mon="07", mday="02")
        with open(srv.path("data", "userd", "kim", "cal", "20240702.txt"), "rb") as f:
            self.assertEqual(b"", f.read())
        kim.post("UserCalendarMemo", work="register", Memo="dentist", year="2024", mon="07", mday="02")
        self.assertIn("dentist", cell(kim.get("UserCalendar", year="2024", mon="7", mday="1"), 2))
        kim.post("UserCalendarMemo", work="Delete", year="2024", mon="07", mday="02")
        self.assertFalse(exists(srv, "data/userd/kim/cal/20240702.txt"))
        # A save by GET is refused by the dispatcher.
        kim.get("UserCalendarMemo", work="register", Memo="x", year="2024", mon="07", mday="03")
        self.assertFalse(exists(srv, "data/userd/kim/cal/20240703.txt"))

    def test_site_memo_links(self):
        srv = SERVER
        write(srv, "data/cal/20240805.txt",
              b"http://a\r\nhttp://\r\nHTTP://B.example/x?a=1&b='2'\r\nplain <i>text</i>\r\njavascript:alert(1)\r\n")
        page = Session(srv, "kim").get("UserCalendarMemo", year="2024", mon="08", mday="05", wday="Mon")
        self.assertIn("<a href='http://a' target='_blank' rel='noopener noreferrer'>", page)
        self.assertIn("http://<br>", page)
        self.assertNotIn("href='http://'", page)
        self.assertIn("<a href='HTTP://B.example/x?a=1&amp;b=&#39;2&#39;'", page)
        self.assertIn("plain &lt;i&gt;text&lt;/i&gt;<br>", page)
        self.assertNotIn("href='javascript:alert", page)


if __name__ == "__main__":
    unittest.main()
