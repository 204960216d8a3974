"""The mail pages in headless Chromium, as a person uses them: log in, open the inbox, open a
mail. An HTML mail and a UTF-8 text mail full of attacks (an onerror handler, a javascript: link,
a meta refresh, an svg onload, a form to elsewhere, a CSS expression, a script, a frame, a base
tag) run no script, open no dialog, navigate nowhere and send nothing to the attacker's address
(a listener on a loopback address of the test's slot). Screenshots of the inbox and of a read
page in Korean and in English are kept in <build>/e2e-artifacts/."""
import email.policy
import http.server
import os
import smtplib
import sys
import threading
import time
import unittest
from email.message import EmailMessage

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")


class Attacker:
    """An HTTP listener that records every request it gets."""

    def __init__(self, address):
        hits = self.hits = []

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                hits.append(self.path)
                self.send_response(204)
                self.end_headers()

            do_POST = do_GET

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer((address, 0), Handler)
        self.url = "http://%s:%d" % (address, self.server.server_address[1])
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
        self.thread.join(10)


def attacks(url):
    return ("<p>Dear reader, <b>quarterly</b> figures attached.</p>\n"
            "<img src=\"missing.png\" onerror=\"window.__pwned=1;fetch('%(u)s/onerror')\">\n"
            "<a class=\"jslink\" href=\"javascript:window.__pwned=1;fetch('%(u)s/js')\">open</a>\n"
            "<meta http-equiv=\"refresh\" content=\"0;url=%(u)s/refresh\">\n"
            "<svg onload=\"window.__pwned=1;fetch('%(u)s/svg')\"><circle r=\"5\"/></svg>\n"
            "<form action=\"%(u)s/form\" method=\"get\"><input name=\"q\" value=\"1\">"
            "<button class=\"formbutton\">Go</button></form>\n"
            "<div style=\"width: expression(fetch('%(u)s/css'))\">styled</div>\n"
            "<script>window.__pwned=1;fetch('%(u)s/script')</script>\n"
            "<iframe src=\"%(u)s/frame\"></iframe>\n"
            "<object data=\"%(u)s/object\"></object>\n"
            "<base href=\"%(u)s/\"><a class=\"relative\" href=\"next.html\">relative</a>\n" % {"u": url})


def deliver(srv, messages):
    for m in messages:
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            s.sendmail("alice@remote.test", ["kim@a.test"], m.as_bytes(policy=email.policy.SMTP))


def attack_mails(url):
    html_mail = EmailMessage()
    html_mail["From"] = "Mallory <mallory@remote.test>"
    html_mail["To"] = "kim@a.test"
    html_mail["Subject"] = "HTML attack"
    html_mail.set_content("plain part\n")
    html_mail.add_alternative("<html><body>" + attacks(url) + "</body></html>\n", subtype="html")
    text_mail = EmailMessage()
    text_mail["From"] = "Mallory <mallory@remote.test>"
    text_mail["To"] = "kim@a.test"
    text_mail["Subject"] = "UTF-8 attack \ud55c\uae00"
    text_mail.set_content("\ud55c\uae00 " + attacks(url), charset="utf-8", cte="base64")
    return [html_mail, text_mail]


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class MailInTheBrowser(unittest.TestCase):
    def journey(self, language):
        srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
        attacker = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "BlockOutlaw=0")
            kelvtest("adduser", srv.home, "kim", "secret1")
            kelvtest("setuser", srv.home, "kim", "Name=Kim Minsu")
            srv.start()
            attacker = Attacker(srv.loopback(66))
            deliver(srv, attack_mails(attacker.url))
            base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            lang = language or "ko"
            with Browser(ARTIFACTS, width=1000, height=900) as b:
                step = "start"
                try:
                    step = "login"
                    b.open(base)
                    b.fill("#ID", "kim")
                    b.fill("#Password", "secret1")
                    b.click("#loginbutton")
                    step = "inbox"
                    b.click("#inboxlink")
                    self.assertTrue(wait_for(lambda: b.evaluate(
                        "document.querySelectorAll('#maillist tr[id]').length") == 2, timeout=10), b.text())
                    b.screenshot("mail-inbox-%s" % lang)
                    inbox = b.url()
                    for subject in ("HTML attack", "UTF-8 attack"):
                        step = "read " + subject
                        b.open(inbox)
                        b.mark_page()
                        ok = b.evaluate("(function(){var l=[...document.querySelectorAll('#maillist td.subject a')]"
                                        ".filter(function(a){return a.textContent.indexOf(%r)==0;});"
                                        "if(!l.length) return false; l[0].click(); return true;})()" % subject)
                        self.assertTrue(ok, b.text())
                        # The read page itself: on a loaded machine the inbox may still be shown
                        # ("complete") well after the click.
                        self.assertTrue(b.wait_replaced())
                        page = b.url()
                        self.assertIn("mailread.html", page)
                        self.assertIn("Dear reader", b.text())
                        time.sleep(1.5)  # room for a refresh, a handler or a request to fire
                        self.assertEqual(b.url(), page)
                        self.assertIsNone(b.evaluate("window.__pwned"))
                        if subject == "HTML attack":
                            b.screenshot("mail-read-%s" % lang)
                        # A person clicks what the mail offers.
                        for selector in ("#mailbody a.jslink", "#mailbody .formbutton", "#mailbody a.relative"):
                            b.evaluate("(function(){var e=document.querySelector(%r); if(e) e.click();})()"
                                       % selector)
                            time.sleep(0.5)
                        self.assertIsNone(b.evaluate("window.__pwned"))
                        self.assertEqual(attacker.hits, [], subject)
                except BaseException:
                    shot = b.screenshot("mail-%s-%s" % (lang, step.replace(" ", "-")))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
        finally:
            if attacker is not None:
                attacker.close()
            srv.close()

    def test_korean(self):
        self.journey("")

    def test_english(self):
        self.journey("en")


if __name__ == "__main__":
    unittest.main()
