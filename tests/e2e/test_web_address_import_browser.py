"""An address-book import in headless Chromium, in both language packs: log in, open the private
book from the mail bar, choose a UTF-8 CSV file (byte-order mark, a Korean name, a row without an
address, more rows than the book holds) and import it; the page says how many rows were taken and
names each refused line and why, in the page's one language and charset, and the Korean name is
listed right. A spreadsheet's list with its own titles in another order is told the order the rows
are read in and stores neither its phone number as an address nor its row without one. No failed request for the page's own files, no script error. Screenshots go to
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

# A spreadsheet's own titles in another order: the page says the order the rows are read in, and
# neither the phone number in the third column nor a row without an address becomes an entry.
SPREADSHEET = ("Name,E-mail,Phone,Company\r\n"
               "Park,park@x.test,010-1234-5678,ACME\r\n"
               "Choi,,010-5555-6666,Choi Co\r\n").encode("utf-8")
ORDER = {
    "en": "Name,Nickname,Email,Cellphone,Telephone(Home),Telephone(Office),Workplace,Address(Office),Department,"
          "Title,Fax(Office),Address(Home),Birthday,Anniversary,Homepage",
    "ko": "\uc774\ub984,\ubcc4\uba85,\uba54\uc77c\uc8fc\uc18c,\ud734\ub300\ud3f0,\uc804\ud654\ubc88\ud638(\uc790\ud0dd),"
          "\uc804\ud654\ubc88\ud638(\uc9c1\uc7a5),\uc9c1\uc7a5\uba85,\uc8fc\uc18c(\uc9c1\uc7a5),\ubd80\uc11c,\uc9c1\ud568,"
          "\ud329\uc2a4(\uc9c1\uc7a5),\uc8fc\uc18c(\uc790\ud0dd),\uc0dd\uc77c,\uae30\ub150\uc77c,\ud648\ud398\uc774\uc9c0",
}
EXPECTED_SPREADSHEET = {
    "en": ("Rows imported: 0. Rows refused: 2.",
           ["Line 1: these column titles are not the book's own; the columns are read by their position, in this "
            "order: " + ORDER["en"],
            'Line 2: the e-mail column (the 3rd) holds no address ("010-1234-5678"); the row was not taken.',
            "Line 3: it holds no e-mail address."]),
    "ko": ("\uac00\uc838\uc628 \ud589: 0\uac1c, \uac00\uc838\uc624\uc9c0 \uc54a\uc740 \ud589: 2\uac1c",
           ["1\ubc88\uc9f8 \uc904: \uce78 \uc81c\ubaa9\uc774 \uc8fc\uc18c\ub85d\uc758 \uac83\uacfc \ub2e4\ub985\ub2c8\ub2e4. "
            "\uce78\uc740 \uc790\ub9ac\ub300\ub85c \uc774 \uc21c\uc11c\ub85c \uc77d\uc2b5\ub2c8\ub2e4: " + ORDER["ko"],
            '2\ubc88\uc9f8 \uc904: \uba54\uc77c \uc8fc\uc18c \uce78(\uc138 \ubc88\uc9f8 \uce78)\uc5d0 \uc8fc\uc18c\uac00 '
            '\uc5c6\uc5b4("010-1234-5678") \uac00\uc838\uc624\uc9c0 \uc54a\uc558\uc2b5\ub2c8\ub2e4.',
            "3\ubc88\uc9f8 \uc904: \uba54\uc77c \uc8fc\uc18c\uac00 \uc5c6\uc2b5\ub2c8\ub2e4."]),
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
                sheet = os.path.join(tmp, "sheet.csv")
                with open(sheet, "wb") as f:
                    f.write(SPREADSHEET)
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
                    for step, path, expected, names in (("spreadsheet", sheet, EXPECTED_SPREADSHEET, []),
                                                        ("import", csv, EXPECTED, [KOREAN_NAME, "Lee"])):
                        b.set_files("#pcsv", [path])
                        b.click("#pimport")
                        summary, refused = expected[lang]
                        self.assertEqual(b.evaluate("document.getElementById('saved').textContent"), summary)
                        self.assertEqual(b.evaluate("[...document.querySelectorAll('#refused li')]"
                                                    ".map(l => l.textContent)"), refused)
                        shown = b.evaluate("[...document.querySelectorAll('#entries td.name')].map(t => t.textContent)")
                        self.assertEqual(sorted(shown), sorted(names))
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
