"""Text at the borders, in headless Chromium and in both language packs: one table of strings
(Korean, Latin accents, Greek, symbols, emoji, '&', quotes, ';' and ',') typed into the shipped
forms as a person types them (the browser posts what EUC-KR lacks as numeric references) -- web
folder names and uploaded file names, a calendar memo, a draft's receivers and subject, the profile
name, address-book entries and groups, board titles and the console's board categories, the
console's account name and notice -- then every page that shows them read back: the visible text
holds what was typed and never "&#" text, and so do the web folder's script-built rename and
access-code rows and the names its pick hands the compose page. A
mailing list with a Korean file name reaches the compose page from the list page's script, and a
name too long for its field is refused with what fits. Screenshots of a failed step
are kept in <build>/e2e-artifacts/ (borders-<lang>-<step>.png)."""
import json
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
CASES = [
    "\ud68c\uc758 \uc790\ub8cc \u2615",        # Korean and a symbol EUC-KR lacks
    "Zo\u00eb \u03a9mega \U0001F600",          # Latin accent, Greek, emoji
    "Tom & \"Jerry\" ; a, b",                  # the marks a reader splits or escapes at
    "caf\u00e9 \u2013 \u20ac 5",
]
RECEIVERS = "Zo\u00eb \u015cmith <zoe@far.test>, x@far.test"
LIST_NAME = "\uace0\uac1d\ubaa9\ub85d.csv"
ACCOUNT_NAME = "Zo\u00eb \u03a9"  # 15 bytes stored: the field's whole room
# Texts for the fields of 15 bytes (profile and address-book names, board categories).
SHORT = [ACCOUNT_NAME, "T&\"J\" <x>;,", "\ud68c\uc758 \u2615"]
# Uploaded file names: the table's strings, but for the quote no file system name takes as typed.
UPLOADS = [c.replace('"', "") + ".txt" for c in CASES]
# Address-book group names are kept without blanks (the receiver field names a group by its name).
GROUPS = [c.replace(" ", "") for c in CASES]


