"""Every user page a link reaches, in headless Chromium, in both language packs: the crawl starts
at the index page after a login and follows every link of the web mail that only shows a page,
and fails on a page whose text mixes languages (Hangul in the English pack; a text of the English
pack, or a known English label, in the Korean one), whose html element names another language,
whose charset is not EUC-KR, that has a script error, or that fails a request for its own files."""
import collections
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
PASSWORD = "secret1"
HANGUL = re.compile("[\uac00-\ud7a3]")
# Jobs whose links change nothing; any other Job link (and every link naming a work verb) is not
# followed, so the crawl leaves the account as it found it.
SHOWING_JOBS = {"", "UserCalendar", "UserCalendarYear", "OpenFV", "UserFV", "ListMailing", "UserGroupList"}
CHANGING_FIELDS = {"work", "Delete", "delete", "Flush", "OK", "CancelMailing", "RetryMailing", "UD", "DL"}
# English labels a page must not show in the Korean pack, beside the English pack's own texts.
ENGLISH_LABELS = ["Delete", "Save", "Upload", "Download", "Cancel", "None", "Private webfolder", "Common webfolder",
                  "Mid administration", "Administration", "Upload complete", "Close", "Search"]
MAX_PAGES = 60


def english_texts(srv):
    """The English pack's texts that read as English words, and are no Korean pack text too."""
    def pack(name, enc):
        with open(srv.path(name), "rb") as f:
            return {line[:3]: line[4:].rstrip(b"\r\n").decode(enc) for line in f if line[:3].isdigit()}
    en, ko = pack("languagepacken.txt", "ascii"), pack("languagepack.txt", "euc-kr")
    out = set(ENGLISH_LABELS)
    for n, t in en.items():
        if t != ko.get(n) and re.fullmatch(r"[A-Z][a-z]+( [a-z]+)+[.]?", t) and len(t) >= 8:
            out.add(t)
    return out


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class OneLanguagePerPage(unittest.TestCase):
    def crawl(self, b, start, language, english):
        seen, queue, bad = set(), collections.deque([start]), []
        origin = urllib.parse.urlsplit(start)[:2]
        while queue and len(seen) < MAX_PAGES:
            url = queue.popleft()
            parts = urllib.parse.urlsplit(url)
            query = urllib.parse.parse_qs(parts.query)
            key = (parts.path.split("?")[0], tuple(sorted((k, tuple(v)) for k, v in query.items()
                                                          if k not in ("ID",))))
            if key in seen:
                continue
            seen.add(key)
            b.open(url)
            where = url.split("?", 1)[-1]
            text = b.text()
            if b.evaluate("document.characterSet") != "EUC-KR":
                bad.append("%s: charset %s" % (where, b.evaluate("document.characterSet")))
            lang = b.evaluate("document.documentElement.lang") or ""
            if lang not in ("", language or "ko"):
                bad.append("%s: html lang %s" % (where, lang))
            if language:
                m = HANGUL.search(text)
                if m:
                    bad.append("%s: Korean %r" % (where, text[max(0, m.start() - 20):m.end() + 20]))
            else:
                for t in english:
                    if re.search(r"(?<![A-Za-z])%s(?![A-Za-z])" % re.escape(t), text):
                        bad.append("%s: English %r" % (where, t))
            for p in b.problems():
                bad.append("%s: %s" % (where, p))
            for href in b.evaluate("[...document.querySelectorAll('a[href]')].map(function(a){return a.href;})") or []:
                h = urllib.parse.urlsplit(href)
                if h[:2] != origin or h.scheme not in ("http",):
                    continue
                q = urllib.parse.parse_qs(h.query)
                job = (q.get("Job") or q.get("job") or [""])[0]
                if job not in SHOWING_JOBS or CHANGING_FIELDS & set(q):
                    continue
                queue.append(urllib.parse.urlunsplit(h[:4] + ("",)))
        return seen, bad

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
            kelvtest("adduser", srv.home, "kim", PASSWORD)
            kelvtest("setuser", srv.home, "kim", "ListMailing=1", "BoardGroup=7")
            kelvtest("addboard", srv.home, "b1", "title=Board One", "permissions=33")
            with open(srv.path("data", "notice_7.msg"), "wb") as f:
                f.write(b"Notice\r\n")
            srv.start()
            english = english_texts(srv)
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                b.watch()
                b.open(base)
                b.fill("#ID", "kim")
                b.fill("#Password", PASSWORD)
                b.click("#loginbutton")
                inbox = b.evaluate("document.querySelector('#inboxlink').href")
                start = inbox.split("?", 1)[0] + "?ID=kim&next=khtmls/index.html"
                seen, bad = self.crawl(b, start, language, english)
                self.assertGreater(len(seen), 15)
                if bad:
                    b.screenshot("one-language-%s" % (language or "ko"))
                self.assertEqual(bad, [], "%d pages" % len(seen))
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
