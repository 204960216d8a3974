"""The server settings form end to end: its rows, inputs and option texts in their order; the form
posted back unchanged keeps root.data (but for the fields a save always clears), the range rules of
the numbers against root.data bytes, a missing parameter stores nothing, list files are written and
shown escaped, a new deny.cfg entry refuses an SMTP client at once and a new domain is used by the
next SMTP session without a restart; remote commands reach only the Jobs made for them."""
import html
import os
import re
import smtplib
import socket
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server  # noqa: E402
from test_console_session import Browser, kelvtest  # noqa: E402

# Offsets of root.data fields: (offset, struct format).
FIELDS = {
    "DOMAINNAME": (96, "64s"), "UseCard": (328, "b"), "POP3Mails": (360, "<i"), "SENDTIMEOUT": (364, "<i"),
    "TotalDiskSize": (368, "<i"), "State": (372, "b"), "MAXDIRECTORY": (908, "<i"), "MAXMAIL": (928, "<i"),
    "RemoteKey": (1096, "16s"), "SENDDELAY": (1148, "<i"), "SENDSLEEP": (1152, "<i"), "CookieTTL": (1172, "b"),
    "MAXRECEIVER": (1160, "<i"), "MonthNotiSMSLimitQty": (1048, "<i"), "CHECKDOMAIN": (968, "64s"),
}
CLEARED = [(192, 256), (256, 304), (328, 329), (1056, 1096)]  # etc11, etc12, UseCard, etc13
REMOTE_KEY = "abcdefghijkl123"

# The page's headings and labels in order (the SMS row only with an SMS account).
LABELS = [
    "Base setting", "Base domain *", "Mailserver IP", "Admin name *", "Admin email *",
    "Extra domain<br>(Put one at each line)",
    "New account default value", "Max mails", "Max mailboxes", "Max addressbooks", "Max groups", "Max ext POP3s",
    "Max filters", "Max denied senders", "Max capacity", "State", "RBL/SPF check", "Spam/Virus",
    "Webmail setting", "Webmail approach", "Using IP session", "Using cookie session", "Using auth session",
    "Max receives", "Attachment limit", "Using trashbox", "EML file preservation", "Unlimited webfolder",
    "Deny new account",
    "POP3 client setting", "POP3 approach", "Repeated transmission", "Mobile repeated transmission",
    "Transfered mail preservation", "Transmission mails", "Mobile transmission mails", "Mobile attachment limit",
    "Relay sender cirtification", "Relay mail storation", "POP3 EML file preservation",
    "Sending setting", "Response waiting time", "Delay time between sending", "Retry", "Using single MX",
    "Delay time between MX", "Simultaneous processes", "Processing limit", "Sending limit application",
    "Auto mail characterset omission", "Auto mail cancellation", "Denied receiver<br>(domain or email)",
    "Denied sender<br>(email only)",
    "Mass mailing setting", "Mass mailing engine", "Response waiting time", "Delay time between sending",
    "Delay time for same receiver group", "Retry", "Using single MX", "Delay time between MX",
    "Return mail cancellation",
    "Receiving setting", "Denied IP", "Denied MTA", "Deny mailbomb", "Allowed sender<br>(domain or email)",
    "Allowed IP", "Allowed relay IP", "Max receives", "RBL check", "SPF check", "Spam check", "Virus check",
    "Forced pattern check",
    "Extra setting", "Using forwarding mail", "Log omission", "Sending delay time", "Downloading delay time",
    "Remote control permission", "Remote control IP", "Sign (Max 500 characters)",
    "Head string (Max 2000 characters)", "Tail string (Max 2000 characters)",
]
# Every name in page order, the form's first: the settings but UseCard and the SMS limits, and the list files.
NAMES = (
    "Form4 Job OK CSRF Domain CheckDomain Name EmailID MultiDomain MaxMail MaxDirectory MaxAddress MaxGroup MaxPop "
    "MaxFilter MaxReject TotalDiskSize state BlockJunkOutlaw BlockJunk DenyWebmail UseIP UseCookie CookieTTL "
    "UseAuth MaxReceiver MaxAttachSize UseTrash KeepEML FreeWFCapa DenyNewAcc DenyPOP3 SharePOP3 MobileSharePOP3 "
    "KeepPOP3 POP3Mails MobilePOP3Mails MobilePOP3LimitSize UseRelay RelayJunkLevel StoreSelfRelay KeepEMLPOP3 "
    "SocketTimeOut SendDelay ResendTimeOut SendTryCount UseSingleMX MultiMXDelay MaxSend LimitSize SendLimit "
    "AutomailNoChar CancelReply SendDomainLimit SenderLimit ListSend ParSend SocketTimeOutList SendDelayList "
    "SameDelayList ResendTimeOutList ResendDelayList SendTryCountList UseSingleMXList MultiMXDelayList "
    "CancelMailingReturn SelectiveDeny SelectiveMTADeny UseBombWall SMTPTTL AllowDomain SelectiveReceive "
    "SelectiveRelay ReceiveCondition MaxReceiverSMTP BlockBlack PreRBL SkipRBLLog BlackLevel BlockOutlaw PreSPF "
    "SkipSPFLog OutlawRange OutlawTryCount OutlawLevel BlockSpam JunkLevel BlockVirus BlockJunkForce UseForward "
    "SkipLog SendSleep DownSleep AllowRemote RemoteKey SelectiveRemote AddText HeaderText TrailerText").split()
