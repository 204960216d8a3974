"""Addresses through the shipped pages in headless Chromium, in Korean and in English: look-alike,
trailing-dot, '+', leading '-' and '@' values refused with the text of their cause on every page
that sets an address (sign-up, the console's registration, account editor and virtual addresses, a
mid administrator's registration and editor); a mid administrator whose Domain is a whole address
registering with an empty mail name; the console giving role mailboxes and any ID of the character
rule, a display name around a virtual address dropped; sign-up and mid administrators refused role
names (RFC 2142's too) and their look-alikes, while names near the administrator's ID are anyone's;
sign-up slowed after five accounts from one address; a pair that is an account's own address kept,
its question and refusal naming the account, and a delete naming no row changing nothing; a rename
that carries the account's virtual addresses and deletions, one account or the ticked ones, whose
question names them; a mid administrator kept off the administrator's account; the administrator's
address held to the rule on the settings page, then changed and mailed at once, one copy for its
role addresses and none for the postmaster account an earlier setting left. Every page loads its
files, raises no script error and shows one charset. Screenshots are kept in
<build>/e2e-artifacts/ (addresses-<language>-<step>.png)."""
import os
import poplib
import smtplib
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from browser import CHROMIUM, Browser  # noqa: E402
from harness import Server, kelvtest  # noqa: E402

