"""The SMTP receiving session end to end: swaks and python's smtplib hold whole sessions against
the SMTP role, the spool halves in TEMPDIR recv/ and send/ are checked byte by byte, KADM is
accepted only from this host or a host of remote.cfg within the administrator's authenticated
session, and both roles end idle sessions."""
import base64
import glob
import os
import smtplib
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, LineClient, Server  # noqa: E402


def read(path):
    with open(path, "rb") as f:
        return f.read()


class Client(LineClient):
    """A raw SMTP client: exact bytes out, exact bytes in."""

    def __init__(self, port, source=None):
        super().__init__(port, source=source, timeout=10)

    def closed(self, timeout=10):
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False


class SmtpSession(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"TESTRESERVE": 1, "KXMULTIADMIN": 1})
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDTRYCOUNT=3", "SOCKETTIMEOUT=3", "ID=bob")
            kelvtest("adduser", srv.home, "bob", "pw")
            kelvtest("adduser", srv.home, "carol", "pw")
            with open(srv.path("data", "relay.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            srv.start()
        except BaseException:
            srv.close()
            raise
        cls.port = srv.ports["SMTPPORT"]

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def spools(self, folder):
        return set(glob.glob(self.srv.path("temp", folder, "*")))

    def test_swaks_session(self):
        for extra in ([], ["--pipeline"]):
            r = subprocess.run(["swaks", "--server", "127.0.0.1:%d" % self.port, "--from", "a@remote.test",
                                "--to", "bob@example.com", "--helo", "mx.remote.test", "--header", "Subject: swaks",
                                "--body", "hello"] + extra, capture_output=True, text=True, timeout=60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            out = r.stdout
            self.assertRegex(out, r"<-  220 example\.com Kelv \S+ ESMTP server\.")
            self.assertIn("<-  250-127.0.0.1 Hello", out)
            for reply in ("250 OK. MAIL response.", "250 OK. RCPT response.", "354 OK. DATA response.",
                          "250 OK. End of data.", "221 OK. QUIT response."):
                self.assertIn(reply, out)

    def queued(self):
        return set(glob.glob(self.srv.path("data", "send", "*", "*")))

    def test_smtplib_spools_both_halves(self):
        before = self.queued()
        with smtplib.SMTP("127.0.0.1", self.port, local_hostname="mx.remote.test", timeout=20) as s:
            refused = s.sendmail("a@remote.test", ["Bob@example.com", "Far@remote.test"],
                                 "Subject: Tea\r\n\r\n.starts with a dot\r\nend\r\n")
            self.assertEqual(refused, {})
        # The relay half is in the send queue before the 250 (the SEND role may have tried it once).
        heads = [p for p in self.queued() - before if p.endswith(".pre")]
        self.assertEqual(len(heads), 1)
        head = read(heads[0])
        self.assertRegex(head, rb"^\d+\r\na@remote\.test\r\n[789]Far@remote\.test\r\n\r\n7\r\n\[SubjRTea\r\n$")
        body = read(heads[0][:-4] + ".eml")
        self.assertRegex(body, rb"^"
                               rb"Received: from mx\.remote\.test \(\[127\.0\.0\.1\]\)\r\n"
                               rb"          by example\.com \(\S+ SMTP Server\) with ESMTP id \d{10};\r\n"
                               rb"          \w{3}, \d\d \w{3} \d{4} \d\d:\d\d:\d\d [+-]\d{4}\r\n"
                               rb"Subject: Tea\r\n\r\n\.\.starts with a dot\r\nend\r\n\.\r\n$")
        # TESTRESERVE keeps the local body after the session; its head went with the session.
        n = int(os.path.basename(heads[0])[:-4])
        local = [p for p in glob.glob(self.srv.path("temp", "recv", "*.eml"))
                 if b"Subject: Tea" in read(p)]
        self.assertEqual(len(local), 1)
        self.assertNotEqual(int(os.path.basename(local[0])[:-4]), n)
        # The child removes it after the connection closed: give it a moment.
        end = time.time() + 10
        while time.time() < end and os.path.exists(local[0][:-4] + ".pre"):
            time.sleep(0.1)
        self.assertFalse(os.path.exists(local[0][:-4] + ".pre"))
        self.assertRegex(read(local[0]), rb"^Return-Path: <a@remote\.test>\r\nReceived: from mx\.remote\.test ")

    def test_raw_session_refusals_and_smuggling(self):
        admins = self.srv.path("data", "multiadmin.dat")
        before = read(admins) if os.path.exists(admins) else None
        c = Client(self.port)
        try:
            self.assertRegex(c.line(), rb"^220 example\.com Kelv \S+ ESMTP server\.\r\n$")
            self.assertEqual(c.ask(b"MAIL FROM:<a@remote.test>\r\nRCPT TO:<nobody@example.com>\r\n"
                                   b"RCPT TO:<bob@example.com>\r\nDATA\r\n", 4),
                             b"250 OK. MAIL response.\r\n550 Error. User not found.\r\n"
                             b"250 OK. RCPT response.\r\n354 OK. DATA response.\r\n")
            self.assertEqual(c.ask(b"Subject: x\r\n\r\nline\n.\nRSET\r\n.\r\n"), b"250 OK. End of data.\r\n")
            self.assertEqual(c.ask(b"NOOP\r\n"), b"250 OK. NOOP response.\r\n")
            self.assertEqual(c.ask(b"KADM\r\n"), b"554 Error. 127.0.0.1\r\n")
            self.assertEqual(c.ask(b"WHAT\r\n"), b"500 Error. Unknown query message.\r\n")
            self.assertEqual(c.ask(b"QUIT\r\n"), b"221 OK. QUIT response.\r\n")
            self.assertTrue(c.closed())
        finally:
            c.close()
        self.assertEqual(read(admins) if os.path.exists(admins) else None, before)
        # Log lines travel to the LOG role by datagram: wait for them.
        self.assertTrue(self.srv.wait_log("receive.log",
                                          "R(127.0.0.1): Connect from foreign client. (category:Normal)", 30))

    def test_kadm_only_in_the_administrators_session_from_a_trusted_host(self):
        bob = b"AUTH PLAIN " + base64.b64encode(b"\0bob\0pw") + b"\r\n"
        carol = b"AUTH PLAIN " + base64.b64encode(b"\0carol\0pw") + b"\r\n"
        other = self.srv.loopback(9)
        cases = [  # source, AUTH line, replies to two KADM, the list afterwards
            ("127.0.0.1", None, [b"554"], b""),
            ("127.0.0.1", carol, [b"554"], b""),
            (other, bob, [b"554"], b""),
            ("127.0.0.1", bob, [b"250", b"554"], b"127.0.0.1\r\n"),
        ]
        admins = self.srv.path("data", "multiadmin.dat")
        try:
            for source, auth, replies, listed in cases:
                with self.subTest(source=source, auth=auth):
                    c = Client(self.port, source)
                    c.line()
                    if auth:
                        self.assertEqual(c.ask(auth), b"235 OK. AUTH response.\r\n")
                    for code in replies:
                        word = b" OK. " if code == b"250" else b" Error. "
                        self.assertEqual(c.ask(b"KADM\r\n"), code + word + source.encode() + b"\r\n")
                    c.close()
                    self.assertEqual(read(admins) if os.path.exists(admins) else b"", listed)
            with open(self.srv.path("data", "remote.cfg"), "w") as f:
                f.write("%s\n" % other)
            c = Client(self.port, other)
            c.line()
            self.assertEqual(c.ask(bob), b"235 OK. AUTH response.\r\n")
            self.assertEqual(c.ask(b"KADM\r\n"), b"250 OK. %s\r\n" % other.encode())
            c.close()
            self.assertEqual(read(admins), ("127.0.0.1\r\n%s\r\n" % other).encode())
            self.assertTrue(self.srv.wait_log("receive.log", "R(%s): KADM added the administrator address. (acc:bob)"
                                              % other))
            self.assertIn("R(127.0.0.1): KADM refused: not authenticated as the administrator. (acc:carol)",
                          self.srv.log("block.log"))
        finally:
            for name in ("remote.cfg", "multiadmin.dat"):
                if os.path.exists(self.srv.path("data", name)):
                    os.remove(self.srv.path("data", name))

    def test_idle_sessions_end(self):
        for port, limit in ((self.port, 3), (self.srv.ports["RELAYPORT"], 20)):
            c = Client(port)
            try:
                c.line()
                started = time.time()
                self.assertTrue(c.closed(timeout=limit + 15))
                took = time.time() - started
                self.assertGreaterEqual(took, limit - 1)
                self.assertLess(took, limit + 10)
            finally:
                c.close()
        self.assertTrue(self.srv.wait_log("receive.log", "R(127.0.0.1): Connect from foreign client. (category:Relay)", 30))


if __name__ == "__main__":
    unittest.main()
