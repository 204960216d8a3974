"""The automatic block-list download end to end: a MAIL check that finds no list starts a download
from a fake update server of the test on 127.0.0.1, whose list (sent in pieces, with junk lines)
then refuses the listed client at once (PRERBL). A second case: a server that cuts the connection
inside the list leaves the lists as they were."""
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import kelvtest, Server  # noqa: E402


class UpdateServer:
    """Serves one download per connection from `lists`; `cut` ends a connection inside list 1."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.lists = []
        self.cut = False
        self.connections = 0
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()

    def serve(self):
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            self.connections += 1
            with conn:
                conn.settimeout(10)
                self.session(conn.makefile("rb"), conn)

    def session(self, reader, conn):
        conn.sendall(b"+OK update server\r\n")
        for line in reader:
            line = line.strip()
            if line == b"hello-rbl":
                conn.sendall(b"+OK\r\n")
            elif line == b"list-all":
                conn.sendall(b"+OK %d\r\n" % len(self.lists))
            elif line.startswith(b"retr-"):
                body = self.lists[int(line[5:]) - 1]
                if self.cut:
                    conn.sendall(body[: len(body) // 2])
                    return
                for i in range(0, len(body), 5):
                    conn.sendall(body[i:i + 5])
                    time.sleep(0.01)
                conn.sendall(b"+OK\r\n")
            elif line == b"exit":
                conn.sendall(b"+OK bye\r\n")
                return


class BlockListDownload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.update = UpdateServer()
        srv = Server(start=False, cfg={"UPDATEIP": "127.0.0.1", "UPDATEPORT": cls.update.port, "UPDATECYCLE": 1})
        cls.srv = srv
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "BlockOutlaw=0", "BlockBlack=1", "PRERBL=1")
            kelvtest("adduser", srv.home, "bob", "pw")
            srv.start()
        except BaseException:
            srv.close()
            cls.update.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.update.close()

    def mail_from(self, source):
        s = socket.create_connection(("127.0.0.1", self.srv.ports["SMTPPORT"]), timeout=60,
                                     source_address=(source, 0))
        with s:
            f = s.makefile("rb")
            f.readline()
            s.sendall(b"HELO client.remote.test\r\n")
            f.readline()
            s.sendall(b"MAIL FROM:<a@remote.test>\r\n")
            return f.readline().decode().strip()

    def test_download_then_refusal(self):
        listed = self.srv.loopback(41)
        path = self.srv.path("data", "kisarbl_1.txt")
        self.update.lists = [b"# list\r\nnot an address\r\n%s\r\n10.1.0.0/16 x\r\n300.1.1.1\r\n" % listed.encode()]
        self.assertEqual(self.mail_from(listed),
                         "421 Error. This mail is denied with RBL problem. Sender IP %s is in KISA-RBL. Request to "
                         "the server administrator to remove IP from KISA-RBL (http://www.kisarbl.or.kr)." % listed)
        with open(path) as f:
            self.assertEqual(f.read(), "%s\n10.1.0.0/16\n" % listed)
        self.assertTrue(self.srv.wait_log("receive.log", "R(%s): Update RBL file by auto." % listed, 30))
        self.assertFalse(os.path.exists(self.srv.path("rblupdate.ing")))
        # A fresh list is not fetched again.
        self.assertEqual(self.mail_from(self.srv.loopback(42)), "250 OK. MAIL response.")
        self.assertEqual(self.update.connections, 1)

        # A cut inside the list keeps the old one.
        os.utime(path, (time.time() - 2 * 86400, time.time() - 2 * 86400))
        self.update.cut = True
        self.update.lists = [b"%s\r\n" % self.srv.loopback(43).encode() * 20]
        self.assertEqual(self.mail_from(self.srv.loopback(43)), "250 OK. MAIL response.")
        self.assertEqual(self.update.connections, 2)
        with open(path) as f:
            self.assertEqual(f.read(), "%s\n10.1.0.0/16\n" % listed)
        self.assertTrue(self.srv.wait_log("webmail.log", "ExtRBL(127.0.0.1:%d): Disconnect." % self.update.port, 30))


if __name__ == "__main__":
    unittest.main()
