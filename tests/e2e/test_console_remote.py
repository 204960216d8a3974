"""Console Jobs as remote commands ("Root...CMD" with CMDKey), tried over http.client: a listed
host with the right key gets the answer line, a wrong key or a short RemoteKey is refused with
code 12, an unlisted host meets the console's session check like any browser, a remote command
never changes the administrator address list, and an empty RemoteKey is replaced at start by a
random key that then works."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import Server, kelvtest  # noqa: E402
from web_client import WebClient  # noqa: E402

KEY = "console-key-42x"
REMOTE_KEY_OFFSET = 1096  # of RemoteKey in ./data/root.data


def make_server(*root):
    srv = Server(start=False)
    try:
        srv.setup()
        kelvtest("setroot", srv.home, "DOMAINNAME=a.test", *root)
        with open(srv.path("data", "remote.cfg"), "w") as f:
            f.write("127.0.0.1\n")
        srv.start()
        return srv
    except BaseException:
        srv.close()
        raise


def texts(srv):
    with open(srv.path("languagepack.txt"), "rb") as f:
        return {line[:3].decode(): line[4:].rstrip().decode("euc-kr") for line in f if line[:3].isdigit()}


def multiadmin(srv):
    try:
        with open(srv.path("data", "multiadmin.dat"), "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


class ConsoleRemoteCommands(unittest.TestCase):
    def test_remote_command_table(self):
        srv = make_server("AllowRemote=1", "RemoteKey=" + KEY)
        try:
            refusal = texts(srv)["161"]
            listing = {"Job": "RootMultiAdminCMD", "CMDKey": KEY}
            before = multiadmin(srv)
            cases = [
                # (what, source address, fields, expected answer, or None for the console's refusal page)
                ("listed host, right key", None, listing, "0|Success"),
                ("wrong key", None, dict(listing, CMDKey=KEY + "x"), "12|Remote work denied"),
                ("no key", None, {"Job": "RootMultiAdminCMD"}, "12|Remote work denied"),
                ("change of the address list", None, dict(listing, OK="1", IP="10.9.9.9"), "12|Remote work denied"),
                ("unlisted host", "127.0.0.2", listing, None),
                ("unlisted host, change", "127.0.0.2", dict(listing, OK="1", IP="10.9.9.9"), None),
            ]
            for what, source, fields, expected in cases:
                with self.subTest(what):
                    client = WebClient(srv.ports["HTTPPORT"], source=(source, 0) if source else None)
                    _, out, _ = client.get("/kelv", fields)
                    if expected is None:
                        self.assertIn(refusal, out)
                        self.assertNotIn("|", out.split("-->")[-1])
                    else:
                        self.assertIn(expected, out)
                    if expected != "0|Success":
                        self.assertNotIn("0|Success", out)
            self.assertEqual(multiadmin(srv), before)
            self.assertNotIn(KEY, srv.log("webmail.log"))
        finally:
            srv.close()

    def test_short_key_refused_and_empty_key_replaced(self):
        short = make_server("AllowRemote=1", "RemoteKey=short-key01")
        try:
            _, out, _ = WebClient(short.ports["HTTPPORT"]).get(
                "/kelv", {"Job": "RootMultiAdminCMD", "CMDKey": "short-key01"})
            self.assertIn("12|Remote work denied", out)
        finally:
            short.close()
        empty = make_server("AllowRemote=1")
        try:
            with open(empty.path("data", "root.data"), "rb") as f:
                f.seek(REMOTE_KEY_OFFSET)
                key = f.read(16).split(b"\0", 1)[0].decode("latin-1")
            self.assertRegex(key, r"^[A-Za-z0-9_-]{15}$")
            client = WebClient(empty.ports["HTTPPORT"])
            _, out, _ = client.get("/kelv", {"Job": "RootMultiAdminCMD", "CMDKey": ""})
            self.assertIn("12|Remote work denied", out)
            _, out, _ = client.get("/kelv", {"Job": "RootMultiAdminCMD", "CMDKey": key})
            self.assertIn("0|Success", out)
        finally:
            empty.close()


if __name__ == "__main__":
    unittest.main()
