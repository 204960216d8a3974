"""Every page a link reaches, in headless Chromium, in both language packs: the user's pages after
a login (from the index page), the mid administrator's pages (from his account list) and the
console's (from its start page, with the popups its scripts open). The crawl follows every link
that only shows a page, and fails on a page whose text mixes languages (Hangul in the English pack;
a text of the English pack, or a known English label, in the Korean one: the body's text, the
title, the buttons' labels, the tooltips and the questions asked before a removal), whose html
element names another language, whose charset is not EUC-KR, that has a script error, or that
fails a request for its own files."""
import collections
import os
import re
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
PASSWORD = "secret1"
ROOT_PASSWORD = "Root-pass1"
HANGUL = re.compile("[\uac00-\ud7a3]")
# User Jobs whose links change nothing; any other Job link (and every link naming a work verb) is
# not followed, so the crawl leaves the account as it found it.
SHOWING_JOBS = {"", "UserCalendar", "UserCalendarYear", "OpenFV", "UserFV", "ListMailing", "UserGroupList"}
MID_JOBS = {"MidUserList", "MidUserEdit", "MidUserRegister", "MidSkinEdit", "MidNoticeMessage", "MidBoard"}
CHANGING_FIELDS = {"work", "Delete", "delete", "Flush", "OK", "CancelMailing", "RetryMailing", "UD", "DL",
                   "Backup", "Zip", "List", "Recover", "Create", "Change", "Destroy", "DelNote", "Resum",
                   "Move", "Import", "POP", "Unzip", "RestoreBase", "Initialize", "DelFW", "ControlJob",
                   "BackupRoot", "RemoveOldRoot", "DownloadRBL", "TryNow"}
# Console Jobs that send a file or end the session rather than show a page.
CONSOLE_NOT_PAGES = {"RootLogin", "RootLogout", "RootDownload", "RootUserExport", "RootUserSD"}
# English labels a page must not show in the Korean pack, beside the English pack's own texts.
ENGLISH_LABELS = ["Delete", "Save", "Upload", "Download", "Cancel", "None", "Private webfolder", "Common webfolder",
                  "Mid administration", "Administration", "Upload complete", "Close", "Search", "deleting",
                  "sender:", "receiver:", "subject:", "category:", "tries:", "logs END", "CPU Type :"]
MAX_PAGES = 60
# Fields that show the same page sorted, paged or dated otherwise: one of each is enough.
VIEW_VARIANTS = {"ID", "dummy", "Sort", "RootPage", "Page", "page", "year", "mon", "mday", "path"}
# What a person reads on a page: its text, its title, the labels of its buttons, its tooltips, the
# questions its links and forms ask before they remove something and its help while still folded.
READABLE = """(function(){
  var out = [document.title, document.body ? document.body.innerText : ''];
  document.querySelectorAll('input[type=submit],input[type=button],input[type=reset]').forEach(
      function(e){ out.push(e.value); });
  document.querySelectorAll('[title]').forEach(function(e){ out.push(e.getAttribute('title')); });
  document.querySelectorAll('[data-ask]').forEach(function(e){ out.push(e.getAttribute('data-ask')); });
  document.querySelectorAll('[id^=help]').forEach(function(e){ out.push(e.textContent); });
  var asks = document.getElementById('kxasks');
  if (asks) { for (var i = 0; i < asks.attributes.length; i++) { out.push(asks.attributes[i].value); } }
  return out.join('\\n');
})()"""


class English:
    """What reads as English on a Korean page: phrases of the English pack (and known labels)
    anywhere in the text, and any English pack text that makes up a whole line."""

    def __init__(self, srv):
        def pack(name, enc):
            with open(srv.path(name), "rb") as f:
                return {line[:3]: line[4:].rstrip(b"\r\n").decode(enc) for line in f if line[:3].isdigit()}
        en, ko = pack("languagepacken.txt", "ascii"), pack("languagepack.txt", "euc-kr")
        self.phrases = set(ENGLISH_LABELS)
        self.lines = set()
        for n, t in en.items():
            if t == ko.get(n) or "%" in t:
                continue
            if re.fullmatch(r"[A-Z][a-z]+( [a-z]+)+[.]?", t) and len(t) >= 8:
                self.phrases.add(t)
            if re.search(r"[a-z]{2}", t) and len(t) >= 3:
                self.lines.add(t.strip())

    def found(self, text):
        out = [t for t in self.phrases if re.search(r"(?<![A-Za-z])%s(?![A-Za-z])" % re.escape(t), text)]
        return out + sorted({line.strip() for line in text.split("\n")} & self.lines)


def english_texts(srv):
    return English(srv)


def page_faults(b, where, language, english):
    """What is wrong with the page open in b, one text each."""
    bad = []
    text = b.evaluate(READABLE) or ""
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
        for t in english.found(text):
            bad.append("%s: English %r" % (where, t))
    for p in b.problems():
        bad.append("%s: %s" % (where, p))
    return bad


def crawl(b, starts, language, english, follows):
    """Opens the start pages and every page their links reach that follows(job, fields) takes,
    up to MAX_PAGES; the pages seen and the faults found."""
    seen, queue, bad = set(), collections.deque(starts), []
    origin = urllib.parse.urlsplit(starts[0])[:2]
    while queue and len(seen) < MAX_PAGES:
        url = queue.popleft()
        parts = urllib.parse.urlsplit(url)
        query = urllib.parse.parse_qs(parts.query)
        key = (parts.path.split("?")[0], tuple(sorted((k, tuple(v)) for k, v in query.items()
                                                      if k not in VIEW_VARIANTS)))
        if key in seen:
            continue
        seen.add(key)
        b.open(url)
        bad += page_faults(b, url.split("?", 1)[-1], language, english)
        for href in b.evaluate("[...document.querySelectorAll('a[href]')].map(function(a){return a.href;})") or []:
            h = urllib.parse.urlsplit(href)
            if h[:2] != origin or h.scheme not in ("http",):
                continue
            q = urllib.parse.parse_qs(h.query)
            job = (q.get("Job") or q.get("job") or [""])[0]
            if not follows(job, q) or CHANGING_FIELDS & set(q):
                continue
            queue.append(urllib.parse.urlunsplit(h[:4] + ("",)))
    return seen, bad


