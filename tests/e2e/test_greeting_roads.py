"""The welcome mail on every road that makes an account: only a sign-up (the login page's form or
the UserRegister remote command) is greeted, and only with a text the console's editor saved;
the console's New account form, its remote command and the account-list upload greet nobody.
Each road is tried before any text was saved (with an older installation's shipped welcome files
left in data/), with a saved text, and after the editor was emptied (the file is then gone)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from test_console_account_import import upload  # noqa: E402
from test_console_accounts import AccountsBase  # noqa: E402
from web_client import WebClient  # noqa: E402

SUBJECT = "Hello from the team"
PW = "Road-pw1"


def queued(srv):
    out = []
    for _, _, files in os.walk(srv.path("data", "return")):
        out += [f for f in files if f.endswith((".pre", ".eml"))]
    return out


class GreetingRoads(AccountsBase):
    def signup_form(self, uid):
        _, page, _ = WebClient(self.srv.ports["HTTPPORT"]).post(
            {"Job": "UserRegister", "Next": "khtmls/registerok.html", "ID": uid, "Password1": PW,
             "Password2": PW, "Name": "Road"})
        return page

    def signup_remote(self, uid):
        return self.remote("UserRegister", ID=uid, Password1=PW, Password2=PW)

    def console_form(self, uid):
        return self.console_post({"Job": "RootUserRegister", "ID": uid, "Password1": PW, "Password2": PW,
                                  "Name": "Road", "Next": "khtmls/rootuserregister.html"})

    def console_remote(self, uid):
        return self.remote("RootUserRegister", ID=uid, Password1=PW, Password2=PW)

    def upload(self, uid):
        return upload(self.console, {"Job": "RootUserImport", "CSRF": self.console.csrf}, "list.csv",
                      ("%s,%s,Road,\r\n" % (uid, PW)).encode())

    def editor(self, body):
        return self.console_post({"Job": "RootGreetingMail", "OK": "Save", "Subject": SUBJECT, "Body": body})

    def test_only_a_signup_is_greeted_and_only_with_the_saved_text(self):
        srv = self.srv
        for name in ("welcome.mail", "welcomeen.mail"):
            with open(srv.path("data", name), "wb") as f:
                f.write(b"Shipped welcome\r\n<p>old</p>\r\n")
        roads = (("sf", self.signup_form, True), ("sr", self.signup_remote, True),
                 ("cf", self.console_form, False), ("cr", self.console_remote, False),
                 ("up", self.upload, False))
        # (phase, editor body: None untouched, "" emptied; a sign-up is greeted)
        phases = (("n", None, False), ("s", "<p>Welcome, read your mail here.</p>", True), ("e", "", False))
        made = {}
        for phase, body, greets in phases:
            if body is not None:
                self.editor(body)
            self.assertEqual(os.path.exists(srv.path("data", "greeting.mail")), greets, phase)
            for road, register, signup in roads:
                uid = road + phase
                register(uid)
                self.assertTrue(self.exists("data", "user", uid), uid)
                made[uid] = [SUBJECT] if signup and greets else []
            self.assertTrue(harness.wait_for(lambda: queued(srv) == [], timeout=60), phase)
            for uid, want in made.items():
                if want:
                    self.assertTrue(harness.wait_for(lambda: len(self.records(uid)) >= 1, timeout=60), uid)
        # The queue is empty and every greeting arrived: the others got none, now or before.
        for uid, want in made.items():
            self.assertEqual([r[7] for r in self.records(uid)], want, uid)


if __name__ == "__main__":
    unittest.main()