def ascii_lower(text):
    """Web folder names are kept with their ASCII letters lower-cased, and only those."""
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class TextBordersInTheBrowser(unittest.TestCase):
    def shows(self, b, texts):
        """The page is one EUC-KR page without errors; its visible text holds each text as typed and
        no reference as text."""
        self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [], b.url())
        self.assertEqual(b.evaluate("document.characterSet").lower(), "euc-kr", b.url())
        visible = b.text()
        self.assertNotIn("&#", visible, b.url())
        for t in texts:
            self.assertIn(t, visible, b.url())

    def test_both_packs(self):
        with Browser(ARTIFACTS, width=1200, height=900) as b:
            for language in (None, "en"):
                with self.subTest(pack=language or "ko"):
                    self.journey(b, language)

    def journey(self, b, language):
        lang = language or "ko"
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        step = "start"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "ID=admin", "Password=Secret-Pass1")
            kelvtest("adduser", srv.home, "kim", "secret1")
            kelvtest("setuser", srv.home, "kim", "BoardGroup=7", "ListMailing=1")
            kelvtest("addboard", srv.home, "talk", "title=Talk", "permissions=33")
            os.makedirs(srv.path("data", "group", "team"), exist_ok=True)
            with open(srv.path("data", "userd", "kim", "group.dat"), "w") as f:
                f.write("team/")
            with open(srv.path("data", "group", "team", "kim"), "w") as f:
                f.write("team/")
            lists = srv.path("data", "userd", "kim", "ml")
            os.makedirs(lists, exist_ok=True)
            with open(os.path.join(lists.encode(), LIST_NAME.encode("euc-kr")), "wb") as f:
                f.write("\ufeffa@far.test,\uae40 Zo\u00eb\n".encode())
            srv.start()
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            step = "login"
            b.open(base)
            b.fill("#ID", "kim")
            b.fill("#Password", "secret1")
            b.click("#loginbutton")
            b.click("#inboxlink")
            program = b.url().split("?", 1)[0]
            b.watch()

            step = "folders"
            for name in CASES:
                b.open(program + "?ID=kim&Job=UserFV")
                b.fill("input[name=NewFoldName]", name)
                b.click("a[onclick^=CreateFold]")
            b.open(program + "?ID=kim&Job=UserFV")
            self.shows(b, [ascii_lower(c) for c in CASES])
            names = os.listdir(srv.path("webdir", "kim").encode())
            self.assertIn("\ud68c\uc758 \uc790\ub8cc &#9749;".encode("euc-kr"), names)

            step = "uploads"
            files = os.path.join(ARTIFACTS, "borders-%s-files" % lang)
            os.makedirs(files, exist_ok=True)
            for name in UPLOADS:
                with open(os.path.join(files, name), "wb") as f:
                    f.write(b"text\n")
                b.open(program + "?ID=kim&Job=UserFV")
                b.set_files("form[name=form_upload] input[type=file]", [os.path.join(files, name)])
                b.submit("form[name=form_upload] input[type=file]")
            b.open(program + "?ID=kim&Job=UserFV")
            self.shows(b, [ascii_lower(n) for n in UPLOADS])
            # Each published: the published list names them as the manager does.
            for name in UPLOADS:
                b.open(program + "?ID=kim&Job=UserFV")
                b.evaluate("[...document.querySelectorAll('#wflist tr')].filter(function(r){"
                           "return r.querySelector('a[data-question-what]')&&r.querySelector("
                           "'a[data-question-what]').getAttribute('data-question-what')==%s;})[0]"
                           ".querySelector('a.wfopen').id='publish'" % json.dumps(ascii_lower(name)))
                b.click("#publish")
            b.open(program + "?ID=kim&Job=OpenFV")
            self.shows(b, [ascii_lower(n) for n in UPLOADS])

            step = "rows"
            # The script-built rows (rename, access code) and the pick hold the names as characters.
            names = sorted(ascii_lower(n) for n in UPLOADS)
            b.open(program + "?ID=kim&Job=UserFV")
            b.evaluate("[...document.querySelectorAll('a[onclick^=kxWFFileRenameOpen]')]"
                       ".forEach(function(a){a.click();})")
            self.assertEqual(sorted(b.evaluate("[...document.querySelectorAll('input[id^=kxWFFileRename]')]"
                                               ".map(function(i){return i.value;})")), names)
            self.shows(b, names)
            codes = []
            for n in range(len(UPLOADS)):
                b.evaluate("document.querySelectorAll('a.wfsecurity')[%d].click()" % n)
                codes.append(b.evaluate("document.getElementById('kxWFFileOpen').cells[0].firstChild.data").strip())
            self.assertEqual(sorted(codes), names)
            self.assertNotIn("&#", b.text())
            b.open(program + "?ID=kim&Job=UserFV&mode=1")
            picked = b.evaluate("(function(){var got=[];window.kxLinkFileAdd=function(n,p,s){got.push(p);};"
                                "[...document.querySelectorAll('a[onclick^=kxLinkFileAdd]')]"
                                ".forEach(function(a){a.click();});return got;})()")
            self.assertEqual(sorted(p.rsplit("/", 1)[1] for p in picked), names)

            step = "profile"
            for name in SHORT:
                b.open(program + "?ID=kim&Next=khtmls/profile.html")
                b.fill("#Name", name)
                b.click("#profilesave")
                self.assertEqual(b.evaluate("document.querySelector('#Name').value"), name)
                self.shows(b, [name])
                b.open(program + "?ID=kim&FoldIndex=0&next=khtmls/maillist.html")
                self.assertIn(name, b.evaluate("document.querySelector('#username').innerText"))

            step = "addresses"
            for group in GROUPS:
                b.open(program + "?ID=kim&Next=khtmls/addressbook.html")
                b.fill("#pgroupname", group)
                b.click("#pgroupadd")
            for n, name in enumerate(SHORT):
                b.open(program + "?ID=kim&Next=khtmls/addressbook.html")
                b.fill("#pname", name)
                b.fill("#pemail", "p%d@far.test" % n)
                b.evaluate("document.querySelector('#pgroup').selectedIndex=%d" % (n + 1))
                b.click("#padd")
            b.open(program + "?ID=kim&Next=khtmls/addressbook.html")
            self.shows(b, SHORT + GROUPS)
            options = b.evaluate("[...document.querySelectorAll('#pgroup option')].slice(1)"
                                 ".map(function(o){return o.textContent;})")
            self.assertEqual(sorted(options), sorted(GROUPS))

            step = "memo"
            today = time.localtime()
            day = 10 if today.tm_mday != 10 else 11
            memo = " / ".join(CASES)
            b.open(program + "?ID=kim&Job=UserCalendarMemo&year=%d&mon=%02d&mday=%02d"
                   % (today.tm_year, today.tm_mon, day))
            b.fill("#Memo", memo)
            b.click("#RegisterCalMemo")
            b.open(program + "?ID=kim&Job=UserCalendarMemo&year=%d&mon=%02d&mday=%02d"
                   % (today.tm_year, today.tm_mon, day))
            self.assertEqual(b.evaluate("document.querySelector('#Memo').value").rstrip("\n"), memo)
            b.open(program + "?ID=kim&Job=UserCalendar&year=%d&mon=%d&mday=%d" % (today.tm_year, today.tm_mon, day))
            cell = b.evaluate("document.querySelector('#d%d').innerText" % day)
            self.assertNotIn("&#", cell)
            self.assertIn(CASES[0][:5], " ".join(cell.split()))

            step = "draft"
            for subject in CASES:
                b.open(program + "?ID=kim&Next=khtmls/mailwrite.html")
                b.fill("#to", RECEIVERS)
                b.fill("#subject", subject)
                b.fill("#body", subject)
                b.click("#draftbutton")
                self.assertTrue(b.exists("#sentmessage"), b.text())
            b.open(program + "?ID=kim&FoldIndex=4&next=khtmls/maillist.html")
            self.shows(b, CASES)
            b.evaluate("[].filter.call(document.querySelectorAll('#maillist a'),function(a){"
                       "return a.textContent.indexOf('Jerry')>=0;})[0].id='draftopen'")
            b.click("#draftopen")
            value = lambda sel: b.evaluate("document.querySelector(%r).value" % sel)  # noqa: E731
            self.assertEqual(value("#subject"), CASES[2])
            self.assertEqual(value("#to"), "\"Zo\u00eb \u015cmith\" <zoe@far.test>; x@far.test")
            self.assertNotIn("&#", b.text())

            step = "list"
            # The list page's script sends the Korean list name in UTF-8; the compose page gets it.
            b.open(program + "?ID=kim&Job=ListMailing")
            self.shows(b, [LIST_NAME])
            b.click("a.mllist")
            self.assertEqual(value("#to"), "/%s/" % LIST_NAME)

            step = "console"
            console = base + "kelv"
            b.open(console + "?Job=RootLogin")
            b.fill("input[name=ID]", "admin")
            b.fill("input[name=Password]", "Secret-Pass1")
            b.click("input[type=submit]")
            b.open(console + "?Job=RootUserEdit&ID=kim")
            b.fill("input[name=Name]", ACCOUNT_NAME)
            b.click("#save")
            b.open(console + "?Job=RootUserEdit&ID=kim")
            self.assertEqual(value("input[name=Name]"), ACCOUNT_NAME)
            b.open(console + "?Job=RootUserList")
            self.shows(b, [ACCOUNT_NAME])
            # A name the field cannot keep is refused in terms a person acts on, what fits shown.
            b.open(console + "?Job=RootUserEdit&ID=kim")
            b.fill("input[name=Name]", "Jos\u00e9 \u2615 Ann")
            b.click("#save")
            self.shows(b, ["15", "21", (": " if lang == "en" else "\ubd84: ") + "Jos\u00e9\n"])
            b.open(console + "?Job=RootUserEdit&ID=kim")
            self.assertEqual(value("input[name=Name]"), ACCOUNT_NAME)

            step = "notice"
            # The notice editor shows what was saved as characters and saves it unchanged again.
            notice = "\n".join(CASES)
            b.open(console + "?Job=RootNoticeMessage")
            b.fill("input[name=Subject]", CASES[1])
            b.fill("textarea[name=Body]", notice)
            b.submit("textarea[name=Body]")
            with open(srv.path("data", "notice.msg"), "rb") as f:
                saved = f.read()
            for _ in range(2):
                b.open(console + "?Job=RootNoticeMessage")
                self.assertEqual(value("input[name=Subject]"), CASES[1])
                self.assertEqual(value("textarea[name=Body]").rstrip("\n"), notice)
                b.submit("textarea[name=Body]")
                with open(srv.path("data", "notice.msg"), "rb") as f:
                    self.assertEqual(f.read(), saved)

            step = "grouptree"
            # Groups of the organisation tree, made in the console below the member's own group:
            # kept as path names (ASCII letters lower-cased, blanks as '_'), every other character
            # as typed, on the console's tree and the member's viewer, with his profile name.
            for group in CASES:
                b.open(console + "?Job=RootGT&path=./data/group/team/")
                b.fill("form[name=form_foldc] input[name=Name]", group)
                b.submit("form[name=form_foldc] input[name=Name]")
            shown = [ascii_lower(g).replace(" ", "_") for g in CASES]
            b.open(console + "?Job=RootGT&path=./data/group/team/")
            self.shows(b, shown + [ACCOUNT_NAME])
            b.open(program + "?ID=kim&next=khtmls/grouplist.html")
            self.shows(b, shown + [ACCOUNT_NAME])

            step = "board"
            # The console's categories, then one article per string, each under a category.
            for category in SHORT:
                b.open(console + "?Job=RootCategory")
                b.fill("#category", category)
                b.click("#add")
            self.shows(b, SHORT)
            for n, subject in enumerate(CASES):
                b.open(program + "?ID=kim&Board=talk&next=khtmls/boardwrite.html")
                b.evaluate("document.querySelector('#category').value=%s" % json.dumps("*" + SHORT[n % len(SHORT)]))
                b.fill("#subject", subject)
                b.fill("#body", subject)
                b.click("#postbutton")
            b.open(program + "?ID=kim&Board=talk&next=khtmls/boardlist.html")
            self.shows(b, CASES + SHORT)
            for n, subject in enumerate(CASES):
                b.open(program + "?ID=kim&Board=talk&next=khtmls/boardlist.html")
                b.evaluate("[...document.querySelectorAll('#boardlist td.subject a')].filter(function(a){"
                           "return a.textContent==%s;})[0].id='article'" % json.dumps(subject))
                b.click("#article")
                self.shows(b, [subject, SHORT[n % len(SHORT)]])
                self.assertEqual(b.evaluate("document.querySelector('#subject').innerText").strip(), subject)
                self.assertEqual(b.evaluate("document.querySelector('#category').innerText").strip(),
                                 SHORT[n % len(SHORT)])
        except BaseException:
            b.screenshot("borders-%s-failed-%s" % (lang, step))
            raise
        finally:
            srv.close()


if __name__ == "__main__":
    unittest.main()
