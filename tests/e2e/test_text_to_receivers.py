"""Text to the last mile: the table of strings of test_every_character as receiver names (^n) of a
mail from the compose page and of a personal mailing list, to a local account (read over POP3) and
to a peer on a loopback address, each part decoded strictly by the charset it names; link files named
with the same table and a name of 200 characters, picked from the web folder page's script and sent
to both, then downloaded from another loopback address by each receiver's own link; bounces that
quote a subject of the table, read over POP3 and on the read page."""
import email
import email.policy
import html
import json
import os
import re
import sys
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_every_character as every  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402
from web_client import PGNAME, WebClient  # noqa: E402

DOMAIN = every.DOMAIN
LONG_NAME = "long " + "n" * 185 + " caf\u00e9.txt"  # 200 characters
# A typed line of 2,640 bytes in UTF-8 (2,200 in EUC-KR), far over the 998 a mail line may hold.
LONG_LINE = " ".join(["\ud68c\uc758 \uc790\ub8cc long-line"] * 110)
LINK_NAMES = [text + ".txt" for _, text in every.CASES] + [LONG_NAME]


def ascii_lower(text):
    """Web folder names are kept with their ASCII letters lower-cased, and only those."""
    return "".join(c.lower() if "A" <= c <= "Z" else c for c in text)


def strict_text(part):
    """The part's text decoded by the charset it names, failing on any byte that charset lacks."""
    return part.get_payload(decode=True).decode(part.get_content_charset() or "ascii", "strict")


def script_args(page, function):
    """The string arguments of every call of a script function in the page's onclick attributes."""
    calls = re.findall(r'onclick="%s\(([^"]*)\);return false;"' % function, page)
    return [[json.loads('"%s"' % re.sub(r"\\x([0-9a-f]{2})", r"\\u00\1", a)) for a in re.findall(r"'((?:[^'\\]|\\.)*)'", c)]
            for c in calls]


