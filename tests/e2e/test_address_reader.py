"""Every address read whole, from outside and from the server's own pages. RCPT from another
loopback address (python's smtplib): a local part with '+', '%', '/' or quotes that names no
account is refused 550 and the mail reaches no other account; after AUTH an outside x+y@ext.test
is relayed to a loopback sink exactly as given, as it is from the web composer. The forward-address
page keeps carol+x@ext.test whole and the next mail is forwarded to it; a value that is no whole
address is refused with the pack's text. The read page and reply-all of a mail whose To and Cc
carry addresses inside display names name the mailboxes only, and Reply-To likewise."""
import html
import os
import poplib
import re
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "a.test"
PASSWORD = "secret1"
USERS = ("alice", "bob", "carol", "mallory", "dave")


def subjects(srv, user):
    """The subjects of the account's mails, as the store lists them."""
    out = harness.run_kelvtest("show", srv.home, user, errors="replace").stdout
    return [r.split("\t")[-1] for r in out.splitlines() if r]


def pack_texts(srv, number):
    """Language text `number` of both packs."""
    texts = []
    for pack, enc in (("languagepack.txt", "euc-kr"), ("languagepacken.txt", "latin-1")):
        with open(srv.path(pack), "rb") as f:
            for line in f.read().decode(enc).splitlines():
                if line.startswith("%03d " % number):
                    texts.append(line[4:])
    return texts


class Session:
    def __init__(self, srv, user):
        self.srv, self.user = srv, user
        self.c = WebClient(srv.ports["HTTPPORT"])
        status, page, _ = self.c.login(user, PASSWORD)
        assert status == 200, page
        self.token = token_of(page)
        self.formkey = formkey_of(self.get(next="khtmls/mailwrite.html"))
        assert self.token and self.formkey, page

    def get(self, **fields):
        status, page, _ = self.c.get("/%s%s" % (PGNAME, self.token), dict(ID=self.user, **fields))
        assert status == 200
        return page

    def post(self, **fields):
        f = dict(ID=self.user, FormKey=self.formkey, **fields)
        status, page, _ = self.c.post(f, path="/%s%s?" % (PGNAME, self.token))
        assert status == 200
        return page


def section(page, ident):
    m = re.search(r'<(\w+)[^>]*\bid="%s"[^>]*>(.*?)</\1>' % re.escape(ident), page, re.S)
    return m.group(2) if m else None


def text_of(fragment):
    t = re.sub(r"<[^>]+>", "", fragment or "")
    return " ".join(html.unescape(t).split())


