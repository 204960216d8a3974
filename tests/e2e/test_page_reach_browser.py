"""Every page one click away, in headless Chromium, in both language packs: the administrator from
the console's start page, a mid administrator and a user (with personal mailing lists) from their
index page follow every link (one visit per page: the Job, or the template a link names) and must
reach every page of their kind. Each console page links the start page, each user page wears the
skin (its style sheet, the mail bar, a card and the board group's logo and footer), no field stretches across
the page, and no page fails a request for the skin's own files or throws a script error.

The language check: an English page must hold no Korean text. Pages still failing it are listed in
MIXED_LANGUAGE_ALLOWED by their key; the list only shrinks. Screenshots of failed steps are kept in
<build>/e2e-artifacts/ (reach-<language>-<login>.png)."""
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ADMIN_PW = "Admin-pass-9"
# Script dialogs answer "no": a crawl never confirms a removal.
WATCH = "window.confirm = function () { return false; }; window.alert = function () {};"

CONSOLE_PAGES = {
    "khtmls/rootmain.html", "rootmodifyid", "rootmultiadmin", "rootmodifyenv", "rootuserlist",
    "khtmls/rootuserregister.html", "rootmidlist", "rootgt", "rootgrouplist", "rootselectskin",
    "rootgreetingmail", "rootwarningmail", "rootnoticemessage", "rootvirusfilter", "rootspamfilter",
    "rootbaseconfig", "rootcomaddr", "rootwritemail", "rootsysteminfo", "rootboard", "rootcategory",
    "roothost", "rootcalendar", "rootfv", "rootdata",
}
USER_PAGES = {
    "khtmls/index.html", "khtmls/maillist.html", "khtmls/mailwrite.html", "khtmls/folderlist.html",
    "khtmls/folderedit.html", "khtmls/filteredit.html", "khtmls/senderlist.html", "khtmls/markers.html",
    "khtmls/poplist.html", "khtmls/profile.html", "khtmls/grouplist.html", "khtmls/boards.html",
    "khtmls/addressbook.html", "khtmls/commonbook.html", "usercalendar", "userfv", "openfv", "listmailing",
    "khtmls/refusemanage.html",
}
MID_PAGES = {"miduserlist", "midboard", "midskinedit", "midnoticemessage", "khtmls/midregister.html"}

# Pages (by key) whose English text still holds Korean; shrink it as they are mended.
MIXED_LANGUAGE_ALLOWED = set()

HANGUL = re.compile("[\uac00-\ud7a3]")
GROUP_FOOTER = "Group five footer"
GIF = bytes.fromhex("47494638396102000200800000ff0000ffffff2c000000000200020000020284510039")


def page_key(url):
    """The Job a URL runs, or the template it names ("Job=Root" only renders its Next)."""
    query = urllib.parse.urlsplit(url).query
    fields = {k.lower(): v for k, v in urllib.parse.parse_qsl(query, keep_blank_values=True)}
    job = fields.get("job", "").lower()
    if job and job != "root":
        return job
    return fields.get("next", "").lower() or None


def followable(url, origin):
    if not url.startswith(origin):
        return False
    lower = url.lower()
    # Downloads and the ways out are not pages.
    return not any(w in lower for w in ("logout", "download", "ud=", "dn=1", "rootlogin", "/images/"))


