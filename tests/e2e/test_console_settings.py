"""The server settings form end to end: the form posted back unchanged keeps root.data (but for the
fields a save always clears), the range rules of the numbers against root.data bytes, a missing
parameter stores nothing, list files are written and shown escaped, a new deny.cfg entry refuses an
SMTP client at once and a new domain is used by the next SMTP session without a restart."""
import html
import os
import re
import smtplib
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
    "MAXRECEIVER": (1160, "<i"), "MonthNotiSMSLimitQty": (1048, "<i"),
}
CLEARED = [(192, 256), (256, 304), (328, 329), (1056, 1096)]  # etc11, etc12, UseCard, etc13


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
                     "RemoteKey=abcdefghijkl123", "UseCard=1", "MonthNotiSMSLimitQty=7")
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

    def test_round_trip_unchanged(self):
        before = self.root()
        page, values = self.form()
        self.assertNotIn("abcdefghijkl123", page)
        self.assertEqual(values["RemoteKey"], "")
        self.assertEqual(values["Job"], "RootModifyEnv")
        self.assertTrue(values["Domain"].endswith(".test"))
        self.assertIn('name="Form4"', self.save(values))
        after = self.root()
        masked = bytearray(before)
        for a, b in CLEARED:
            masked[a:b] = bytes(b - a)
        # Without an SMS account the SMS limits are stored as 0.
        masked[1048:1052] = bytes(4)
        self.assertEqual(bytes(after), bytes(masked))
        self.assertEqual(self.field("RemoteKey"), b"abcdefghijkl123")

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
        _, values = self.form()
        client = srv.loopback(50)
        with smtplib.SMTP("127.0.0.1", srv.ports["SMTPPORT"], source_address=(client, 0), timeout=30) as s:
            self.assertEqual(s.noop()[0], 250)
        page = self.save(dict(values, SelectiveDeny=client + "\r\n", MtaMark="x",
                              HeaderText="</textarea><script>alert(1)</script>", Domain="renamed.test"))
        self.assertIn("&lt;/textarea&gt;&lt;script&gt;", page)
        self.assertNotIn("<script>", page)
        with open(srv.path("data", "deny.cfg"), "rb") as f:
            self.assertEqual(f.read(), (client + "\r\n").encode())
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


if __name__ == "__main__":
    unittest.main()