class AddressReader(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = cls.srv = Server(start=False)
        cls.peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "UseRelay=1", "BlockOutlaw=0", "UseForward=2",
                     "SENDDELAY=1", "SOCKETTIMEOUT=5")
            for user in USERS:
                kelvtest("adduser", srv.home, user, PASSWORD)
            cls.peer = route_to_peer(srv, "ext.test", 2)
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

    def smtp(self):
        # From another loopback address than the server's own: a stranger, not a local client.
        return smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60,
                            source_address=(self.srv.loopback(5), 0))

    def peer_rcpts(self, subject):
        return [rcpts for rcpts, _, _ in self.peer.mails_with_subject(subject)]

    def test_rcpt_reads_the_path_whole(self):
        # (the RCPT path, AUTH as mallory first, the code wanted, who receives the mail)
        cases = [
            ("alice+bob@a.test", False, 550, None),
            ("alice%bob@a.test", False, 550, None),
            ("alice/bob@a.test", False, 550, None),
            ("bob+alice@a.test", False, 550, None),
            ('"alice bob"@a.test', False, 550, None),
            ("nobody@a.test", False, 550, None),
            ("alice+bob@a.test", True, 550, None),
            ("x+y@ext.test", False, 551, None),
            ("Bob@A.test", False, 250, "bob"),
            ("x+y@ext.test", True, 250, "<x+y@ext.test>"),
            ("a%b/c=d@ext.test", True, 250, "<a%b/c=d@ext.test>"),
        ]
        for n, (path, auth, code, receiver) in enumerate(cases):
            subject = "rcpt %d" % n
            with self.subTest(path=path, auth=auth):
                with self.smtp() as s:
                    s.ehlo()
                    if auth:
                        s.login("mallory", PASSWORD)
                    s.mail("mallory@%s" % DOMAIN if auth else "stranger@remote.test")
                    got, text = s.rcpt("<%s>" % path)
                    self.assertEqual(got, code, text)
                    # dave takes every mail, so each one is sent and stored somewhere.
                    self.assertEqual(s.rcpt("<dave@%s>" % DOMAIN)[0], 250)
                    s.data(("From: %s\r\nTo: <%s>\r\nSubject: %s\r\n\r\nbody\r\n"
                            % ("mallory@a.test" if auth else "stranger@remote.test", path, subject)).encode())
                self.assertTrue(wait_for(lambda: subject in subjects(self.srv, "dave"), 30))
                if receiver is not None and receiver.startswith("<"):
                    self.assertTrue(wait_for(lambda: self.peer_rcpts(subject), 60), self.srv.log("send.log"))
                    self.assertEqual(self.peer_rcpts(subject), [[receiver]])
                for user in ("alice", "bob", "carol", "mallory"):
                    self.assertEqual(subject in subjects(self.srv, user), user == receiver, user)
        log = self.srv.log("receive.log")
        for wrong in ("rcv:bob@a.test", "rcv:alice@a.test", "rcv:y@ext.test"):
            self.assertNotIn(wrong, log)
        self.assertFalse([r for r in self.peer.commands if "<y@ext.test>" in r])

    def test_a_long_sender_is_kept_whole(self):
        # 200 bytes: cut at 127 it would name another domain (a.test.<...>) as the sender.
        sender = "s" * 60 + "@a.test." + "d" * 63 + "." + "e" * 63 + ".example"
        self.assertLessEqual(len(sender), 254)
        with self.smtp() as s:
            s.ehlo()
            self.assertEqual(s.mail(sender)[0], 250)
            self.assertEqual(s.rcpt("<dave@%s>" % DOMAIN)[0], 250)
            s.data(b"From: <" + sender.encode() + b">\r\nSubject: long sender\r\n\r\nbody\r\n")
        self.assertTrue(wait_for(lambda: "long sender" in subjects(self.srv, "dave"), 30))
        box = poplib.POP3("127.0.0.1", self.srv.ports["POP3PORT"], timeout=30)
        try:
            box.user("dave")
            box.pass_(PASSWORD)
            heads = [b"\n".join(box.top(n, 0)[1]) for n in range(1, box.stat()[0] + 1)]
        finally:
            box.quit()
        head = next(h for h in heads if b"Subject: long sender" in h)
        self.assertIn(b"Return-Path: <" + sender.encode() + b">", head)
        self.assertIn("(snd:%s)" % sender, self.srv.log("receive.log"))

    def test_composer_relays_an_address_with_plus_whole(self):
        s = Session(self.srv, "mallory")
        for n, (to, receiver) in enumerate([("x+y@ext.test", "<x+y@ext.test>"),
                                            ("Xy <x+y@ext.test>", "<x+y@ext.test>"),
                                            ('"x@ext.test" <z+w@ext.test>', "<z+w@ext.test>")]):
            subject = "composed %d" % n
            with self.subTest(to=to):
                page = s.post(Job="MailWrite", Next="khtmls/mailsent.html", Save="1", To=to, Subject=subject,
                              Body="hello")
                self.assertIn('id="sentmessage"', page)
                self.assertTrue(wait_for(lambda: self.peer_rcpts(subject), 60), self.srv.log("send.log"))
                self.assertEqual(self.peer_rcpts(subject), [[receiver]])

    def test_forward_page_keeps_the_address_whole(self):
        s = Session(self.srv, "carol")
        folder = self.srv.path("data", "userd", "carol", "forward")
        page = s.post(Job="AddForwardEmail", Next="khtmls/markers.html", Email="Carol <carol+x@ext.test>")
        self.assertEqual(os.listdir(folder), ["carol+x@ext.test"])
        self.assertIn("carol+x@ext.test", html.unescape(page))
        # No whole address: refused with the pack's text naming the value, nothing stored.
        for bad in ("../x@y.test", "ca\u0155ol+x@ext.test", "x+@", "a@b@ext.test"):
            with self.subTest(bad=bad):
                page = html.unescape(s.post(Job="AddForwardEmail", Next="khtmls/markers.html", Email=bad))
                self.assertTrue(any(t.split("%s")[-1] in page for t in pack_texts(self.srv, 961)), page[-2000:])
                self.assertEqual(os.listdir(folder), ["carol+x@ext.test"])
        with self.smtp() as c:
            c.sendmail("stranger@remote.test", ["carol@%s" % DOMAIN],
                       b"From: stranger@remote.test\r\nTo: carol@a.test\r\nSubject: to forward\r\n\r\nbody\r\n")
        self.assertTrue(wait_for(lambda: self.peer_rcpts("to forward"), 60), self.srv.log("send.log"))
        self.assertEqual(self.peer_rcpts("to forward"), [["<carol+x@ext.test>"]])
        s.post(Job="DeleteForwardEmail", Next="khtmls/markers.html", Email="carol+x@ext.test")
        self.assertEqual(os.listdir(folder), [])

    def test_read_page_names_the_mailboxes_not_the_names(self):
        subject = "names that look like addresses"
        with self.smtp() as c:
            c.sendmail("stranger@remote.test", ["bob@%s" % DOMAIN],
                       ('From: Stranger <stranger@remote.test>\r\nTo: "carol@a.test" <bob@a.test>\r\n'
                        'Cc: "mallory@a.test" (alice@a.test) <dave+x@ext.test>\r\n'
                        'Reply-To: "alice@a.test" <carol@a.test>\r\nSubject: %s\r\n\r\nbody\r\n' % subject).encode())
        self.assertTrue(wait_for(lambda: subject in subjects(self.srv, "bob"), 30))
        out = harness.run_kelvtest("show", self.srv.home, "bob", errors="replace").stdout
        index = int([r for r in out.splitlines() if r.endswith(subject)][0].split("\t")[0])
        s = Session(self.srv, "bob")
        page = s.get(MailIndex=index, next="khtmls/mailread.html")
        to = text_of(section(page, "to"))
        self.assertIn("bob@a.test", to)
        self.assertIn("dave+x@ext.test", to)
        self.assertNotIn("carol", to)
        self.assertNotIn("alice", to)
        self.assertNotIn("mallory", to)
        self.assertEqual(text_of(section(page, "replyto")), "carol@a.test")
        self.assertEqual([a.strip() for a in text_of(section(page, "replyall")).split(";") if a.strip()],
                         ["dave+x@ext.test"])
        compose = s.get(MailIndex=index, Mode="replyall", next="khtmls/mailwrite.html")
        fields = " ".join(html.unescape(v) for v in
                          re.findall(r'name="(?:To|Cc)"[^>]*value="([^"]*)"', compose) +
                          re.findall(r'<textarea[^>]*name="(?:To|Cc)"[^>]*>([^<]*)<', compose))
        self.assertIn("stranger@remote.test", fields)
        self.assertIn("dave+x@ext.test", fields)
        for name_only in ("carol", "alice", "mallory"):
            self.assertNotIn(name_only, fields)


if __name__ == "__main__":
    unittest.main()
