"""The SMTP client and sender checks end to end, with a DNS responder of the test on the server's
own loopback address (port 53): SPF, MX and address stages of the outlaw test under BlockOutlaw,
PRESPF, OutlawRange and OutlawLevel (a refused answer, and an answer that never comes), the block
list, spam in the sender and the subject, the receive.cfg exemption and BlockJunkForce, a HELO
address literal, a mail bomb within SMTPTTL and deny.cfg at connect. Each case connects from its
own loopback address of the slot."""
import os
import socket
import struct
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, LineClient, ROLE_SMTP, Server  # noqa: E402

CTRL_RELOAD_SETTINGS = -12


class DnsResponder:
    """Answers questions from a zone {name: [("A", ip) | ("MX", pref, host) | ("TXT", text) |
    ("CNAME", target)]}: names in `servfail` get RCODE 2, names in `silent` no answer at all,
    unknown names NXDOMAIN. MX answers carry the glue address records of their hosts."""

    def __init__(self, address, zone, servfail=(), silent=()):
        self.zone = {k.lower(): v for k, v in zone.items()}
        self.servfail = set(servfail)
        self.silent = set(silent)
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 53))
        self.sock.settimeout(0.2)
        self.stop = False
        self.questions = []
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()

    @staticmethod
    def name(n):
        return b"".join(bytes([len(p)]) + p.encode() for p in n.split(".") if p) + b"\0"

    def rr(self, owner, rec):
        kind = rec[0]
        if kind == "A":
            t, data = 1, socket.inet_aton(rec[1])
        elif kind == "MX":
            t, data = 15, struct.pack(">H", rec[1]) + self.name(rec[2])
        elif kind == "CNAME":
            t, data = 5, self.name(rec[1])
        else:
            text = rec[1].encode()
            t, data = 16, bytes([len(text)]) + text
        return self.name(owner) + struct.pack(">HHIH", t, 1, 300, len(data)) + data

    def serve(self):
        while not self.stop:
            try:
                data, peer = self.sock.recvfrom(1024)
            except socket.timeout:
                continue
            qid = data[:2]
            i, labels = 12, []
            while data[i]:
                labels.append(data[i + 1:i + 1 + data[i]].decode())
                i += 1 + data[i]
            qname = ".".join(labels).lower()
            qtype = struct.unpack(">H", data[i + 1:i + 3])[0]
            question = data[12:i + 5]
            self.questions.append((qname, qtype))
            if qname in self.silent:
                continue
            rcode, answers, extra = 0, [], []
            if qname in self.servfail:
                rcode = 2
            elif qname not in self.zone:
                rcode = 3
            else:
                types = {1: "A", 15: "MX", 16: "TXT"}
                for rec in self.zone[qname]:
                    if rec[0] == types.get(qtype) or rec[0] == "CNAME":
                        answers.append(self.rr(qname, rec))
                        if rec[0] == "MX":
                            extra += [self.rr(rec[2], g) for g in self.zone.get(rec[2], []) if g[0] == "A"]
            header = qid + struct.pack(">HHHHH", 0x8180 | rcode, 1, len(answers), 0, len(extra))
            self.sock.sendto(header + question + b"".join(answers + extra), peer)


