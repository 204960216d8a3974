"""An address-book import in headless Chromium, in both language packs: log in, open the private
book from the mail bar, choose a UTF-8 CSV file (byte-order mark, a Korean name, a row without an
address, more rows than the book holds) and import it; the page says how many rows were taken and
names each refused line and why, in the page's one language and charset, and the Korean name is
listed right. No failed request for the page's own files, no script error. Screenshots go to
<build>/e2e-artifacts/."""
import os
import struct
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
PASSWORD = "secret1"
KOREAN_NAME = "\uae40\ubbfc\uc218"  # three Hangul syllables
CSV = ("\ufeffName,Nickname,Email\r\n"
       "%s,,kim@x.test\r\n"
       "no address here,,\r\n"
       "Lee,,lee@x.test\r\n"
       "Moon,,moon@x.test\r\n" % KOREAN_NAME).encode("utf-8")
EXPECTED = {
    "en": ("Rows imported: 2. Rows refused: 2.",
           ["Line 3: it holds no e-mail address.", "Line 5: the address book is full."]),
    "ko": ("\uac00\uc838\uc628 \ud589: 2\uac1c, \uac00\uc838\uc624\uc9c0 \uc54a\uc740 \ud589: 2\uac1c",
           ["3\ubc88\uc9f8 \uc904: \uba54\uc77c \uc8fc\uc18c\uac00 \uc5c6\uc2b5\ub2c8\ub2e4.",
            "5\ubc88\uc9f8 \uc904: \uc8fc\uc18c\ub85d\uc774 \uac00\ub4dd \ucc3c\uc2b5\ub2c8\ub2e4."]),
}


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class AddressImportInTheBrowser(unittest.TestCase):
    def journey(self, language):
        lang = language or "ko"
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "ann", PASSWORD)
            # A book of two entries at most, so the last row finds it full.
            path = srv.path("data", "userd", "ann", "700.sec")
            with open(path, "r+b") as f:
                count = struct.unpack("<i", f.read(4))[0]
                f.seek(0)
                f.write(struct.pack("<ii", count, 2))
            srv.start()
            with tempfile.TemporaryDirectory() as tmp, Browser(ARTIFACTS, width=1000, height=900) as b:
                csv = os.path.join(tmp, "book.csv")
                with open(csv, "wb") as f:
                    f.write(CSV)
                step = "login"
                try:
                    b.watch()
                    b.open("http://127.0.0.1:%d/" % srv.ports["HTTPPORT"])
                    b.fill("#ID", "ann")
                    b.fill("#Password", PASSWORD)
                    b.click("#loginbutton")
                    step = "book"
                    b.click("#addresslink")
                    self.assertTrue(b.exists("#importform"), b.text()[:300])
                    step = "import"
                    b.set_files("#pcsv", [csv])
                    b.click("#pimport")
                    summary, refused = EXPECTED[lang]
                    self.assertEqual(b.evaluate("document.getElementById('saved').textContent"), summary)
                    self.assertEqual(b.evaluate("[...document.querySelectorAll('#refused li')].map(l => l.textContent)"),
                                     refused)
                    names = b.evaluate("[...document.querySelectorAll('#entries td.name')].map(t => t.textContent)")
                    self.assertEqual(sorted(names), sorted([KOREAN_NAME, "Lee"]))
                    self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR")
                    self.assertEqual(b.evaluate("document.documentElement.lang"), lang)
                    if lang == "en":
                        self.assertNotIn("\ud589", b.text())
                    b.screenshot("address-import-%s" % lang)
                    self.assertEqual([p for p in b.problems() if "/favicon.ico" not in p], [])
                except BaseException:
                    shot = b.screenshot("address-import-%s-%s" % (lang, step))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
