"""The console's account import and export end to end: the import form's upload registers one
account per good line and reports every bad line ("line N: ID: reason") on the page and in the fail
list, writing nothing for it; the delete mode deletes or re-states accounts; the export is a CSV
that a spreadsheet shows without running anything and that a second installation imports as the
same accounts; the two downloads send nothing for a name that is not a plain file name."""
import csv
import http.client
import io
import os
import poplib
import sys
import unittest
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_console_accounts import AccountsBase, DOMAIN, make_server  # noqa: E402


def upload(browser, fields, filename, data):
    """A multipart POST of the console (its cookies) with one file field File1."""
    boundary = uuid.uuid4().hex
    parts = []
    for name, value in fields.items():
        parts.append(b'--%s\r\nContent-Disposition: form-data; name="%s"\r\n\r\n%s\r\n'
                     % (boundary.encode(), name.encode(), value.encode()))
    parts.append(b'--%s\r\nContent-Disposition: form-data; name="File1"; filename="%s"\r\n'
                 b"Content-Type: text/csv\r\n\r\n%s\r\n" % (boundary.encode(), filename.encode(), data))
    parts.append(b"--%s--\r\n" % boundary.encode())
    body = b"".join(parts)
    conn = http.client.HTTPConnection("127.0.0.1", browser.srv.ports["HTTPPORT"], timeout=60,
                                      source_address=(browser.source, 0))
    try:
        headers = {"Content-Type": "multipart/form-data; boundary=" + boundary,
                   "Cookie": "; ".join("%s=%s" % kv for kv in browser.jar.items())}
        conn.request("POST", "/" + browser.srv.pgname, body, headers)
        return conn.getresponse().read().decode("latin-1")
    finally:
        conn.close()


def raw_get(srv, browser, query):
    """The whole response of a console GET (head and body) as bytes."""
    conn = http.client.HTTPConnection("127.0.0.1", srv.ports["HTTPPORT"], timeout=30,
                                      source_address=(browser.source, 0))
    try:
        conn.request("GET", "/%s?%s" % (srv.pgname, query),
                     headers={"Cookie": "; ".join("%s=%s" % kv for kv in browser.jar.items())})
        r = conn.getresponse()
        return r.getheaders(), r.read()
    finally:
        conn.close()


class ImportBase(AccountsBase):
    def import_file(self, data, delete=False, filename="accounts.csv"):
        fields = {"Job": "RootUserImport", "CSRF": self.console.csrf}
        if delete:
            fields["DeleteAccs"] = "1"
        return upload(self.console, fields, filename, data)

    def hosts(self):
        with open(self.srv.path("data", "hosts.data"), "rb") as f:
            return f.read()

    def pop3_login(self, uid, pw):
        p = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        try:
            p.user(uid)
            p.pass_(pw)
            return True
        except poplib.error_proto:
            return False
        finally:
            p.quit()