# The selects whose options are language-pack texts, with the number of their first option.
OPTION_TEXTS = {
    "state": (411, 4), "BlockJunkOutlaw": (492, 3), "BlockJunk": (492, 3), "DenyWebmail": (498, 3),
    "UseIP": (483, 3), "UseCookie": (483, 3), "UseAuth": (486, 3), "UseTrash": (474, 3), "KeepEML": (474, 3),
    "DenyPOP3": (498, 3), "SharePOP3": (483, 3), "MobileSharePOP3": (483, 3), "KeepPOP3": (495, 3),
    "UseRelay": (471, 3), "RelayJunkLevel": (510, 4), "StoreSelfRelay": (501, 3), "KeepEMLPOP3": (474, 3),
    "ReceiveCondition": (504, 2), "BlockBlack": (480, 3), "BlackLevel": (489, 3), "BlockOutlaw": (480, 3),
    "OutlawLevel": (489, 3), "BlockSpam": (480, 3), "JunkLevel": (507, 3), "BlockVirus": (480, 3),
    "UseForward": (477, 3),
}


def pack(srv, name):
    with open(srv.path(name), "rb") as f:
        return {int(line[:3]): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def form_values(page):
    """The values a browser would post from the settings form."""
    form = page[page.index('name="Form4"'):]
    values = {}
    for tag in re.findall(r"<input [^>]*>", form):
        attrs = dict(re.findall(r'(\w+)="([^"]*)"', tag))
        if attrs.get("type") in ("submit", "image"):
            continue
        if attrs.get("type") == "checkbox":
            if " checked" in tag:
                values[attrs["name"]] = "1"
        else:
            values[attrs["name"]] = html.unescape(attrs.get("value", ""))
    for m in re.finditer(r'<select name="([^"]+)">(.*?)</select>', form):
        sel = re.search(r'<option value="(\d+)" selected>', m.group(2))
        values[m.group(1)] = sel.group(1) if sel else "0"
    for m in re.finditer(r'<textarea name="([^"]+)"[^>]*>(.*?)</textarea>', form, re.S):
        # As a browser reads it: the line end after the opening tag is not part of the text.
        text = m.group(2).replace("\r\n", "\n")
        values[m.group(1)] = html.unescape(text[1:] if text.startswith("\n") else text).replace("\n", "\r\n")
    return values


class ConsoleSettings(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.srv = srv = Server(cfg={"LANGUAGE": "en"}, start=False)
        try:
            srv.setup()
            kelvtest("setroot", srv.home, "DOMAINNAME=console.test", "ID=admin", "Password=Secret-Pass1",
                     "RemoteKey=" + REMOTE_KEY, "AllowRemote=1", "UseCard=1", "MonthNotiSMSLimitQty=7",
                     "TotalDiskSize=10240", "SENDTIMEOUT=5400")
            with open(srv.path("data", "remote.cfg"), "w") as f:
                f.write(srv.loopback(60) + "\r\n")
            srv.start()
            srv.pgname = "kelv"
            cls.b = Browser(srv, srv.loopback(10))
            assert "console.test" in cls.b.login("admin", "Secret-Pass1")
        except BaseException:
            srv.close()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.srv.close()

    def root(self):
        with open(self.srv.path("data", "root.data"), "rb") as f:
            return f.read()

    def field(self, name):
        off, fmt = FIELDS[name]
        v = struct.unpack_from(fmt, self.root(), off)[0]
        return v.split(b"\0")[0] if isinstance(v, bytes) else v

    def form(self):
        page = self.b.request({"Job": "RootModifyEnv"}, post=False)
        return page, form_values(page)

    def save(self, values):
        return self.b.request(values)

    def test_form_layout(self):
        page, values = self.form()
        form = page[page.index('name="Form4"'):page.index("</form>")]
        self.assertEqual(re.findall(r"<th[^>]*>(.*?)</th>", form), LABELS)
        self.assertEqual(re.findall(r'name="([^"]+)"', form), NAMES)
        # Sizes and periods in the posted unit: 10,240 KB as 10 MB, 5,400 seconds as 1 hour.
        self.assertEqual((values["TotalDiskSize"], values["ResendTimeOut"]), ("10", "1"))
        texts = pack(self.srv, "languagepacken.txt")
        for name, (first, count) in OPTION_TEXTS.items():
            with self.subTest(select=name):
                block = re.search(r'<select name="%s">(.*?)</select>' % name, form).group(1)
                options = re.findall(r'<option value="(\d+)"[^>]*>([^<]*)</option>', block)
                self.assertEqual(options, [(str(i), texts[first + i]) for i in range(count)])
        tries = re.search(r'<select name="SendTryCount">(.*?)</select>', form).group(1)
        self.assertEqual(re.findall(r">(\d+)</option>", tries), [str(i) for i in range(1, 11)])
        for row, text in (
                ("Admin email", 'value="POSTMASTER">@console.test'),
                ("Max mails", "(Normal:1000, Max:1000000)"),
                ("Max receives", "(Normal:1000, Max:10000)"),
                ("Max receives", "people (Normal:100, Max:500) per a mail"),
                ("Processing limit", 'name="LimitSize" size="8" maxlength="3"'),
                ("Base domain", 'name="Domain" size="40" maxlength="63"'),
                ("Retry", "hours every "),
                ("SPF check", "times on network error, treat "),
        ):
            with self.subTest(row=row, text=text):
                self.assertIn(text, form)
        self.assertIn('<input type="image" src="/images/root_save.png"', form)
        self.assertIn('href="/kelv?Job=Root&amp;next=khtmls/rootmodifyenv_help.html"', page)
        self.assertIn("width=600,height=600", page)
        help_page = self.b.request({"Job": "Root", "next": "khtmls/rootmodifyenv_help.html"}, post=False)
        self.assertIn("The remote control key is never shown", help_page)

    def test_round_trip_unchanged(self):
        before = self.root()
        page, values = self.form()
        self.assertNotIn("abcdefghijkl123", page)
        self.assertEqual(values["RemoteKey"], "")
        self.assertEqual(values["Job"], "RootModifyEnv")
        self.assertTrue(values["Domain"].endswith(".test"))
        saved = self.save(values)
        self.assertIn('name="Form4"', saved)
        self.assertIn('id="saved"', saved)
        after = self.root()
        masked = bytearray(before)
        for a, b in CLEARED:
            masked[a:b] = bytes(b - a)
        # Without an SMS account the SMS limits are stored as 0.
        masked[1048:1052] = bytes(4)
        self.assertEqual(bytes(after), bytes(masked))
        self.assertEqual(self.field("RemoteKey"), b"abcdefghijkl123")

    def test_mail_server_ip_is_optional(self):
        # Shown without the required mark, so an empty one is saved as empty and answered as saved.
        _, values = self.form()
        for posted in ("127.0.0.1", ""):
            with self.subTest(posted=posted):
                self.assertIn('id="saved"', self.save(dict(values, CheckDomain=posted)))
                self.assertEqual(self.field("CHECKDOMAIN"), posted.encode())
        self.save(values)

    def test_number_rules(self):
        _, values = self.form()
        cases = [
            ("MaxDirectory", "0", "MAXDIRECTORY", 100), ("MaxDirectory", "-3", "MAXDIRECTORY", 100),
            ("MaxDirectory", "abc", "MAXDIRECTORY", 100), ("MaxDirectory", "50", "MAXDIRECTORY", 50),
            ("MaxMail", "0", "MAXMAIL", 1000000),
            ("TotalDiskSize", "10", "TotalDiskSize", 10240), ("TotalDiskSize", "3000000", "TotalDiskSize", 2048000000),
            ("TotalDiskSize", "-1", "TotalDiskSize", 2048000000),
            ("CookieTTL", "0", "CookieTTL", 0), ("CookieTTL", "121", "CookieTTL", 120),
            ("ResendTimeOut", "0", "SENDTIMEOUT", 3600), ("ResendTimeOut", "200", "SENDTIMEOUT", 604800),
            ("SendDelay", "0", "SENDDELAY", 10), ("SendDelay", "-1", "SENDDELAY", 60),
            ("MaxReceiver", "0", "MAXRECEIVER", 1000), ("SendSleep", "5000", "SENDSLEEP", 1000),
            ("POP3Mails", "0", "POP3Mails", 1), ("POP3Mails", "250", "POP3Mails", 250),
            ("UseCard", "1", "UseCard", 0),
        ]
        for param, posted, field, stored in cases:
            with self.subTest(param=param, posted=posted):
                self.save(dict(values, **{param: posted}))
                self.assertEqual(self.field(field), stored)
        # The form shows sizes and periods back in the posted unit.
        self.save(dict(values, TotalDiskSize="3000000", ResendTimeOut="1"))
        _, shown = self.form()
        self.assertEqual(shown["TotalDiskSize"], "2000000")
        self.assertEqual(shown["ResendTimeOut"], "1")

    def test_first_failure_stores_nothing(self):
        _, values = self.form()
        before = self.root()
        deny = self.srv.path("data", "deny.cfg")
        cases = [
            ("State", None, "State must be 0 to 15"),
            ("Domain", "", "Domain must be 1 to 63"),
            ("MaxMail", "1" * 16, "MaxMail must be 1 to 15"),
            ("Name", "n" * 16, "Name must be 1 to 15"),
        ]
        for param, value, text in cases:
            with self.subTest(param=param):
                post = dict(values, SelectiveDeny="10.9.9.9\r\n", MaxDirectory="7")
                if value is None:
                    del post[param.lower()]
                else:
                    post[param] = value
                self.assertIn(text, self.save(post))
                self.assertEqual(self.root(), before)
                self.assertFalse(os.path.exists(deny) and b"10.9.9.9" in open(deny, "rb").read())

    def test_lists_escaped_and_applied_at_once(self):
        srv = self.srv
        mtadeny = srv.path("data", "mtadeny.cfg")
        if os.path.exists(mtadeny):
            os.unlink(mtadeny)
        _, values = self.form()
        # A missing list shows as an empty area and is saved as an empty file.
        self.assertEqual(values["SelectiveMTADeny"], "")
        client = srv.loopback(50)
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], source_address=(client, 0), timeout=30) as s:
            self.assertEqual(s.noop()[0], 250)
        page = self.save(dict(values, SelectiveDeny=client + "\r\n", MtaMark="x",
                              HeaderText="</textarea><script>alert(1)</script>", Domain="renamed.test"))
        self.assertIn("&lt;/textarea&gt;&lt;script&gt;", page)
        self.assertNotIn("<script>", page)
        with open(srv.path("data", "deny.cfg"), "rb") as f:
            self.assertEqual(f.read(), (client + "\r\n").encode())
        self.assertEqual(os.path.getsize(mtadeny), 0)
        with self.assertRaises((smtplib.SMTPException, OSError)):
            with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], source_address=(client, 0), timeout=30) as s:
                s.noop()
        with smtplib.SMTP(source_address=(srv.loopback(51), 0), timeout=30) as s:
            self.assertIn(b"renamed.test", s.connect("127.0.0.1", srv.ports["SMTPPORT"])[1])
        # A post without a list leaves its file alone; an empty one empties it.
        _, values = self.form()
        del values["SelectiveDeny"]
        self.save(values)
        with open(srv.path("data", "deny.cfg"), "rb") as f:
            self.assertEqual(f.read(), (client + "\r\n").encode())
        self.save(dict(values, SelectiveDeny="", Domain="console.test"))
        self.assertEqual(os.path.getsize(srv.path("data", "deny.cfg")), 0)

    def test_long_list_shown_whole(self):
        # Longer than one formatted piece of output: the area holds it all and a save keeps it.
        text = "".join("10.%d.%d.0\r\n" % (i // 250, i % 250) for i in range(900))
        path = self.srv.path("data", "receive.cfg")
        with open(path, "w", newline="") as f:
            f.write(text)
        _, values = self.form()
        self.assertEqual(values["SelectiveReceive"], text)
        self.save(values)
        with open(path, newline="") as f:
            self.assertEqual(f.read(), text)
        self.save(dict(values, SelectiveReceive=""))

    def test_kept_connection_sees_a_save(self):
        """A connection kept open by a static file, made before a save, serves the next page with the
        saved settings, not with those of its fork."""
        srv = self.srv
        _, values = self.form()
        with socket.create_connection(("127.0.0.1", srv.ports["HTTPPORT"]), timeout=30,
                                      source_address=(self.b.source, 0)) as kept:
            kept.sendall(b"GET /images/style.css HTTP/1.1\r\nHost: console.test\r\nConnection: Keep-Alive\r\n\r\n")
            head = b""
            while b"\r\n\r\n" not in head:
                head += kept.recv(4096)
            length = int(re.search(rb"Content-Length: *(\d+)", head, re.I).group(1))
            body = head.split(b"\r\n\r\n", 1)[1]
            while len(body) < length:
                body += kept.recv(4096)
            self.save(dict(values, MaxDirectory="33"))
            cookies = "; ".join("%s=%s" % kv for kv in self.b.jar.items())
            kept.sendall(("GET /kelv?Job=RootModifyEnv HTTP/1.1\r\nHost: console.test\r\nCookie: %s\r\n\r\n"
                          % cookies).encode())
            page = b""
            while True:
                chunk = kept.recv(65536)
                if not chunk:
                    break
                page += chunk
        self.assertEqual(form_values(page.decode("latin-1"))["MaxDirectory"], "33")

    def test_remote_commands(self):
        srv = self.srv
        _, values = self.form()
        listed, unlisted = Browser(srv, srv.loopback(60)), Browser(srv, srv.loopback(61))
        settings = dict(values, Job="RootModifyEnvCMD", CMDKey=REMOTE_KEY)
        del settings["CSRF"]
        multiadmin = srv.path("data", "multiadmin.dat")
        with open(multiadmin, "wb") as f:
            f.write(b"10.1.1.1\r\n")
        refused = "12|Remote work denied"
        # Jobs outside the remote list, the address list and a wrong key change nothing.
        cases = [
            ("wrong key", listed, dict(settings, CMDKey=REMOTE_KEY[:-1] + "x", MaxDirectory="41"), refused),
            ("no key", listed, dict(settings, CMDKey="", MaxDirectory="41"), refused),
            ("unlisted host", unlisted, dict(settings, MaxDirectory="41"), "session is missing"),
            ("a missing setting", listed, {k: v for k, v in settings.items() if k != "state"},
             "1|Valid parameter requested"),
            ("the form without OK", listed, {"Job": "RootModifyEnvCMD", "CMDKey": REMOTE_KEY},
             "1|Valid parameter requested"),
            ("login", listed, {"Job": "RootLoginCMD", "CMDKey": REMOTE_KEY, "ID": "admin",
                               "Password": "Secret-Pass1"}, refused),
            ("password change", listed, {"Job": "RootModifyIdCMD", "CMDKey": REMOTE_KEY, "OK": "Save",
                                         "NewID": "x", "NewPassword1": "pw-remote-1", "NewPassword2": "pw-remote-1"},
             refused),
            ("logout", listed, {"Job": "RootLogoutCMD", "CMDKey": REMOTE_KEY}, refused),
            ("a page not built", listed, {"Job": "RootSystemInfoCMD", "CMDKey": REMOTE_KEY}, refused),
            ("administrator address added", listed,
             {"Job": "RootMultiAdminCMD", "CMDKey": REMOTE_KEY, "OK": "Save", "IP": listed.source}, refused),
            ("administrator address removed", listed,
             {"Job": "RootMultiAdminCMD", "CMDKey": REMOTE_KEY, "Delete": "0"}, refused),
        ]
        before = self.root()
        for what, client, params, answer in cases:
            with self.subTest(what):
                body = client.request(params, post=False)
                self.assertIn(answer, body)
                if "|" in answer:
                    self.assertEqual(body.split("-->")[-1].strip(), answer)
                self.assertEqual(self.root(), before)
                self.assertNotIn("rootSession", client.jar)
                with open(multiadmin, "rb") as f:
                    self.assertEqual(f.read(), b"10.1.1.1\r\n")
        # The settings Job runs without a console session; the remote switch, its key and its host
        # list stay as they are whatever is posted.
        body = listed.request(dict(settings, MaxDirectory="42", RemoteKey="changed-key-0001",
                                   SelectiveRemote="0.0.0.0\r\n"), post=True)
        self.assertEqual(body.split("-->")[-1].strip(), "0|Success")
        self.assertEqual(self.field("MAXDIRECTORY"), 42)
        self.assertEqual(self.field("RemoteKey"), REMOTE_KEY.encode())
        with open(srv.path("data", "remote.cfg"), "rb") as f:
            self.assertEqual(f.read(), (srv.loopback(60) + "\r\n").encode())
        unchecked = {k: v for k, v in settings.items() if k != "AllowRemote"}
        body = listed.request(dict(unchecked, MaxDirectory="43"), post=False)
        self.assertEqual(body.split("-->")[-1].strip(), "0|Success")
        self.assertEqual(self.field("MAXDIRECTORY"), 43)
        self.assertIn("0|Success", listed.request({"Job": "RootMultiAdminCMD", "CMDKey": REMOTE_KEY}, post=False))
        log = srv.log("webmail.log")
        self.assertIn("Remote command refused for this Job. (Job:RootLogin)", log)
        self.assertNotIn(REMOTE_KEY, log)


if __name__ == "__main__":
    unittest.main()
