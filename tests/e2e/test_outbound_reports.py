"""Deferred delivery status reports end to end: with SENDCHECKREALTIME 0 the SEND role leaves each
outcome as a report file in TEMPDIR report/, and the RETURN role applies it to the sender's stored
copy (delivered '*', refused at RCPT ':') and removes the file."""
import glob
import os
import re
import smtplib
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import wait_for, Server  # noqa: E402
from outbound_peers import relay_to_two_peers  # noqa: E402


class DeferredReports(unittest.TestCase):
    def test_return_role_applies_the_reports_to_the_stored_copy(self):
        srv = Server(start=False, cfg={"FREERELAYSTORE": 1, "SENDCHECKREALTIME": 0})
        peers = []
        try:
            srv.setup()
            peers = relay_to_two_peers(srv)
            srv.start()
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=20) as s:
                s.sendmail("alice@example.com", ["bob@peer.test", "carol@refuse.test"],
                           b"From: <alice@example.com>\r\nSubject: Deferred\r\n\r\nx\r\n")

            def marks():
                for path in glob.glob(srv.path("data", "head", "*", "*.pre")):
                    with open(path, "rb") as f:
                        text = f.read()
                    if b"bob@peer.test" in text:
                        return sorted(re.findall(rb"\r\n([^\r\n])(bob@peer\.test|carol@refuse\.test)\(", text))
                return []

            self.assertTrue(wait_for(lambda: marks() == [(b"*", b"bob@peer.test"), (b":", b"carol@refuse.test")], 60),
                            marks())
            self.assertTrue(wait_for(lambda: not os.listdir(srv.path("temp", "report"))),
                            os.listdir(srv.path("temp", "report")))
            self.assertTrue(any(m[1] == ["<bob@peer.test>"] for m in peers[0].mails))
        finally:
            srv.close()
            for p in peers:
                p.close()


if __name__ == "__main__":
    unittest.main()
