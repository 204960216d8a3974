"""The group tree viewer and the mailing-list page in headless Chromium, in Korean and in English: a
member folds the tree open two levels, hands a group and an account to the receiver fields, and a
mailing-list user sees his lists. Every page has one language, the EUC-KR charset, no failed request
of its own and no script error. Screenshots go to <build>/e2e-artifacts/."""
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
PAGE_CHECK = ("(function(){var bad=[...document.images].filter(function(i){return !i.complete||!i.naturalWidth;})"
              ".map(function(i){return i.src;});return JSON.stringify({bad:bad,charset:document.characterSet,"
              "lang:document.documentElement.lang,langs:document.querySelectorAll('[lang]').length});})()")


def write(srv, rel, data):
    path = srv.path(*rel.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(data)


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class GroupPagesInTheBrowser(unittest.TestCase):
    def check_page(self, b, lang):
        info = json.loads(b.evaluate(PAGE_CHECK))
        self.assertEqual([], info["bad"], b.url())
        self.assertEqual("EUC-KR", info["charset"].upper())
        self.assertEqual(lang, info["lang"])
        self.assertEqual(1, info["langs"])
        found = [p for p in b.problems() if "/favicon.ico" not in p]
        self.assertEqual([], found, b.url())

    def row(self, b, name, link):
        """Clicks a link of the folding tree's row of the group name."""
        b.evaluate("window.__kelvMark = 1")
        b.evaluate("[...document.querySelectorAll('div.gtrow')].filter(function(r){return "
                   "r.querySelector('a.gtgroup').textContent.trim()==%s;})[0].querySelector(%s).click()"
                   % (json.dumps(name), json.dumps(link)))
        b._wait_loaded()
        import time
        deadline = time.time() + 60
        while time.time() < deadline and b.evaluate("window.__kelvMark") is not None:
            time.sleep(0.05)
        b._wait_loaded()

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        lang = language or "ko"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            for user, name in (("boss", "Boss"), ("kim", "Kim Minsu")):
                kelvtest("adduser", srv.home, user, "secret1")
                kelvtest("setuser", srv.home, user, "Name=" + name)
            kelvtest("setuser", srv.home, "boss", "ListMailing=1")
            for d in ("sales/east/north", "sales/west"):
                os.makedirs(srv.path("data", "group", *d.split("/")), exist_ok=True)
            write(srv, "data/userd/boss/group.dat", "sales/")
            write(srv, "data/group/sales/boss", "sales/")
            write(srv, "data/userd/kim/group.dat", "sales/east/north/")
            write(srv, "data/group/sales/east/north/kim", "sales/")
            srv.start()
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1100, height=900) as b:
                step = "start"
                try:
                    b.watch()
                    b.open(base)
                    b.fill("#ID", "boss")
                    b.fill("#Password", "secret1")
                    b.click("#loginbutton")
                    b.problems()
                    step = "viewer"
                    b.click("#grouplistlink")
                    self.assertTrue(b.exists("#gtviewer"), b.text())
                    self.check_page(b, lang)
                    self.assertNotIn("north", b.text())
                    step = "fold"
                    self.row(b, "east", "a.gtfold")
                    self.assertIn("north", b.text())
                    self.row(b, "north", "a.gtfold")
                    self.assertTrue(b.exists("img[src$='rootminus.gif']"))
                    self.row(b, "north", "a.gtgroup")
                    self.assertIn("/east/north/", b.text())
                    self.assertIn("[kim]", b.text())
                    self.check_page(b, lang)
                    step = "pick"
                    b.evaluate("document.querySelector('#gtroot').parentNode.querySelector('a.gtrcpt').click()")
                    b.evaluate("document.querySelectorAll('#gtaccounts a.gtrcpt')[1].click()")
                    self.assertEqual("{sales/}", b.evaluate("document.querySelector('#rcptTo').value"))
                    self.assertEqual("kim@a.test(Kim Minsu)", b.evaluate("document.querySelector('#rcptCc').value"))
                    self.check_page(b, lang)
                    b.screenshot("group-viewer-%s" % lang)
                    step = "lists"
                    token = b.url().split("?")[0]
                    os.makedirs(srv.path("data", "userd", "boss", "ml"), exist_ok=True)
                    write(srv, "data/userd/boss/ml/members.txt", "kim@a.test,Kim\r\n")
                    b.open(token + "?ID=boss&Job=ListMailing")
                    self.assertIn("members.txt", b.text())
                    self.check_page(b, lang)
                    b.screenshot("mailing-lists-%s" % lang)
                    step = "done"
                finally:
                    if step != "done":
                        sys.stderr.write("screenshot of the failed step: %s\n"
                                         % b.screenshot("group-pages-%s-%s" % (lang, step)))
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
