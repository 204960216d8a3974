"""Every control that deletes, replaces, cancels, restores or restarts asks first, and every save
answers, in headless Chromium, in the Korean language pack (the English one in
test_page_questions_english_browser.py).

The questions: a table of (page, boxes ticked, control, text number, name, count). A dialog handler
that declines keeps every question asked; the installation's files must then be byte for byte as
before, and the question must be the pack's text with the name and count filled in (a count's noun
agreeing with it). Some rows are then accepted: the control does its work and the page answers with
one line. An upload over the web folder's quota answers with the room left.

The saves: a table of (page, fields, button, text number, name): the page the person lands on shows
the pack's line.

Screenshots of failed steps are kept in <build>/e2e-artifacts/ (questions-<language>.png)."""
import hashlib
import io
import os
import poplib
import re
import shutil
import smtplib
import socket
import sys
import tempfile
import unittest
import urllib.request
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import WebClient  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
ADMIN_PW = "Admin-pass-9"
# Every question is kept; the answer is window.__yes (no unless a step sets it).
DIALOGS = ("window.__asked = []; window.confirm = function (q) { window.__asked.push(q); return !!window.__yes; };"
           "window.alert = function () {};")
# Files a page view may touch without changing anything a person owns.
VOLATILE = ("logs", "session", "temp", "tmp", "spool", "run")


def filled(text, what="", count=None):
    return harness.pack_filled(text, what, *([] if count is None else [count]))


def named(text, *names):
    """A language-pack text whose "%s" take the names in turn."""
    parts = text.split("%s")
    return "".join(part + (names[i] if i < len(parts) - 1 else "") for i, part in enumerate(parts))


def snapshot(home):
    """The bytes of every file a person owns or the server keeps, by path."""
    seen = {}
    for top, dirs, files in os.walk(home):
        rel = os.path.relpath(top, home)
        dirs[:] = [d for d in dirs if not (rel == "." and d in VOLATILE) and d not in VOLATILE]
        for name in files:
            # The program (a sanitizer build's is a hundred megabytes) is no one's data.
            if name.endswith((".pid", ".ses", ".lock")) or (rel == "." and name == "kelv"):
                continue
            path = os.path.join(top, name)
            if rel.startswith(os.path.join("data", "send")) and all_sent(path):
                continue
            try:
                with open(path, "rb") as f:
                    seen[os.path.relpath(path, home)] = hashlib.sha1(f.read()).hexdigest()
            except OSError:
                pass
    return seen


def all_sent(path):
    """Whether a file of the send queue belongs to a mail whose receivers are all sent: the queue's
    own scans move such a mail through its remaining passes and then remove it, whatever a page
    does meanwhile."""
    try:
        with open(os.path.splitext(path)[0] + ".pre", "rb") as f:
            lines = f.read().split(b"\r\n")
    except OSError:
        return False
    receivers = [line for line in lines[lines.index(b"", 3) + 1:] if line] if b"" in lines[3:] else []
    return lines[2:3] == [b""] and bool(receivers) and all(line.startswith(b"*") for line in receivers)


def changed(before, after):
    """The paths whose bytes differ, or that came or went."""
    return sorted(p for p in set(before) | set(after) if before.get(p) != after.get(p))


