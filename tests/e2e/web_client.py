"""A small web client over http.client with a cookie jar, for the tests of the web application:
GET and POST (form-encoded), the cookies the server sets, the session token of the page's links
and the form key of its forms."""
import http.client
import re
import urllib.parse

PGNAME = "kelv"


class WebClient:
    def __init__(self, port, host="127.0.0.1", source=None):
        self.port = port
        self.host = host
        self.source = source  # (address, 0) to send from another loopback address
        self.cookies = {}

    def request(self, method, path, fields=None, headers=None, raw=False):
        """(status, body, Set-Cookie values); the body as text, or as its bytes with raw."""
        conn = http.client.HTTPConnection(self.host, self.port, timeout=30, source_address=self.source)
        try:
            body = urllib.parse.urlencode(fields) if fields is not None and method == "POST" else None
            if fields is not None and method == "GET":
                path += ("&" if "?" in path else "?") + urllib.parse.urlencode(fields)
            h = dict(headers or {})
            if body is not None:
                h["Content-Type"] = "application/x-www-form-urlencoded"
            if self.cookies:
                h["Cookie"] = "; ".join("%s=%s" % kv for kv in self.cookies.items())
            conn.request(method, path, body=body, headers=h)
            resp = conn.getresponse()
            data = resp.read()
            set_cookies = [v for k, v in resp.getheaders() if k.lower() == "set-cookie"]
            for line in set_cookies:
                name, _, rest = line.partition("=")
                self.cookies[name.strip()] = rest.split(";", 1)[0]
            return resp.status, data if raw else data.decode("euc-kr", "replace"), set_cookies
        finally:
            conn.close()

    def get(self, path="/", fields=None, raw=False):
        return self.request("GET", path, fields, raw=raw)

    def post(self, fields, path="/" + PGNAME):
        return self.request("POST", path, fields)

    def login(self, user, password, **extra):
        fields = {"Job": "UserLogin", "ID": user, "Password": password, "Next": "khtmls/index.html"}
        fields.update(extra)
        return self.post(fields)


def token_of(page):
    """The session token the page's links and forms carry after the program name."""
    m = re.search(r'action="/%s([A-Za-z0-9_-]+)\?"' % PGNAME, page)
    return m.group(1) if m else None


def formkey_of(page):
    m = re.search(r'name="FormKey" value="([^"]*)"', page)
    return m.group(1) if m else None
