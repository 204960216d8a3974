"""Images with words, in both language packs: the web role serves the Korean drawing of a word
image, or its English twin from images/en/ while LANGUAGE is "en", for the console's, the mid
console's and the client skin's images alike; an image without words is the same in both. A long
text of the pack (the settings help) reaches its page whole."""
import http.client
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import Server, kelvtest  # noqa: E402
from web_client import PGNAME, WebClient, token_of  # noqa: E402

HOME = os.path.join(harness.TOP, "home", "skin")
IMAGES = [("common", "rootbutsave.gif"), ("common", "midbutdelete.gif"), ("common", "rootheadtitle04x02.gif"),
          ("wow_coolwind", "but_delete_s.gif")]


def read(*parts):
    with open(os.path.join(HOME, *parts), "rb") as f:
        return f.read()


class WordImages(unittest.TestCase):
    def test_each_pack_gets_its_own_drawing(self):
        for language in ("", "en"):
            srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
            try:
                srv.setup()
                kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
                kelvtest("adduser", srv.home, "kim", "secret1")
                with open(srv.path("skin", "wow_coolwind", "khtmls", "longtext.html"), "w") as f:
                    f.write("<p id='t'>$lps.942;</p>")
                srv.start()
                web = WebClient(srv.ports["HTTPPORT"])
                for skin, name in IMAGES:
                    with self.subTest(language=language, image=name):
                        status, body, _ = web.get("/images/" + name, raw=True)
                        self.assertEqual(status, 200)
                        want = read(skin, "images", "en", name) if language else read(skin, "images", name)
                        self.assertEqual(body, want)
                        self.assertNotEqual(read(skin, "images", "en", name), read(skin, "images", name))
                with open(srv.path("languagepack%s.txt" % language), "rb") as f:
                    text = [line[4:].rstrip(b"\r\n") for line in f if line.startswith(b"942 ")][0]
                self.assertGreater(len(text), 128)
                _, page, _ = web.login("kim", "secret1")
                status, page, _ = web.get("/%s%s?ID=kim&next=khtmls/longtext.html" % (PGNAME, token_of(page)), raw=True)
                self.assertIn(b"<p id='t'>" + text + b"</p>", page)
                status, body, _ = web.get("/images/rootplus.gif", raw=True)
                self.assertEqual((status, body), (200, read("common", "images", "rootplus.gif")))
                # A twin is looked for only in the pack's own folder: no path reaches another.
                status, _, _ = web.get("/images/en/../rootbutsave.gif", raw=True)
                self.assertNotEqual(status, 200)
            finally:
                srv.close()

    def test_a_cache_of_one_pack_never_keeps_the_other_packs_image(self):
        # Both drawings installed in the same second: a browser that cached one pack's image asks
        # with its Last-Modified after the switch and must get the other pack's file.
        stamp = 1767225600
        cached = {}
        for language in ("", "en", ""):
            srv = Server(start=False, cfg={"LANGUAGE": language} if language else None)
            try:
                srv.setup()
                kelvtest("setroot", srv.home, "DOMAINNAME=a.test")
                for skin, name in IMAGES:
                    for path in (srv.path("skin", skin, "images", name), srv.path("skin", skin, "images", "en", name)):
                        os.utime(path, (stamp, stamp))
                srv.start()
                for skin, name in IMAGES:
                    with self.subTest(language=language, image=name):
                        want = read(skin, "images", "en", name) if language else read(skin, "images", name)
                        conn = http.client.HTTPConnection("127.0.0.1", srv.ports["HTTPPORT"], timeout=30)
                        try:
                            for other in [v for k, v in cached.items() if k[1] == name and k[0] != language]:
                                conn.request("GET", "/images/" + name, headers={"If-Modified-Since": other})
                                resp = conn.getresponse()
                                self.assertEqual((resp.status, resp.read()), (200, want))
                            conn.request("GET", "/images/" + name)
                            resp = conn.getresponse()
                            self.assertEqual((resp.status, resp.read()), (200, want))
                            modified = resp.getheader("Last-Modified")
                            # The pack's own validator still saves the download.
                            conn.request("GET", "/images/" + name, headers={"If-Modified-Since": modified})
                            resp = conn.getresponse()
                            resp.read()
                            self.assertEqual(resp.status, 304)
                        finally:
                            conn.close()
                        cached[(language, name)] = modified
            finally:
                srv.close()


if __name__ == "__main__":
    unittest.main()
