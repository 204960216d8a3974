"""Pages on a host name beginning with "m." (the small-screen pages of skin/mobile/), in both
language packs: the login page, a login and the pages behind it over HTTP and in headless
Chromium (no failed request, no script error, one language); a missing template, a template that
includes itself and includes nested too deep answer with their own texts, never "Unknown"."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
PASSWORD = "secret1"
HOST = "m.mail.test"
HANGUL = re.compile("[\uac00-\ud7a3]")


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip(b"\r\n").decode("euc-kr") for line in f if line[:3].isdigit()}


class MobilePages(unittest.TestCase):
    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "kim", PASSWORD)
            srv.start()
            texts = pack(srv, "languagepack%s.txt" % language)
            mobile = srv.path("skin", "mobile", "khtmls")
            # Templates that include themselves and that nest their includes too deep.
            with open(os.path.join(mobile, "selfref.html"), "w") as f:
                f.write("<p>before</p>$SSI:khtmls/selfref.html;<p>after</p>")
            for i in range(1, 6):
                with open(os.path.join(mobile, "deep%d.html" % i), "w") as f:
                    f.write("<p>%d</p>$SSI:khtmls/deep%d.html;" % (i, i + 1) if i < 5 else "<p>5</p>")
            web = WebClient(srv.ports["HTTPPORT"])
            head = {"Host": "%s:%d" % (HOST, srv.ports["HTTPPORT"])}
            status, page, _ = web.request("GET", "/", headers=head)
            self.assertEqual(status, 200)
            self.assertIn('id="loginbutton"', page)
            self.assertNotIn("Unknown", page)
            status, page, _ = web.request("POST", "/" + PGNAME, {"Job": "UserLogin", "ID": "kim", "Password": PASSWORD,
                                                                 "Next": "khtmls/index.html"}, headers=head)
            self.assertIn('id="inboxlink"', page)
            token = token_of(page)
            self.assertTrue(token, page)

            def show(next_):
                return web.request("GET", "/%s%s?ID=kim&next=%s" % (PGNAME, token, next_), headers=head)[1]

            self.assertIn('id="maillist"', show("khtmls/maillist.html"))
            for next_, number in (("khtmls/nothere.html", 195), ("khtmls/selfref.html", 196),
                                  ("khtmls/deep1.html", 197)):
                page = show(next_)
                before, after = texts[number].split("%s")
                self.assertIn(before, page, next_)
                self.assertIn(after, page, next_)
                self.assertNotIn("<p>Unknown</p>", page, next_)
            if CHROMIUM is None:
                return
            with Browser(ARTIFACTS, flags=["--host-resolver-rules=MAP %s 127.0.0.1" % HOST]) as b:
                step = "login page"
                try:
                    b.watch()
                    b.open("http://%s:%d/" % (HOST, srv.ports["HTTPPORT"]))
                    b.fill("#ID", "kim")
                    b.fill("#Password", PASSWORD)
                    step = "login"
                    b.click("#loginbutton")
                    step = "inbox"
                    b.click("#inboxlink")
                    self.assertTrue(b.exists("#maillist"), b.text())
                    b.click("#writelink")
                    self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR")
                    text = b.text()
                    self.assertNotIn("Unknown", text)
                    if language:
                        self.assertIsNone(HANGUL.search(text), text)
                    else:
                        self.assertTrue(HANGUL.search(text), text)
                    self.assertEqual(b.problems(), [])
                except BaseException:
                    b.screenshot("mobile-%s-%s" % (language or "ko", step.replace(" ", "-")))
                    raise
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