class Client(LineClient):
    """A raw SMTP client from a chosen source address that speaks and reads text lines."""

    def __init__(self, port, source):
        super().__init__(port, source, timeout=60)

    def line(self):
        return super().line()[:-2].decode()

    def ask(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.line()

    def closed(self):
        try:
            return self.sock.recv(1) == b""
        except (ConnectionResetError, socket.timeout):
            return True


BASE = {"BlockOutlaw": 0, "PRESPF": 0, "OutlawRange": 0, "OutlawLevel": 0, "OutlawTryCount": 1, "BlockBlack": 0,
        "PRERBL": 0, "BlackLevel": 0, "BlockSpam": 0, "JunkLevel": 0, "BlockJunkForce": 0, "BlockVirus": 1,
        "UseBombWall": 0}
OUTLAW = ("421 Error. This mail is denied with SPF problem. SPF not found for the sender domain or mismatch with "
          "sender IP %s. Request to the server administrator to set SPF-TXT record in the DNS for the sender domain.")
RBL = ("421 Error. This mail is denied with RBL problem. Sender IP %s is in KISA-RBL. Request to the server "
       "administrator to remove IP from KISA-RBL (http://www.kisarbl.or.kr).")
SPAM = "421 Error. This mail looks like a spam."
OK_MAIL = "250 OK. MAIL response."
OK_END = "250 OK. End of data."


class SmtpChecks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"UPDATECYCLE": 0})
        cls.srv = srv
        cls.dns = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SOCKETTIMEOUT=90")
            kelvtest("adduser", srv.home, "bob", "pw")
            kelvtest("setuser", srv.home, "bob", "BlockOutlaw=2", "BlockJunk=2")
            src = srv.loopback
            with open(srv.path("data", "kisarbl_1.txt"), "w") as f:
                f.write("# block list\n%s\n10.9.0.0/16\n" % src(25))
            with open(srv.path("data", "spam.dat"), "w") as f:
                f.write("spammer\ncheap pills\n")
            with open(srv.path("data", "receive.cfg"), "w") as f:
                f.write("%s\n" % src(27))
            with open(srv.path("data", "deny.cfg"), "w") as f:
                f.write("%s\n" % src(29))
            zone = {
                "spf.test": [("TXT", "v=spf1 ip4:%s ip4:10.0.0.0/8 include:spf.test -all" % src(21))],
                "mx.test": [("MX", 10, "mail.mx.test")],
                "mail.mx.test": [("A", src(23))],
                "ok.test": [("TXT", "v=spf1 ip4:%s" % src(26))],
            }
            cls.dns = DnsResponder(src(53), zone, servfail=["broken.test", "www.broken.test"],
                                   silent=["silent.test"])
            srv.start()
        except BaseException:
            if cls.dns:
                cls.dns.close()
            srv.close()
            raise
        cls.port = srv.ports["SMTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.dns.close()
        cls.srv.close()

    def settings(self, extra):
        values = dict(BASE)
        values.update(extra)
        kelvtest("setroot", self.srv.home, *["%s=%s" % kv for kv in values.items()])
        self.assertEqual(self.srv.call(CTRL_RELOAD_SETTINGS, role=ROLE_SMTP), 0)

    def junk_class(self, subject):
        for line in kelvtest("show", self.srv.home, "bob").splitlines():
            fields = line.split("\t")
            if fields[-1] == subject:
                return int(fields[3])
        return None

    def transaction(self, source, sender, subject, helo="client.remote.test", from_header=None):
        """Runs one mail; the MAIL answer, the end-of-data answer (None when MAIL ended the session)."""
        c = Client(self.port, source)
        try:
            self.assertTrue(c.line().startswith("220 "))
            self.assertEqual(c.ask("HELO " + helo), "250 OK. HELO response.")
            mail = c.ask("MAIL FROM:<%s>" % sender)
            if not mail.startswith("250"):
                self.assertTrue(c.closed())
                return mail, None
            self.assertEqual(c.ask("RCPT TO:<bob@example.com>"), "250 OK. RCPT response.")
            self.assertEqual(c.ask("DATA"), "354 OK. DATA response.")
            end = c.ask("From: %s\r\nSubject: %s\r\n\r\nhello\r\n." % (from_header or sender or "a@spf.test", subject))
            self.assertEqual(c.ask("NOOP"), "250 OK. NOOP response.")
            return mail, end
        finally:
            c.close()

    def test_check_table(self):
        src = self.srv.loopback
        cases = [
            # name, settings, source, sender, helo, MAIL answer, end answer, junk class of the copy
            ("spf pass", {"BlockOutlaw": 1, "PRESPF": 1}, 21, "a@spf.test", None, OK_MAIL, OK_END, 0),
            ("spf fail at MAIL", {"BlockOutlaw": 1, "PRESPF": 1}, 22, "a@spf.test", None, OUTLAW, None, None),
            ("spf fail at the end", {"BlockOutlaw": 1}, 22, "a@spf.test", None, OK_MAIL, OUTLAW, None),
            ("spf fail marks", {"BlockOutlaw": 2}, 22, "a@spf.test", None, OK_MAIL, OK_END, 2),
            ("null sender is no outlaw", {"BlockOutlaw": 1, "PRESPF": 1}, 22, "", None, OK_MAIL, OK_END, 0),
            ("mx host verifies", {"BlockOutlaw": 1}, 23, "a@mx.test", None, OK_MAIL, OK_END, 0),
            ("spf only", {"BlockOutlaw": 1, "OutlawRange": 1}, 23, "a@mx.test", None, OK_MAIL, OUTLAW, None),
            ("refused answers, level 0", {"BlockOutlaw": 1}, 24, "a@broken.test", None, OK_MAIL, OK_END, 0),
            ("refused answers, level 1", {"BlockOutlaw": 1, "OutlawLevel": 1}, 24, "a@broken.test", None, OK_MAIL,
             OUTLAW, None),
            ("no answer, level 2", {"BlockOutlaw": 1, "OutlawLevel": 2}, 24, "a@silent.test", None, OK_MAIL, OUTLAW,
             None),
            ("unknown domain", {"BlockOutlaw": 2}, 24, "a@nowhere.test", None, OK_MAIL, OK_END, 2),
            ("block list at the end", {"BlockBlack": 1}, 25, "a@ok.test", None, OK_MAIL, RBL, None),
            ("block list at MAIL", {"BlockBlack": 1, "PRERBL": 1}, 25, "a@ok.test", None, RBL, None, None),
            ("block list marks", {"BlockBlack": 2}, 25, "a@ok.test", None, OK_MAIL, OK_END, 1),
            ("not listed", {"BlockBlack": 1, "PRERBL": 1}, 26, "a@ok.test", None, OK_MAIL, OK_END, 0),
            ("spam sender", {"BlockSpam": 1}, 26, "spammer@ok.test", None, SPAM, None, None),
            ("spam subject", {"BlockSpam": 1}, 26, "a@ok.test", None, OK_MAIL, SPAM, None),
            ("spam subject marks", {"BlockSpam": 2}, 26, "a@ok.test", None, OK_MAIL, OK_END, 3),
            ("receive.cfg exempts", {"BlockSpam": 1}, 27, "a@ok.test", None, OK_MAIL, OK_END, 0),
            ("BlockJunkForce", {"BlockSpam": 1, "BlockJunkForce": 1}, 27, "a@ok.test", None, OK_MAIL, SPAM, None),
            ("helo address literal", {"BlockSpam": 1, "JunkLevel": 1}, 28, "a@ok.test", "[192.0.2.1]", SPAM, None,
             None),
        ]
        for n, (name, settings, source, sender, helo, mail, end, junk) in enumerate(cases):
            with self.subTest(name):
                self.settings(settings)
                ip = src(source)
                subject = "case %d %s" % (n, "cheap pills" if "spam subject" in name or "Force" in name or
                                          "receive" in name else "hello")
                got_mail, got_end = self.transaction(ip, sender, subject, helo=helo or "client.remote.test")
                self.assertEqual(got_mail, mail.replace("%s", ip))
                self.assertEqual(got_end, end.replace("%s", ip) if end else None)
                if junk is not None:
                    self.assertEqual(self.junk_class(subject), junk)
        r = self.srv.log("receive.log")
        ip21, ip22 = src(21), src(22)
        self.assertIn("R(%s): SPF record is proper. (snd:a@spf.test SPF:%s Real:%s)" % (ip21, ip21, ip21), r)
        self.assertIn("R(%s): checked SPF IP (idx:1 snd:a@spf.test IP:10.0.0.0 dot:3)" % ip21, r)
        self.assertIn("R(%s): SPF record is not proper. (snd:a@spf.test)" % ip22, r)
        self.assertIn("R(%s): DNS is unreachable. (snd:a@silent.test)" % src(24), r)
        self.assertIn("R(%s): DNS is unstable. (snd:a@broken.test)" % src(24), r)
        self.assertIn("R(%s): Domain not existed. (snd:a@nowhere.test)" % src(24), r)
        self.assertIn("DNS: Query SPF to DNS", r)
        b = self.srv.log("block.log")
        self.assertIn("R(%s): Sender is outlaw. (snd:a@spf.test)" % ip22, b)
        self.assertIn("R(%s): Mail receive but outlaw (snd:a@spf.test rcv:bob@example.com from:a@spf.test "
                      "a@spf.test subj:case 2 hello fn:" % ip22, b)
        self.assertIn("R(%s): Mail receive but spam (snd:spammer@ok.test pattern:spammer)" % src(26), b)
        self.assertIn("R(%s): Mail receive but spam (snd:a@ok.test rcv:bob@example.com from:a@ok.test a@ok.test "
                      "subj:case 16 cheap pills pattern:cheap pills(by SUBJ) fn:" % src(26), b)
        self.assertIn("R(%s): Sender is blocked in KISA-RBL. (snd:a@ok.test)" % src(25), b)
        # The include of the record's own domain asked nothing more.
        self.assertEqual(self.dns.questions.count(("spf.test", 16)), sum(1 for c in cases if c[3] == "a@spf.test"))

    def test_connect_refusals(self):
        self.settings({"UseBombWall": 1, "SMTPTTL": 30})
        c = Client(self.port, self.srv.loopback(29))
        try:
            self.assertEqual(c.line(), "421 Error. IP %s is blocked." % self.srv.loopback(29))
            self.assertTrue(c.closed())
        finally:
            c.close()
        source = self.srv.loopback(30)
        first = Client(self.port, source)
        try:
            self.assertTrue(first.line().startswith("220 "))
        finally:
            first.close()
        second = Client(self.port, source)
        try:
            self.assertEqual(second.line(), "421 Error. This mail looks like a bomb.")
            self.assertTrue(second.closed())
        finally:
            second.close()
        self.settings({})
        self.assertTrue(self.srv.wait_log("block.log", "R(%s): Mail bomb is refused." % source, 30))
        self.assertTrue(self.srv.wait_log("block.log", "SMTP(%s:%d): Denied IP is refused." % (self.srv.loopback(29),
                                                                                               self.port)))


if __name__ == "__main__":
    unittest.main()
