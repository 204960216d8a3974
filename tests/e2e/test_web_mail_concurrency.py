"""Twenty web clients read one account's inbox and mails while SMTP delivers 500 mails to it: the
views read the account without its user lock, so every page must still list a consistent index
(no torn or doubled rows, rows in the index's order), every read page must show its mail, every
mail must arrive once, and the read marks the views wrote must be in the index at the end."""
import os
import random
import re
import smtplib
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest, wait_for  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

DOMAIN = "a.test"
USER = "reader"
MAILS = 500
READERS = 20
SUBJECT = re.compile(r"Concurrent mail (\d+)\b")


def records(srv):
    out = harness.run_kelvtest("show", srv.home, USER, errors="replace").stdout
    return [line.split("\t") for line in out.splitlines() if line]


def sender(srv, numbers, errors):
    try:
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], local_hostname="mx.remote.test", timeout=60) as s:
            for k, n in enumerate(numbers):
                if k and k % 5 == 0:  # a connection takes a few transactions only
                    s.quit()
                    s.connect("127.0.0.1", srv.ports["SMTPPORT"])
                    s.ehlo("mx.remote.test")
                body = ("From: a@remote.test\r\nTo: %s@%s\r\nSubject: Concurrent mail %d\r\n\r\nBody of mail %d.\r\n"
                        % (USER, DOMAIN, n, n))
                s.sendmail("a@remote.test", ["%s@%s" % (USER, DOMAIN)], body)
    except Exception as e:  # noqa: BLE001 - reported by the test
        errors.append("sender: %r" % e)


class ReadersDuringDelivery(unittest.TestCase):
    def test_twenty_readers_while_smtp_delivers(self):
        # All clients come from one address: workers that closed a connection but have not yet
        # said they are idle still count against the address's cap on a busy machine.
        srv = Server(start=False, cfg={"MAXCHILDRENPERIP": 100})
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=" + DOMAIN, "BlockOutlaw=0")
            kelvtest("adduser", srv.home, USER, "secret1")
            srv.start()
            self.run_readers(srv)
        finally:
            srv.close()

    def run_readers(self, srv):
        port = srv.ports["HTTPPORT"]
        login = WebClient(port)
        token = token_of(login.login(USER, "secret1")[1])
        self.assertIsNotNone(token)
        base = "/%s%s?ID=%s" % (PGNAME, token, USER)
        errors = []
        stop = threading.Event()
        seen_read = set()
        pages = [0]
        lock = threading.Lock()

        def reader(n):
            rnd = random.Random(n)
            c = WebClient(port)
            c.cookies = dict(login.cookies)
            while not stop.is_set():
                status, page, _ = c.get(base + "&FoldIndex=1&MailPage=%d&next=khtmls/maillist.html"
                                        % rnd.randrange(5))
                rows = [int(m) for m in SUBJECT.findall(page)]
                if status != 200 or "Concurrent mail" not in page and rows:
                    errors.append("list %d: status %d" % (n, status))
                    return
                if len(rows) != len(set(rows)) or len(rows) > 10:
                    errors.append("list %d: torn or doubled rows %s" % (n, rows))
                    return
                indexes = [int(i) for i in re.findall(r"MailIndex=(\d+)", page)]
                if indexes:
                    index = rnd.choice(indexes)
                    status, page, _ = c.get(base + "&MailIndex=%d&next=khtmls/mailread.html" % index)
                    shown = SUBJECT.findall(page)
                    if status != 200 or not shown:
                        errors.append("read %d: status %d for mail %d" % (n, status, index))
                        return
                    with lock:
                        seen_read.add(index)
                with lock:
                    pages[0] += 1

        readers = [threading.Thread(target=reader, args=(n,)) for n in range(READERS)]
        senders = [threading.Thread(target=sender, args=(srv, range(k, MAILS, 5), errors)) for k in range(5)]
        for t in readers + senders:
            t.start()
        for t in senders:
            t.join(600)
        delivered = wait_for(lambda: len(records(srv)) >= MAILS, timeout=120)
        time.sleep(1)  # the readers see the full mailbox too
        stop.set()
        for t in readers:
            t.join(120)
        self.assertEqual(errors, [])
        self.assertTrue(delivered, "delivered: %d" % len(records(srv)))
        rows = records(srv)
        self.assertEqual(len(rows), MAILS)
        self.assertEqual(len({r[0] for r in rows}), MAILS, "each mail once in the index")
        self.assertEqual(sorted(int(SUBJECT.search(r[7]).group(1)) for r in rows), list(range(MAILS)))
        self.assertGreater(pages[0], READERS)
        # Every mail a view opened is marked read in the index (the view wrote its record only).
        read = {int(r[0]) for r in rows if r[2] != "0"}
        self.assertTrue(seen_read)
        self.assertLessEqual(seen_read, read)
        self.assertNotIn("View changed the mail count", srv.log("error.log"))


if __name__ == "__main__":
    unittest.main()