class Import(ImportBase):
    def test_register_lines_good_and_bad(self):
        self.assertEqual(self.register("taken"), "0|Success")
        data = (b"#ID,Password,Name,Email\r\n"
                b"good1,Good-pw1,Good One,\r\n"
                b"../x,pw1,X,\r\n"
                b"nopw\r\n"
                b"dots,......,Dots,\r\n"
                b"extra,pw1,Extra,dom.test,more\r\n"
                b"taken,pw1,Taken,\r\n"
                b"vown,Vown-pw1,VO,shared@alias.test\r\n"
                b"vsteal,pw1,VS,shared@alias.test\r\n"
                b"; a comment\r\n"
                b"good2\tGood-pw2\tGood Two\r\n"
                b"quote,pw1,\"open,\r\n"
                b"p0stmaster,Pw-p0st1,P,\r\n"
                b"-dash,pw1,D,\r\n")
        page = self.import_file(data, filename="../../evil name.csv")
        reasons = ["line 3: ../x: ID not acceptable", "line 4: nopw: no password",
                   "line 5: dots: password not exported (......)", "line 6: extra: extra field",
                   "line 7: taken: ID exists", "line 9: vsteal: address in use",
                   "line 12: quote: quote not closed",
                   "line 14: -dash: ID kept for the system (postmaster, root, abuse and the like), or of a kept form ('-' first, a dot last or doubled)"]
        for r in reasons:
            self.assertIn(r + "<br>", page)
        self.assertIn('name="Form51"', page, "the account list follows the report")
        with open(self.srv.path("userlist_registerfail.txt"), "rb") as f:
            self.assertEqual(f.read(), ("\r\n".join(reasons) + "\r\nuser register list 4/12 users\r\n").encode())
        for bad in ("dots", "extra", "vsteal", "quote", "nopw", "-dash"):
            self.assertFalse(self.exists("data", "user", bad), bad)
            self.assertFalse(self.exists("data", "userd", bad), bad)
        self.assertFalse(self.exists("data", "x"))
        self.assertFalse(self.exists("evil name.csv"))
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.srv.home), "evil name.csv")))
        hosts = self.hosts()
        self.assertEqual(hosts.count(b"shared@alias.test"), 1)
        self.assertIn(b"vown@" + DOMAIN.encode(), hosts)
        self.assertNotIn(b"vsteal", hosts)
        # The console gives any ID of the character rule, a look-alike of a role name too.
        for uid, pw in (("good1", "Good-pw1"), ("good2", "Good-pw2"), ("vown", "Vown-pw1"), ("p0stmaster", "Pw-p0st1")):
            self.assertTrue(self.pop3_login(uid, pw), uid)
        self.assertTrue(self.srv.wait_log("webmail.log", "Register new users list. (4/12)"))

    def test_delete_mode(self):
        for uid in ("del1", "del2", "del3"):
            self.assertEqual(self.register(uid, "Del-pw1"), "0|Success")
        page = self.import_file(b"del1,-2\r\ndel2,1\r\ndel3,x\r\nnobody,-2\r\ndel3,-1\r\n", delete=True)
        self.assertIn("line 3: del3: State is not a number<br>", page)
        self.assertIn("line 4: nobody: no such account<br>", page)
        self.assertIn("line 5: del3: State -1 changes nothing<br>", page)
        self.assertFalse(self.exists("data", "user", "del1"))
        self.assertFalse(self.exists("data", "userd", "del1"))
        self.assertFalse(self.pop3_login("del2", "Del-pw1"), "state 1 suspends")
        self.assertTrue(self.pop3_login("del3", "Del-pw1"))
        with open(self.srv.path("userlist_deletefail.txt"), "rb") as f:
            self.assertTrue(f.read().endswith(b"user delete list 2/5 users\r\n"))

    def test_files_in_utf8_with_or_without_mark_and_in_euc_kr(self):
        # Six Korean characters: 12 bytes in EUC-KR (the record's 15 hold them), 18 in UTF-8.
        name = "\uae40\ubbfc\uc218\ud64d\uae38\ub3d9"
        cases = [("bom", b"\xef\xbb\xbf" + ("#ID,Password,Name,Email\r\nenc1,Pw-enc1,%s,\r\n" % name).encode(), "UTF-8"),
                 ("utf8", ("enc2,Pw-enc2,%s,\r\n" % name).encode(), "UTF-8"),
                 ("euckr", ("enc3,Pw-enc3,%s,\r\n" % name).encode("euc-kr"), "EUC-KR"),
                 ("long", ("enc4,Pw-enc4,%s,\r\n" % (name * 2)).encode(), "UTF-8")]
        for label, data, encoding in cases:
            with self.subTest(label):
                page = self.import_file(data)
                taken = 0 if label == "long" else 1
                self.assertIn("%d of %d lines taken (%s).<br>" % (taken, 1, encoding), page)
        self.assertIn("line 1: enc4: ", page)
        _, body = raw_get(self.srv, self.console, "Job=RootUserExport&UD=userlist.csv")
        rows = {r.split(",")[0]: r.split(",") for r in body.decode("euc-kr").split("\r\n") if r}
        for uid in ("enc1", "enc2", "enc3"):
            self.assertEqual(rows[uid][2], name, uid)
        self.assertNotIn("enc4", rows)

    def test_import_needs_the_console_form(self):
        page = upload(self.console, {"Job": "RootUserImport"}, "a.csv", b"forged,pw1,F,\r\n")
        self.assertIn(self.text["176"], page)
        self.assertFalse(self.exists("data", "user", "forged"))


