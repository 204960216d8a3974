"""The mailbox pages in headless Chromium, in Korean and in English, as a person keeps a mailbox:
tick a mail in the inbox and flag it, move it to another folder, open it and delete it from the
read page; then add a folder, a filter, an allowed sender, a forward address and an external
POP3 account on their pages. Every page opened shows one language and one charset, loads all of its own files and
raises no script error. Screenshots are kept in <build>/e2e-artifacts/ (mailbox-<lang>-<step>.png)."""
import email.policy
import os
import smtplib
import sys
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")

PAGE_CHECK = """(function(){
  var bad = performance.getEntriesByType('resource').filter(function(e){
    return e.responseStatus !== undefined && (e.responseStatus === 0 || e.responseStatus >= 400);
  }).map(function(e){ return e.name; });
  [].forEach.call(document.images, function(i){ if (!i.complete || i.naturalWidth === 0) bad.push(i.src); });
  return {lang: document.documentElement.lang, charset: document.characterSet, bad: bad,
          errors: window.__errors || []};
})()"""


def deliver(srv, user, subjects):
    for subject in subjects:
        m = EmailMessage()
        m["From"] = "Alice <alice@remote.test>"
        m["To"] = "%s@a.test" % user
        m["Subject"] = subject
        m.set_content("hello\n")
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail("alice@remote.test", ["%s@a.test" % user], m.as_bytes(policy=email.policy.SMTP))


def records(srv, user):
    out = harness.run_kelvtest("show", srv.home, user, errors="replace").stdout
    return [line.split("\t") for line in out.splitlines() if line]


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class MailboxInTheBrowser(unittest.TestCase):
    def check_page(self, b, lang):
        b.evaluate("window.__errors = window.__errors || []")
        r = b.evaluate(PAGE_CHECK)
        self.assertEqual(r["lang"], lang, b.url())
        self.assertEqual(r["charset"].lower(), "euc-kr", b.url())
        self.assertEqual(r["bad"], [], b.url())
        self.assertEqual(r["errors"], [], b.url())
        text = b.text()
        if lang == "en":
            self.assertNotRegex(text, "[\uac00-\ud7a3]", b.url())
        else:
            self.assertRegex(text, "[\uac00-\ud7a3]", b.url())

    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        lang = language or "ko"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "kim", "secret1")
            srv.start()
            deliver(srv, "kim", ["First mail", "Second mail"])
            self.assertTrue(wait_for(lambda: len(records(srv, "kim")) == 2, timeout=60))
            first = int([r for r in records(srv, "kim") if r[7] == "First mail"][0][0])
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1100, height=900) as b:
                step = "start"
                try:
                    step = "login"
                    b.open(base)
                    b.fill("#ID", "kim")
                    b.fill("#Password", "secret1")
                    b.click("#loginbutton")
                    step = "inbox"
                    b.click("#inboxlink")
                    self.check_page(b, lang)
                    step = "flag"
                    b.evaluate("document.querySelector('input[name=Check%d]').checked = true" % first)
                    b.click("#flagbutton")
                    self.check_page(b, lang)
                    self.assertTrue(b.exists("#m%d .flag" % first), b.text())
                    self.assertEqual(b.evaluate("document.querySelectorAll('#maillist .flag').length"), 1)
                    b.screenshot("mailbox-%s-inbox" % lang)
                    step = "move"
                    b.evaluate("document.querySelector('input[name=Check%d]').checked = true" % first)
                    b.evaluate("document.querySelector('#movefold').value = '2'")
                    b.click("#movebutton")
                    self.check_page(b, lang)
                    self.assertFalse(b.exists("#m%d" % first), b.text())
                    folder = [r for r in records(srv, "kim") if int(r[0]) == first][0][1]
                    self.assertEqual(folder, "2")
                    step = "read"
                    b.answer_questions()  # the read page's Delete asks first
                    b.click("#maillist td.subject a")
                    self.check_page(b, lang)
                    self.assertTrue(b.exists("#emllink"))
                    b.screenshot("mailbox-%s-read" % lang)
                    step = "delete"
                    b.click("#readactions #deletebutton")
                    self.check_page(b, lang)
                    self.assertEqual(sorted(r[1] for r in records(srv, "kim")), ["2", "3"])
                    step = "folders"
                    b.click("#folderedit")
                    self.check_page(b, lang)
                    b.fill("#newfolder", "Projects")
                    b.click("#addfolder")
                    self.check_page(b, lang)
                    self.assertIn("Projects", b.text())
                    b.screenshot("mailbox-%s-folders" % lang)
                    for link, field, value, button in (
                            ("#filterslink", "#filtertext", "invoice", "#addfilter"),
                            ("#senderslink", "#smEmail", "friend@remote.test", "#passadd"),
                            ("#markerslink", "#forwardemail", "copy@remote.test", "#addforward"),
                            ("#popslink", "#popemail", "me@remote.test", "#popsave")):
                        step = link
                        b.click(link)
                        self.check_page(b, lang)
                        b.fill(field, value)
                        if link == "#popslink":
                            b.fill("#popserver", "127.0.0.1")
                            b.fill("#popport", "1")  # nothing listens there: the collection fails
                        b.click(button)
                        self.check_page(b, lang)
                        self.assertIn(value, b.text(), link)
                        b.screenshot("mailbox-%s-%s" % (lang, link[1:]))
                    step = "collect"
                    b.click("#collectall")
                    self.check_page(b, lang)
                    self.assertTrue(b.exists("a[href^='javascript:history.go']"), b.text())
                    b.screenshot("mailbox-%s-collect" % lang)
                except BaseException:
                    shot = b.screenshot("mailbox-%s-%s" % (lang, step))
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
