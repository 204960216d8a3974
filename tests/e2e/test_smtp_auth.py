"""SMTP authentication end to end: swaks with PLAIN, LOGIN and CRAM-MD5 on the SMTP and RELAY
ports, python's smtplib, the refusals (wrong password, unknown user, UseRelay 0 and 2), an
upper-case CRAM-MD5 digest, the RELAY port's refusal of MAIL before AUTH, and an authenticated
relay to a foreign domain queued for delivery. Each case connects from its own loopback address
of the server's slot, so the slowdown of repeated failures of one address stays within its case."""
import base64
import glob
import hmac
import os
import smtplib
import socket
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, LineClient, ROLE_RELAY, ROLE_SMTP, Server, wait_for  # noqa: E402

CTRL_RELOAD_SETTINGS = -12


class Client(LineClient):
    """A raw SMTP client from a chosen source address."""

    def __init__(self, port, source):
        super().__init__(port, source, timeout=30)

    def closed(self):
        try:
            return self.sock.recv(1) == b""
        except (ConnectionResetError, socket.timeout):
            return True


class SmtpAuth(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"UPDATECYCLE": 0})
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDTRYCOUNT=3", "SOCKETTIMEOUT=10",
                     "UseRelay=1", "BlockOutlaw=0")
            for user in ("bob", "carol", "erin"):
                kelvtest("adduser", srv.home, user, "Secret" + user)
            kelvtest("setuser", srv.home, "erin", "UseRelay=1")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.port = srv.ports["SMTPPORT"]
        cls.relay = srv.ports["RELAYPORT"]
        cls.next_source = 10

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def source(self):
        type(self).next_source += 1
        return self.srv.loopback(self.next_source)

    def settings(self, *pairs):
        kelvtest("setroot", self.srv.home, *pairs)
        for role in (ROLE_SMTP, ROLE_RELAY):
            self.assertEqual(self.srv.call(CTRL_RELOAD_SETTINGS, role=role), 0)

    def swaks(self, port, *args):
        r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % port, "--local-interface", self.source(),
                            "--helo", "client.remote.test", "--header", "Subject: auth test", "--body", "hi"] +
                           list(args), capture_output=True, text=True, timeout=120)
        return r.returncode, r.stdout + r.stderr

    def test_swaks_mechanisms_and_refusals(self):
        self.settings("UseRelay=1")
        cases = [
            # (mechanism, user, password, port, expected reply lines, exit code 0?)
            ("PLAIN", "bob", "Secretbob", self.port, ["235 OK. AUTH response.", "250 OK. End of data."], True),
            ("LOGIN", "bob@example.com", "Secretbob", self.port, ["235 OK. AUTH response."], True),
            ("CRAM-MD5", "carol", "Secretcarol", self.port, ["235 OK. AUTH response."], True),
            ("PLAIN", "bob", "Secretbob", self.relay, ["235 OK. AUTH response.", "250 OK. End of data."], True),
            ("CRAM-MD5", "carol", "Secretcarol", self.relay, ["235 OK. AUTH response."], True),
            ("PLAIN", "bob", "wrong", self.port, ["535 authorization failed."], False),
            ("CRAM-MD5", "bob", "wrong", self.port, ["535 authorization failed."], False),
            ("LOGIN", "nobody", "x", self.port, ["535 authorization failed."], False),
        ]
        for mech, user, password, port, replies, ok in cases:
            code, out = self.swaks(port, "--auth", mech, "--auth-user", user, "--auth-password", password,
                                   "--from", "%s@example.com" % user.split("@")[0], "--to", "carol@example.com")
            for reply in replies:
                self.assertIn(reply, out, (mech, user, port))
            self.assertEqual(code == 0, ok, out)
        # The passwords never reach a log; every failure is logged once per log.
        self.assertTrue(self.srv.wait_log("block.log", "Auth required but unknown user. (username:nobody", 30))
        for name in ("receive.log", "block.log"):
            text = self.srv.log(name)
            self.assertNotIn("Secretbob", text)
            self.assertNotIn("wrong", text)
        self.assertIn("Auth required but invalid password. (username:bob bob@example.com password:*)\n",
                      self.srv.log("block.log"))
        self.assertIn("Auth required but invalid password. (username:bob bob@example.com password:* *)\n",
                      self.srv.log("block.log"))

    def test_use_relay_settings(self):
        self.settings("UseRelay=0")
        try:
            code, out = self.swaks(self.port, "--auth", "PLAIN", "--auth-user", "bob", "--auth-password", "Secretbob",
                                   "--from", "bob@example.com", "--to", "carol@example.com")
            self.assertNotEqual(code, 0)
            self.assertNotIn("250-AUTH", out)
            c = Client(self.port, self.source())
            try:
                c.line()
                self.assertEqual(c.ask(b"AUTH PLAIN AGJvYgBTZWNyZXRib2I=\r\n"),
                                 b"502 Error. Authrization is not supported.\r\n")
                self.assertEqual(c.ask(b"NOOP\r\n"), b"250 OK. NOOP response.\r\n")
            finally:
                c.close()
            self.settings("UseRelay=2")
            for user, reply in (("bob", "535 authorization failed."), ("erin", "235 OK. AUTH response.")):
                code, out = self.swaks(self.port, "--auth", "LOGIN", "--auth-user", user, "--auth-password",
                                       "Secret" + user, "--from", user + "@example.com", "--to", "carol@example.com")
                self.assertIn(reply, out, user)
        finally:
            self.settings("UseRelay=1")

    def test_upper_case_cram_digest_and_plain_after_its_challenge(self):
        c = Client(self.port, self.source())
        try:
            c.line()
            self.assertIn(b"250-AUTH LOGIN PLAIN CRAM-MD5\r\n", c.ask(b"EHLO client.remote.test\r\n", 3))
            challenge = c.ask(b"AUTH CRAM-MD5\r\n")
            self.assertTrue(challenge.startswith(b"334 "))
            stamp = base64.b64decode(challenge[4:].strip())
            self.assertRegex(stamp, rb"^<\d{10}\.\d{10}@example\.com>$")
            digest = hmac.new(b"Secretcarol", stamp, "md5").hexdigest().upper()
            self.assertEqual(c.ask(base64.b64encode(b"carol " + digest.encode()) + b"\r\n"),
                             b"235 OK. AUTH response.\r\n")
            # A second exchange in the same session: PLAIN after its empty challenge, mobile mark.
            self.assertEqual(c.ask(b"AUTH PLAIN\r\n"), b"334 \r\n")
            self.assertEqual(c.ask(base64.b64encode(b"\0#bob\0Secretbob") + b"\r\n"), b"235 OK. AUTH response.\r\n")
        finally:
            c.close()

    def test_relay_port_needs_auth_and_relays_are_queued(self):
        c = Client(self.relay, self.source())
        try:
            c.line()
            self.assertEqual(c.ask(b"MAIL FROM:<bob@example.com>\r\n"), b"503 Error. AUTH is required.\r\n")
            self.assertTrue(c.closed())
        finally:
            c.close()
        before = set(glob.glob(self.srv.path("data", "send", "*", "*.pre")) +
                     glob.glob(self.srv.path("temp", "send", "*.pre")))
        with smtplib.SMTP("127.0.0.1", self.relay, local_hostname="client.remote.test", timeout=60,
                          source_address=(self.source(), 0)) as s:
            s.login("bob", "Secretbob")
            # Without AUTH the foreign domain would be refused: it is accepted for delivery.
            self.assertEqual(s.sendmail("bob@example.com", ["far@remote.test", "carol@example.com"],
                                        "From: bob@example.com\r\nSubject: out\r\n\r\nbody\r\n"), {})
        after = set(glob.glob(self.srv.path("data", "send", "*", "*.pre")) +
                    glob.glob(self.srv.path("temp", "send", "*.pre")))
        heads = []
        for p in after - before:
            with open(p, "rb") as f:
                if b"far@remote.test" in f.read():
                    heads.append(p)
        self.assertEqual(len(heads), 1, after - before)
        self.assertTrue(self.srv.wait_log("receive.log", "Relaymail receive success. (snd:bob@example.com "
                                                         "rcv:far@remote.test", 30))

    def test_failures_in_a_row_are_counted_per_address(self):
        source = self.source()
        for _ in range(2):
            c = Client(self.port, source)
            try:
                c.line()
                self.assertEqual(c.ask(b"AUTH PLAIN AGJvYgB4\r\n"), b"535 authorization failed.\r\n")
                self.assertTrue(c.closed())
            finally:
                c.close()
        # The count every login door shares.
        with open(self.srv.path("session", source + ".login")) as f:
            self.assertRegex(f.read(), r"^2 \d+ \d+ \d+\n$")
        c = Client(self.port, source)
        try:
            c.line()
            self.assertEqual(c.ask(b"AUTH PLAIN AGJvYgBTZWNyZXRib2I=\r\n"), b"235 OK. AUTH response.\r\n")
        finally:
            c.close()
        # The success does not clear the address's count; it ends the hold of its attempt.
        def stamp():
            with open(self.srv.path("session", source + ".login")) as f:
                return f.read()
        wait_for(lambda: stamp().endswith(" 0\n"), 60)
        self.assertRegex(stamp(), r"^2 \d+ \d+ 0\n$")


if __name__ == "__main__":
    unittest.main()