class PageQuestions:
    maxDiff = None

    @classmethod
    def setUpClass(cls):
        if CHROMIUM is None:
            raise unittest.SkipTest("chromium is not installed")
        cls.srv = Server(start=False)
        cls.srv.setup()
        home = cls.srv.home
        kelvtest("setroot", home, "DOMAINNAME=ask.test", "ID=admin", "Password=" + ADMIN_PW, "TotalDiskSize=10240",
                 "EMAILID=boss", "UseTrash=1")
        kelvtest("adduser", home, "boss", "Boss-pass1")
        kelvtest("adduser", home, "ann", "Ann-pass1")
        # Ann also runs the mid console of board group 5, which holds Dan.
        # Her mail and web folder share 300 KB, which an upload can overrun.
        kelvtest("setuser", home, "ann", "ListMailing=1", "Name=Ann", "MidAdmin=1", "BoardGroup=5", "MaxUser=10",
                 "MaxCapa=1000", "TotalDiskSize=300")
        kelvtest("adduser", home, "dan", "Dan-pass1")
        kelvtest("setuser", home, "dan", "BoardGroup=5")
        # Guests may read the first board but not write on it; the second only lists its titles to them.
        kelvtest("addboard", home, "open", "title=Open house", "permissions=32", "admin=ann")
        kelvtest("addboard", home, "shut", "title=Shut house", "permissions=31")
        cls.files = tempfile.mkdtemp(prefix="kelv-ask-")
        cls.browser = Browser(ARTIFACTS, width=1280, height=1400)
        cls.browser.call("Page.addScriptToEvaluateOnNewDocument", source=DIALOGS)
        cls.browser.watch()

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.srv.close()
        shutil.rmtree(cls.files, ignore_errors=True)

    def run_in(self, language):
        srv, b = self.srv, self.browser
        if srv.proc is not None and srv.proc.poll() is None:
            srv.stop()
        cfg = srv.path("data", "kelv.cfg")
        with open(cfg) as f:
            lines = [line for line in f if not line.startswith("LANGUAGE ")]
        with open(cfg, "w") as f:
            f.writelines(lines)
        if language:
            srv.write_cfg({"LANGUAGE": language})
        srv.start()
        self.base = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
        self.texts = harness.pack_texts(language)
        self.tag = language or "ko"
        try:
            self.user_pages(b)
            self.console_pages(b)
            self.assertEqual(b.problems(), [])
        except BaseException:
            b.screenshot("questions-%s" % self.tag)
            raise

    # The steps.

    def deliver(self, count, subject="note"):
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=30) as s:
            for i in range(count):
                s.sendmail("peer@outside.test", ["ann@ask.test"], "From: peer@outside.test\r\nTo: ann@ask.test\r\n"
                           "Subject: %s %d\r\n\r\nhello\r\n" % (subject, i))

    def login(self, b):
        b.open(self.base)
        # Every board guests may read is one click from the login page, and offers no Write to them.
        self.assertEqual(b.evaluate("Array.from(document.querySelectorAll('a.guestboard')).map(a => a.innerText)"),
                         ["Open house"])
        b.click("a.guestboard")
        self.assertTrue(b.exists("#boardlist"), b.text()[:300])
        self.assertFalse(b.exists("#notewritelink"))
        b.open(self.base)
        b.fill("#ID", "ann")
        b.fill("#Password", "Ann-pass1")
        b.click("#loginbutton")
        self.assertTrue(b.exists("#logoutform"), b.text()[:300])
        action = b.evaluate("document.querySelector('form[action^=\"/kelv\"]').getAttribute('action')")
        self.user = self.base + action[1:] + "ID=ann&"

    def saved(self, b):
        return b.evaluate("Array.from(document.querySelectorAll('#saved')).map(e => e.innerText)")

    def save(self, b, page, fields, button, text, what=""):
        b.open(self.user + page)
        for selector, value in fields:
            b.fill(selector, value)
        b.click(button)
        got = b.evaluate("Array.from(document.querySelectorAll('#saved')).map(e => e.innerText)")
        self.assertEqual(got, [filled(self.texts[text], what)], "%s %s" % (self.tag, page))

    def ask(self, b, page, ticks, control, text, what="", count=None, one=None, accept=None, fills=()):
        """Declines the control's question and finds every file as it was; with accept, then agrees
        and expects the page's one-line answer (a text number, name and count, or None: no line).
        Fills: (selector, value) of fields typed first."""
        b.open(page)
        b.evaluate("window.__yes = 0")
        for tick in ticks:
            b.evaluate("document.querySelectorAll(%r)[%d].checked = true" % tick)
        for selector, value in fills:
            b.fill(selector, value)
        before = snapshot(self.srv.home)
        b.evaluate("document.querySelector(%r).click()" % control)
        expected = self.texts[one if one and count == 1 else text]
        self.assertEqual(b.evaluate("window.__asked"), [filled(expected, what, count)], "%s %s" % (self.tag, control))
        # A declined control sends nothing: the page stays and no file changed.
        self.assertEqual(b.evaluate("window.__asked.length"), 1)
        self.assertEqual(changed(before, snapshot(self.srv.home)), [], "%s %s" % (self.tag, control))
        if accept is None:
            return
        b.evaluate("window.__yes = 1")
        b.mark_page()
        b.evaluate("document.querySelector(%r).click()" % control)
        self.assertTrue(b.wait_replaced())
        self.assertNotEqual(changed(before, snapshot(self.srv.home)), [], "%s %s did nothing %s" % (self.tag, control, b.text()[:300]))
        if accept[0]:
            got = b.evaluate("Array.from(document.querySelectorAll('#saved')).map(e => e.innerText)")
            self.assertEqual(got, [filled(self.texts[accept[0]], accept[1], *accept[2:])], "%s %s" % (self.tag, control))

    def user_pages(self, b):
        t = self.tag
        self.deliver(3)
        self.login(b)
        folder, group = "Work-" + t, "Team-" + t
        mailbox = self.user + "FoldIndex=1&next=khtmls/maillist.html"

        def delivered():
            b.open(mailbox)
            return b.evaluate("document.querySelectorAll('input.pick').length") >= 3
        harness.wait_for(delivered, timeout=30)
        # The index counts the spam folder's mails too, and then links that folder.
        self.deliver(1, "cheap offer")
        harness.wait_for(lambda: b.open(mailbox) or "cheap offer" in b.text(), timeout=30)
        b.evaluate("Array.from(document.querySelectorAll('#maillist tr')).filter(r => r.innerText.indexOf('cheap offer')"
                   " >= 0)[0].querySelector('input.pick').checked = true")
        b.evaluate("document.getElementById('movefold').value = '5'")
        b.click("#movebutton")
        b.open(self.user + "next=khtmls/index.html")
        b.click("#spamlink")
        self.assertIn("cheap offer", b.text())
        b.open(self.user + "next=khtmls/addressbook.html")
        b.fill("#pgroupname", group)
        b.click("#pgroupadd")
        self.assertEqual(self.saved(b), [filled(self.texts[619], group)], t)
        # The saves, each on the page the person lands on.
        for page, fields, button, text, what in [
            ("next=khtmls/folderedit.html", [("#newfolder", folder)], "#addfolder", 376, folder),
            ("next=khtmls/filteredit.html", [("#filtertext", "offer-" + t)], "#addfilter", 377, ""),
            ("next=khtmls/addressbook.html", [("#pname", "Bo"), ("#pemail", "bo-%s@ask.test" % t)], "#padd", 375,
             "bo-%s@ask.test" % t),
            ("next=khtmls/addressbook.html", [("#pname", "Cy"), ("#pemail", "cy-%s@ask.test" % t)], "#padd", 375,
             "cy-%s@ask.test" % t),
            ("next=khtmls/markers.html", [("#forwardemail", "fw-%s@ask.test" % t)], "#addforward", 375,
             "fw-%s@ask.test" % t),
            ("next=khtmls/senderlist.html", [("#smEmail", "friend-%s@ask.test" % t)], "#passadd", 619,
             "friend-%s@ask.test" % t),
            ("next=khtmls/poplist.html", [("#popemail", "me-%s@remote.test" % t), ("#popserver", "127.0.0.1"),
                                          ("#popport", "1")], "#popsave", 375, "me-%s@remote.test" % t),
            ("next=khtmls/folderedit.html", [("form:has(input[value=FoldModify]) input[name=name]", folder + "x")],
             "form:has(input[value=FoldModify]) button", 619, folder + "x"),
            ("next=khtmls/folderedit.html", [], "tr:has(input[value=FoldModify]) form:has(input[value=FoldHidden]) button",
             619, folder + "x"),
        ]:
            self.save(b, page, fields, button, text, what)
        folder += "x"
        for page, selector, text in [("Job=UserFV", "form[name=form_upload] input[type=file]", 380),
                                     ("Job=ListMailing", "#File1", 382)]:
            name = "list-%s.txt" % t
            with open(os.path.join(self.files, name), "w") as f:
                f.write("one@ask.test\ntwo@ask.test\n")
            b.open(self.user + page)
            b.set_files(selector, [os.path.join(self.files, name)])
            b.submit(selector)
            got = b.evaluate("Array.from(document.querySelectorAll('#saved')).map(e => e.innerText)")
            # (a mailing list's answer counts the receivers it found)
            self.assertEqual(got, [filled(self.texts[text], name, 2 if text == 382 else None)], "%s %s" % (t, page))
        # Publishing answers with the file's address, the one the published list gives, which works
        # without an account; with an access code the line gives the code too.
        name = "list-%s.txt" % t
        b.open(self.user + "Job=UserFV")
        b.click("#wflist tr:has(a[data-question-what='%s']) a.wfopen" % name)
        line = self.saved(b)
        b.open(self.user + "Job=OpenFV")
        outside = b.evaluate("Array.from(document.querySelectorAll('#openlist tr')).filter(r => r.innerText.indexOf(%r)"
                             " >= 0)[0].querySelector('a.outside').href" % name)
        self.assertEqual(line, [named(self.texts[381], name, outside)])
        with urllib.request.urlopen(outside, timeout=30) as r:
            self.assertEqual(r.read(), b"one@ask.test\ntwo@ask.test\n")
        u = self.user
        fv = u + "Job=UserFV"
        b.open(fv)
        b.evaluate("document.querySelector(\"#wflist tr:has(a[data-question-what='%s']) a.wfsecurity\").click()" % name)
        b.fill("#kxWFFileOpenValue", "secret-" + t)
        b.click("#kxWFFileOpenSave")
        self.assertEqual(self.saved(b), [named(self.texts[152], name, "secret-" + t, outside)])
        self.folder_zip(b, fv)
        # A board post, its change and its removal each answer on the page the person lands on.
        title = "Hello-" + t
        self.save(b, "Board=open&next=khtmls/boardwrite.html", [("#subject", title), ("#body", "text")],
                  "#postbutton", 378)
        b.click("#boardlist td.subject a")
        article = b.evaluate("location.href")
        # A second article, which the board's administrator removes from the list.
        self.save(b, "Board=open&next=khtmls/boardwrite.html", [("#subject", "Other-" + t), ("#body", "text")],
                  "#postbutton", 378)
        b.open(article)
        b.click("#modifylink")
        b.fill("#subject", title + "!")
        b.click("#postbutton")
        self.assertEqual(self.saved(b), [self.texts[460]], t)
        # A comment on it answers when posted and when deleted.
        b.open(article)
        b.fill("#tailtext", "nice")
        b.click("#tailbutton")
        self.assertEqual(self.saved(b), [self.texts[379]], t)
        # Pasting asks when it replaces or moves files, naming how many.
        b.open(fv)
        b.evaluate("document.querySelector('#wflist input[value=\"%s\"]').checked = true" % name)
        b.click("#wfactions a[onclick^=CopyFileList]")
        self.assertFalse(b.exists("#wfpaste[data-question]"))  # a first paste only adds copy_<name>
        b.click("#wfpaste")
        self.assertEqual(self.saved(b), [filled(self.texts[464], "1")], t)
        # The copy is changed since, so pasting again replaces other bytes.
        with open(self.srv.path("webdir", "ann", "copy_" + name), "w") as f:
            f.write("changed\n")
        # A day's own memo asks before it is deleted, naming the day.
        os.makedirs(self.srv.path("data", "userd", "ann", "cal"), exist_ok=True)
        with open(self.srv.path("data", "userd", "ann", "cal", "20261224.txt"), "w") as f:
            f.write("party\n")
        # So does the group's memo of that day, which every member of the group loses.
        os.makedirs(self.srv.path("data", "cal"), exist_ok=True)
        with open(self.srv.path("data", "cal", "5_20261224.txt"), "w") as f:
            f.write("meeting\n")
        memo = u + "Job=UserCalendarMemo&year=2026&mon=12&mday=24"
        # The day's popup asks once before it deletes, however many times its page names the question script.
        b.open(memo)
        b.evaluate("window.__yes = 1; HTMLFormElement.prototype.submit = function () { window.__sent = 1; }")
        b.evaluate("document.querySelector('#DeleteCalMemo').click()")
        self.assertEqual(b.evaluate("[window.__asked.length, window.__sent]"), [1, 1])
        sent = self.sent_copy(b, "Hi-" + t)
        self.upload_over_quota(b, fv)
        # The mail read page's Delete names the mail; the list's Delete counts the ticked ones.
        b.open(mailbox)
        last = b.evaluate("Array.from(document.querySelectorAll('input.pick')).pop().name.slice(5)")
        subject = b.evaluate("document.querySelector('#m%s td.subject').innerText" % last)
        read = u + "MailIndex=%s&next=khtmls/mailread.html" % last
        trash = u + "FoldIndex=3&next=khtmls/maillist.html"
        # The questions: (page, boxes ticked, control, text, name, count, text for one, accept).
        for row in [
            (mailbox, [("input.pick", 0), ("input.pick", 1)], "#deleteforcebutton", 344, "", 2, 345, None),
            (mailbox, [("input.pick", 0), ("input.pick", 1)], "#mailactions #deletebutton", 467, "", 2, 468, None),
            (mailbox, [("input.pick", 0)], "#mailactions #deletebutton", 467, "", 1, 468, None),
            (mailbox, [("input.pick", 0)], "#deleteforcebutton", 344, "", 1, 345, (430, "", 1)),
            (read, [], "#readactions #deletebutton", 465, subject, None, None, (429, "", 1)),
            (trash, [("input.pick", 0)], "#mailactions #deletebutton", 344, "", 1, 345, (430, "", 1)),
            (sent, [], "#cancelbutton", 424, "Hi-" + t, None, None, (459, "Hi-" + t)),
            (u + "next=khtmls/profile.html", [], "#backupbutton", 358, "", None, None, (457, "")),
            (u + "next=khtmls/profile.html", [], "#zipbutton", 86, "", None, None, None),
            (fv, [], "#wfpaste", 462, "", 1, None, (464, "1")),
            (u + "Board=open&next=khtmls/boardlist.html", [("#boardlist input[type=checkbox]", 0)], "#deleteselected",
             395, "", 1, 396, (618, "Open house")),
            (article, [], "div.comment form.tailout button", 360, "", None, None, (406, "")),
            (article, [], "#deleteform button", 359, "", None, None, (392, title + "!")),
            (u + "next=khtmls/profile.html", [("#deleteconfirm", 0)], "#deleteform button", 289, "ann", None, None,
             None),
            (u + "next=khtmls/filteredit.html", [("#filters input[type=checkbox]", 0)], "#deletefilters", 347, "", 1,
             348, (455, "", 1)),
            (u + "next=khtmls/addressbook.html", [("#entries input[type=checkbox]", 0),
                                                  ("#entries input[type=checkbox]", 1)], "#pdelete", 350, "", 2, 351,
             (455, "", 2)),
            (u + "next=khtmls/addressbook.html", [], "#groups button[data-question-what='%s']" % group, 349, group, None, None, None),
            (u + "next=khtmls/markers.html", [], "#forwardlist form:has(input[value='fw-%s@ask.test']) button" % t, 353, "fw-%s@ask.test" % t, None, None,
             None),
            (u + "next=khtmls/poplist.html", [], "form:has(input[value=PopDelete]) button", 352,
             "me-%s@remote.test" % t, None, None, (392, "me-%s@remote.test" % t)),
            (memo, [], "#DeleteCalMemo", 809, "2026.12.24", 1, None, None),
            (memo, [], "#DeleteCalCommonMemo", 403, "2026.12.24", None, None, None),
            (u + "next=khtmls/profile.html", [], "#spamdelete", 355, "", None, None, None),
            (u + "next=khtmls/profile.html", [], "#historydelete", 356, "", None, None, None),
            # The filters and addresses deleted since the backup come back.
            (u + "next=khtmls/profile.html", [], "#restorebutton", 357, "", None, None, (458, "")),
            (fv, [("#wflist input[value='copy_list-%s.txt']" % t, 0)], "#wfactions a[onclick^=DeleteFileList]", 365,
             "", 1, 366, (456, "", 1)),
            (fv, [], "#wflist a[data-question-what='list-%s.txt']" % t, 363, "list-%s.txt" % t, None, None,
             (392, "list-%s.txt" % t)),
            (u + "Job=ListMailing", [], "form.mldelete input[type=image]", 367, "list-%s.txt" % t, None, None,
             (392, "list-%s.txt" % t)),
            (u + "next=khtmls/folderedit.html", [], "form:has(input[value=FoldDelete]) button", 346, folder, None,
             None, (392, folder)),
        ]:
            page, ticks, control, text, what, count, one, accept = row
            self.ask(b, page, ticks, control, text, what, count, one, accept)
        self.mid_pages(b)
        self.upload_refusals(b)

    def folder_zip(self, b, fv):
        """A folder's Zip makes the folder's archive beside it and says so; the archive downloads
        from its row and holds the folder's files."""
        docs = "docs-" + self.tag
        os.makedirs(self.srv.path("webdir", "ann", docs))
        with open(self.srv.path("webdir", "ann", docs, "a.txt"), "w") as f:
            f.write("alpha\n")
        b.open(fv)
        b.click("#wflist tr:has(a[data-question-what='%s']) a.wfzip" % docs)
        archives = [n for n in os.listdir(self.srv.path("webdir", "ann")) if n.startswith(docs + "_")]
        self.assertEqual(len(archives), 1, archives)
        self.assertEqual(self.saved(b), [named(self.texts[87], docs, archives[0])])
        href = b.evaluate("Array.from(document.querySelectorAll('#wflist a')).filter(a => a.innerText == %r)[0].href"
                          % archives[0])
        got = b.call("Runtime.evaluate", awaitPromise=True, returnByValue=True,
                     expression="fetch(%r).then(r => r.arrayBuffer()).then(a => Array.from(new Uint8Array(a)))" % href)
        with zipfile.ZipFile(io.BytesIO(bytes(got["result"]["value"]))) as z:
            inside = [n for n in z.namelist() if n.endswith("/a.txt")]
            self.assertEqual(len(inside), 1, z.namelist())
            self.assertEqual(z.read(inside[0]), b"alpha\n")
        # Compressing the ticked files makes "_<stamp>.zip" in the folder and counts them.
        b.open(fv)
        b.evaluate("document.querySelector(\"#wflist input[value='%s']\").checked = true" % archives[0])
        b.mark_page()
        b.evaluate("ZipFileList()")
        self.assertTrue(b.wait_replaced())
        made = [n for n in os.listdir(self.srv.path("webdir", "ann")) if re.match(r"_\d{8}_\d{6}\.zip$", n)]
        self.assertEqual(len(made), 1, made)
        self.assertEqual(self.saved(b), [filled(self.texts[201], made[0], 1)])
        os.remove(self.srv.path("webdir", "ann", made[0]))

    def upload_refusals(self, b):
        """A compose sent after the account logged in elsewhere gets a page in the pack's language
        saying what happened and what to do, and Back finds the text typed; an upload larger than
        the server takes gets its own page."""
        b.open(self.user + "next=khtmls/mailwrite.html")
        b.fill("#to", "dan@ask.test")
        b.fill("#subject", "Late-" + self.tag)
        b.fill("#body", "kept text")
        self.assertEqual(b.problems(), [])
        WebClient(self.srv.ports["HTTPPORT"]).login("ann", "Ann-pass1")
        b.click("#sendbutton")
        self.assertEqual(b.evaluate("document.getElementById('error').innerText"), self.texts[90])
        self.assertEqual([b.evaluate("document.title"), b.evaluate("document.characterSet")], [self.texts[89], "EUC-KR"])
        # (the refusal itself is the one failed request, seen as its status and as the browser's log line)
        self.assertEqual([p for p in b.problems() if "403" not in p], [])
        b.evaluate("history.back()")
        harness.wait_for(lambda: b.evaluate("document.getElementById('body') && document.getElementById('body').value")
                         == "kept text", timeout=30)
        port = self.srv.ports["HTTPPORT"]
        for length, text in (("314572800", 92), ("100", 90)):
            head = ("POST /kelv HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                    "Content-Length: %s\r\n" % length)
            with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
                s.sendall((head + "\r\n").encode())
                answer = b""
                while True:
                    got = s.recv(65536)
                    if not got:
                        break
                    answer += got
            page = answer.decode("euc-kr")
            self.assertIn("charset=EUC-KR", page.split("\r\n\r\n")[0])
            wanted = re.escape(self.texts[text]).replace("%d", r"\d+")
            self.assertRegex(page, wanted)

    def sent_copy(self, b, subject):
        """Sends a mail to Dan from the compose form and gives the delivery page of its sent copy, once
        Dan's copy is in and the copy's page no longer changes."""
        u = self.user
        b.open(u + "next=khtmls/mailwrite.html")
        self.assertEqual(b.evaluate("document.querySelector('#composeform input[name=FormOnce]').value.length"), 32)
        had = harness.pop3_count(self.srv, "dan", "Dan-pass1")
        b.fill("#to", "dan@ask.test")
        b.fill("#subject", subject)
        b.fill("#body", "hello")
        b.click("#sendbutton")
        self.assertTrue(b.exists("#mailsent"), b.text()[:300])
        harness.wait_for(lambda: harness.pop3_count(self.srv, "dan", "Dan-pass1") > had, timeout=60)
        b.open(u + "FoldIndex=2&next=khtmls/maillist.html")
        index = b.evaluate("Array.from(document.querySelectorAll('#maillist tr')).filter(r => r.innerText.indexOf(%r)"
                           " >= 0)[0].querySelector('input.pick').name.slice(5)" % subject)
        state = {"last": None}

        def settled():
            now = snapshot(self.srv.home)
            same, state["last"] = now == state["last"], now
            return same
        harness.wait_for(settled, timeout=60, pause=1)
        return u + "MailIndex=%s&next=khtmls/sendcheck.html" % index

    def upload_over_quota(self, b, fv):
        """A file larger than the room left is not stored, and the page says so and what is left."""
        name = "big-%s.bin" % self.tag
        with open(os.path.join(self.files, name), "wb") as f:
            f.write(b"x" * 400 * 1024)
        b.open(fv)
        b.set_files("form[name=form_upload] input[type=file]", [os.path.join(self.files, name)])
        b.submit("form[name=form_upload] input[type=file]")
        got = self.saved(b)
        left = re.search(r"\d+", got[0].replace(name, "")) if got else None
        self.assertTrue(left, got)
        self.assertEqual(got, [filled(self.texts[428], name, int(left.group(0)))])
        self.assertLess(int(left.group(0)), 400)
        self.assertFalse(os.path.exists(self.srv.path("webdir", "ann", name)))

    def boards(self, b, page, field="#create"):
        """Creates the next free board on a board administration page and tries the questions of
        its editor; the name of the board (destroyed again at the end)."""
        b.open(page)
        board = b.evaluate("document.getElementById('newboard').innerText")
        b.click(field)
        self.assertEqual(self.saved(b), [filled(self.texts[385], board)], self.tag)
        editor = page + "&boardfn=" + board
        for control, text in [("#bak_" + board, 614), ("#zip_" + board, 85), ("#rec_" + board, 613),
                              ("#delnote", 470)]:
            self.ask(b, editor, [], control, text, board)
        # Agreed, Compress replaces the index backup and makes the board's archive.
        archive = self.srv.path("zip", "mid" if "MidBoard" in page else "root", "board_eml_%s.zip" % board)
        b.open(editor)
        b.evaluate("window.__yes = 1")
        b.evaluate("document.querySelector('#zip_%s').click()" % board)
        harness.wait_for(lambda: os.path.exists(archive) and os.path.exists(self.srv.path("backup", board + ".board")),
                         timeout=60)
        self.ask(b, editor, [], "#destroy", 469, board, accept=(392, board))
        return board

    def mid_pages(self, b):
        """The group administrator's pages: the notice answers, the board page asks and answers, and
        an account's backup asks."""
        u = self.user
        b.open(u + "Job=MidNoticeMessage")
        b.fill("input[name=Subject]", "Notice-" + self.tag)
        b.evaluate("document.querySelector('textarea[name=Body]').value = 'hello'")
        b.click("#savenotice")
        self.assertEqual(self.saved(b), [self.texts[391]], self.tag)
        self.boards(b, u + "Job=MidBoard")
        self.ask(b, u + "Job=MidUserEdit&workid=dan", [], "#accbackup", 615, "dan")

    def console_pages(self, b):
        base = self.base + "kelv"
        b.open(base + "?Job=RootLogin")
        b.fill("input[name=ID]", "admin")
        b.fill("input[name=Password]", ADMIN_PW)
        b.click("input[type=submit]")
        # Pages are titled with their names in the pack's words.
        b.open(base + "?Job=Root&Next=khtmls/rootuserregister.html")
        self.assertEqual(b.evaluate("document.title"), "%s - %s" % (self.texts[975], self.texts[970]))
        # The console's form makes an account.
        newcomer = "cy" + self.tag
        for field, value in (("ID", newcomer), ("Name", "Cy"), ("Password1", "Cy-pass1"), ("Password2", "Cy-pass1")):
            b.fill("input[name=%s]" % field, value)
        b.click("input[type=submit]")
        self.assertEqual(b.evaluate("document.getElementById('saved').innerText"), filled(self.texts[273], newcomer))
        b.open(base + "?Job=RootUserEdit&workid=ann")
        self.assertEqual(b.evaluate("document.title"), "%s - %s" % (self.texts[242], self.texts[970]))
        b.open(base + "?Job=RootCategory")
        b.fill("#Form8 input[type=text]", "News")
        b.click("#Form8 input[type=submit]")
        self.assertEqual(self.saved(b), [filled(self.texts[619], "News")], self.tag)
        # A virtual address, a group of the store and a board each answer their save.
        sales = "sales-%s@ask.test" % self.tag
        b.open(base + "?Job=RootHost")
        b.fill("#virtual", sales)
        b.fill("#real", "ann")
        b.click("#Form8 input[type=submit]")
        self.assertEqual(self.saved(b), [filled(self.texts[383], sales)], self.tag)
        crew = "Crew-" + self.tag
        b.open(base + "?Job=RootGroupList")
        b.fill("form[name=form_grouplist] input[name=name]", crew)
        b.click("form[name=form_grouplist] input[type=submit]")
        self.assertEqual(self.saved(b), [filled(self.texts[384], crew)], self.tag)
        gid = self.group_number(crew)
        b.open(base + "?Job=RootMultiAdmin")
        b.fill("input[name=IP]", "10.1.2.3")
        b.click("form:has(input[name=IP]) input[type=submit]")
        self.assertEqual(self.saved(b), [filled(self.texts[619], "10.1.2.3")], self.tag)
        self.boards(b, base + "?Job=RootBoard")
        # The site calendar's day popup answers its saves, and asks before its deletes (the rows below).
        day = base + "?Job=RootCalendarMemo&year=2026&mon=12&mday=24"
        b.open(day)
        b.fill("#Memo", "site day")
        b.click("#RegisterCalMemo")
        self.assertEqual(self.saved(b), [filled(self.texts[555], "2026.12.24")], self.tag)
        b.fill("#SpecialDay", "Eve")
        b.click("#RegisterCalSpecialDay")
        self.assertEqual(self.saved(b), [filled(self.texts[316], "2026.12.24")], self.tag)
        # The queue viewer is one click from the system page.
        b.open(base + "?Job=RootSystemInfo")
        b.click("#queuelink")
        self.assertTrue(b.exists("button[name=Flush]"), b.text()[:300])
        for row in [
            (base + "?Job=RootSystemInfo", "form:has(input[name=ControlJob][value='1']) input[type=submit]", 371,
             "ask.test"),
            (base + "?Job=RootSystemInfo", "form:has(input[name=RemoveOldRoot]) input[type=submit]", 372, ""),
            (base + "?Job=RootSystemInfo", "form:has(input[name=BackupRoot]) input[type=submit]", 374, ""),
            (base + "?Job=RootUserList", "a[href*=AccUnzip]", 373, "ann"),
            (base + "?Job=RootUserList", "a[href*=AccZip]", 425, "ann"),
            (day, "#DeleteCalMemo", 426, "2026.12.24", (315, "2026.12.24")),
            (day, "#DeleteCalSpecialDay", 427, "2026.12.24", (317, "2026.12.24")),
            (base + "?Job=RootUserList", "a[href*=AccRestoreBase]", 394, "ann"),
            (base + "?Job=RootCategory", "#categories input[type=submit]", 353, "News", (392, "News")),
            (base + "?Job=RootHost", "#hosts input[type=submit]", 353, sales, (392, sales)),
            (base + "?Job=RootMultiAdmin", "form:has(input[name=delete]) input[type=submit]", 353, "10.1.2.3",
             (392, "10.1.2.3")),
        ]:
            page, control, text, what = row[:4]
            self.ask(b, page, [], control, text, what, accept=row[4] if len(row) > 4 else None)
        # The system page's backup answers on the page the administrator lands on, which stays.
        b.open(base + "?Job=RootSystemInfo")
        b.evaluate("window.__yes = 1")
        b.click("form:has(input[name=BackupRoot]) input[type=submit]")
        self.assertEqual(self.saved(b), [self.texts[220]])
        self.assertFalse(b.exists("meta[http-equiv=refresh]"))
        self.file_manager(b, base)
        self.group_tree(b, base)
        # The bulk backup counts the ticked accounts whose earlier backups it replaces.
        ticks = [("form[name=Form51] input[name^=Check]", 0), ("form[name=Form51] input[name^=Check]", 1)]
        for n in (2, 1):
            self.ask(b, base + "?Job=RootUserList", ticks[:n], "a[href='javascript:AccsBak()']", 404, "", n, 405)
        # With the number field empty there is nothing named to ask about.
        b.open(base + "?Job=RootGroupList")
        b.evaluate("document.addEventListener('submit', function (e) { e.preventDefault(); })")
        b.evaluate("document.querySelector('#groupdelete input[type=submit]').click()")
        self.assertEqual(b.evaluate("window.__asked"), [])
        self.ask(b, base + "?Job=RootGroupList", [], "#groupdelete input[type=submit]", 616, gid, accept=(392, crew),
                 fills=[("#groupdelete input[name=gid]", gid)])
        # Releasing accounts from a group of the tree counts the ticked ones (none ticked: nothing to ask).
        b.open(base + "?Job=RootGT")
        self.assertEqual(b.evaluate("document.getElementById('releaselist').getAttribute('data-question')"),
                         self.texts[361])
        b.open(base + "?Job=RootSystemInfo&ViewLog=8")
        before = snapshot(self.srv.home)
        b.evaluate("document.querySelector('button[name=Flush]').click()")
        self.assertEqual(b.evaluate("window.__asked"), [filled(self.texts[368], "", 0)])
        self.assertEqual(changed(before, snapshot(self.srv.home)), [])

    def agree(self, b, page, control):
        """Agrees to the control's question; the line of the page it lands on."""
        b.open(page)
        b.evaluate("window.__yes = 1")
        b.mark_page()
        b.evaluate("document.querySelector(%r).click()" % control)
        self.assertTrue(b.wait_replaced())
        return self.saved(b)

    def file_manager(self, b, base):
        """The file manager's folder remove asks, naming the folder; the server's own folders and a
        folder that is not empty stay, each answered with a line."""
        t = self.tag
        page = base + "?Job=RootFV&path=./"
        spare, full = "spare-" + t, "full-" + t
        os.makedirs(self.srv.path(spare))
        os.makedirs(self.srv.path(full))
        with open(self.srv.path(full, "keep.txt"), "w") as f:
            f.write("keep\n")
        remove = "form:has(> input[name=dest][value='%s']) input[type=submit]"
        self.ask(b, page, [], remove % spare, 93, spare)
        self.assertEqual(self.agree(b, page, remove % spare), [filled(self.texts[392], spare)])
        self.assertFalse(os.path.exists(self.srv.path(spare)))
        for folder, text in (("mx", 54), ("spam", 54), ("refuse", 54), (full, 55)):
            self.ask(b, page, [], remove % folder, 93, folder)
            self.assertEqual(self.agree(b, page, remove % folder), [filled(self.texts[text], folder)], t)
            self.assertTrue(os.path.isdir(self.srv.path(folder)), folder)
        self.assertTrue(os.path.exists(self.srv.path(full, "keep.txt")))
        # A folder of the list (below the top) is removed by its own form, asked first too.
        os.makedirs(self.srv.path(full, "inner"))
        inner = base + "?Job=RootFV&path=./%s/" % full
        b.open(inner)
        form = b.evaluate("document.querySelector(\"form[data-question-what='inner']\").id")
        self.ask(b, inner, [], "input[form='%s']" % form, 93, "inner")
        self.assertEqual(self.agree(b, inner, "input[form='%s']" % form), [filled(self.texts[392], "inner")])
        self.assertFalse(os.path.exists(self.srv.path(full, "inner")))
        # The server's own folder is not renamed away either.
        b.open(page)
        form = b.evaluate("document.querySelector(\"form[id^=folderrename]:has(input[name=dest][value=skip])\").id")
        self.assertEqual(self.agree(b, page, "input[form='%s']" % form), [filled(self.texts[54], "skip")])
        self.assertTrue(os.path.isdir(self.srv.path("skip")))

    def group_tree(self, b, base):
        """Every operation of the group tree answers with a line naming the group, or why nothing
        was done."""
        t = self.tag
        east, west, north = "east-" + t, "west-" + t, "north-" + t
        tree = base + "?Job=RootGT"
        at = lambda name: tree + "&path=./data/group/%s/" % name  # noqa: E731

        def line(page, action, fills=()):
            b.open(page)
            for selector, value in fills:
                b.fill(selector, value)
            b.evaluate("window.__yes = 1")
            b.mark_page()
            b.evaluate(action)
            self.assertTrue(b.wait_replaced())
            return self.saved(b)
        create = "document.forms.form_foldc.submit()"
        for name, text in ((east, 56), (east, 57), (west, 56)):
            self.assertEqual(line(tree, create, [("form[name=form_foldc] input[name=Name]", name)]),
                             [filled(self.texts[text], "/%s/" % name)], t)
        rename = "a[href*='work=folderrename'][href*='dest=%s']"
        for old, new, text, names in ((west, north, 58, ("/%s/" % west, "/%s/" % north)),
                                      (north, east, 59, ("/%s/" % north, east))):
            b.open(tree)
            b.click(rename % old)
            b.fill("form[name=Form10] input[name=Name]", new)
            b.click("form[name=Form10] input[name=accept]")
            self.assertEqual(self.saved(b), [named(self.texts[text], *names)], t)
        # Dan joins the east group; cutting none says so, cutting him puts him on the clipboard.
        self.assertEqual(line(at(east), "GroupWork('insert', 'dan')"), [filled(self.texts[150], "/%s/" % east, 1)], t)
        self.assertEqual(line(at(east), "GroupWork('pack', 'dan')"), [filled(self.texts[179], "/%s/" % east, 1)], t)
        # The account picker's Regiment group and Upper group links count the ticked accounts they
        # assigned, or say why none was: nothing ticked, or Boss belongs to no group yet.
        picker = base + "?Job=RootGTUserList&path=./data/group/%s/" % east
        tick = "document.querySelector('form[name=Form51] input[name=Check%s]').checked = true;"
        for action, text, count in (("InsertAccList()", 192, None), ("PackAccList()", 192, None),
                                    (tick % "boss" + "PackAccList()", 200, None),
                                    (tick % "dan" + "InsertAccList()", 150, 1),
                                    (tick % "dan" + "PackAccList()", 179, 1)):
            self.assertEqual(line(picker, action), [filled(self.texts[text], "/%s/" % east, count)], (t, action))
        self.assertEqual(line(at(east), "CutAccList()"), [filled(self.texts[146], "/%s/" % east)], t)
        tick = "document.querySelector('form[name=form_file] input[value=dan]').checked = true;"
        self.assertEqual(line(at(east), tick + "CutAccList()"), [filled(self.texts[145], "/%s/" % east, 1)], t)
        self.assertEqual(line(at(north), "PasteGroup()"), [filled(self.texts[150], "/%s/" % north, 1)], t)
        self.assertTrue(os.path.exists(self.srv.path("data", "group", north, "dan")))
        self.assertEqual(line(at(north), "PasteGroup()"), [filled(self.texts[151], "/%s/" % north)], t)
        self.assertEqual(line(at(north), tick + "document.getElementById('releaselist').click()"),
                         [filled(self.texts[144], "/%s/" % north, 1)], t)
        self.assertEqual(line(at(north), "kgSubmit(kgState('folderflush'))"), [filled(self.texts[144], "/%s/" % north, 0)], t)
        delete = "a[href*='DeleteGroup'][href*=\"'%s'\"]" % east
        self.ask(b, tree, [], delete, 292, east)
        self.assertEqual(line(tree, "document.querySelector(%r).click()" % delete), [filled(self.texts[392], "/%s/" % east)], t)
        self.assertFalse(os.path.exists(self.srv.path("data", "group", east)))

    def group_number(self, name):
        """The number of the group store's group of that name."""
        folder = self.srv.path("data")
        for entry in os.listdir(folder):
            if entry.endswith(".grp") and entry != "0.grp":
                with open(os.path.join(folder, entry), "rb") as f:
                    if name.encode() + b"\0" in f.read():
                        return entry[:-4]
        self.fail("no group " + name)



# The English pack runs on an installation of its own (test_page_questions_english_browser.py).
class KoreanPack(PageQuestions, unittest.TestCase):
    def test_korean(self):
        self.run_in("")


if __name__ == "__main__":
    unittest.main()