ARTIFACTS = os.path.join(harness.BUILD, "e2e-artifacts")
DOMAIN = "a.test"
ADMIN_PW = "Addr-Admin1"
# The question asked before an action is kept across the page that follows it; the console's
# work window is this window.
WATCH = """
window.__errors = [];
window.addEventListener('error', function (e) { window.__errors.push(String(e.message || e.type)); }, true);
window.confirm = function (q) { sessionStorage.setItem('asked', q); return true; };
window.open = function () { return null; };
(function () {
  var submit = HTMLFormElement.prototype.submit;
  HTMLFormElement.prototype.submit = function () { this.target = '_self'; return submit.call(this); };
})();
"""
CYRILLIC = "b\u043ess"      # 'o' of another script
FULL_WIDTH = "\uff42\uff11"  # full-width b1


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def hosts(srv):
    try:
        with open(srv.path("data", "hosts.data"), "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return []
    count = struct.unpack("<i", data[:4])[0]
    return sorted((data[4 + 128 * i:68 + 128 * i].split(b"\0")[0].decode(),
                   data[68 + 128 * i:132 + 128 * i].split(b"\0")[0].decode()) for i in range(count))


def domain_of(srv, uid):
    """The account's stored Domain field."""
    with open(srv.path("data", "userd", uid, "100.sec"), "rb") as f:
        return f.read()[8 + 824:8 + 824 + 64].split(b"\0")[0].decode("latin-1")


def mails(srv, uid):
    return [line for line in harness.kelvtest("show", srv.home, uid).splitlines() if line]


@unittest.skipIf(CHROMIUM is None, "chromium is not installed")
class AddressPages(unittest.TestCase):
    def clean(self, b, step):
        problems = [p for p in b.problems() if "/favicon.ico" not in p]
        self.assertEqual(problems, [], step)
        self.assertEqual(b.evaluate("document.characterSet"), "EUC-KR", step)
        self.assertEqual(b.evaluate("window.__errors"), [], step)

    def refused(self, b, text, step):
        self.assertIn(text, b.text(), step)
        self.clean(b, step)

    def bulk_delete(self, b, srv, t, page, link, uids, pairs, step):
        """Ticks the accounts on a list page and removes them: the question names them and their pairs."""
        b.open(page)
        b.evaluate("sessionStorage.removeItem('asked')")
        b.evaluate(";".join("document.forms.Form51.Check%s.click()" % uid for uid in uids))
        b.click("a[href=\"javascript:%s\"]" % link)
        self.assertEqual(b.evaluate("sessionStorage.getItem('asked')"),
                         harness.pack_filled(t[535], "", len(uids), pairs))
        self.clean(b, step)
        for uid in uids:
            self.assertFalse(os.path.exists(srv.path("data", "user", uid)), uid)

    def journey(self, language, packfile):
        srv = Server(cfg={"LANGUAGE": language} if language else {}, start=False)
        tag = language or "ko"
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "ID=admin", "Password=" + ADMIN_PW, "EMAILID=boss",
                     "TotalDiskSize=10240")
            with open(srv.path("data", "domain.cfg"), "w") as f:
                f.write("r2.test\n")
            # postmaster: the account a start under the shipped EMAILID made, with a password nobody got.
            for uid in ("midb", "z1", "d1", "d2", "d3", "boss", "ed", "postmaster"):
                kelvtest("adduser", srv.home, uid, uid[:6].capitalize() + "-pass1")
            kelvtest("setuser", srv.home, "midb", "MidAdmin=1", "BoardGroup=5", "MaxUser=10", "MaxCapa=1000",
                     "MultiIP=1", "Domain=midb@r2.test")
            srv.start()
            t = pack(srv, packfile)
            root = "http://127.0.0.1:%d/kelv" % srv.ports["HTTPPORT"]
            front = "http://127.0.0.1:%d/" % srv.ports["HTTPPORT"]
            with Browser(ARTIFACTS, width=1280, height=2400) as b:
                step = "start"
                try:
                    b.call("Page.addScriptToEvaluateOnNewDocument", source=WATCH)
                    b.watch()
                    step = "console-login"
                    b.open(root + "?Job=RootLogin")
                    b.fill("input[name=ID]", "admin")
                    b.fill("input[name=Password]", ADMIN_PW)
                    b.click("input[type=submit]")

                    step = "virtual-addresses"
                    for virtual, real, text in (("vx@r2.test", "z1", None), ("dx@r2.test", "d1", None),
                                                ("DY@R2.test", "D1", None), ("d2x@r2.test", "d2", None),
                                                ("mb@r2.test", "midb", None), ("webmaster@r2.test", "z1", None),
                                                ("Zed <zed@example.org>", "z1", None), ("abuse@r2.test", "z1", 936),
                                                ("v+x@r2.test", "z1", 926), ("-v@r2.test", "z1", 928),
                                                ("zz@r2.test", "nosuch", 939), (CYRILLIC + "@r2.test", "z1", 930),
                                                (FULL_WIDTH + "@r2.test", "z1", 930), ("a1@r2.test.", "z1", 933),
                                                ("b1@@r2.test", "z1", 932), ("x@r2.test, z@r2.test", "z1", 932),
                                                ("ed@" + DOMAIN, "z1", 937)):
                        b.open(root + "?Job=RootHost")
                        b.fill("#Form8 input[name=virtual]", virtual)
                        b.fill("#Form8 input[name=real]", real)
                        b.click("#add")
                        if text:
                            self.refused(b, t[text], "%s %s" % (step, virtual))
                        else:
                            self.clean(b, step)
                    self.assertEqual(hosts(srv), [("d2x@r2.test", "d2@" + DOMAIN), ("dx@r2.test", "d1@" + DOMAIN),
                                                  ("dy@r2.test", "d1@" + DOMAIN), ("mb@r2.test", "midb@" + DOMAIN),
                                                  ("vx@r2.test", "z1@" + DOMAIN), ("webmaster@r2.test", "z1@" + DOMAIN),
                                                  ("zed@example.org", "z1@" + DOMAIN)])
                    b.screenshot("addresses-%s-virtual" % tag)

                    step = "console-register"
                    for domain, text in ((FULL_WIDTH + "@r2.test", 930), ("new1@r2.test.", 933), ("r2.test.", 933),
                                         (CYRILLIC + "@r2.test", 930), ("boss@" + DOMAIN, 938)):
                        b.open(root + "?Job=Root&Next=khtmls/rootuserregister.html")
                        for name, value in (("ID", "new1"), ("Password1", "New1-pass"), ("Password2", "New1-pass"),
                                            ("Domain", domain)):
                            b.fill("input[name=%s]" % name, value)
                        b.click("input[type=submit]")
                        self.refused(b, t[text], "%s %s" % (step, domain))
                    self.assertFalse(os.path.exists(srv.path("data", "user", "new1")))
                    # The console gives any ID of the character rule: role mailboxes and names like them too.
                    for uid, text in (("p0stmaster", None), ("b0ss", None), ("hostmaster-", None), ("webmaster", None),
                                      ("-ann", 928), (".ann", 633), ("an+n", 926), ("rootuserlist", 936)):
                        b.open(root + "?Job=Root&Next=khtmls/rootuserregister.html")
                        for name, value in (("ID", uid), ("Password1", "New1-pass"), ("Password2", "New1-pass")):
                            b.fill("input[name=%s]" % name, value)
                        b.click("input[type=submit]")
                        if text:
                            self.refused(b, t[text], "%s %s" % (step, uid))
                        else:
                            self.clean(b, step)
                        self.assertEqual(os.path.exists(srv.path("data", "user", uid)), text is None, uid)

                    step = "console-editor"
                    for domain, text in (("b1@r2.test.", 933), (CYRILLIC + "@r2.test", 930), ("b1@@r2.test", 932),
                                         ("bob+list@r2.test", 926)):
                        b.open(root + "?Job=RootUserEdit&ID=ed")
                        b.fill("input[name=Domain]", domain)
                        b.click("#save")
                        self.refused(b, t[text], "%s %s" % (step, domain))
                    b.open(root + "?Job=RootUserEdit&ID=ed")
                    b.fill("input[name=Domain]", "edv@r2.test")
                    b.click("#save")
                    self.clean(b, step)
                    self.assertIn(("edv@r2.test", "ed@" + DOMAIN), hosts(srv))

                    step = "pair-of-an-account"
                    # The pair behind ed's own address: the question names the account, the delete is
                    # refused naming it, and the pair stays with the account.
                    b.open(root + "?Job=RootHost")
                    b.evaluate("sessionStorage.removeItem('asked')")
                    row = ("Array.from(document.querySelectorAll('#hosts tr'))"
                           ".find(function (r) { return r.cells[0].textContent === 'edv@r2.test'; })")
                    b.mark_page()
                    b.evaluate(row + ".querySelector('input[type=submit]').click()")
                    b.wait_replaced()
                    self.assertEqual(b.evaluate("sessionStorage.getItem('asked')"),
                                     t[538].replace("%s", "edv@r2.test", 1).replace("%s", "ed", 1))
                    self.refused(b, t[537].replace("%s", "edv@r2.test", 1).replace("%s", "ed", 1), step)
                    self.assertIn(("edv@r2.test", "ed@" + DOMAIN), hosts(srv))
                    # A delete naming no row changes nothing and says so.
                    before = hosts(srv)
                    b.open(root + "?Job=RootHost")
                    b.mark_page()
                    b.evaluate("var f = document.querySelector('#hosts form'); f.Delete.value = 'x';"
                               "f.removeAttribute('data-question'); f.submit()")
                    b.wait_replaced()
                    self.refused(b, t[129], step)
                    self.assertEqual(hosts(srv), before)

                    step = "rename-carries-pairs"
                    b.open(root + "?Job=RootUserEdit&ID=z1")
                    b.fill("input[name=NewID]", "zeta")
                    b.click("#save")
                    self.clean(b, step)
                    self.assertTrue(os.path.exists(srv.path("data", "user", "zeta")))
                    self.assertIn(("vx@r2.test", "zeta@" + DOMAIN), hosts(srv))

                    step = "delete-question"
                    b.open(root + "?Job=RootUserList")
                    b.evaluate("sessionStorage.removeItem('asked')")
                    b.click("a[href=\"javascript:AccDel('d1',2)\"]")
                    self.assertEqual(b.evaluate("sessionStorage.getItem('asked')"),
                                     harness.pack_filled(t[925], "d1", 2))
                    self.clean(b, step)
                    self.assertFalse(os.path.exists(srv.path("data", "user", "d1")))

                    step = "bulk-delete-question"
                    self.bulk_delete(b, srv, t, root + "?Job=RootUserList", "AccsDel()", ("d2", "d3"), 1, step)
                    self.assertEqual(hosts(srv), [("edv@r2.test", "ed@" + DOMAIN), ("mb@r2.test", "midb@" + DOMAIN),
                                                  ("vx@r2.test", "zeta@" + DOMAIN),
                                                  ("webmaster@r2.test", "zeta@" + DOMAIN),
                                                  ("zed@example.org", "zeta@" + DOMAIN)])
                    # The mid administrators' list names the pairs too; declined, nothing goes.
                    b.open(root + "?Job=RootMidList&listtype=2")
                    b.evaluate("window.confirm = function (q) { sessionStorage.setItem('asked', q); return false; }")
                    # Nothing ticked: the page says what Remove takes.
                    b.evaluate("window.alert = function (q) { sessionStorage.setItem('told', q); }; AccsDel()")
                    self.assertEqual(b.evaluate("sessionStorage.getItem('told')"), t[536])
                    b.evaluate("document.forms.Form51.Checkmidb.click(); AccsDel()")
                    self.assertEqual(b.evaluate("sessionStorage.getItem('asked')"),
                                     harness.pack_filled(t[535], "", 1, 1))
                    b.evaluate("AccDel('midb', document.forms.Form51.Checkmidb.getAttribute('data-pairs'))")
                    self.assertEqual(b.evaluate("sessionStorage.getItem('asked')"),
                                     harness.pack_filled(t[925], "midb", 1))
                    self.clean(b, step)
                    self.assertTrue(os.path.exists(srv.path("data", "user", "midb")))

                    step = "settings-administrator"
                    for emailid, text in (("x@y.test", 931), ("a b", 930), ("trail.", 933), ("a..b", 933),
                                          (CYRILLIC, 930), ("root", 936), ("abuse", 936), ("p0stmaster", 534),
                                          ("bob+x", 926), ("-boss", 928)):
                        b.open(root + "?Job=RootModifyEnv")
                        b.fill("input[name=EmailID]", emailid)
                        b.click("input[type=image]")
                        self.refused(b, t[text], "%s %s" % (step, emailid))
                    self.assertFalse(any(os.path.exists(srv.path("data", "user", u)) for u in ("root", "abuse")))
                    b.open(root + "?Job=RootModifyEnv")
                    b.fill("input[name=EmailID]", "chief")
                    b.click("input[type=image]")
                    self.clean(b, step)
                    self.assertTrue(os.path.exists(srv.path("data", "user", "chief")))
                    # The console places the administrator's account in the mid administrator's group.
                    kelvtest("setuser", srv.home, "chief", "BoardGroup=5")

                    step = "sign-up"
                    for uid, domain, text in (("admin", "", 936), ("postmaster-", "", 534), ("chief", "", 936),
                                              ("webmaster", "", 936), ("p0stmaster", "", 534), ("postmast3r", "", 534),
                                              ("r00t", "", 534), ("info", "", 936), ("www", "", 936), ("5ales", "", 534),
                                              ("-ann", "", 928), ("z1", "r00t@" + DOMAIN, 534),
                                              ("z1", "z1+tag@" + DOMAIN, 926), ("z1", CYRILLIC + "@" + DOMAIN, 930),
                                              ("z1", "z9@" + DOMAIN + ".", 933), ("z1", "ed@" + DOMAIN, 937)):
                        b.open(front)
                        b.click("#registerlink")
                        for sel, value in (("#ID", uid), ("#Password1", "Su-pass1"), ("#Password2", "Su-pass1"),
                                           ("#Domain", domain)):
                            b.fill(sel, value)
                        b.click("#registerbutton")
                        self.refused(b, t[text], "%s %s %s" % (step, uid, domain))
                    # The IDs the pairs left are free again, and take none of their mail; names near the
                    # administrator's ID are ordinary names. The sixth account from one address in ten
                    # minutes is refused.
                    for uid in ("z1", "d1", "chief_", "ch1ef", "j.chief", "chiefs"):
                        b.open(front)
                        b.click("#registerlink")
                        for sel, value in (("#ID", uid), ("#Password1", "Su-pass1"), ("#Password2", "Su-pass1")):
                            b.fill(sel, value)
                        b.click("#registerbutton")
                        if uid == "chiefs":
                            self.refused(b, t[929], "%s %s" % (step, uid))
                        else:
                            self.assertTrue(b.exists("#registered"), b.text())
                            self.clean(b, step)
                        self.assertEqual(os.path.exists(srv.path("data", "user", uid)), uid != "chiefs", uid)

                    step = "mid-login"
                    b.open(front)
                    b.fill("#ID", "midb")
                    b.fill("#Password", "Midb-pass1")
                    b.click("#loginbutton")
                    prog = front + b.evaluate("document.querySelector('form[action^=\"/kelv\"]')"
                                              ".getAttribute('action')")[1:]
                    listing = prog + "Job=MidUserList&ID=midb&listtype=2"
                    b.open(listing)
                    self.clean(b, step)
                    self.assertNotIn("AccMod('midb','chief')", b.evaluate("document.body.innerHTML"))

                    step = "mid-register"
                    register = b.evaluate("document.querySelector('a[target=selfwindow1]').href")
                    for workid, name, text in (("emp8", "x@evil.test", 931), ("emp8", CYRILLIC, 930),
                                               ("emp8", FULL_WIDTH, 930), ("admin", "", 936),
                                               ("p0stmaster", "", 534), ("emp8", "r00t", 534),
                                               ("emp8", "Sales", 936), ("emp8", "team+x", 926),
                                               ("emp7", "", None), ("emp9", "Team", None)):
                        b.open(register)
                        for sel, value in (("#workid", workid), ("#pw1", "Emp-pass1"), ("#pw2", "Emp-pass1"),
                                           ("#name", "Emp"), ("#domain", name)):
                            b.fill(sel, value)
                        b.click("#register")
                        if text:
                            self.refused(b, t[text], "%s %s" % (step, name))
                        else:
                            self.clean(b, step)
                    self.assertFalse(os.path.exists(srv.path("data", "user", "emp8")))
                    self.assertEqual(domain_of(srv, "emp7"), "")  # the own address, never "@r2.test"
                    self.assertEqual(domain_of(srv, "emp9"), "team@r2.test")
                    self.assertIn(("team@r2.test", "emp9@" + DOMAIN), hosts(srv))

                    step = "mid-editor"
                    for workid in ("emp7", "emp9"):
                        before = hosts(srv)
                        b.open(prog + "Job=MidUserEdit&ID=midb&workid=" + workid)
                        b.click("#save")  # only the form as shown
                        self.clean(b, step)
                        self.assertEqual(hosts(srv), before)
                    self.assertEqual((domain_of(srv, "emp7"), domain_of(srv, "emp9")), ("", "team@r2.test"))
                    b.open(prog + "Job=MidUserEdit&ID=midb&workid=emp9")
                    b.fill("input[name=Domain]", CYRILLIC)
                    b.click("#save")
                    self.refused(b, t[930], step)
                    b.open(prog + "Job=MidUserEdit&ID=midb&workid=chief")
                    self.assertIn("Access Denied.", b.text())

                    step = "mid-bulk-delete-question"
                    self.bulk_delete(b, srv, t, listing, "AccsDel('midb')", ("emp7", "emp9"), 1, step)
                    self.assertNotIn(("team@r2.test", "emp9@" + DOMAIN), hosts(srv))
                    b.screenshot("addresses-%s-mid" % tag)
                except BaseException:
                    shot = b.screenshot("addresses-%s-failed-%s" % (tag, step))
                    sys.stderr.write("screenshot of the failed step: %s\n" % shot)
                    raise
            self.mail_checks(srv)
        finally:
            srv.close()

    def mail_checks(self, srv):
        # The administrator's new address takes mail at once; its role addresses give one copy.
        before = len(mails(srv, "chief"))
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            self.assertEqual(s.sendmail("x@remote.test", ["chief@" + DOMAIN],
                                        "Subject: to chief\r\n\r\nx\r\n"), {})
            self.assertEqual(s.sendmail("x@remote.test", ["postmaster@" + DOMAIN, "abuse@" + DOMAIN,
                                                          "Postmaster@r2.test"], "Subject: roles\r\n\r\nx\r\n"), {})
            # The renamed account's pair reaches it; the deleted account's pairs are gone.
            self.assertEqual(s.sendmail("x@remote.test", ["vx@r2.test"], "Subject: to vx\r\n\r\nx\r\n"), {})
            with self.assertRaises(smtplib.SMTPRecipientsRefused):
                s.sendmail("x@remote.test", ["dx@r2.test"], "Subject: to dx\r\n\r\nx\r\n")
        self.assertTrue(harness.wait_for(lambda: len(mails(srv, "chief")) == before + 2, timeout=60),
                        mails(srv, "chief"))
        # The account an earlier administrator's address left takes no role mail.
        self.assertEqual(mails(srv, "postmaster"), [])
        p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
        try:
            p.user("zeta")
            p.pass_("Z1-pass1")
            self.assertEqual(p.stat()[0], 1)
        finally:
            p.quit()
        p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
        try:
            p.user("z1")
            p.pass_("Su-pass1")
            # The new z1 holds none of the pair's mail that followed zeta (a welcome mail at most).
            subjects = [line for n in range(1, p.stat()[0] + 1) for line in p.top(n, 0)[1]
                        if line.lower().startswith(b"subject:")]
            self.assertNotIn(b"Subject: to vx", subjects)
            self.assertLessEqual(len(subjects), 1, subjects)
        finally:
            p.quit()

    def test_korean(self):
        self.journey("", "languagepack.txt")

    def test_english(self):
        self.journey("en", "languagepacken.txt")


if __name__ == "__main__":
    unittest.main()
