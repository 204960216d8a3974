"""Mail the server hands to itself, and a DNS that never answers. DNS1 and DNS2 point at a responder
of the test that reads every question and answers none; the sender check over DNS is on (marking
only) and its budget shortened by DNSCHECKWAIT in kelv.cfg. An outside client's MAIL is answered
once the budget is spent (one question per mail, not eleven), the silent server is written once to
error.log; the server's own sessions (KELV from 127.0.0.1) ask no DNS, pass the bomb wall and take
more transactions on one connection than an outside client may; twenty web mails to a local account
all arrive; a settings field written into kelv.cfg is reported at the start; postmaster@ and abuse@
reach the administrator's account."""
import email
import email.policy
import os
import poplib
import socket
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import LineClient, Server, kelvtest, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

DOMAIN = "self.test"
PASSWORD = "secret1"


class SilentDns:
    """Reads DNS questions on port 53 of an address and never answers them."""

    def __init__(self, address):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 53))
        self.sock.settimeout(0.2)
        self.questions = 0
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        while not self.stop:
            try:
                self.sock.recvfrom(1024)
                self.questions += 1
            except socket.timeout:
                continue

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


class Client(LineClient):
    def line(self):
        return super().line()[:-2].decode()

    def ask(self, text):
        self.sock.sendall(text.encode() + b"\r\n")
        return self.line()


def pop3_subjects(srv, user):
    p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        p.user(user)
        p.pass_(PASSWORD)
        out = []
        for n in range(1, len(p.list()[1]) + 1):
            head = email.message_from_bytes(b"\r\n".join(p.top(n, 0)[1]) + b"\r\n", policy=email.policy.default)
            out.append(str(head["Subject"]))
        return out
    finally:
        p.quit()


class MailToItself(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"DNSCHECKWAIT": 2, "BlockOutlaw": 0})
        cls.srv = srv
        cls.dns = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=2", "PRESPF=0", "OutlawRange=0",
                     "OutlawLevel=0", "OutlawTryCount=3", "UseBombWall=1", "SMTPTTL=30", "SENDDELAY=1",
                     "SOCKETTIMEOUT=60")
            for user in ("ann", "bob"):
                kelvtest("adduser", srv.home, user, PASSWORD)
            cls.dns = SilentDns(srv.loopback(53))
            srv.start()
        except BaseException:
            if cls.dns:
                cls.dns.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.dns.close()

    def outside_mail(self, source, subject):
        # Without the budget MAIL would wait 110 s; the client's deadline is generous for 2 s.
        c = Client(self.srv.ports["SMTPPORT"], source, timeout=60)
        try:
            self.assertTrue(c.line().startswith("220 "))
            self.assertEqual(c.ask("HELO far.test"), "250 OK. HELO response.")
            self.assertEqual(c.ask("MAIL FROM:<a@far.test>"), "250 OK. MAIL response.")
            self.assertEqual(c.ask("RCPT TO:<bob@%s>" % DOMAIN), "250 OK. RCPT response.")
            self.assertEqual(c.ask("DATA"), "354 OK. DATA response.")
            self.assertEqual(c.ask("Subject: %s\r\n\r\nhello\r\n." % subject), "250 OK. End of data.")
            c.ask("QUIT")
        finally:
            c.close()

    def test_a_silent_dns_costs_one_budget_and_one_error_line(self):
        before = self.dns.questions
        self.outside_mail(self.srv.loopback(31), "outside one")
        self.outside_mail(self.srv.loopback(32), "outside two")
        # The first question waits out the whole budget; the other stages send nothing.
        self.assertEqual(self.dns.questions - before, 2)
        received = self.srv.log("receive.log")
        for n in (31, 32):
            self.assertIn("R(%s): DNS is unreachable. (snd:a@far.test)" % self.srv.loopback(n), received)
        silent = [line for line in self.srv.log("error.log").splitlines() if "does not answer" in line]
        self.assertEqual(len(silent), 1, silent)
        self.assertIn(" %s does not answer" % self.srv.loopback(53), silent[0])
        self.assertIn("up to 2 s (DNSCHECKWAIT)", silent[0])
        self.assertTrue(wait_for(lambda: {"outside one", "outside two"} <= set(pop3_subjects(self.srv, "bob"))))

    def test_own_session_takes_many_transactions_without_dns(self):
        before = self.dns.questions
        c = Client(self.srv.ports["SMTPPORT"], "127.0.0.1", timeout=60)
        try:
            self.assertTrue(c.line().startswith("220 "))
            self.assertEqual(c.ask("KELV " + DOMAIN), "250 OK. HELO response.")
            for n in range(12):
                self.assertEqual(c.ask("MAIL FROM:<ann@%s>" % DOMAIN), "250 OK. MAIL response.", n)
                self.assertEqual(c.ask("RCPT TO:<bob@%s>" % DOMAIN), "250 OK. RCPT response.")
                self.assertEqual(c.ask("DATA"), "354 OK. DATA response.")
                self.assertTrue(c.ask("Subject: own %d\r\n\r\nhello\r\n." % n).startswith("251 "))
            c.ask("QUIT")
        finally:
            c.close()
        self.assertEqual(self.dns.questions, before)
        self.assertNotIn("deep multi", self.srv.log("receive.log"))
        want = {"own %d" % n for n in range(12)}
        self.assertTrue(wait_for(lambda: want <= set(pop3_subjects(self.srv, "bob"))))

    def test_twenty_web_mails_to_a_local_account_all_arrive(self):
        web = WebClient(self.srv.ports["HTTPPORT"])
        status, page, _ = web.login("ann", PASSWORD)
        self.assertEqual(status, 200, page)
        token = token_of(page)
        status, page, _ = web.get("/%s%s?ID=ann&next=khtmls/mailwrite.html" % (PGNAME, token))
        formkey = formkey_of(page)
        before = self.dns.questions
        for n in range(20):
            status, page, _ = web.post([("Job", "MailWrite"), ("ID", "ann"), ("Next", "khtmls/mailsent.html"),
                                        ("FormKey", formkey), ("To", "bob@" + DOMAIN), ("Subject", "web %d" % n),
                                        ("Body", "hello")], path="/%s%s?" % (PGNAME, token))
            self.assertEqual(status, 200)
        want = {"web %d" % n for n in range(20)}
        self.assertTrue(wait_for(lambda: want <= set(pop3_subjects(self.srv, "bob")), timeout=180),
                        self.srv.log("send.log")[-3000:])
        self.assertEqual(self.dns.questions, before)
        received = self.srv.log("receive.log")
        self.assertNotIn("deep multi", received)
        self.assertNotIn("bomb", received)
        self.assertNotIn("Can not receive response", self.srv.log("send.log"))

    def test_a_settings_field_in_kelv_cfg_is_reported(self):
        self.assertIn("Mailserver: BlockOutlaw is not a kelv.cfg key (a field of the server settings: set it in "
                      "the console); its line is ignored.", self.srv.log("error.log"))
        self.assertNotIn("DNSCHECKWAIT is not", self.srv.log("error.log"))


