"""Web-folder files sent from the web, in both clipboard layouts, over http.client: the compose form's
own list of full paths (ObjWF, kxAttachFile), and the picks the web-folder page saves ("attach" or
"link", the folder, then the names; AttachWF, LinkWF). The peer on this test's loopback address
gets exactly the user's own files; a path or a picks folder outside the user's web folder
(another account's folder, the data folder, a climbing name) or a file that is gone refuses the
mail, naming the file, in either layout. A picked
link file arrives as the mail's link table and downloads through its link."""
import glob
import http.client
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import SmtpPeer  # noqa: E402
from test_web_compose import Session  # noqa: E402

# The refusal that names a file the mail cannot carry (language text 157 of the Korean pack).
REFUSED = "\ud30c\uc77c \"%s\"\uc744(\ub97c) \ucca8\ubd80\ud560 \uc218 \uc5c6\uc2b5\ub2c8\ub2e4."

FILES = {
    ("ann", "doc.txt"): b"Annual document\n",
    ("ann", "_attach/pick.txt"): b"Picked file\n",
    ("ann", "_attach/also.txt"): b"Also picked\n",
    ("ann", "_link/big.bin"): bytes(range(256)) * 16,
    ("bob", "secret.txt"): b"Bob's secret\n",
}


class ComposeClipboards(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        cls.peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=a.test", "SENDDELAY=1", "SOCKETTIMEOUT=5", "BlockOutlaw=0")
            for user in ("ann", "bob"):
                kelvtest("adduser", srv.home, user, "secret1")
            os.makedirs(srv.path("smx"), exist_ok=True)
            with open(srv.path("smx", "peer.test"), "w") as f:
                f.write("%s\r\n" % srv.loopback(2))
            for (user, name), data in FILES.items():
                path = srv.path("webdir", user, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    f.write(data)
            cls.peer = SmtpPeer(srv.loopback(2))
            srv.start()
        except BaseException:
            if cls.peer is not None:
                cls.peer.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.peer.close()

    def received(self, subject):
        self.assertTrue(wait_for(lambda: self.find(subject), 60), self.srv.log("send.log") + self.srv.log("webmail.log"))
        return self.find(subject)

    def find(self, subject):
        for _, msg, _ in self.peer.mails_with_subject(subject):
            return msg
        return None

    @staticmethod
    def attachments(msg):
        return {p.get_filename(): p.get_payload(decode=True) for p in msg.iter_attachments() if p.get_filename()}

    def picks(self, s, work, names):
        f = [("ID", "ann"), ("Job", "UserWF"), ("work", work), ("FormKey", s.formkey), ("Next", "khtmls/message.html")]
        f += [("Check%d" % i, n) for i, n in enumerate(names)]
        s.c.post(f, path="/kelv%s?" % s.token)

    def test_full_paths_from_the_compose_form(self):
        s = Session(self.srv, "ann")
        # A named file the mail cannot carry refuses the whole mail, naming the file.
        for n, bad in enumerate(["./webdir/bob/secret.txt", "./data/root.data", "./webdir/ann/../../data/root.data",
                                 "/etc/hostname", "./webdir/ann/gone.txt"]):
            page = s.write(To="one@peer.test", Subject="Full paths %d" % n, Body="see files", ObjWF="1",
                           kxAttachFile="./webdir/ann/doc.txt|%s|" % bad)
            self.assertIn(REFUSED % os.path.basename(bad), page)
        self.assertIn("Attachment outside the user's folders dropped. (ID:ann", self.srv.log("webmail.log"))
        s.write(To="one@peer.test", Subject="Full paths", Body="see files", ObjWF="1",
                kxAttachFile="./webdir/ann/doc.txt|")
        self.assertEqual(self.attachments(self.received("Full paths")), {"doc.txt": FILES[("ann", "doc.txt")]})
        self.assertEqual([n for n in range(5) if self.find("Full paths %d" % n)], [])

    def test_picks_of_the_web_folder_page(self):
        s = Session(self.srv, "ann")
        self.picks(s, "attachlist", ["pick.txt", "also.txt"])
        with open(self.srv.path("temp", "ann.attach"), "rb") as f:
            self.assertEqual(f.read().split(b"\r\n")[:2], [b"attach", b"./webdir/ann/_attach/"])
        s.write(To="two@peer.test", Subject="Picked", Body="picked files", AttachWF="1")
        self.assertEqual(self.attachments(self.received("Picked")),
                         {"pick.txt": FILES[("ann", "_attach/pick.txt")], "also.txt": FILES[("ann", "_attach/also.txt")]})
        # The flow ends with the clipboard gone.
        self.assertFalse(os.path.exists(self.srv.path("temp", "ann.attach")))

    def test_picks_outside_the_users_folder_refuse_the_mail(self):
        s = Session(self.srv, "ann")
        for n, text in enumerate(["attach\r\n./webdir/bob/\r\nsecret.txt\r\n",
                                  "attach\r\n./webdir/ann/_attach/\r\n../../bob/secret.txt\r\n..\r\npick.txt\r\n"]):
            with open(self.srv.path("temp", "ann.attach"), "w") as f:
                f.write(text)
            page = s.write(To="three@peer.test", Subject="Confined %d" % n, Body="confined", AttachWF="1")
            self.assertIn(REFUSED % "secret.txt", page)
        # A name that is no file name (".." alone) names nothing: the picks that are files go.
        with open(self.srv.path("temp", "ann.attach"), "w") as f:
            f.write("attach\r\n./webdir/ann/_attach/\r\n..\r\npick.txt\r\n")
        s.write(To="three@peer.test", Subject="Confined", Body="confined", AttachWF="1")
        self.assertEqual(self.attachments(self.received("Confined")), {"pick.txt": FILES[("ann", "_attach/pick.txt")]})
        self.assertEqual([n for n in range(2) if self.find("Confined %d" % n)], [])

    def test_picked_link_file_arrives_as_a_link(self):
        s = Session(self.srv, "ann")
        self.picks(s, "linklist", ["big.bin"])
        s.write(To="four@peer.test", Subject="Linked", Body="a link", LinkWF="1")
        msg = self.received("Linked")
        html = msg.get_body(("html",)).get_content()
        self.assertIn("big.bin", html)
        link = re.search(r"href='http://[^/']+/(kelv\?LK=ann[^']*)'", html)
        self.assertIsNotNone(link, html[:3000])
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=30)
        try:
            conn.request("GET", "/" + link.group(1).replace("&amp;", "&"))
            self.assertEqual(conn.getresponse().read(), FILES[("ann", "_link/big.bin")])
        finally:
            conn.close()
        self.assertTrue(glob.glob(self.srv.path("data", "userd", "ann", "temp", "*.link")))


if __name__ == "__main__":
    unittest.main()
