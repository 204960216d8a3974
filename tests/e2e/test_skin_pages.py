"""Every page of the default skin, user side and console, opened in headless Chromium in both
language packs (the English one in test_skin_pages_english.py, so the two crawls run side by side)
by following the links the pages offer from the login on: no failed request for a page's own
scripts, styles and images, no script error, no console error, no script routine called by a link
or handler that the page does not define, no replacement character in the text, and one language
per page (an English page shows no Hangul; a Korean page shows none of the English pack's texts).
What the mails bring (raw header and source, the body, subjects, senders, recipients, attachment
names) is left out of the language check: it is the sender's. Screenshots of failed pages go to
<build>/e2e-artifacts/."""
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
from harness import kelvtest, Server  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
PAGES_MAX = 60  # distinct pages per side and language
# Links that change or end something, or leave the pages for a download.
SKIP = re.compile(r"Logout|Delete|Remove|Stop|Restart|Recover|Flush|Initiali|Zip|Backup|Restore|Move|Import|"
                  r"Export|Download|DL=|Resum|Refus|Cancel|Resend|Empty|javascript:|mailto:", re.I)

MAILS = [
    b"From: Lee <lee@far.test>\r\nTo: kim@crawl.test\r\nSubject: Tea at five\r\n\r\nA line.\r\n..dot line\r\n.\r\n",
    ("From: =?UTF-8?B?7J207Jyk?= <yoon@far.test>\r\nTo: kim@crawl.test\r\nSubject: =?UTF-8?B?7ZWc6riAIOygnOuqqQ==?=\r\n"
     "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
     "\ud55c\uae00 \ubcf8\ubb38\r\n.\r\n").encode("utf-8", "surrogatepass"),
    (b"From: Park <park@far.test>\r\nTo: kim@crawl.test\r\nSubject: Notes attached\r\nMIME-Version: 1.0\r\n"
     b"Content-Type: multipart/mixed; boundary=\"b1\"\r\n\r\n--b1\r\nContent-Type: text/plain\r\n\r\nSee the file.\r\n"
     b"--b1\r\nContent-Type: text/plain; name=\"notes.txt\"\r\nContent-Disposition: attachment; filename=\"notes.txt\"\r\n"
     b"\r\nnotes\r\n--b1--\r\n.\r\n"),
]


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def key_of(url):
    """One visit per kind of page: numbers and the account do not make a page new."""
    parts = urllib.parse.urlsplit(url)
    query = sorted((k.lower(), v if k.lower() == "mailindex" else re.sub(r"\d+", "#", v))
                   for k, v in urllib.parse.parse_qsl(parts.query) if k.lower() not in ("id", "formkey", "csrf"))
    return re.sub(r"/kelv\w*", "/kelv", parts.path), tuple(query)


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class SkinCrawl:
    """The crawl of one language pack."""

    def setup_server(self, language):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=crawl.test", "ID=admin", "Password=Secret-Pass1")
            kelvtest("adduser", srv.home, "kim", "Secret-1")
            kelvtest("setuser", srv.home, "kim", "Name=Kim")
            with tempfile.TemporaryDirectory() as tmp:
                for n, mail in enumerate(MAILS):
                    path = os.path.join(tmp, "m%d.eml" % n)
                    with open(path, "wb") as f:
                        f.write(mail)
                    kelvtest("addmail", srv.home, "kim", str(500 + n), path)
            srv.start()
            return srv
        except BaseException:
            srv.close()
            raise

    def foreign(self, own, other):
        """Texts of the other pack that a page of this pack must not show."""
        mine = set(own.values())
        return sorted({t for n, t in other.items() if t not in mine and t != own.get(n) and "%" not in t
                       and len(t) >= 6 and re.search(r"[A-Za-z\uac00-\ud7a3]{2}", t)}, key=len, reverse=True)

    def check_page(self, b, url, language, foreign, tag, failures):
        time.sleep(0.3)  # the last events of the page's loads
        # The icon the browser asks for on its own is no file of a page.
        found = [p for p in b.problems() if "/favicon.ico" not in p]
        # The visible text less the mail's own (raw views, the body), the fields' contents and the
        # file manager's names of files and folders (./history/receiver is a name, not a text).
        text = b.evaluate("(function(){if(!document.body) return ''; var s=document.createElement('style');"
                          "s.textContent='.raw,.mailbody,#mailbody,pre,textarea,#subject,.subject,.from,#from,#to,"
                          "#replyto,#attachments,#foldername,title,a[href*=\"Job=RootFV&path=\"],"
                          "a[href*=\"Job=RootDownload&cat=wf\"]{display:none!important}';"
                          "document.head.appendChild(s); var t=document.body.innerText; s.remove(); return t;})()") or ""
        # Every script routine the page's links and handlers call is defined.
        missing = b.evaluate("(function(){var calls={}, keep=/^(if|for|while|return|function|typeof|confirm|alert|"
                             "encodeURIComponent|parseInt|String|Number|window|document|this|location)$/;"
                             "function scan(code){var m, re=/(^|[^.\\w$])([A-Za-z_$][\\w$]*)\\s*\\(/g;"
                             "while((m=re.exec(code))){if(!keep.test(m[2])) calls[m[2]]=1;}}"
                             "document.querySelectorAll('*').forEach(function(e){for(var i=0;i<e.attributes.length;i++){"
                             "var a=e.attributes[i]; if(/^on/i.test(a.name)) scan(a.value);"
                             "else if(a.name=='href'&&/^javascript:/i.test(a.value)) scan(a.value.substring(11));}});"
                             "return Object.keys(calls).filter(function(n){return typeof window[n]!=='function';});})()")
        if missing:
            found.append("script routines not defined: %s" % missing)
        whole = b.text()
        if "\ufffd" in whole:
            found.append("replacement character in the text")
        if language == "en":
            hangul = re.findall(r"[\uac00-\ud7a3]+", text)
            if hangul:
                found.append("Korean on an English page: %s" % hangul[:5])
        else:
            shown = [t for t in foreign if t in text]
            if shown:
                found.append("English pack texts on a Korean page: %s" % shown[:5])
        if found:
            b.screenshot("skin-%s-%d" % (tag, len(failures)))
            failures.append((url, found))

    def crawl(self, b, start_url, origin, language, foreign, tag, failures):
        seen = set()
        queue = [start_url]
        visited = 0
        while queue and visited < PAGES_MAX:
            url = queue.pop(0)
            key = key_of(url)
            if key in seen:
                continue
            seen.add(key)
            if url != start_url:
                b.open(url)
            visited += 1
            self.check_page(b, url, language, foreign, tag, failures)
            links = b.evaluate("Array.prototype.map.call(document.querySelectorAll('a[href]'),"
                               "function(a){return a.href;})") or []
            for link in links:
                link = link.split("#", 1)[0]
                if link.startswith(origin + "/kelv") and not SKIP.search(link) and key_of(link) not in seen:
                    queue.append(link)
        return visited

    def run_language(self, language):
        srv = self.setup_server(language)
        try:
            own = pack(srv, "languagepack%s.txt" % language)
            other = pack(srv, "languagepack%s.txt" % ("" if language else "en"))
            foreign = self.foreign(own, other)
            origin = "http://127.0.0.1:%d" % srv.ports["HTTPPORT"]
            tag = language or "ko"
            failures = []
            with Browser(ARTIFACTS, width=1280, height=1600) as b:
                b.watch()
                # The user side: the login page, then every page reached from the index page.
                b.open(origin + "/")
                self.check_page(b, origin + "/", language, foreign, tag + "-login", failures)
                b.fill("#ID", "kim")
                b.fill("#Password", "Secret-1")
                b.click("#loginbutton")
                self.assertIn("Kim", b.text())
                user_pages = self.crawl(b, b.url(), origin, language, foreign, tag + "-user", failures)
                # The console: its login page, then every page reached from its start page.
                b.open(origin + "/kelv?Job=RootLogin")
                self.check_page(b, origin + "/kelv?Job=RootLogin", language, foreign, tag + "-rootlogin", failures)
                b.fill("input[name=ID]", "admin")
                b.fill("input[name=Password]", "Secret-Pass1")
                b.click("input[type=submit]")
                self.assertIn("crawl.test", b.text())
                console_pages = self.crawl(b, b.url(), origin, language, foreign, tag + "-console", failures)
            self.assertGreater(user_pages, 4)
            self.assertGreater(console_pages, 4)
            self.assertEqual(failures, [], "\n".join("%s: %s" % f for f in failures))
        finally:
            srv.close()


class KoreanPack(SkinCrawl, unittest.TestCase):
    def test_korean_pack(self):
        self.run_language("")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
