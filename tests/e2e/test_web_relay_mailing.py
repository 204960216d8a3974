"""Mass mail from the web to the list queue, end to end: a relay mailing relayed under SMTP AUTH is
written by the LIST role's own remote command (MailWriteCMD, "0|Success"): its parts queued in
./data/list/, its list removed, the sender's copy (ReadMail 5) naming the receivers, each peer
mail carrying the decoded HTML and the attachment; a later batch joins the queued parts through
their .pl files, and so do the lines a session adds after the LIST role took its list. A web mail
above LISTSEND is split into PARSEND parts with PARBRANCHQTY branch files. One-line requests that
are not the LIST role's own (a browser's RelayMailing=1, a list name that climbs out, another
account's list, a host other than 127.0.0.1) give an ordinary mail or code 8 and leave the list
files alone."""
import base64
import email
import email.policy
import glob
import os
import signal
import smtplib
import struct
import sys
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import kelvtest, wait_for, Server  # noqa: E402
from outbound_peers import route_to_peer  # noqa: E402
from web_client import PGNAME, WebClient, formkey_of, token_of  # noqa: E402

PDF = bytes(range(256)) * 3
KEY = "relay-key-test1"
REC = 216
CTRL_RML_LOCK, CTRL_RML_UNLOCK = -68, -69  # the relay-mailing list lock of the main role
RML_LOCK_SECONDS = 10  # its life


def mail(subject, to):
    return (("From: Bob <bob@example.com>\r\nTo: %s\r\nSubject: %s\r\n" % (to, subject)).encode() +
            b"MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"BB\"\r\n\r\n"
            b"--BB\r\nContent-Type: text/html; charset=\"euc-kr\"\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
            b"<p>Price =3D low</p>\r\n"
            b"--BB\r\nContent-Type: application/pdf; name=\"a.pdf\"\r\nContent-Transfer-Encoding: base64\r\n"
            b"Content-Disposition: attachment; filename=\"a.pdf\"\r\n\r\n"
            + base64.encodebytes(PDF).replace(b"\n", b"\r\n") + b"--BB--\r\n")


def records(srv, user):
    with open(srv.path("data", "userd", user, "800.sec"), "rb") as f:
        b = f.read()
    count = struct.unpack_from("<i", b, 0)[0]
    return {struct.unpack_from("<i", b, 8 + i * REC + 8)[0]: struct.unpack_from("<b", b, 8 + i * REC + 5)[0]
            for i in range(count)}


def list_role_call(srv, user, to, source=None, quoted=True):
    """The one-line request by which the LIST role asks the web role to send a relay-mailing list;
    the answer's code text."""
    q = urllib.parse.urlencode({"ID": user, "Job": "MailWriteCMD", "CMDKey": KEY, "Save": "1", "RelayMailing": "1",
                                "To": '"*%s*"' % to if quoted else to})
    _, out, _ = WebClient(srv.ports["HTTPPORT"], source=source).get("/%s?%s" % (PGNAME, q))
    return out.split("-->")[-1].strip()


def parts(srv):
    return sorted(glob.glob(srv.path("data", "list", "*", "*.pre")))