class Postmaster(unittest.TestCase):
    def deliver_to_the_desks(self, srv, desks=("postmaster", "Abuse")):
        c = Client(srv.ports["SMTPPORT"], srv.loopback(40), timeout=60)
        try:
            self.assertTrue(c.line().startswith("220 "))
            self.assertEqual(c.ask("HELO far.test"), "250 OK. HELO response.")
            self.assertEqual(c.ask("MAIL FROM:<a@far.test>"), "250 OK. MAIL response.")
            for name in desks:
                self.assertEqual(c.ask("RCPT TO:<%s@%s>" % (name, DOMAIN)), "250 OK. RCPT response.")
            self.assertEqual(c.ask("RCPT TO:<nobody@%s>" % DOMAIN), "550 Error. User not found.")
            self.assertEqual(c.ask("DATA"), "354 OK. DATA response.")
            self.assertEqual(c.ask("Subject: hello admin\r\n\r\nhi\r\n."), "250 OK. End of data.")
            c.ask("QUIT")
        finally:
            c.close()

    def test_postmaster_and_abuse_reach_the_administrator(self):
        with Server(start=False) as srv:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "EMAILID=chief")
            kelvtest("adduser", srv.home, "chief", PASSWORD)
            srv.start()
            self.deliver_to_the_desks(srv)
            self.assertTrue(wait_for(lambda: "hello admin" in kelvtest("show", srv.home, "chief")))
            # The existing account is kept as it was: its own password still logs in.
            p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
            try:
                p.user("chief")
                p.pass_(PASSWORD)
            finally:
                p.quit()
            self.assertNotIn("Made the administrator's account", srv.log("webmail.log"))

    def test_the_first_start_makes_the_administrators_account(self):
        # Nothing but the settings: the first start makes the EMAILID account, which no password
        # opens until the console sets one.
        with Server(start=False) as srv:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "EMAILID=Chief")
            srv.start()
            self.assertTrue(os.path.exists(srv.path("data", "user", "chief")))
            self.assertIn("Mailserver: Made the administrator's account Chief", srv.log("webmail.log"))
            self.deliver_to_the_desks(srv, ("postmaster", "abuse", "chief"))
            self.assertTrue(wait_for(lambda: kelvtest("show", srv.home, "chief").count("hello admin") >= 1))
            for guess in ("", "secret1", "chief", "Chief"):
                p = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
                try:
                    p.user("chief")
                    with self.assertRaises(poplib.error_proto, msg=repr(guess)):
                        p.pass_(guess)
                finally:
                    p.close()
            # A second start finds the account and leaves it alone.
            srv.stop()
            srv.start()
            self.assertEqual(srv.log("webmail.log").count("Made the administrator's account"), 1)
            self.assertIn("hello admin", kelvtest("show", srv.home, "chief"))


if __name__ == "__main__":
    unittest.main()