def login(b, base, uid, password):
    b.open(base)
    b.fill("#ID", uid)
    b.fill("#Password", password)
    b.click("#loginbutton")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class OneLanguagePerPage(unittest.TestCase):
    def server(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "ID=admin", "Password=" + ROOT_PASSWORD)
        kelvtest("adduser", srv.home, "kim", PASSWORD)
        kelvtest("setuser", srv.home, "kim", "ListMailing=1", "BoardGroup=7")
        kelvtest("adduser", srv.home, "mid", PASSWORD)
        kelvtest("setuser", srv.home, "mid", "MidAdmin=1", "BoardGroup=7", "MaxUser=10", "MaxCapa=1000")
        kelvtest("addboard", srv.home, "b1", "title=Board One", "permissions=33")
        with open(srv.path("data", "notice_7.msg"), "wb") as f:
            f.write(b"N7\r\n")
        # Two generated mails waiting days for their next try, one of them being cancelled, for
        # the rows of the console's queue viewer.
        folder = srv.path("data", "return", "000007")
        os.makedirs(folder)
        os.makedirs(srv.path("data", "cancel", "return"), exist_ok=True)
        for i in (70001, 70002):
            for ext, data in ((".due", b"%d" % (time.time() + 10 * 86400)), (".eml", b"Subject: x\r\n\r\nx\r\n"),
                              (".why", b"451 Try later"),
                              (".pre", b"1700000000\r\n<>\r\n0a@b.test\r\n\r\n[SubjAauto\r\n")):
                with open(os.path.join(folder, "%010d%s" % (i, ext)), "wb") as f:
                    f.write(data)
        open(srv.path("data", "cancel", "return", "70002.cancel"), "wb").close()
        srv.start()
        return srv

    def user_pages(self, b, base, language, english):
        login(b, base, "kim", PASSWORD)
        inbox = b.evaluate("document.querySelector('#inboxlink').href")
        start = inbox.split("?", 1)[0] + "?ID=kim&next=khtmls/index.html"
        seen, bad = crawl(b, [start], language, english, lambda job, q: job in SHOWING_JOBS)
        self.assertGreater(len(seen), 15)
        return bad

    def mid_pages(self, b, base, language, english):
        login(b, base, "mid", PASSWORD)
        prog = base + b.evaluate("document.querySelector('form[action^=\"/kelv\"]').getAttribute('action')")[1:]
        starts = [prog + "Job=MidUserList&ID=mid&listtype=2", prog + "Job=MidUserEdit&ID=mid&workid=kim",
                  prog + "Job=MidBoard&ID=mid", prog + "Job=MidSkinEdit&ID=mid",
                  prog + "Job=MidNoticeMessage&ID=mid", prog + "ID=mid&Next=khtmls/midregister.html"]
        seen, bad = crawl(b, starts, language, english, lambda job, q: job in MID_JOBS)
        self.assertGreaterEqual(len(seen), len(starts))
        return bad

    def console_pages(self, b, base, language, english):
        program = base + "kelv"
        b.open(program + "?Job=RootLogin")
        b.fill("input[name=ID]", "admin")
        b.fill("input[name=Password]", ROOT_PASSWORD)
        b.click("input[type=submit]")
        # The popups the console's scripts open, beside the start page.
        starts = [program + "?Job=Root&Next=khtmls/rootmain.html",
                  program + "?Job=RootCalendarMemo&year=2026&mon=03&mday=01&wday=" + ("Sun" if language else "%C0%CF"),
                  program + "?Job=RootBoard&boardfn=b1", program + "?Job=RootUserEdit&workid=kim",
                  program + "?Job=RootSystemInfo&ViewLog=8"]
        seen, bad = crawl(b, starts, language, english,
                          lambda job, q: job.startswith("Root") and job not in CONSOLE_NOT_PAGES or
                          (job == "Root" and "Next" in q))
        self.assertGreater(len(seen), 20)
        return bad

    def error_page(self, b, base, language, english):
        # A request for an account that does not exist answers with the skin's error page, titled in
        # the pack's words.
        b.open(base + "kelv?ID=nobody&next=khtmls/index.html")
        bad = page_faults(b, "error page", language, english)
        title = b.evaluate("document.title")
        if not b.evaluate("!!document.querySelector('main.message a[href=\"/\"] img[src=\"/images/mail.svg\"]')"):
            bad.append("error page: not the skin's error page")
        if title != ("Notice" if language else "\uc54c\ub9bc"):
            bad.append("error page: title %r" % title)
        return bad

    def journey(self, language):
        srv = self.server(language)
        try:
            english = english_texts(srv)
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            bad = []
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                b.watch()
                for area in (self.error_page, self.user_pages, self.mid_pages, self.console_pages):
                    found = area(b, base, language, english)
                    if found:
                        b.screenshot("one-language-%s-%s" % (language or "ko", area.__name__))
                    bad += found
            self.assertEqual(bad, [], "\n".join(bad))
        finally:
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
