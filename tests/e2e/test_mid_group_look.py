"""The mid administrator's group look over HTTP with a cookie jar: the footer saved byte for byte
and removed when saved empty, the logo kept only as a GIF, PNG or JPEG of at most 512 KB (each
upload checked from its own file, the old logo kept on a refusal) and deleted, the notice saved as
subject, CRLF and body and removed without a body; the pages show the stored texts escaped."""
import os
import sys
import unittest
import urllib.parse
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_mid_console import DENIED, MidBase, PGNAME  # noqa: E402

GIF = b"GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;"
PNG = b"\x89PNG\r\n\x1a\n" + b"\x00" * 40


class MidGroupLook(MidBase):
    @classmethod
    def prepare(cls, srv):
        cls.adduser("mid", "MidAdmin=1", "BoardGroup=7", "MaxUser=10", "MaxCapa=1000")
        cls.adduser("plain", "BoardGroup=7")

    def files(self):
        return {"logo": self.srv.path("skin", "common", "images", "midlogo_7.gif"),
                "tail": self.srv.path("skin", "common", "khtmls", "midtail_7.html"),
                "notice": self.srv.path("data", "notice_7.msg")}

    def read(self, name):
        path = self.files()[name]
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def upload(self, c, parts):
        boundary = uuid.uuid4().hex
        body = b""
        fields = {"ID": c.uid, "Job": "MidSkinEdit", "work": "upload", "OK": "Save", "FormKey": c.formkey}
        for k, v in fields.items():
            body += ("--%s\r\nContent-Disposition: form-data; name=\"%s\"\r\n\r\n%s\r\n" % (boundary, k, v)).encode()
        for i, (name, data) in enumerate(parts):
            body += ("--%s\r\nContent-Disposition: form-data; name=\"File%d\"; filename=\"%s\"\r\n"
                     "Content-Type: application/octet-stream\r\n\r\n" % (boundary, i + 1, name)).encode()
            body += data + b"\r\n"
        body += ("--%s--\r\n" % boundary).encode()
        import http.client
        conn = http.client.HTTPConnection("127.0.0.1", self.srv.ports["HTTPPORT"], timeout=30)
        try:
            headers = {"Content-Type": "multipart/form-data; boundary=" + boundary,
                       "Cookie": "; ".join("%s=%s" % kv for kv in c.cookies.items())}
            conn.request("POST", "/%s%s?upfn=t%s" % (PGNAME, c.token, boundary[:8]), body, headers)
            resp = conn.getresponse()
            return resp.read().decode("euc-kr", "replace")
        finally:
            conn.close()

    def test_denied(self):
        c = self.login("plain")
        for job in ("MidSkinEdit", "MidNoticeMessage"):
            page = self.change(c, Job=job, OK="Save", Body="x", Subject="y")
            self.assertTrue(page.endswith(DENIED))
        self.assertEqual([self.read(n) for n in ("logo", "tail", "notice")], [None, None, None])

    def test_footer(self):
        c = self.login("mid")
        html = "<b>Group</b>\r\nfooter <script>x</script>"
        self.change(c, Job="MidSkinEdit", OK="Save", Body=html)
        self.assertEqual(self.read("tail"), html.encode())
        page = self.view(c, Job="MidSkinEdit")
        self.assertIn("&lt;b&gt;Group&lt;/b&gt;\nfooter", page.replace("\r\n", "\n"))
        self.assertNotIn("<script>x</script>", page)
        self.change(c, Job="MidSkinEdit", OK="Save", Body="")
        self.assertIsNone(self.read("tail"))

    def test_logo(self):
        c = self.login("mid")
        self.upload(c, [("a.gif", GIF)])
        self.assertEqual(self.read("logo"), GIF)
        for parts in ([("t.txt", b"just text")], [("big.png", PNG + b"\x00" * (2 * 1024 * 1024))], [("e.gif", b"")]):
            with self.subTest(name=parts[0][0]):
                page = self.upload(c, parts)
                self.assertEqual(self.read("logo"), GIF)
                if parts[0][1]:
                    self.assertIn("512 KB", page)
        self.upload(c, [("t.txt", b"text"), ("b.png", PNG)])
        self.assertEqual(self.read("logo"), PNG)
        self.change(c, Job="MidSkinEdit", work="delete")
        self.assertIsNone(self.read("logo"))

    def test_notice(self):
        c = self.login("mid")
        self.change(c, Job="MidNoticeMessage", OK="Save", Subject="Hello <all>", Body="line1\r\nline2")
        self.assertEqual(self.read("notice"), b"Hello <all>\r\nline1\r\nline2")
        page = self.view(c, Job="MidNoticeMessage")
        self.assertIn('value="Hello &lt;all&gt;"', page)
        self.assertIn(">line1\nline2</textarea>", page.replace("\r\n", "\n"))
        self.change(c, Job="MidNoticeMessage", OK="Save", Subject="only", Body="")
        self.assertIsNone(self.read("notice"))
        with open(self.files()["notice"], "wb") as f:
            f.write(b"just a subject")
        page = self.view(c, Job="MidNoticeMessage")
        self.assertIn('value="just a subject"', page)


if __name__ == "__main__":
    unittest.main()