class TextToReceivers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False)
        cls.srv = srv
        cls.peers = []
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0", "SENDDELAY=1",
                     "SOCKETTIMEOUT=20", "SENDTRYCOUNT=3")
            for user in ("ann", "bob", "cy", "dee", "eve", "sub"):
                kelvtest("adduser", srv.home, user, every.PASSWORD)
            cls.far = route_to_peer(srv, "far.test", 2)
            cls.refusing = route_to_peer(srv, "refuse.test", 3, rcpt="550 No such user here")
            cls.peers = [cls.far, cls.refusing]
            srv.start()
        except BaseException:
            for p in cls.peers:
                p.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        for p in cls.peers:
            p.close()

    def far_mails(self, rcpt, count):
        got = lambda: [m for m in self.far.mails if m[1] == ["<%s>" % rcpt]]  # noqa: E731
        self.assertTrue(wait_for(lambda: len(got()) >= count, timeout=90), self.srv.log("send.log"))
        return [m[2] for m in got()]

    def local_mails(self, user, count):
        self.assertTrue(wait_for(lambda: len(every.records(self.srv, user)) >= count, timeout=90),
                        self.srv.log("send.log"))
        return every.pop3_raw(self.srv, user)

    def assert_parts_name(self, raw, text, where):
        """Both text parts say "Dear <text>," in their own charset, the name never as references."""
        self.assertTrue(all(len(line) <= 998 for line in raw.split(b"\r\n")), where)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        plain = strict_text(msg.get_body(("plain",)))
        page = strict_text(msg.get_body(("html",)))
        self.assertIn("Dear %s," % text, plain, where)
        self.assertIn("Dear %s," % " ".join(text.split()), every.text_of(page), where)
        self.assertNotIn("&#", plain + page, where)

    def test_receiver_names_from_compose_and_a_mailing_list(self):
        ann = every.Session(self.srv, "ann")
        cases = every.CASES
        for label, text in cases:
            # Two receivers: the delivery fills each one's name in; one: the composer does.
            ann.write(To=every.posted('"%s" <bob@%s>, "%s" <two-%s@far.test>' % (text, DOMAIN, text, label)),
                      Subject="two " + label, Body="Dear ^n,")
            ann.write(To=every.posted('"%s" <one-%s@far.test>' % (text, label)), Subject="one " + label,
                      Body="Dear ^n,")
        # A personal mailing list as a spreadsheet writes it: UTF-8.
        lists = self.srv.path("data", "userd", "ann", "ml")
        os.makedirs(lists, exist_ok=True)
        with open(os.path.join(lists, "friends"), "wb") as f:
            f.write("".join("list-%s@far.test,%s\r\n" % (label, text) for label, text in cases).encode())
            f.write(("cy@%s,%s\r\n" % (DOMAIN, cases[3][1])).encode())
        ann.write(To="/friends/", Subject="list", Body="Dear ^n,")
        for label, text in cases:
            for rcpt in ("two-%s@far.test" % label, "one-%s@far.test" % label, "list-%s@far.test" % label):
                with self.subTest(rcpt=rcpt):
                    self.assert_parts_name(self.far_mails(rcpt, 1)[0], text, rcpt)
        bob = {str(email.message_from_bytes(m, policy=email.policy.default)["Subject"]): m
               for m in self.local_mails("bob", len(cases))}
        for label, text in cases:
            with self.subTest(local=label):
                self.assert_parts_name(bob["two " + label], text, "bob " + label)
        self.assert_parts_name(self.local_mails("cy", 1)[0], cases[3][1], "cy")

    def assert_wire_form(self, raw, name, where):
        """Lines within 998 bytes; every header read by python without a defect; the name as typed in
        the Subject and in both parts."""
        self.assertEqual([len(line) for line in raw.split(b"\r\n") if len(line) > 998], [], where)
        msg = email.message_from_bytes(raw, policy=email.policy.default)
        for key, value in msg.items():
            self.assertEqual(value.defects, (), (where, key, str(value)))
            self.assertNotIn("\ufffd", str(value), (where, key))
        self.assertEqual(str(msg["Subject"]), "Hi %s news" % name, where)
        plain = strict_text(msg.get_body(("plain",)))
        page = strict_text(msg.get_body(("html",)))
        self.assertIn("Dear %s," % name, plain, where)
        self.assertIn("Dear %s," % " ".join(name.split()), every.text_of(page), where)
        self.assertIn(LONG_LINE, plain.replace("\r\n", "\n"), where)

    def test_names_in_subject_and_long_lines_reach_every_reader(self):
        ann = every.Session(self.srv, "ann")
        # As a browser posts from an EUC-KR page: CP949, which holds every Hangul syllable.
        browser = lambda text: text.encode("cp949", "xmlcharrefreplace")  # noqa: E731
        typed = every.CASES + [("cp949", "\ub620\ubc29 \ud74f\uc790 \ucc4d"),
                               ("quoted", "Tom \"T\" O'Neil")]
        listed = every.CASES + [("cp949", "\ub620\ubc29 \ud74f\uc790 \ucc4d"), ("angle", "Kim <Sales> & Co")]
        for html_text in ("0", "1"):
            body = "Dear ^n,\n" + LONG_LINE + "\n"
            if html_text == "1":
                body = "<p>Dear ^n,</p>\n" + LONG_LINE + "\n"
            for label, text in typed:
                field = '"%s" <sub%s-%s@far.test>' % (text.replace("\\", "\\\\").replace('"', '\\"'), html_text, label)
                ann.write(To=browser(field) + browser(", \"%s\" <sub@%s>" % (text.replace('"', '\\"'), DOMAIN)),
                          Subject="Hi ^n news", Body=browser(body), HtmlText=html_text)
            lists = self.srv.path("data", "userd", "ann", "ml")
            os.makedirs(lists, exist_ok=True)
            with open(os.path.join(lists, "names" + html_text), "wb") as f:
                f.write("".join('sublist%s-%s@far.test,"%s"\r\n' % (html_text, label, text.replace('"', '""'))
                                for label, text in listed).encode())
            ann.write(To="/names%s/" % html_text, Subject="Hi ^n news", Body=browser(body), HtmlText=html_text)
        for html_text in ("0", "1"):
            for label, text in typed:
                with self.subTest(html=html_text, typed=label):
                    self.assert_wire_form(self.far_mails("sub%s-%s@far.test" % (html_text, label), 1)[0], text, label)
            for label, text in listed:
                with self.subTest(html=html_text, listed=label):
                    self.assert_wire_form(self.far_mails("sublist%s-%s@far.test" % (html_text, label), 1)[0], text,
                                          label)
        # The local receiver of every typed mail, over POP3.
        local = self.local_mails("sub", 2 * len(typed))
        names = sorted(str(email.message_from_bytes(m, policy=email.policy.default)["Subject"]) for m in local)
        self.assertEqual(names, sorted("Hi %s news" % t for _, t in typed for _ in (0, 1)))
        for raw in local:
            name = str(email.message_from_bytes(raw, policy=email.policy.default)["Subject"])[3:-5]
            self.assert_wire_form(raw, name, "local " + name)

    def test_link_files_with_any_name_open_for_every_receiver(self):
        folder = self.srv.path("webdir", "dee", "_link")
        os.makedirs(folder, exist_ok=True)
        contents = {}
        for n, name in enumerate(LINK_NAMES):
            stored = every.posted(ascii_lower(name))
            with open(os.path.join(folder.encode(), stored), "wb") as f:
                f.write(b"file %d\n" % n)
            contents[ascii_lower(name)] = b"file %d\n" % n
        dee = every.Session(self.srv, "dee")
        # The web folder page's pick: the script receives the names and paths as characters.
        page = dee.get(Job="UserFV", mode="1", path="./webdir/dee/_link/")
        picks = script_args(page, "kxLinkFileAdd")
        self.assertEqual(sorted(p[0] for p in picks), sorted(contents))
        self.assertEqual(sorted(p[1] for p in picks), sorted("./webdir/dee/_link/" + n for n in contents))
        renames = script_args(dee.get(Job="UserFV", path="./webdir/dee/_link/"), "kxWFFileRenameOpen")
        self.assertEqual(sorted(r[0] for r in renames), sorted(contents))
        # Picked as the compose page posts them: its EUC-KR form, references for the rest; a text
        # with a character EUC-KR lacks makes the mail's parts UTF-8.
        bodies = {"links euc-kr": "files", "links utf-8": "files \u2615"}
        for subject, body in bodies.items():
            dee.write(To="eve@%s, pick@far.test" % DOMAIN, Subject=subject, Body=every.posted(body), ObjWF="1",
                      kxLinkFile=every.posted("".join(p[1] + "|" for p in picks)))
        mails = [("eve", m) for m in self.local_mails("eve", len(bodies))]
        mails += [("pick@far.test", m) for m in self.far_mails("pick@far.test", len(bodies))]
        outside = WebClient(self.srv.ports["HTTPPORT"], source=(self.srv.loopback(9), 0))
        for who, raw in mails:
            self.assertTrue(all(len(line) <= 998 for line in raw.split(b"\r\n")), who)
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            subject = str(msg["Subject"])
            part = msg.get_body(("html",))
            self.assertEqual(part.get_content_charset(), subject.split()[1], (who, subject))
            body = strict_text(part)
            if subject == "links utf-8":
                self.assertNotIn("&#", body, who)
            shown = every.text_of(body)
            links = [html.unescape(x) for x in re.findall(r"href='([^']*\?LK=[^']*)'", body)]
            self.assertEqual(len(links), len(contents), (who, subject))
            for link in links:
                query = urllib.parse.urlsplit(link).query
                self.assertNotIn("^", query, who)
                status, data, _ = outside.request("GET", "/%s?%s" % (PGNAME, query), raw=True)
                self.assertEqual(status, 200, (who, link))
                self.assertIn(data, contents.values(), (who, link))
                name = [n for n, d in contents.items() if d == data][0]
                self.assertIn(name, shown, (who, subject))

    def test_bounce_quotes_the_subject_decoded(self):
        ann = every.Session(self.srv, "ann")
        for label, text in every.CASES:
            ann.write(To="nobody-%s@refuse.test" % label, Subject=every.posted(text), Body="x")

        returned = lambda: [r for r in every.records(self.srv, "ann") if "ReturnMail (nobody-" in r[-1]]  # noqa: E731
        self.assertTrue(wait_for(lambda: len(returned()) >= len(every.CASES), timeout=90), self.srv.log("send.log"))
        bounces = []
        for raw in every.pop3_raw(self.srv, "ann"):
            msg = email.message_from_bytes(raw, policy=email.policy.default)
            if str(msg["Subject"]).startswith("ReturnMail (nobody-"):
                bounces.append(strict_text(msg.get_body(("plain",))))
        quoted = sorted(line[len("Subject: "):] for b in bounces for line in b.splitlines()
                        if line.startswith("Subject: "))
        self.assertEqual(quoted, sorted(text for _, text in every.CASES))
        # The read page shows the same text.
        s = every.Session(self.srv, "ann")
        shown = []
        for rec in returned():
            body = every.text_of(every.section(s.get(MailIndex=rec[0], next="khtmls/mailread.html"), "mailbody"))
            self.assertNotIn("=?", body)
            shown += [text for _, text in every.CASES if "Subject: %s Date:" % text in body]
        self.assertEqual(sorted(shown), sorted(text for _, text in every.CASES))


if __name__ == "__main__":
    unittest.main()
