"""The console's site calendar end to end: the bulk clears of site memos and special days, the copy
of last year's special days, the memo popup's writes and deletes, dates that are not dates, changes
refused without POST and the console's form field, and the pages in headless Chromium in both
language packs (a memo holding a closing textarea and a script shows as text)."""
import json
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_session import Browser as Console  # noqa: E402
from web_client import PGNAME  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ADMIN_PW = "Cal-Admin1"
ATTACK = "</textarea><script>window.__pwned=1</script>"


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip(b"\r\n").decode("euc-kr") for line in f if line[:3].isdigit()}


def start(language="en"):
    srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=cal.test", "ID=admin", "Password=" + ADMIN_PW)
        srv.start()
        srv.pgname = PGNAME
        return srv
    except BaseException:
        srv.close()
        raise


class SiteCalendar(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start()
        cls.admin = Console(cls.srv, "127.0.0.1")
        page = cls.admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html")
        cls.csrf = cls.admin.token(page)

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def cal(self, *parts):
        return self.srv.path("data", "cal", *parts)

    def write(self, name, data=b"x"):
        with open(self.cal(*name.split("/")), "wb") as f:
            f.write(data)

    def names(self, special=False):
        folder = self.cal("special") if special else self.cal()
        return sorted(n for n in os.listdir(folder) if os.path.isfile(os.path.join(folder, n)))

    def act(self, job, **fields):
        params = {"Job": job, "CSRF": self.csrf}
        params.update(fields)
        return self.admin.request(params)

    def seed(self):
        for name in self.names():
            os.remove(self.cal(name))
        for name in self.names(True):
            os.remove(self.cal("special", name))
        for name in ("20240315.txt", "20240301.txt", "20231231.txt", "7_20240315.txt", "0_20250101.txt"):
            self.write(name)
        for name in ("20240315.txt", "20240101.txt", "20230315.txt"):
            self.write("special/" + name, b"vDay")

    def test_bulk_actions(self):
        table = (("clearmday", ["0_20250101.txt", "20231231.txt", "20240301.txt", "7_20240315.txt"], None),
                 ("ClearMon", ["0_20250101.txt", "20231231.txt", "7_20240315.txt"], None),
                 ("clearyear", ["0_20250101.txt", "20231231.txt", "7_20240315.txt"], None),
                 ("clearlastyear", ["0_20250101.txt", "20240301.txt", "20240315.txt", "7_20240315.txt"], None),
                 ("clearall", ["0_20250101.txt", "7_20240315.txt"], None),
                 ("clearspecialmday", None, ["20230315.txt", "20240101.txt"]),
                 ("clearspecialyear", None, ["20230315.txt"]),
                 ("clearspeciallastyear", None, ["20240101.txt", "20240315.txt"]),
                 ("ClearSpecialAll", None, []))
        memos = ["0_20250101.txt", "20231231.txt", "20240301.txt", "20240315.txt", "7_20240315.txt"]
        specials = ["20230315.txt", "20240101.txt", "20240315.txt"]
        for work, left, left_special in table:
            self.seed()
            self.act("RootCalendar", work=work, year="2024", mon="3", mday="15")
            self.assertEqual(left if left is not None else memos, self.names(), work)
            self.assertEqual(left_special if left_special is not None else specials, self.names(True), work)
        self.seed()
        # Not by GET, not without the form field, not with a date that is not one.
        self.admin.request({"Job": "RootCalendar", "work": "clearall", "year": "2024", "mon": "3", "mday": "15"},
                           post=False)
        self.admin.request({"Job": "RootCalendar", "work": "clearall", "year": "2024", "mon": "3", "mday": "15"})
        for year, mon in (("../x", "3"), ("2024x", "3"), ("2024", "13")):
            self.act("RootCalendar", work="clearall", year=year, mon=mon, mday="15")
        self.assertEqual(memos, self.names())

    def test_copy_special_days(self):
        self.seed()
        self.write("special/20240229.txt", b"vLeap  ")
        self.write("special/20250101.txt", b" old")
        self.act("RootCalendar", work="CopySpecialLastYear", year="2025", mon="1", mday="1")
        with open(self.cal("special", "20250101.txt"), "rb") as f:
            self.assertEqual(b"vDay", f.read())
        with open(self.cal("special", "20250229.txt"), "rb") as f:
            self.assertEqual(b"vLeap", f.read())
        self.assertIn("20250315.txt", self.names(True))
        self.assertNotIn("20250102.txt", self.names(True))

    def test_memo_popup(self):
        self.act("RootCalendarMemo", work="register", Memo="site <b>memo</b>", year="2024", mon="05", mday="01")
        with open(self.cal("20240501.txt"), "rb") as f:
            self.assertEqual(b"site <b>memo</b>", f.read())
        self.act("RootCalendarMemo", work="RegisterSpecial", SpecialDay="", year="2024", mon="05", mday="01")
        with open(self.cal("special", "20240501.txt"), "rb") as f:
            self.assertEqual(b" ", f.read())
        self.act("RootCalendarMemo", work="registerspecial", SpecialDay="Labour Day", Vacation="on", year="2024",
                 mon="05", mday="01")
        with open(self.cal("special", "20240501.txt"), "rb") as f:
            self.assertEqual(b"vLabour Day", f.read())
        popup = self.admin.request({"Job": "RootCalendarMemo", "year": "2024", "mon": "05", "mday": "01", "wday": "Wed"},
                                   post=False)
        self.assertIn("site &lt;b&gt;memo&lt;/b&gt;\r\n</textarea>", popup)
        self.assertIn("value='Labour Day'", popup)
        self.assertIn("id='Vacation' checked", popup)
        page = self.admin.request({"Job": "RootCalendar", "year": "2024", "mon": "5", "mday": "1"}, post=False)
        self.assertIn("site &lt;b&gt;memo&lt;/b&gt;<br>", page)
        self.assertIn("<font color='#EB5A5A'>Labour Day</font>", page)
        for year in ("../x", "2024x"):
            self.act("RootCalendarMemo", work="register", Memo="no", year=year, mon="05", mday="02")
        self.act("RootCalendarMemo", work="register", Memo="no", year="2024", mon="13", mday="02")
        self.assertFalse(os.path.exists(self.cal("20240502.txt")))
        self.act("RootCalendarMemo", work="delete", year="2024", mon="05", mday="01")
        self.act("RootCalendarMemo", work="deletespecial", year="2024", mon="05", mday="01")
        self.assertFalse(os.path.exists(self.cal("20240501.txt")))
        self.assertFalse(os.path.exists(self.cal("special", "20240501.txt")))


PAGE_CHECK = ("(function(){var bad=[...document.images].filter(function(i){return !i.complete||!i.naturalWidth;})"
              ".map(function(i){return i.src;});return JSON.stringify({bad:bad,charset:document.characterSet});})()")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class SiteCalendarInTheBrowser(unittest.TestCase):
    def check(self, b):
        info = json.loads(b.evaluate(PAGE_CHECK))
        self.assertEqual([], info["bad"], b.url())
        self.assertEqual("EUC-KR", info["charset"].upper())
        self.assertIsNone(b.evaluate("window.__pwned"))
        self.assertEqual([], [p for p in b.problems() if "/favicon.ico" not in p], b.url())

    def journey(self, language):
        srv = start(language)
        lang = language or "ko"
        try:
            base = "http://127.0.0.1:%d/%s" % (srv.ports["HTTPPORT"], PGNAME)
            with Browser(ARTIFACTS, width=1100, height=900) as b:
                b.watch()
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", ADMIN_PW)
                b.submit("input[name=Password]")
                b.problems()
                b.open(base + "?Job=RootCalendar&year=2024&mon=3&mday=15")
                self.assertTrue(b.exists("#calgrid"), b.text())
                self.check(b)
                b.evaluate("window.name='rootcalmemo'")
                b.click("#d15")
                self.assertTrue(b.exists("#form_cal_memo_root"), b.text())
                self.check(b)
                b.fill("#Memo", "first line\n" + ATTACK)
                b.click("#RegisterCalMemo")
                b.problems()
                b.open(base + "?Job=RootCalendarMemo&year=2024&mon=03&mday=15&wday=x")
                self.assertIn(ATTACK, b.evaluate("document.querySelector('#Memo').value"))
                self.check(b)
                b.screenshot("site-calendar-memo-%s" % lang)
                b.open(base + "?Job=RootCalendar&year=2024&mon=3&mday=15")
                self.assertIn("first line", b.evaluate("document.querySelector('#d15').innerText"))
                self.check(b)
                b.screenshot("site-calendar-%s" % lang)
                # "All" asks first in the page's language, counting the site memos only, and
                # removes nothing when the answer is no; yes leaves the board groups' memos.
                for name in ("20240101.txt", "7_20240315.txt"):
                    with open(srv.path("data", "cal", name), "wb") as f:
                        f.write(b"x")
                b.open(base + "?Job=RootCalendar&year=2024&mon=3&mday=15")
                texts = pack(srv, "languagepacken.txt" if language else "languagepack.txt")
                self.assertEqual(b.evaluate("document.querySelector('#ClearAll').getAttribute('data-ask')"),
                                 harness.pack_filled(texts[285], texts[829], 2))
                b.evaluate("window.confirm = function () { return false; }")
                b.evaluate("document.querySelector('#ClearAll').click()")
                b.open(base + "?Job=RootCalendar&year=2024&mon=3&mday=15")
                self.assertEqual(sorted(os.listdir(srv.path("data", "cal"))),
                                 ["20240101.txt", "20240315.txt", "7_20240315.txt", "special"])
                b.evaluate("window.confirm = function () { return true; }")
                b.click("#ClearAll")
                self.assertEqual(sorted(os.listdir(srv.path("data", "cal"))), ["7_20240315.txt", "special"])
                self.check(b)
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
