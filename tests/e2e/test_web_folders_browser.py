"""The web folder manager in headless Chromium, in Korean and in English, as a person uses it:
make a folder, upload files through the page's file field (one named like a script), copy and
paste, publish a file with an access code, find it in the list of published files, open its
password form and download it with the code; a folder and a file with Korean names: the folder's
pager, the published list's search and pager, the download saved under the file's own name. Every
page opened shows one language and one
charset, loads all of its own files and raises no script error; the odd file name is shown as
text. Screenshots are kept in <build>/e2e-artifacts/ (webfolder-<lang>-<step>.png)."""
import json
import os
import re
import sys
import tempfile
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ODD = "a'\");alert(1)<b>.txt"


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class WebFoldersInTheBrowser(unittest.TestCase):
    def check_page(self, b, lang):
        self.assertEqual(b.problems(), [], b.url())
        r = b.evaluate("({lang: document.documentElement.lang, charset: document.characterSet})")
        self.assertEqual(r["lang"], lang, b.url())
        self.assertEqual(r["charset"].lower(), "euc-kr", b.url())
        text = b.text()
        if lang == "en":
            self.assertNotRegex(text, "[\uac00-\ud7a3]", b.url())
        else:
            self.assertRegex(text, "[\uac00-\ud7a3]", b.url())

    def check_names_page(self, b, lang):
        """check_page for a page that shows Korean names in either pack."""
        self.assertEqual(b.problems(), [], b.url())
        r = b.evaluate("({lang: document.documentElement.lang, charset: document.characterSet})")
        self.assertEqual((r["lang"], r["charset"].lower()), (lang, "euc-kr"), b.url())
        if lang == "en":
            text = b.text()
            for name in ("\ud68c\uc758\ub85d_2026.txt", "\ud68c\uc758\uc790\ub8cc", "\ud68c\uc758\ub85d"):
                text = text.replace(name, "")
            self.assertNotRegex(text, "[\uac00-\ud7a3]", b.url())

    def set_files(self, b, selector, paths):
        root = b.call("DOM.getDocument")["root"]["nodeId"]
        node = b.call("DOM.querySelector", nodeId=root, selector=selector)["nodeId"]
        b.call("DOM.setFileInputFiles", nodeId=node, files=paths)

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        lang = language or "ko"
        files = tempfile.mkdtemp(prefix="kelv-wf-files-")
        downloads = tempfile.mkdtemp(prefix="kelv-wf-down-")
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "kim", "secret1")
            kelvtest("setuser", srv.home, "kim", "BoardGroup=2")
            srv.start()
            report = os.path.join(files, "report.txt")
            odd = os.path.join(files, ODD)
            for path, data in ((report, b"quarterly report\n"), (odd, b"odd name\n")):
                with open(path, "wb") as f:
                    f.write(data)
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1200, height=900) as b:
                step = "start"
                try:
                    step = "login"
                    b.open(base)
                    b.fill("#ID", "kim")
                    b.fill("#Password", "secret1")
                    b.click("#loginbutton")
                    links = b.evaluate("[].map.call(document.querySelectorAll('a,form'), function(e){"
                                       "return e.getAttribute('href') || e.getAttribute('action') || ''})")
                    token = [m.group(1) for m in (re.search(r"/kelv([A-Za-z0-9_-]{16,})\?", l) for l in links) if m][0]
                    b.watch()
                    step = "manager"
                    b.open(base + "kelv%s?ID=kim&Job=UserFV" % token)
                    self.check_page(b, lang)
                    step = "folder"
                    b.fill("input[name=NewFoldName]", "Docs")
                    b.click("a[onclick^=CreateFold]")
                    self.check_page(b, lang)
                    self.assertTrue(os.path.isdir(srv.path("webdir", "kim", "docs")))
                    step = "upload"
                    b.evaluate("kxFileAdd()")
                    inputs = b.evaluate("document.querySelectorAll('input[type=file]').length")
                    self.assertEqual(inputs, 2)
                    self.set_files(b, "#kxFileObj tr:nth-child(1) input", [report])
                    self.set_files(b, "#kxFileObj tr:nth-child(2) input", [odd])
                    b.click("input[name=func_btn_10]")
                    self.check_page(b, lang)
                    with open(srv.path("webdir", "kim", "report.txt"), "rb") as f:
                        self.assertEqual(f.read(), b"quarterly report\n")
                    # The browser sends the name's '"' as %22; the odd name is text wherever it shows.
                    odd_names = [n for n in os.listdir(srv.path("webdir", "kim")) if n.startswith("a'")]
                    self.assertEqual(len(odd_names), 1, os.listdir(srv.path("webdir", "kim")))
                    self.assertIn("alert(1)<b>.txt", odd_names[0])
                    self.assertEqual(b.evaluate("document.querySelectorAll('#wflist td b').length"), 0)
                    self.assertIn(odd_names[0], b.text())
                    b.screenshot("webfolder-%s-upload" % lang)
                    step = "copy"
                    b.evaluate("[].forEach.call(document.querySelectorAll('input[name^=Check]'), function(e){"
                               "if (e.value == 'report.txt') e.checked = true;})")
                    b.click("a[onclick^=CopyFileList]")
                    self.check_page(b, lang)
                    b.open(base + "kelv%s?ID=kim&Job=UserFV&path=./webdir/kim/docs/" % token)
                    self.check_page(b, lang)
                    b.click("a[onclick^=PasteFileList]")
                    self.check_page(b, lang)
                    self.assertTrue(os.path.exists(srv.path("webdir", "kim", "docs", "report.txt")))
                    step = "publish"
                    b.click("#wflist a.wfopen")
                    self.check_page(b, lang)
                    # The page states the rule; a shorter code is refused in the page's language.
                    rule = b.evaluate("document.getElementById('wfcoderule').textContent")
                    self.assertIn("6", rule)
                    # ...and that wrong codes slow further tries without closing the file.
                    self.assertIn("3", rule)
                    self.assertIn("5 seconds" if lang == "en" else "5\ucd08", rule)
                    b.click("#wflist a.wfsecurity")
                    b.fill("#kxWFFileOpenValue", "c0de")
                    b.click("#kxWFFileOpenSave")
                    self.check_page(b, lang)
                    refused = b.evaluate("document.getElementById('wfrefused').textContent")
                    self.assertIn("6", refused)
                    self.assertIn("characters" if lang == "en" else "\uc790", refused)
                    b.click("#wflist a.wfsecurity")
                    b.fill("#kxWFFileOpenValue", "c0de-1")
                    b.click("#kxWFFileOpenSave")
                    self.check_page(b, lang)
                    self.assertEqual(b.evaluate("document.getElementById('wfrefused') === null"), True)
                    with open(srv.path("wf", "open", "kim", "report.txt"), "rb") as f:
                        record = f.read()
                    self.assertIn(b"./webdir/kim/docs/report.txt", record)
                    self.assertNotIn(b"c0de-1", record)
                    b.screenshot("webfolder-%s-published" % lang)
                    step = "openfv"
                    b.click("a[href*='Job=OpenFV']")
                    self.check_page(b, lang)
                    self.assertIn("report.txt", b.text())
                    b.screenshot("webfolder-%s-openfv" % lang)
                    step = "password form"
                    b.click("#openlist a[onclick^=downloadfile]")
                    self.check_page(b, lang)
                    b.screenshot("webfolder-%s-password" % lang)
                    step = "download"
                    b.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=downloads)
                    b.fill("#PW", "c0de-1")
                    b.evaluate("secdownloadfile()")
                    deadline = time.time() + 60
                    while time.time() < deadline and "report.txt" not in os.listdir(downloads):
                        time.sleep(0.1)
                    with open(os.path.join(downloads, "report.txt"), "rb") as f:
                        self.assertEqual(f.read(), b"quarterly report\n")
                    self.assertEqual(b.problems(), [])
                    self.korean_names(b, srv, base, token, lang, downloads)
                except BaseException:
                    b.screenshot("webfolder-%s-failed-%s" % (lang, step.replace(" ", "-")))
                    raise
        finally:
            srv.close()
            for folder in (files, downloads):
                for n in os.listdir(folder):
                    os.remove(os.path.join(folder, n))
                os.rmdir(folder)

    def korean_names(self, b, srv, base, token, lang, downloads):
        """A folder with a Korean name and twelve entries: its pager; a file with a Korean name
        published with a code: the list's search and pager, its password form and its download,
        saved under its own name."""
        folder = "\ud68c\uc758\uc790\ub8cc"
        name = "\ud68c\uc758\ub85d_2026.txt"
        where = os.path.join(srv.path("webdir", "kim").encode(), folder.encode("euc-kr"))
        os.makedirs(where)
        for i in range(11):
            with open(os.path.join(where, b"%02d.txt" % i), "wb") as f:
                f.write(b"x\n")
        with open(os.path.join(where, name.encode("euc-kr")), "wb") as f:
            f.write(b"minutes\n")
        path = "./webdir/kim/%s/" % folder
        b.open(base + "kelv%s?ID=kim&Job=UserFV&path=%s" % (token, urllib.parse.quote(path.encode("euc-kr"))))
        self.check_names_page(b, lang)
        self.assertIn("00.txt", b.text())
        b._act_and_wait("select[name=wfpage]", "e.value = '1'; e.dispatchEvent(new Event('change'))")
        self.check_names_page(b, lang)
        self.assertNotIn("Do not find path", b.text())
        self.assertIn(name, b.text())
        self.assertNotIn("00.txt", b.text())
        # Published with a code through the page's own functions.
        b._act_and_wait("body", "kxWFFileOpenOpen(0, %s, false)" % json.dumps(name))
        self.check_names_page(b, lang)
        b._act_and_wait("body", "var f = wfForm(); f.fn.value = %s; f.password.value = 'c0de-2'; "
                                "wfSubmit('filesecurity')" % json.dumps(name))
        self.check_names_page(b, lang)
        self.assertTrue(os.path.exists(os.path.join(srv.path("wf", "open", "kim").encode(), name.encode("euc-kr"))))
        # The published list: its pager with a Korean search text keeps the text and the row.
        b.open(base + "kelv%s?ID=kim&Job=OpenFV" % token)
        b._act_and_wait("body", "ChangeOpenWebfolder('kim', '', 2, 0, 1, %s)" % json.dumps("\ud68c\uc758\ub85d"))
        self.check_names_page(b, lang)
        self.assertIn(name, b.text())
        self.assertNotIn("report.txt", b.text())
        # Its password form, then the download saved under the file's own name.
        b._act_and_wait("#openlist a[onclick^=downloadfile]", "e.click()")
        self.check_names_page(b, lang)
        self.assertTrue(b.exists("#PW"))
        b.fill("#PW", "c0de-2")
        b.evaluate("secdownloadfile()")
        deadline = time.time() + 60
        while time.time() < deadline and name not in os.listdir(downloads):
            time.sleep(0.1)
        with open(os.path.join(downloads, name), "rb") as f:
            self.assertEqual(f.read(), b"minutes\n")

    def test_korean(self):
        self.journey(None)

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
