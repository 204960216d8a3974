"""The console's whole-file editors and skin chooser end to end: each editor's bytes on disk and its
page, removal of a mail by an empty subject or body, refused start-up configuration values, changes
only by POST with the form field, the skins offered and stored; the pages in headless Chromium in
both language packs."""
import os
import stat
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from test_console_session import Browser as Console  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ADMIN_PW = "Files-Admin1"


def start(language="en"):
    srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=files.test", "ID=admin", "Password=" + ADMIN_PW)
        for skin in ("Abc", "default", "mobile", "Mobile", "blue_common", "Common2"):
            os.makedirs(srv.path("skin", skin, "khtmls"), exist_ok=True)
        srv.start()
        srv.pgname = "kelv"
        return srv
    except BaseException:
        srv.close()
        raise


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


class FileEditors(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start()
        cls.text = pack(cls.srv, "languagepacken.txt")
        cls.admin = Console(cls.srv, "127.0.0.1")
        page = cls.admin.login("admin", ADMIN_PW, nxt="khtmls/rootmain.html")
        cls.csrf = cls.admin.token(page)

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def post(self, **fields):
        return self.admin.request(dict(fields, CSRF=self.csrf))

    def data(self, name):
        with open(self.srv.path("data", name), "rb") as f:
            return f.read()

    def test_mail_files(self):
        for job, name, saved, removed in (("RootGreetingMail", "greeting.mail", 206, 205),
                                          ("RootWarningMail", "warning.mail", 225, 224),
                                          ("RootNoticeMessage", "notice.msg", 223, 222)):
            page = self.post(Job=job, OK="Save", Subject="Hello", Body="line one\r\nline </textarea> two\r\n")
            self.assertIn(self.text[saved], page)
            self.assertEqual(self.data(name), b"Hello\r\nline one\r\nline </textarea> two\r\n")
            shown = self.admin.request({"Job": job}, post=False)
            self.assertIn('name="Subject" size="58" maxlength="63" value="Hello"', shown)
            self.assertIn("line &lt;/textarea&gt; two", shown)
            self.assertNotIn("</textarea> two", shown)
            before = self.srv.log("webmail.log").count("Change")
            page = self.post(Job=job, OK="Save", Subject="Hello", Body="")
            self.assertIn(self.text[removed], page)
            self.assertFalse(os.path.exists(self.srv.path("data", name)))
            self.assertEqual(self.srv.log("webmail.log").count("Change"), before)

    def test_text_files(self):
        for job, name, saved in (("RootVirusFilter", "virus.dat", 231), ("RootSpamFilter", "spam.dat", 230),
                                 ("RootComAddr", "comaddr.dat", 232)):
            page = self.post(Job=job, OK="Save", Body="a\r\nb\r\n")
            self.assertIn(self.text[saved], page)
            self.assertEqual(self.data(name), b"a\r\nb\r\n")
        self.post(Job="RootSpamFilter", OK="Save")
        self.assertEqual(self.data("spam.dat"), b"")

    def test_line_ends_and_text_outside_the_page_charset(self):
        # A browser posts a text area with CR LF: a file of LF lines keeps LF.
        with open(self.srv.path("data", "spam.dat"), "wb") as f:
            f.write(b"one\ntwo\n")
        self.post(Job="RootSpamFilter", OK="Save", Body="one\r\ntwo\r\nthree\r\n")
        self.assertEqual(self.data("spam.dat"), b"one\ntwo\nthree\n")
        # EUC-KR text shown and posted back unchanged keeps every byte, whatever it begins with.
        korean = "\n\ud68c\uc758\ub85d\n\ub458\uc9f8 \uc904\n".encode("euc-kr")
        with open(self.srv.path("data", "spam.dat"), "wb") as f:
            f.write(korean)
        page = self.admin.request({"Job": "RootSpamFilter"}, post=False)
        shown = page.split('style="width:98%">', 1)[1].split("</textarea>", 1)[0]
        self.assertEqual(shown.encode("latin-1"), b"\r\n" + korean)
        self.post(Job="RootSpamFilter", OK="Save", Body=korean.replace(b"\n", b"\r\n"))
        self.assertEqual(self.data("spam.dat"), korean)
        # A UTF-8 file is not offered for editing.
        utf8 = "\ud68c\uc758\ub85d 2026\n".encode()
        with open(self.srv.path("data", "spam.dat"), "wb") as f:
            f.write(utf8)
        page = self.admin.request({"Job": "RootSpamFilter"}, post=False)
        self.assertIn('id="nottext"', page)
        self.assertNotIn('name="Form4"', page)
        self.assertEqual(self.data("spam.dat"), utf8)
        self.post(Job="RootSpamFilter", OK="Save", Body="")

    def test_changes_need_post_and_field(self):
        self.post(Job="RootComAddr", OK="Save", Body="kept\r\n")
        self.admin.request({"Job": "RootComAddr", "OK": "Save", "Body": "by get"}, post=False)
        self.admin.request({"Job": "RootComAddr", "OK": "Save", "Body": "no field"})
        self.assertEqual(self.data("comaddr.dat"), b"kept\r\n")

    def test_one_session_many_requests_at_once(self):
        # Each request refreshes the session's file; none may find it half-written.
        failed = []

        def run():
            for _ in range(15):
                page = self.admin.request({"Job": "RootSpamFilter"}, post=False)
                if 'name="Form4"' not in page:
                    failed.append(page[-300:])

        threads = [threading.Thread(target=run) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failed, [])

    def test_start_up_configuration(self):
        cfg = self.data("kelv.cfg")
        inside = self.srv.path("converter.sh")
        with open(inside, "w") as f:
            f.write("#!/bin/sh\n")
        os.chmod(inside, 0o755)
        # A script outside the installation, and interpreters under their own and linked names.
        script = os.path.join(self.srv.tmp, "convert-script")
        with open(script, "w") as f:
            f.write("#!/usr/bin/tr a b\n")
        os.chmod(script, 0o755)
        linked = os.path.join(self.srv.tmp, "convert")
        os.symlink("/bin/sh", linked)
        converters = [inside, "/nonexistent", "/bin/sh", "/bin/bash", linked, script, "/usr/bin/env"]
        converters += [p for p in ("/usr/bin/python3", "/usr/bin/perl") if os.path.exists(p)]
        refused = [("TEMPDIR", "/tmp/"), ("ZIPDIR", "./../zip/"), ("LOGFNw", "../web.log")]
        refused += [("IMAGECONVERTERPATH", c) for c in converters]
        refused += [("BOOTRCFILE", b) for b in ("/etc/passwd", self.srv.path("smtp"), "/etc/rc.d/../passwd",
                                                 "rc.local")]
        for key, value in refused:
            page = self.post(Job="RootBaseConfig", OK="Save", Body=cfg.decode() + "%s %s\n" % (key, value))
            self.assertIn(key, page)
            self.assertEqual(self.data("kelv.cfg"), cfg, (key, value))
        # A compiled program outside the installation and the system's boot files are taken.
        for key, value in (("IMAGECONVERTERPATH", "/bin/true"), ("BOOTRCFILE", "/etc/rc.local"),
                           ("BOOTRCFILE", "/etc/rc.d/rc.local")):
            page = self.post(Job="RootBaseConfig", OK="Save", Body=cfg.decode() + "%s %s\n" % (key, value))
            self.assertIn(self.text[271], page)
            self.assertTrue(self.data("kelv.cfg").endswith(("%s %s\n" % (key, value)).encode()))
        page = self.post(Job="RootBaseConfig", OK="Save", Body=cfg.decode() + "PERPAGE 7\n")
        self.assertIn(self.text[271], page)
        self.assertTrue(self.data("kelv.cfg").endswith(b"PERPAGE 7\n"))
        self.assertEqual(stat.S_IMODE(os.stat(self.srv.path("data", "kelv.cfg")).st_mode), 0o600)
        self.post(Job="RootBaseConfig", OK="Save", Body=cfg.decode())

    def test_skins(self):
        page = self.admin.request({"Job": "RootSelectSkin"}, post=False)
        options = [o.split('"')[1] for o in page.split("<option value=")[1:]]
        # Mixed-case folders are listed by name but cannot be chosen.
        self.assertEqual(options, ["default", "wow_coolwind"])
        self.assertIn("Abc", page)
        self.assertIn("Common2", page)
        self.assertNotIn("blue_common", page)
        self.assertNotIn(">mobile<", page.lower())
        # Sorted without regard to case: Abc, Common2, default, wow_coolwind.
        self.assertLess(page.index("<td>Abc</td>"), page.index("<td>Common2</td>"))
        self.assertIn("sel_skin(2, 'default')", page)
        for bad in ("../x", "Abc", "nosuchskin", "a" * 16):
            self.post(Job="RootSelectSkin", OK="Save", CurSkin=bad)
            self.assertIn('value="wow_coolwind" selected', self.admin.request({"Job": "RootSelectSkin"}, post=False))
        self.assertIn("CurSkin", self.post(Job="RootSelectSkin", OK="Save", CurSkin="a" * 16))
        self.assertIn(self.text[335].replace("%s", "nosuchskin"),
                      self.post(Job="RootSelectSkin", OK="Save", CurSkin="nosuchskin"))
        page = self.post(Job="RootSelectSkin", OK="Save", CurSkin="default")
        self.assertIn(self.text[216], page)
        self.assertIn('value="default" selected', self.admin.request({"Job": "RootSelectSkin"}, post=False))
        self.post(Job="RootSelectSkin", OK="Save", CurSkin="wow_coolwind")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class FilePagesInChromium(unittest.TestCase):
    def journey(self, language):
        srv = start(language)
        try:
            base = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1280, height=1600) as b:
                b.open(base + "?Job=RootLogin")
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", ADMIN_PW)
                b.click("input[type=submit]")
                for job in ("RootGreetingMail", "RootSpamFilter", "RootBaseConfig", "RootSelectSkin"):
                    b.open(base + "?Job=" + job)
                    self.assertTrue(b.evaluate("Array.from(document.images).every(function(i){"
                                               "return i.complete && i.naturalWidth > 0;})"), job)
                    self.assertEqual(b.evaluate("typeof helpview"), "function", job)
                    self.assertNotIn("\ufffd", b.text())
                b.open(base + "?Job=RootGreetingMail")
                b.fill("input[name=Subject]", "Welcome")
                b.fill("textarea[name=Body]", "<script>alert(1)</script>")
                b.click("input[type=image]")
                with open(srv.path("data", "greeting.mail"), "rb") as f:
                    self.assertEqual(f.read(), b"Welcome\r\n<script>alert(1)</script>")
                b.open(base + "?Job=RootGreetingMail")
                self.assertEqual(b.evaluate("document.querySelector('textarea').value"), "<script>alert(1)</script>")
                b.screenshot("console-files-%s-greeting" % (language or "ko"))
                b.open(base + "?Job=RootSelectSkin")
                b.evaluate("sel_skin(2, 'default')")
                b.click("input[type=image]")
                b.open(base + "?Job=RootSelectSkin")
                self.assertEqual(b.evaluate("document.forms['Form9'].CurSkin.value"), "default")
        finally:
            srv.close()

    def test_english(self):
        self.journey("en")

    def test_korean(self):
        self.journey("")


if __name__ == "__main__":
    unittest.main()
