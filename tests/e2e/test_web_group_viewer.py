"""The user-side group tree viewer over HTTP: the visible root from the member file, paths outside it
refused, ".." falling back to it, the three modes, accounts sorted by display name with their
addresses and tokens escaped, folding markers, and the macro printing nothing without group.dat."""
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

PASSWORD = "secret1"
DOMAIN = "a.test"


def js(text):
    return "".join(c if c.isalnum() and ord(c) < 0x80 or c in "@._- " or ord(c) >= 0x80 else "\\x%02x" % ord(c)
                   for c in text)


def write(srv, rel, data):
    path = srv.path(*rel.split("/"))
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(data)


def member(srv, user, mygroup, rootgroup):
    write(srv, "data/userd/%s/group.dat" % user, mygroup)
    write(srv, "data/group/%s%s" % (mygroup, user), rootgroup)


def make_server():
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN)
        for user, name in (("boss", "Boss"), ("aaa", "Lee"), ("zzz", "Kim"), ("quote", "O'Ne \"Q\""),
                           ("nobody", "Nobody"), ("loner", "Loner"), ("far", "Far")):
            kelvtest("adduser", srv.home, user, PASSWORD)
            kelvtest("setuser", srv.home, user, "Name=" + name)
        kelvtest("setuser", srv.home, "far", "Domain=far@b.test")
        for d in ("sales/east/north", "sales/west", "hr"):
            os.makedirs(srv.path("data", "group", *d.split("/")), exist_ok=True)
        member(srv, "boss", "sales/", "sales/")
        member(srv, "aaa", "sales/east/", "sales/")
        member(srv, "zzz", "sales/east/", "sales/")
        member(srv, "quote", "sales/east/", "sales/")
        member(srv, "far", "sales/east/", "sales/")
        member(srv, "nobody", "sales/east/", "")
        write(srv, "data/group/sales/east/ghost", "sales/")
        srv.start()
        return srv
    except BaseException:
        srv.close()
        raise


SERVER = None


def setUpModule():
    global SERVER
    SERVER = make_server()


def tearDownModule():
    SERVER.close()


class Session:
    def __init__(self, srv, user):
        self.user = user
        self.c = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)

    def page(self, next_="khtmls/grouplist.html", **fields):
        query = urllib.parse.urlencode([("ID", self.user), ("next", next_)] + list(fields.items()))
        status, page, _ = self.c.get("/%s%s?%s" % (PGNAME, self.token, query))
        assert status == 200
        return page


def viewer(page):
    m = re.search(r"<table class='gtviewer'.*?</table>\r\n", page, re.S)
    return m.group(0) if m else ""


class GroupViewer(unittest.TestCase):
    def test_root_group_and_paths(self):
        s = Session(SERVER, "boss")
        page = viewer(s.page())
        self.assertIn("<b>sales</b>", page)
        self.assertIn("SetFromData('0','%s')" % js("{sales/}"), page)
        self.assertNotIn(">hr<", page)
        denied = s.page(path="./data/group/hr/")
        self.assertIn("Access Denied.<br>", denied)
        self.assertEqual("", viewer(denied))
        for path in ("./data/group/sales/../hr/", "./data/group/sales/..", "./data/group/sales/east/../../../"):
            page = viewer(s.page(path=path))
            self.assertIn("<b>sales</b>", page, path)
            self.assertNotIn(">hr<", page)
        for path in ("./data/group/sales//east/", "./data/group/sales/./east/", "/etc/"):
            self.assertIn("Access Denied.<br>", s.page(path=path), path)
        self.assertIn("Do not find group path.<br>", s.page(path="./data/group/sales/nowhere/"))

    def test_accounts_sorted_by_name_with_tokens(self):
        s = Session(SERVER, "boss")
        page = viewer(s.page(path="./data/group/sales/east/"))
        names = re.findall(r"\[(\w+)\]</a>", page)
        # display names: "" (ghost cannot be read), Far, Kim, Lee, Nobody, O'Ne "Q"
        self.assertEqual(["ghost", "far", "zzz", "aaa", "nobody", "quote"], names)
        self.assertIn("value='ghost@%s'" % DOMAIN, page)
        self.assertIn("value='far@b.test'", page)
        self.assertIn("SetFromData('2','%s')" % js("zzz@a.test(Kim)"), page)
        self.assertIn(js("quote@a.test(O'Ne \"Q\")"), page)
        self.assertIn("O&#39;Ne &quot;Q&quot; [quote]", page)  # the name as typed, in its token too
        self.assertNotIn("O'Ne", page)
        self.assertIn("SetFromData('0','%s')" % js("{sales/east/}"), viewer(s.page(path="./data/group/sales/")))
        self.assertIn("<tr id='trCheck0' class='gtaccount'><td><input type='checkbox' name='Check0' value='ghost@a.test' "
                      "onclick='changebackcolorwf(0);'>", page)

    def test_modes(self):
        s = Session(SERVER, "boss")
        mail = viewer(s.page("khtmls/usergrouplist.html", path="./data/group/sales/east/"))
        self.assertIn("SetFromData('%s')" % js("{sales/}"), mail)
        self.assertNotIn("SetFromData('0'", mail)
        self.assertIn("next=khtmls/usergrouplist.html", mail)

    def test_empty_member_file_and_no_group(self):
        s = Session(SERVER, "nobody")
        page = viewer(s.page())
        self.assertIn("<b>Root</b>" if False else "Root", page)
        self.assertIn("SetFromData('0','%s')" % js("{Root/}"), page)
        self.assertIn("/sales/east/</td>", page)
        self.assertIn(">hr<", page)
        loner = Session(SERVER, "loner").page()
        self.assertEqual("", viewer(loner))
        self.assertNotIn("unknown[", loner)

    def test_folding(self):
        srv = SERVER
        s = Session(srv, "boss")
        page = viewer(s.page())
        self.assertIn(">east<", page)
        self.assertNotIn(">north<", page)
        marker = srv.path("data", "userd", "boss", "temp", "east")
        page = viewer(s.page(path="./data/group/sales/", dest="./data/group/sales/east/", work="folderopen"))
        self.assertTrue(os.path.exists(marker))
        self.assertIn(">north<", page)
        self.assertIn("rootminus.gif", page)
        for dest in ("./data/group/hr/", "./data/group/sales/../hr/", "./data/group/sales//"):
            s.page(path="./data/group/sales/", dest=dest, work="folderopen")
        self.assertEqual(["east"], sorted(os.listdir(srv.path("data", "userd", "boss", "temp"))))
        page = viewer(s.page(path="./data/group/sales/", dest="./data/group/sales/east/", work="folderclose"))
        self.assertFalse(os.path.exists(marker))
        self.assertNotIn(">north<", page)


if __name__ == "__main__":
    unittest.main()