class ListSplit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        srv = Server(start=False, cfg={"RELAYMAILING": 1, "RELAYWAIT": 0, "SENDDELAYLIST": 1, "PARBRANCHQTY": 2})
        cls.srv = srv
        cls.peer = None
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "StoreSelfRelay=1", "SENDTRYCOUNTLIST=1",
                     "RemoteKey=" + KEY, "AllowRemote=1", "PARSEND=2", "LISTSEND=100", "BlockOutlaw=0")
            for user in ("bob", "eve"):
                kelvtest("adduser", srv.home, user, "pw")
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
            cls.peer = route_to_peer(srv, "peer.test", 2)
            srv.start()
        except BaseException:
            if cls.peer:
                cls.peer.close()
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()
        cls.peer.close()

    def received(self, address):
        return [m for m in list(self.peer.mails) if m[1] == ["<%s>" % address]]

    def relay(self, receivers, subject, user="bob"):
        """Relays a mail under SMTP AUTH, trying again after a temporary refusal as a client does."""
        body = mail(subject, receivers[0]).replace(b"Bob <bob@", ("%s <%s@" % (user.title(), user)).encode())
        for attempt in range(10):
            try:
                with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=20) as s:
                    s.login(user, "pw")
                    s.sendmail("%s@example.com" % user, receivers, body)
                return
            except smtplib.SMTPDataError as e:
                if e.smtp_code // 100 != 4 or attempt == 9:
                    raise
                time.sleep(2)

    def status_page(self, user, index):
        """The delivery-status page of the user's stored copy `index`."""
        web = WebClient(self.srv.ports["HTTPPORT"])
        status, page, _ = web.login(user, "pw")
        self.assertEqual(status, 200, page)
        status, page, _ = web.get("/%s%s" % (PGNAME, token_of(page)),
                                  {"ID": user, "next": "khtmls/sendcheck.html", "MailIndex": index})
        self.assertEqual(status, 200, page)
        return page

    def test_relay_mailing_in_two_batches(self):
        srv = self.srv
        self.relay(["x@peer.test", "y@peer.test"], "Offer")
        self.assertTrue(srv.wait_log("send.log", "S: Relay mailing call success. (file:bob@example.com^Offer", 60),
                        srv.log("send.log") + srv.log("webmail.log"))
        # The LIST role may have taken the list before the session's last line, which then began a
        # later batch: every batch's list is taken in its turn.
        self.assertTrue(wait_for(lambda: not os.path.exists(srv.path("temp", "list", "bob@example.com^Offer.list")), 90),
                        srv.log("send.log"))
        for address in ("x@peer.test", "y@peer.test"):
            self.assertTrue(wait_for(lambda: self.received(address)), srv.log("send.log"))
            msg = email.message_from_bytes(self.received(address)[0][2], policy=email.policy.default)
            self.assertIn("<p>Price = low</p>", msg.get_body(("html",)).get_content())
            pdf = [p for p in msg.iter_attachments() if p.get_filename() == "a.pdf"]
            self.assertEqual(pdf[0].get_payload(decode=True), PDF)
        # One stored copy a mailing: a batch begun by the late line is a mailing of its own.
        copies = [n for n, readmail in records(srv, "bob").items() if readmail == 5]
        mailings = srv.log("send.log").count("S: Relay mailing begin. (file:bob@example.com^Offer)")
        self.assertEqual(len(copies), max(mailings, 1), srv.log("send.log") + srv.log("webmail.log"))
        heads = [glob.glob(srv.path("data", "head", "*", "%010d.pre" % n))[0] for n in copies]

        def text():
            out = b""
            for head in heads:
                with open(head, "rb") as f:
                    out += f.read()
            return out
        # Each copy's delivery is reported into its own status line (address, copy number).
        self.assertTrue(wait_for(lambda: b"\r\n*x@peer.test_00(" in text() and b"\r\n*y@peer.test_00(" in text(), 30),
                        text())
        # A later batch of the same mailing joins the parts already queued.
        self.relay(["z@peer.test"], "Offer")
        self.assertTrue(wait_for(lambda: self.received("z@peer.test"), 90), srv.log("send.log") + srv.log("webmail.log"))
        self.assertIn("U: Prepare additional list success.", srv.log("webmail.log"))

    def test_a_later_batch_whose_part_has_ended_reaches_its_receivers(self):
        """A later batch joins the parts its mailing's continuation list names; a part that has
        ended meanwhile takes no more receivers, and the batch's share becomes a part of its own
        instead of lines beside a part that no worker will visit again. The LIST role is held
        still and the test makes its calls, so the part ends between the two batches."""
        srv = self.srv
        lister = srv.pid_of(harness.ROLE_LIST)
        os.kill(lister, signal.SIGSTOP)
        try:
            before = set(parts(srv))
            self.relay(["first@peer.test"], "Ended", "eve")
            self.assertEqual(list_role_call(srv, "eve", "eve@example.com^Ended"), "0|Success", srv.log("webmail.log"))
            first = sorted(set(parts(srv)) - before)
            self.assertTrue(first, srv.log("webmail.log"))
            for head in first:  # the first batch's parts have ended
                os.remove(head)
                os.remove(head[:-len(".pre")] + ".eml")
            self.relay(["late1@peer.test", "late2@peer.test"], "Ended", "eve")
            self.assertEqual(list_role_call(srv, "eve", "eve@example.com^Ended"), "0|Success", srv.log("webmail.log"))
            # The batch's own parts are the mailing's: the copy's status page finds them queued.
            copy = [n for n, readmail in records(srv, "eve").items() if readmail == 5]
            self.assertEqual(len(copy), 1, srv.log("webmail.log"))
            self.assertIn("<tr id='queuestate'", self.status_page("eve", copy[0]))
        finally:
            os.kill(lister, signal.SIGCONT)
        for address in ("late1@peer.test", "late2@peer.test"):
            self.assertTrue(wait_for(lambda: self.received(address), 60), srv.log("send.log") + srv.log("webmail.log"))
        self.assertEqual([h for h in first if os.path.exists(srv.path("data", "list", os.path.basename(h)[:-4] + ".pl"))],
                         [])

    def test_a_web_mail_above_listsend_is_split_into_parts_and_branches(self):
        srv = self.srv
        kelvtest("setroot", srv.home, "LISTSEND=4", "PARSEND=1")
        srv.call(harness.CTRL_RELOAD_SETTINGS, role=harness.ROLE_HTTP)
        try:
            c = WebClient(srv.ports["HTTPPORT"])
            _, page, _ = c.login("eve", "pw")
            token = token_of(page)
            _, page, _ = c.get("/%s%s?ID=eve&next=khtmls/mailwrite.html" % (PGNAME, token))
            receivers = ["s%d@peer.test" % i for i in range(5)]
            _, page, _ = c.post([("Job", "MailWrite"), ("ID", "eve"), ("FormKey", formkey_of(page)), ("Save", "1"),
                                 ("To", ";".join(receivers)), ("Subject", "Split five"), ("Next", "khtmls/mailsent.html")],
                                path="/%s%s?" % (PGNAME, token))
            for r in receivers:
                self.assertTrue(wait_for(lambda: self.received(r)), srv.log("webmail.log") + srv.log("send.log"))
            log = srv.log("webmail.log")
            self.assertIn("U: EML copy all. (ID:eve", log)
            # Four receivers are not split: they go to the send queue.
            _, page, _ = c.get("/%s%s?ID=eve&next=khtmls/mailwrite.html" % (PGNAME, token))
            _, page, _ = c.post([("Job", "MailWrite"), ("ID", "eve"), ("FormKey", formkey_of(page)), ("Save", "0"),
                                 ("To", ";".join(receivers[:4])), ("Subject", "Four"), ("Next", "khtmls/mailsent.html")],
                                path="/%s%s?" % (PGNAME, token))
            self.assertTrue(wait_for(lambda: all(any(b"Subject: Four" in m[2] for m in self.received(r))
                                                 for r in receivers[:4])), srv.log("send.log"))
            self.assertTrue(srv.wait_log("send.log", "Catch send mail (category:Webmail snd:eve@example.com rcv:s0@peer.test "
                                         "subj:Four"))
            # Without a stored copy the staged head has no read-check line: each of two parts still
            # carries only its own receivers, and every receiver gets the mail once.
            kelvtest("setroot", srv.home, "PARSEND=2")
            srv.call(harness.CTRL_RELOAD_SETTINGS, role=harness.ROLE_HTTP)
            _, page, _ = c.get("/%s%s?ID=eve&next=khtmls/mailwrite.html" % (PGNAME, token))
            c.post([("Job", "MailWrite"), ("ID", "eve"), ("FormKey", formkey_of(page)), ("Save", "0"),
                    ("To", ";".join(receivers)), ("Subject", "Nocopy"), ("Next", "khtmls/mailsent.html")],
                   path="/%s%s?" % (PGNAME, token))
            nocopy = lambda r: [m for m in self.received(r) if b"Subject: Nocopy" in m[2]]  # noqa: E731
            self.assertTrue(wait_for(lambda: all(nocopy(r) for r in receivers)), srv.log("send.log"))
            time.sleep(3)
            self.assertEqual([len(nocopy(r)) for r in receivers], [1] * len(receivers))
        finally:
            kelvtest("setroot", srv.home, "LISTSEND=100", "PARSEND=2")
            srv.call(harness.CTRL_RELOAD_SETTINGS, role=harness.ROLE_HTTP)

    def test_a_list_the_list_role_takes_while_its_session_still_adds_lines(self):
        """The LIST role may take a list while the session that writes it still adds lines
        (RELAYWAIT 0 lets it take a list once its second is over). The test holds the session's
        later lines back with the list lock once the list has a receiver, so the LIST role takes
        the list first; those lines then start a later batch of the mailing. The client hears
        250 once, every receiver gets the mail once, and the stored copy of each mailing (eve's:
        bob's are counted by another test) reports its receivers. A session that was done before the lock came,
        or went on once the lock lapsed before the LIST role came, proves nothing about the late
        lines: it is tried again under another subject."""
        held = False
        for attempt in range(3):
            held = self.mailing_with_late_lines("Wide%d" % attempt)
            if held:
                break
        self.assertTrue(held, "the LIST role never took the list before the session's last line")

    def test_a_session_waits_out_a_list_lock_that_outlives_its_turn(self):
        """A list lock held past its life (a LIST role stopped, or busy with a big list) lapses;
        the session whose lines it held goes on and the client hears 250, not a 451 that would
        send the receivers already listed a second copy when it tries again."""
        srv = self.srv
        receivers = ["late-%02d@peer.test" % i for i in range(10)]
        listfile = srv.path("temp", "list", "eve@example.com^Lapse.list")
        lister = srv.pid_of(harness.ROLE_LIST)
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], timeout=300) as s:
            s.login("eve", "pw")
            s.mail("eve@example.com")
            for r in receivers:
                s.rcpt(r)
            self.assertEqual(s.docmd("DATA")[0], 354)
            os.kill(lister, signal.SIGSTOP)
            try:
                self.assertEqual(srv.call(CTRL_RML_LOCK), 1)
                s.send(mail("Lapse", receivers[0]).replace(b"Bob <bob@", b"Eve <eve@").replace(b"\r\n.", b"\r\n..")
                       + b".\r\n")
                time.sleep(RML_LOCK_SECONDS + 2)  # past the lock's life, which the session outwaits
            finally:
                os.kill(lister, signal.SIGCONT)
            self.assertEqual(s.getreply()[0], 250, srv.log("receive.log")[-3000:] + srv.log("send.log")[-3000:])
        self.assertTrue(wait_for(lambda: all(self.received(r) for r in receivers), 120), srv.log("send.log"))
        time.sleep(3)  # a copy sent twice would have come by now
        self.assertEqual([r for r in receivers if len(self.received(r)) != 1], [])
        self.assertTrue(wait_for(lambda: not os.path.exists(listfile), 30))

    def mailing_with_late_lines(self, subject):
        srv = self.srv
        receivers = ["%s-%02d@peer.test" % (subject.lower(), i) for i in range(60)]
        small = base64.encodebytes(PDF).replace(b"\n", b"\r\n")
        big = mail(subject, receivers[0]).replace(b"Bob <bob@", b"Eve <eve@").replace(
            small, base64.encodebytes(PDF * 600).replace(b"\n", b"\r\n"))
        listfile = srv.path("temp", "list", "eve@example.com^%s.list" % subject)
        before = {n for n, readmail in records(srv, "eve").items() if readmail == 5}

        def listed():
            try:
                with open(listfile, "rb") as f:
                    return f.read().count(b"\r\n") - 4
            except OSError:
                return 0
        # A big mail to 60 receivers: a sanitized server on a loaded machine takes its time.
        with smtplib.SMTP("127.0.0.1", self.srv.ports["SMTPPORT"], timeout=300) as s:
            s.login("eve", "pw")
            s.mail("eve@example.com")
            for r in receivers:
                s.rcpt(r)
            self.assertEqual(s.docmd("DATA")[0], 354)
            s.send(big.replace(b"\r\n.", b"\r\n..") + b".\r\n")
            self.assertTrue(wait_for(lambda: listed() >= 1, 60, 0.002))
            self.assertEqual(srv.call(CTRL_RML_LOCK), 1)
            held = listed() < len(receivers)
            if not held:
                srv.call(CTRL_RML_UNLOCK)
            self.assertEqual(s.getreply()[0], 250, srv.log("receive.log")[-3000:] + srv.log("send.log")[-3000:])
        self.assertTrue(wait_for(lambda: all(self.received(r) for r in receivers), 120),
                        ([r for r in receivers if not self.received(r)], srv.log("send.log")))
        # One stored copy a mailing. A session so slow that the LIST role found its list idle ends
        # the mailing (RELAYWAIT 0 here), and its later lines begin another with its own copy.
        copies = [n for n, readmail in records(srv, "eve").items() if readmail == 5 and n not in before]
        mailings = srv.log("send.log").count("S: Relay mailing begin. (file:eve@example.com^%s)" % subject)
        self.assertEqual(len(copies), max(mailings, 1), srv.log("send.log") + srv.log("webmail.log"))
        heads = [glob.glob(srv.path("data", "head", "*", "%010d.pre" % n))[0] for n in copies]

        def text():
            out = b""
            for head in heads:
                with open(head, "rb") as f:
                    out += f.read()
            return out
        self.assertTrue(wait_for(lambda: all(b"\r\n*%s_00(" % r.encode() in text() for r in receivers), 60), text())
        time.sleep(3)  # a copy sent twice would have come by now
        self.assertEqual([r for r in receivers if len(self.received(r)) != 1], [])
        self.assertFalse(os.path.exists(listfile))
        # The late lines made a batch of their own only when the LIST role took the list before
        # the lock lapsed: a loaded machine may let the session go on first.
        return held and srv.log("send.log").count("call success. (file:eve@example.com^%s " % subject) >= 2

    def test_one_line_requests_that_are_not_the_list_roles(self):
        srv = self.srv
        listdir = srv.path("temp", "list")
        os.makedirs(listdir, exist_ok=True)
        bob_list = os.path.join(listdir, "bob@example.com^Kept.list")
        with open(bob_list, "wb") as f:
            f.write(b"-1\r\n-1\r\nKept\r\nbob@example.com,Bob\r\nk@peer.test_00,\r\n")
        outside = os.path.join(srv.home, "..", "x.list")
        with open(outside, "wb") as f:
            f.write(b"-1\r\n-1\r\nOut\r\nbob@example.com,Bob\r\no@peer.test_00,\r\n")

        def call(user, to, source=None):
            return list_role_call(srv, user, to, source, quoted=False)

        self.assertEqual(call("bob", '"*../x*"'), "8|Check and retry by webmail")
        self.assertEqual(call("eve", '"*bob@example.com^Kept*"'), "8|Check and retry by webmail")
        self.assertTrue(os.path.exists(bob_list))
        self.assertTrue(os.path.exists(outside))
        # From another listed host the request is no relay mailing: an ordinary mail to the text.
        with open(srv.path("data", "remote.cfg"), "a") as f:
            f.write("%s\n" % srv.loopback(9))
        try:
            call("bob", '"*bob@example.com^Kept*"', source=(srv.loopback(9), 0))
        finally:
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write("127.0.0.1\n")
        self.assertTrue(os.path.exists(bob_list))
        # A browser's RelayMailing=1 is an ordinary mail.
        c = WebClient(srv.ports["HTTPPORT"])
        _, page, _ = c.login("eve", "pw")
        token = token_of(page)
        _, page, _ = c.get("/%s%s?ID=eve&next=khtmls/mailwrite.html" % (PGNAME, token))
        c.post([("Job", "MailWrite"), ("ID", "eve"), ("FormKey", formkey_of(page)), ("RelayMailing", "1"),
                ("To", "plain@peer.test"), ("Subject", "Ordinary"), ("Next", "khtmls/mailsent.html")],
               path="/%s%s?" % (PGNAME, token))
        self.assertTrue(wait_for(lambda: self.received("plain@peer.test")), srv.log("send.log"))
        self.assertTrue(os.path.exists(bob_list))
        os.remove(bob_list)
        os.remove(outside)


if __name__ == "__main__":
    unittest.main()
