"""The MIME parser's part byte ranges, sliced out of the file and decoded, equal the payloads that
python's email module finds in the same mails, whatever the chunk size the parser is fed."""
import base64
import email
import email.policy
import os
import quopri
import subprocess
import sys
import tempfile
import unittest
from email.message import EmailMessage
from email.mime.application import MIMEApplication
from email.mime.message import MIMEMessage
from email.mime.multipart import MIMEMultipart
from email.mime.text import MIMEText

TOP = os.environ.get("KELV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("KELV_BUILD_DIR", os.path.join(TOP, "build"))
DUMP = os.path.join(BUILD, "mime_dump")


def crlf(msg):
    return msg.as_bytes(policy=email.policy.SMTP)


def nested():
    outer = MIMEMultipart("mixed")
    outer["From"] = "a@example.org"
    outer["To"] = "Bob <b@example.com>, c@example.com"
    outer["Subject"] = "nested"
    alt = MIMEMultipart("alternative")
    alt.attach(MIMEText("plain text body\nsecond line\n", "plain", "utf-8"))
    alt.attach(MIMEText("<p>html = body</p>\n" * 40, "html", "iso-8859-1"))
    outer.attach(alt)
    blob = bytes(range(256)) * 50
    att = MIMEApplication(blob, "octet-stream")
    att.add_header("Content-Disposition", "attachment", filename="blob.bin")
    outer.attach(att)
    return crlf(outer)


def with_message_part():
    inner = EmailMessage()
    inner["From"] = "inner@example.org"
    inner["Subject"] = "inner subject"
    inner.set_content("inner body\n")
    outer = MIMEMultipart("mixed")
    outer["Subject"] = "outer"
    outer.attach(MIMEText("see the attached message\n"))
    outer.attach(MIMEMessage(inner))
    return crlf(outer)


def quoted_printable():
    outer = MIMEMultipart("mixed", boundary="qp-boundary")
    outer["Subject"] = "qp"
    part = MIMEText("caf\u00e9 = long line " * 20 + "\n", "plain", "utf-8")
    del part["Content-Transfer-Encoding"]
    part["Content-Transfer-Encoding"] = "quoted-printable"
    part.set_payload(quopri.encodestring(("caf\u00e9 = long line " * 20 + "\n").encode("utf-8")))
    outer.attach(part)
    outer.attach(MIMEApplication(b"\x00\x01binary" * 3000, "zip"))
    return crlf(outer)


def many_parts(n):
    outer = MIMEMultipart("mixed")
    outer["Subject"] = "many"
    for i in range(n):
        outer.attach(MIMEText("part %d\n" % i))
    return crlf(outer)


def leaves(msg):
    """Leaf parts in document order, message/rfc822 parts counted as leaves as the parser does."""
    if msg.get_content_type() == "message/rfc822":
        return [msg]
    if msg.is_multipart():
        out = []
        for p in msg.get_payload():
            out.extend(leaves(p))
        return out
    return [msg]


class MimeRanges(unittest.TestCase):
    def dump(self, path, chunk):
        out = subprocess.run([DUMP, path, str(chunk)], check=True, stdout=subprocess.PIPE).stdout
        parts = []
        for line in out.decode("latin-1").split("\n"):
            f = line.split("\t")
            if f[0] == "part":
                parts.append({"read": int(f[1]), "tail": int(f[2]), "enc": int(f[3]), "type": int(f[4]),
                              "ctype": f[5], "name": f[7]})
        return out, parts

    def check(self, raw, expect_parts=None):
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "mail.eml")
            with open(path, "wb") as f:
                f.write(raw)
            whole, parts = self.dump(path, 4096)
            for chunk in (1, 7, 100):
                self.assertEqual(self.dump(path, chunk)[0], whole, "chunk %d" % chunk)
        msg = email.message_from_bytes(raw)
        want = leaves(msg)[:32]
        self.assertEqual(len(parts), expect_parts if expect_parts is not None else len(want))
        for got, part in zip(parts, want):
            data = raw[got["read"]:got["tail"]]
            self.assertTrue(data.endswith(b"\r\n"), data[-20:])
            data = data[:-2]  # the line end before the boundary line
            if part.get_content_type() == "message/rfc822":
                inner = email.message_from_bytes(data)
                self.assertEqual(inner["Subject"], part.get_payload(0)["Subject"])
                self.assertEqual(got["ctype"], "text/plain")
                continue
            self.assertEqual(got["ctype"], part.get_content_type())
            if got["enc"] == 2:
                decoded = base64.b64decode(data)
            elif got["enc"] == 3:
                decoded = quopri.decodestring(data)
            else:
                decoded = data
            self.assertEqual(decoded, part.get_payload(decode=True))
        return parts

    def test_nested_multipart(self):
        parts = self.check(nested())
        self.assertEqual([p["type"] for p in parts], [0, 0, 1])
        self.assertEqual(parts[2]["name"], "blob.bin")

    def test_message_part(self):
        self.check(with_message_part())

    def test_quoted_printable_and_binary_attachment(self):
        self.check(quoted_printable())

    def test_forty_parts_keep_the_first_32(self):
        self.check(many_parts(40), expect_parts=32)


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0]], verbosity=2)