class PageReach(unittest.TestCase):
    maxDiff = None

    def crawl(self, b, start, language, expected, limit=120):
        """Visits every page key reachable from start once; the keys reached, with their problems."""
        origin = start.split("/kelv", 1)[0] + "/kelv"
        queue, queued, reached, problems = [start], {page_key(start)}, {}, []
        while queue and len(reached) < limit:
            url = queue.pop(0)
            b.open(url)
            key = page_key(url)
            reached[key] = url
            for p in b.problems():
                problems.append("%s: %s" % (key, p))
            if language == "en" and key not in MIXED_LANGUAGE_ALLOWED and HANGUL.search(b.text()):
                problems.append("%s: Korean text on an English page" % key)
            if key in expected:
                self.check_page(b, key, problems)
            # A field takes the room its text needs: no empty box across the page.
            wide = b.evaluate("[...document.querySelectorAll('input[type=text],input[type=password]')].filter(e => "
                              "e.offsetWidth > window.innerWidth / 2).map(e => e.name)")
            if wide:
                problems.append("%s: fields across the page %s" % (key, wide))
            for link in b.evaluate("Array.from(document.querySelectorAll('a[href]')).map(a => a.href)") or []:
                link = link.split("#", 1)[0]
                k = page_key(link)
                if k and k not in queued and followable(link, origin):
                    queued.add(k)
                    queue.append(link)
        return reached, problems

    def check_page(self, b, key, problems):
        pass

    def login_user(self, b, base, user, password):
        b.open(base)
        b.fill("#ID", user)
        b.fill("#Password", password)
        b.click("#loginbutton")
        self.assertTrue(b.exists("#logoutform"), b.text()[:300])
        # The program path with the session's token, as the pages' links carry it.
        action = b.evaluate("document.querySelector('form[action^=\"/kelv\"]').getAttribute('action')")
        return base + action[1:] + "ID=%s&next=khtmls/index.html" % user

    def journey(self, language):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=reach.test", "ID=admin", "Password=" + ADMIN_PW,
                     "EMAILID=boss", "TotalDiskSize=10240")
            kelvtest("adduser", srv.home, "boss", "Boss-pass1")
            kelvtest("adduser", srv.home, "mid", "Mid-pass1")
            kelvtest("setuser", srv.home, "mid", "MidAdmin=1", "BoardGroup=5", "MaxUser=10", "MaxCapa=1000")
            kelvtest("adduser", srv.home, "ann", "Ann-pass1")
            kelvtest("setuser", srv.home, "ann", "BoardGroup=5", "ListMailing=1", "Name=Ann")
            with open(srv.path("skin", "common", "khtmls", "midtail_5.html"), "w") as f:
                f.write(GROUP_FOOTER + "\r\n")
            with open(srv.path("skin", "common", "images", "midlogo_5.gif"), "wb") as f:
                f.write(GIF)
            srv.start()
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            tag = language or "ko"
            failures = []
            for who in ("admin", "mid", "ann"):
                with Browser(ARTIFACTS, width=1280, height=1600) as b:
                    try:
                        b.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
                        b.watch()
                        if who == "admin":
                            b.open(base + "kelv?Job=RootLogin")
                            b.fill("input[name=ID]", "admin")
                            b.fill("input[name=Password]", ADMIN_PW)
                            b.click("input[type=submit]")
                            start, expected = base + "kelv?Job=Root&Next=khtmls/rootmain.html", CONSOLE_PAGES
                            self.check_page = self.console_page
                        else:
                            password = "Mid-pass1" if who == "mid" else "Ann-pass1"
                            start = self.login_user(b, base, who, password)
                            expected = MID_PAGES | {"khtmls/index.html"} if who == "mid" else USER_PAGES
                            self.check_page = self.mid_page if who == "mid" else self.user_page
                        b.problems()
                        reached, problems = self.crawl(b, start, language, expected)
                        missing = sorted(expected - set(reached))
                        if missing:
                            failures.append("%s: no link reaches %s" % (who, missing))
                        failures.extend("%s: %s" % (who, p) for p in problems)
                    except BaseException:
                        b.screenshot("reach-%s-%s" % (tag, who))
                        raise
                    if failures:
                        b.screenshot("reach-%s-%s" % (tag, who))
            self.assertEqual(failures, [])
        finally:
            srv.close()

    def console_page(self, b, key, problems):
        if key != "khtmls/rootmain.html" and not b.exists("#consolehome"):
            problems.append("%s: no link to the console's start page" % key)

    def user_page(self, b, key, problems):
        # The skin's frame: its style sheet, the mail bar, the page's card and the group's footer.
        if not b.exists("#logoutform"):
            problems.append("%s: no mail bar" % key)
        if not b.evaluate("[...document.styleSheets].some(s => (s.href || '').endsWith('/images/style.css'))"):
            problems.append("%s: not in the skin's style" % key)
        if not b.exists("main.card"):
            problems.append("%s: no card" % key)
        if not b.exists("#grouplogo"):
            problems.append("%s: no group logo" % key)
        if GROUP_FOOTER not in (b.evaluate("(document.getElementById('grouptail') || {}).innerText") or ""):
            problems.append("%s: no group footer" % key)

    def mid_page(self, b, key, problems):
        if key != "khtmls/index.html" and not b.exists("#midmenu"):
            problems.append("%s: no links to the other group pages" % key)
        # Each group page is titled by its own name before the group administration's.
        if key.startswith("mid") and " - " not in b.evaluate("document.title"):
            problems.append("%s: titled %r only" % (key, b.evaluate("document.title")))

    @unittest.skipIf(CHROMIUM is None, "chromium is not installed")
    def test_console_error_goes_back_to_the_form_with_its_values(self):
        srv = Server(cfg={"LANGUAGE": "en"}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=reach.test", "ID=admin", "Password=" + ADMIN_PW)
            srv.start()
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1280, height=1200) as b:
                b.watch()
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", ADMIN_PW)
                b.click("input[type=submit]")
                b.click("a[href*='rootuserregister']")
                b.fill("input[name=ID]", "newcomer")
                b.fill("input[name=Name]", "New Comer")
                b.fill("input[name=Password1]", "One-pass1")
                b.fill("input[name=Password2]", "Other-pass2")
                b.click("input[type=submit]")
                # The refusal comes in the console's frame, with the way back and home.
                self.assertTrue(b.exists("#error"), b.text()[:300])
                self.assertTrue(b.exists("#consolehome"))
                b.click("#back")
                self.assertEqual(b.evaluate("document.querySelector('input[name=ID]').value"), "newcomer")
                self.assertEqual(b.evaluate("document.querySelector('input[name=Name]').value"), "New Comer")
                self.assertEqual(b.problems(), [])
        finally:
            srv.close()

    @unittest.skipIf(CHROMIUM is None, "chromium is not installed")
    def test_removals_ask_first_naming_what_and_how_many(self):
        srv = Server(cfg={"LANGUAGE": "en"}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=reach.test", "ID=admin", "Password=" + ADMIN_PW)
            os.makedirs(srv.path("old"))
            for name in ("a.txt", "b.txt", "c.txt"):
                with open(srv.path("old", name), "w") as f:
                    f.write("x")
            srv.start()
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1280, height=1200) as b:
                # Every question is kept and answered "no".
                b.call("Page.addScriptToEvaluateOnNewDocument",
                       source="window.__asked = []; window.confirm = function (q) { window.__asked.push(q); "
                              "return false; };")
                b.watch()
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", ADMIN_PW)
                b.click("input[type=submit]")
                b.open(base + "?Job=RootFV&path=./old/")
                b.evaluate("document.getElementById('cleanlink').click()")
                b.evaluate("document.querySelector('input[name=Check0]').checked = true; "
                           "document.querySelector('input[name=Check1]').checked = true; "
                           "document.getElementById('deletelink').click()")
                self.assertEqual(b.evaluate("window.__asked"),
                                 ["Remove the 3 files of the folder /old/? The server's own files stay.",
                                  "Delete the 2 checked files of the folder /old/? The server's own files stay."])
                self.assertEqual(sorted(os.listdir(srv.path("old"))), ["a.txt", "b.txt", "c.txt"])
                b.open(base + "?Job=RootSystemInfo")
                asks = b.evaluate("Array.from(document.querySelectorAll('form[data-ask]'))"
                                  ".map(f => f.getAttribute('data-ask'))")
                self.assertEqual(len(asks), 5, asks)
                self.assertTrue(asks[1].startswith("Stop the server reach.test?"), asks)
                self.assertRegex(asks[4], r"^Delete all \d+ log files\?")
                b.evaluate("document.querySelector('form[data-ask] input[type=submit]').click()")
                self.assertTrue(b.exists("input[name=ControlJob]"))
                self.assertTrue(srv.role_up(harness.ROLE_MAIN))
                self.assertEqual(b.problems(), [])
        finally:
            srv.close()

    @unittest.skipIf(CHROMIUM is None, "chromium is not installed")
    def test_english(self):
        self.journey("en")

    @unittest.skipIf(CHROMIUM is None, "chromium is not installed")
    def test_korean(self):
        self.journey("")


if __name__ == "__main__":
    unittest.main()