class Export(ImportBase):
    cfg = {"USERPW": 1}
    NAMES = {"formula": '=HYPERLINK("x")', "junior": "Kim, Jr.", "obrien": "O'Brien"}

    def export(self, srv=None, browser=None):
        headers, body = raw_get(srv or self.srv, browser or self.console, "Job=RootUserExport&UD=userlist.csv")
        return dict((k.lower(), v) for k, v in headers), body

    def test_export_guards_cells_and_imports_into_a_second_installation(self):
        for uid, name in self.NAMES.items():
            self.assertEqual(self.register(uid, "Pw-" + uid, Name=name), "0|Success")
        self.assertEqual(self.register("vexp", "Pw-vexp", Domain="vexp@alias.test"), "0|Success")
        open(self.srv.path("data", "user", "ghost"), "wb").close()
        headers, body = self.export()
        self.assertIn('filename="userlist.csv"', headers.get("content-disposition", ""))
        rows = list(csv.reader(io.StringIO(body.decode("latin-1"), newline="")))
        self.assertEqual(rows[0], ["#ID", "Password", "Name", "Email"])
        by_id = {r[0]: r for r in rows[1:]}
        self.assertEqual(by_id["formula"], ["formula", "Pw-formula", "'" + self.NAMES["formula"], ""])
        self.assertEqual(by_id["junior"][2], "Kim, Jr.")
        self.assertEqual(by_id["obrien"][2], "O'Brien")
        self.assertEqual(by_id["vexp"][3], "vexp@alias.test")
        self.assertEqual(by_id["ghost"], ["ghost", "", "", ""], "an unreadable account has empty fields")
        for r in rows[1:]:
            for cell in r:
                self.assertFalse(cell[:1] in ("=", "+", "-", "@"), r)
        # A second installation without passwords in its export imports the file as the same accounts.
        other = make_server()
        try:
            b = type(self).admin_browser.__func__(type("Other", (), {"srv": other}))
            page = upload(b, {"Job": "RootUserImport", "CSRF": b.csrf}, "userlist.csv", body)
            self.assertIn("line ", page)  # the ghost line has no password
            self.assertIn(": ghost: no password<br>", page)
            for uid, name in self.NAMES.items():
                p = poplib.POP3("127.0.0.1", other.ports["POP3PORT"], timeout=30)
                p.user(uid)
                p.pass_("Pw-" + uid)
                p.quit()
            _, again = self.export(other, b)
            rows2 = {r[0]: r for r in csv.reader(io.StringIO(again.decode("latin-1"), newline=""))}
            for uid, name in self.NAMES.items():
                self.assertEqual(rows2[uid], [uid, "......", by_id[uid][2], ""])
            self.assertEqual(rows2["vexp"][3], "vexp@alias.test")
        finally:
            other.close()

    def test_download_names_must_be_plain(self):
        headers, body = raw_get(self.srv, self.console, "Job=RootUserExport&UD=../data/root.data")
        self.assertNotIn("content-disposition", dict((k.lower(), v) for k, v in headers))
        self.assertNotIn(b"#ID", body)
        headers, body = raw_get(self.srv, self.console, "Job=RootUserSD&UD=../data/root.data")
        self.assertNotIn("content-disposition", dict((k.lower(), v) for k, v in headers))
        headers, body = raw_get(self.srv, self.console, "Job=RootUserExport&UD=a%0D%0AX-Evil:%201")
        self.assertNotIn("x-evil", dict((k.lower(), v) for k, v in headers))
        self.assertNotIn(b"X-Evil", body)
        # The list page's search file comes as it was written.
        self.list_page(listtype="2")
        headers, body = raw_get(self.srv, self.console, "Job=RootUserSD&UD=usersearch.csv")
        with open(self.srv.path("temp", "usersearch.csv"), "rb") as f:
            self.assertEqual(body, f.read())
        self.assertEqual(int(dict((k.lower(), v) for k, v in headers)["content-length"]), len(body))


if __name__ == "__main__":
    unittest.main()
