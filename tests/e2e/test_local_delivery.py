"""Local delivery end to end: mail sent with smtplib (and swaks when installed) to a running
server lands in the account's mailbox, its index record is listed by kelvtest at once, with
POSTCOPY off and on; refusals are answered or bounced into the RETURN queue, and every generated
mail parses with python's email module."""
import email
import email.policy
import glob
import os
import shutil
import smtplib
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, Server  # noqa: E402


def read(path):
    with open(path, "rb") as f:
        return f.read()


def start_server(cfg):
    srv = Server(start=False, cfg=cfg)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDTRYCOUNT=3", "SOCKETTIMEOUT=5",
                 "BlockOutlaw=0")
        for user in ("bob", "carol", "dave"):
            kelvtest("adduser", srv.home, user, "pw")
        kelvtest("setuser", srv.home, "dave", "State=1")
        srv.start()
    except BaseException:
        srv.close()
        raise
    return srv


class Mailbox:
    def __init__(self, srv, user):
        self.srv, self.user = srv, user

    def records(self):
        out = kelvtest("show", self.srv.home, self.user)
        return [line.split("\t") for line in out.splitlines() if line]

    def wait_records(self, count, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            recs = self.records()
            if len(recs) >= count:
                return recs
            time.sleep(0.2)
        return self.records()

    def body(self, index):
        return read(self.srv.path("data", "userd", self.user, "eml", "%010d.eml" % index))

    def head(self, index):
        return read(self.srv.path("data", "head", "%06d" % (index // 10000), "%010d.pre" % index))


MAIL = ("From: Alice <alice@remote.test>\r\nTo: bob@example.com\r\nSubject: Tea at five\r\n\r\n"
        ".leading dot\r\nsecond line\r\n")


class DeliveryCases:
    """The cases both server set-ups (POSTCOPY off and on) must pass."""

    def send(self, rcpts, sender="alice@remote.test", data=MAIL):
        with smtplib.SMTP("127.0.0.1", self.port, local_hostname="mx.remote.test", timeout=30) as s:
            return s.sendmail(sender, rcpts, data)

    def test_mail_lands_in_the_mailbox(self):
        bob = Mailbox(self.srv, "bob")
        before = len(bob.records())
        self.assertEqual(self.send(["bob@example.com"]), {})
        recs = bob.wait_records(before + 1)
        self.assertEqual(len(recs), before + 1)
        index, folder, readmail, doubt, recvtime, size, sender, subject = recs[-1]
        self.assertEqual((folder, readmail, doubt), ("1", "0", "0"))
        self.assertEqual(sender, "Alice <alice@remote.test>")
        self.assertEqual(subject, "Tea at five")
        body = bob.body(int(index))
        self.assertEqual(int(size), len(body))
        # What was sent, after the Return-Path and Received lines, in transmission form.
        self.assertRegex(body, rb"^Return-Path: <alice@remote\.test>\r\n"
                               rb"Received: from mx\.remote\.test \(\[127\.0\.0\.1\]\)\r\n"
                               rb"          by example\.com \(\S+ SMTP Server\) with ESMTP id \d{10};\r\n"
                               rb"          \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}\r\n")
        self.assertTrue(body.endswith(MAIL.replace("\r\n.", "\r\n..").encode() + b".\r\n"), body)
        self.assertRegex(bob.head(int(index)), rb"^%s\r\nalice@remote\.test\r\nbob@example\.com\r\n\r\n$"
                         % recvtime.encode())
        # The mail list file of the record stays as its mirror.
        self.assertTrue(os.path.exists(self.srv.path("data", "userd", "bob", "800", "%010d.800" % int(index))))

    def test_several_recipients_and_a_refused_one(self):
        bob, carol = Mailbox(self.srv, "bob"), Mailbox(self.srv, "carol")
        nb, nc = len(bob.records()), len(carol.records())
        returns = set(glob.glob(self.srv.path("data", "return", "*", "*.pre")))
        self.assertEqual(self.send(["bob@example.com", "carol@example.com", "dave@example.com"]), {})
        self.assertEqual(len(bob.wait_records(nb + 1)), nb + 1)
        self.assertEqual(len(carol.wait_records(nc + 1)), nc + 1)
        self.assertEqual(len(Mailbox(self.srv, "dave").records()), 0)
        # The inactive account's refusal became a bounce to the sender.
        end = time.time() + 20
        new = set()
        while time.time() < end and not new:
            new = set(glob.glob(self.srv.path("data", "return", "*", "*.pre"))) - returns
            time.sleep(0.2)
        self.assertEqual(len(new), 1, new)
        head = read(new.pop())
        # The RETURN role may already have tried it (alice's server is not reachable): its try digit moves on.
        self.assertRegex(head, rb"^\d+\r\nPOSTMASTER@example\.com\r\n[789*]alice@remote\.test\r\n\r\n"
                               rb"\[SubjEReturnMail \(dave@example\.com dave@example\.com\)\r\n$")

    def test_many_clients_at_once_to_one_account_each_mail_once(self):
        # Deliveries to one account overlap: each record goes into the index once, none is lost,
        # and every record has its body and its mirror file.
        carol = Mailbox(self.srv, "carol")
        before = {r[0] for r in carol.records()}
        clients, each = 12, 5
        errors = []

        def client(n):
            try:
                for i in range(each):
                    self.send(["carol@example.com"], data=MAIL.replace("Tea at five", "burst %d.%d" % (n, i)))
            except Exception as e:  # noqa: BLE001 - reported below
                errors.append(repr(e))
        threads = [threading.Thread(target=client, args=(n,)) for n in range(clients)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        recs = [r for r in carol.wait_records(len(before) + clients * each) if r[0] not in before]
        subjects = sorted(r[7] for r in recs)
        self.assertEqual(subjects, sorted("burst %d.%d" % (n, i) for n in range(clients) for i in range(each)))
        self.assertEqual(len({r[0] for r in recs}), clients * each)
        for r in recs:
            self.assertEqual(int(r[5]), len(carol.body(int(r[0]))))
            self.assertTrue(os.path.exists(self.srv.path("data", "userd", "carol", "800", "%010d.800" % int(r[0]))))

    def test_single_refused_recipient_gets_the_reply(self):
        with self.assertRaises(smtplib.SMTPDataError) as ctx:
            self.send(["dave@example.com"])
        self.assertEqual(ctx.exception.smtp_code, 450)
        self.assertIn(b"User account is inactive.", ctx.exception.smtp_error)


class DeliveryNow(DeliveryCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start_server({})
        cls.port = cls.srv.ports["SMTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    @unittest.skipUnless(shutil.which("swaks"), "swaks not installed")
    def test_swaks(self):
        bob = Mailbox(self.srv, "bob")
        before = len(bob.records())
        r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % self.port, "--from", "s@remote.test",
                            "--to", "bob@example.com", "--header", "Subject: via swaks", "--body", "hello"],
                           capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertIn("250 OK. End of data.", r.stdout)
        recs = bob.records()  # delivered before the reply: listed at once
        self.assertEqual(len(recs), before + 1)
        self.assertEqual(recs[-1][7], "via swaks")

    def test_generated_mails_parse(self):
        self.send(["bob@example.com", "dave@example.com"])
        mails = glob.glob(self.srv.path("data", "return", "*", "*.eml"))
        self.assertTrue(mails)
        for p in mails:
            raw = read(p)
            self.assertTrue(raw.endswith(b"\r\n.\r\n"), p)
            lines = raw[:-3].split(b"\r\n")
            data = b"\r\n".join(l[1:] if l.startswith(b".") else l for l in lines)
            m = email.message_from_bytes(data, policy=email.policy.default)
            self.assertEqual(m.defects, [], p)
            self.assertTrue(m["From"] and m["To"] and m["Subject"], p)


class DeliveryAfterClose(DeliveryCases, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = start_server({"POSTCOPY": 1})
        cls.port = cls.srv.ports["SMTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def test_spool_is_gone_after_the_copies(self):
        bob = Mailbox(self.srv, "bob")
        before = len(bob.records())
        self.send(["bob@example.com"])
        self.assertEqual(len(bob.wait_records(before + 1)), before + 1)
        end = time.time() + 10
        while time.time() < end and glob.glob(self.srv.path("temp", "recv", "*")):
            time.sleep(0.2)
        self.assertEqual(glob.glob(self.srv.path("temp", "recv", "*")), [])



class AcceptanceTable(unittest.TestCase):
    """Per-recipient acceptance as a client sees it: the reply when the mail has one local
    recipient, a bounce in the RETURN queue when it has several."""

    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={})
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDTRYCOUNT=3", "SOCKETTIMEOUT=5",
                     "EMAILID=admin", "BlockOutlaw=0")
            accounts = {"bob": [], "allowonly": ["BlockMode=1"], "refuser": [], "idle1": ["State=1"],
                        "idle2": ["State=2"], "idle3": ["State=3"], "sendonly": ["SendOnly=1"],
                        "full": ["TotalDiskSize=1", "UseDiskSize=5"]}
            for user, fields in accounts.items():
                kelvtest("adduser", srv.home, user, "pw")
                if fields:
                    kelvtest("setuser", srv.home, user, *fields)
            # The refuse list (900.sec): one entry naming the sender's domain.
            with open(srv.path("data", "userd", "refuser", "900.sec"), "wb") as f:
                f.write(struct.pack("<ii", 1, 1000) + b"remote.test".ljust(64, b"\0"))
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.port = srv.ports["SMTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def send(self, rcpts, sender="alice@remote.test"):
        data = "From: Alice <%s>\r\nSubject: Hello\r\n\r\nhi\r\n" % sender
        with smtplib.SMTP("127.0.0.1", self.port, local_hostname="mx.remote.test", timeout=30) as s:
            return s.sendmail(sender, rcpts, data)

    def returns(self):
        return set(glob.glob(self.srv.path("data", "return", "*", "*.eml")))

    def test_single_recipient_refusals_are_replies(self):
        cases = [("allowonly", 421, b"421 Error. Mail is denied by user not allow."),
                 ("refuser", 421, b"421 Error. Mail is denied by user refuse."),
                 ("idle1", 450, b"450 Error. User account is inactive."),
                 ("idle2", 450, b"450 Error. User account is inactive."),
                 ("idle3", 450, b"450 Error. User account is inactive."),
                 ("sendonly", 450, b"450 Error. User account is sendonly."),
                 ("full", 552, b"552 Error. User account over max mail capa.")]
        before = self.returns()
        for user, code, text in cases:
            with self.assertRaises(smtplib.SMTPDataError, msg=user) as ctx:
                self.send(["%s@example.com" % user])
            self.assertEqual(ctx.exception.smtp_code, code, user)
            self.assertEqual(ctx.exception.smtp_code, int(text[:3]), user)
            self.assertIn(text[4:], ctx.exception.smtp_error + b".", user)
            self.assertEqual(len(Mailbox(self.srv, user).records()), 0, user)
        # Earlier bounces may leave the queue meanwhile: only a new one would be this refusal's.
        self.assertEqual(self.returns() - before, set(), "a single refused recipient is answered, not bounced")

    def test_several_recipients_bounce_the_refused_ones(self):
        before = self.returns()
        nb = len(Mailbox(self.srv, "bob").records())
        self.assertEqual(self.send(["bob@example.com", "allowonly@example.com", "full@example.com"]), {})
        self.assertEqual(len(Mailbox(self.srv, "bob").records()), nb + 1)
        bounces = sorted(self.returns() - before)
        self.assertEqual(len(bounces), 2)
        texts = b"".join(read(p) for p in bounces)
        self.assertIn(b"ErrorCode: 421 ", texts)
        self.assertIn(b"ErrorCode: 552 ", texts)
        self.assertIn(b"421 Error. Mail is denied by user not allow.", texts)

    def test_the_servers_own_sender_reaches_an_inactive_account(self):
        self.assertEqual(self.send(["idle1@example.com"], sender="ADMIN@example.com"), {})
        self.assertEqual(len(Mailbox(self.srv, "idle1").records()), 1)

    def test_no_bounce_to_a_null_sender(self):
        before = self.returns()
        with smtplib.SMTP("127.0.0.1", self.port, local_hostname="mx.remote.test", timeout=30) as s:
            s.sendmail("<>", ["bob@example.com", "allowonly@example.com"],
                       "From: daemon@remote.test\r\nSubject: x\r\n\r\nhi\r\n")
        self.assertEqual(self.returns() - before, set())


if __name__ == "__main__":
    unittest.main()
