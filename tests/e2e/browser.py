"""Headless Chromium for the end-to-end tests of the web pages, driven over its DevTools protocol
with the standard library only (a minimal WebSocket client). Each Browser has a fresh profile
folder, talks only to loopback, and is stopped by its pid. Tests open pages, fill and submit
forms through the page's own elements (the skin needs no scripts; the driver uses them only to
act as a person would), read the text, and keep a screenshot when a step fails.

    with Browser(artifacts_dir) as b:
        b.open("http://127.0.0.1:PORT/")
        b.fill("#ID", "kim"); b.click("#loginbutton"); b.wait_text("Kim")
"""
import base64
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import urllib.request

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
FLAGS = ["--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
         "--disable-component-update", "--disable-sync", "--no-first-run", "--disable-default-apps",
         "--disable-extensions", "--metrics-recording-only", "--no-default-browser-check",
         "--password-store=basic", "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0"]
# What a question to a page may meet while the browser navigates or a slow answer holds the page:
# asked again until the wait's own deadline.
NOT_YET = (RuntimeError, ConnectionError, TimeoutError)


class WebSocket:
    """Just enough of RFC 6455 for the DevTools endpoint: text frames, masked from the client."""

    def __init__(self, url, timeout=30):
        assert url.startswith("ws://")
        hostport, _, path = url[5:].partition("/")
        host, _, port = hostport.partition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET /%s HTTP/1.1\r\nHost: %s\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % (path, hostport, key))
                          .encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise ConnectionError("DevTools handshake failed")
            head += chunk
        if b" 101 " not in head.split(b"\r\n", 1)[0]:
            raise ConnectionError("DevTools refused: %r" % head)

    def _exact(self, n, first=False):
        # A time-out before a message begins leaves the stream whole and is the caller's to judge;
        # inside a message the rest is surely coming, so it is waited for.
        data = b""
        stalls = 0
        while len(data) < n:
            try:
                chunk = self.sock.recv(n - len(data))
            except TimeoutError:
                stalls += 1
                if (first and not data) or stalls > 4:
                    raise
                continue
            if not chunk:
                raise ConnectionError("DevTools closed")
            data += chunk
        return data

    def send(self, text):
        payload = text.encode()
        n = len(payload)
        head = bytes([0x81])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack("!H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack("!Q", n)
        mask = os.urandom(4)
        self.sock.sendall(head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))

    def recv(self):
        message = b""
        while True:
            b0, b1 = self._exact(2, first=not message)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack("!H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self._exact(8))[0]
            data = self._exact(n)
            opcode = b0 & 0x0F
            if opcode == 8:
                raise ConnectionError("DevTools closed")
            if opcode in (0, 1, 2):
                message += data
                if b0 & 0x80:
                    return message.decode("utf-8", "replace")

    def close(self):
        self.sock.close()


class Browser:
    def __init__(self, artifacts=None, width=390, height=844, flags=()):
        """artifacts: folder for screenshots of failed steps (made when needed). The default
        window is phone-sized. flags: more command-line switches (a host name mapped to loopback)."""
        if CHROMIUM is None:
            raise RuntimeError("chromium is not installed (scripts/deps.sh)")
        self.artifacts = artifacts
        self.profile = tempfile.mkdtemp(prefix="kelv-chromium-")
        self.proc = subprocess.Popen([CHROMIUM] + FLAGS + list(flags) + ["--user-data-dir=" + self.profile,
                                                           "--window-size=%d,%d" % (width, height), "about:blank"],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     stdin=subprocess.DEVNULL, start_new_session=True)
        self.ws = None
        self.next_id = 0
        self.events = []  # DevTools events seen while answers were awaited (see watch())
        self.watching = False
        try:
            self._attach()
        except BaseException:
            self.close()
            raise

    def _attach(self, timeout=60):
        port_file = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + timeout
        while not os.path.exists(port_file) or os.path.getsize(port_file) == 0:
            if time.time() > deadline or self.proc.poll() is not None:
                raise RuntimeError("chromium did not start its DevTools endpoint")
            time.sleep(0.1)
        with open(port_file) as f:
            port = int(f.readline())
        with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10) as r:
            targets = [t for t in json.load(r) if t.get("type") == "page"]
        self.ws = WebSocket(targets[0]["webSocketDebuggerUrl"])
        self.call("Page.enable")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def close(self):
        if self.ws is not None:
            self.ws.close()
            self.ws = None
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait(10)
        shutil.rmtree(self.profile, ignore_errors=True)

    def call(self, method, **params):
        self.next_id += 1
        ident = self.next_id
        self.ws.send(json.dumps({"id": ident, "method": method, "params": params}))
        while True:
            msg = json.loads(self.ws.recv())
            if self.watching and "method" in msg:
                self.events.append(msg)
            if msg.get("id") == ident:
                if "error" in msg:
                    raise RuntimeError("%s: %s" % (method, msg["error"]))
                return msg.get("result", {})

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return r.get("result", {}).get("value")

    # Generous: a sanitized server on a loaded two-core machine may take many seconds a page.
    def _wait_loaded(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.evaluate("document.readyState") == "complete":
                    return
            except NOT_YET:
                pass
            time.sleep(0.05)
        raise AssertionError("page did not finish loading")

    def open(self, url):
        # Waits for the new document itself: on a loaded machine the old one may still answer
        # "complete" for a while after the navigation was asked for. A navigation the old page
        # still has under way (a link or a button clicked just before) is stopped first: landing
        # after the mark, it would pass for the page asked for while that one is still to come.
        self.call("Page.stopLoading")
        try:
            self.mark_page()
        except RuntimeError:
            pass
        self.call("Page.navigate", url=url)
        self.wait_replaced()

    def back(self):
        """The browser's Back button: the previous page of the history, as the browser shows it again."""
        history = self.call("Page.getNavigationHistory")
        entry = history["entries"][history["currentIndex"] - 1]
        self.mark_page()
        self.call("Page.navigateToHistoryEntry", entryId=entry["id"])
        self.wait_replaced()

    def mark_page(self):
        """Marks the document shown now, so that wait_replaced() sees when another takes its place."""
        self.evaluate("window.__kelvOld = 1")

    def wait_replaced(self, timeout=60):
        """Waits for the marked document to be replaced, then for the new one to load; whether it
        was replaced. While the browser navigates, a question to the page may fail: asked again."""
        deadline = time.time() + timeout
        replaced = False
        while not replaced and time.time() < deadline:
            try:
                replaced = self.evaluate("window.__kelvOld") is None
            except NOT_YET:
                pass
            if not replaced:
                time.sleep(0.05)
        self._wait_loaded()
        return replaced

    def keep_texts(self):
        """From the next page on, the text of each page is kept as it loads (shown_texts() hands them
        over), so a page that moves on by itself (a refresh) is read however late the test looks."""
        self.call("Page.addScriptToEvaluateOnNewDocument",
                  source="document.addEventListener('DOMContentLoaded', function () {"
                         "var t = JSON.parse(sessionStorage.getItem('kelvTexts') || '[]');"
                         "t.push(document.body ? document.body.innerText : '');"
                         "sessionStorage.setItem('kelvTexts', JSON.stringify(t)); });")

    def shown_texts(self):
        """The texts of the pages loaded since the last call (keep_texts())."""
        return json.loads(self.evaluate("(function(){var t = sessionStorage.getItem('kelvTexts') || '[]';"
                                        "sessionStorage.removeItem('kelvTexts'); return t;})()"))

    def wait_moved_on(self, part, timeout=60):
        """Waits until a page that moves on by itself (a refresh) has loaded the page whose address
        holds part; whether it did."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if part in (self.url() or "") and self.evaluate("document.readyState") == "complete":
                    return True
            except NOT_YET:
                pass
            time.sleep(0.05)
        return False

    def fill(self, selector, value):
        ok = self.evaluate("(function(){var e=document.querySelector(%s); if(!e) return false; e.value=%s; "
                           "return true;})()" % (json.dumps(selector), json.dumps(value)))
        if not ok:
            raise AssertionError("no element " + selector)

    def set_files(self, selector, paths):
        """Chooses files for a file input, as a person picking them in the dialog."""
        root = self.call("DOM.getDocument", depth=0)["root"]["nodeId"]
        node = self.call("DOM.querySelector", nodeId=root, selector=selector)["nodeId"]
        if not node:
            raise AssertionError("no element " + selector)
        self.call("DOM.setFileInputFiles", nodeId=node, files=[os.path.abspath(p) for p in paths])

    def click(self, selector):
        """Clicks an element (a submit button sends its form: the browser loads the answer)."""
        self._act_and_wait(selector, "e.click()")

    def submit(self, selector):
        """Submits the form of an element the way a script does, and waits for the answer."""
        self._act_and_wait(selector, "e.form.submit()")

    def _act_and_wait(self, selector, action):
        before = self.evaluate("window.performance.timeOrigin")
        ok = self.evaluate("(function(){var e=document.querySelector(%s); if(!e) return false; %s; "
                           "return true;})()" % (json.dumps(selector), action))
        if not ok:
            raise AssertionError("no element " + selector)
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                if self.evaluate("window.performance.timeOrigin") != before:
                    break
            except NOT_YET:
                pass
            time.sleep(0.05)
        self._wait_loaded()

    def answer_questions(self, yes=True):
        """From the next page on, every question a page asks before it deletes or replaces something
        is answered at once (yes: the person agrees), and kept in window.__asked."""
        self.call("Page.addScriptToEvaluateOnNewDocument",
                  source="window.__asked = []; window.confirm = function (q) { window.__asked.push(q); "
                         "return %s; };" % ("true" if yes else "false"))

    def watch(self):
        """From now on keeps the failed requests, script errors and console errors of the pages
        opened; problems() hands them over."""
        self.watching = True
        for domain in ("Network.enable", "Runtime.enable", "Log.enable"):
            self.call(domain)

    def problems(self):
        """What went wrong since the last call: failed requests (status 400 and above, or no
        answer), uncaught script errors and console errors, one text each. The browser's own ask
        for /favicon.ico is no request of the page's."""
        self.evaluate("1")  # every event sent before this answer has been read
        found = []
        for e in self.events:
            m, p = e["method"], e.get("params", {})
            url = p.get("response", {}).get("url") or p.get("entry", {}).get("url") or ""
            if url.endswith("/favicon.ico"):
                continue
            if m == "Network.responseReceived" and p["response"]["status"] >= 400:
                found.append("HTTP %d %s" % (p["response"]["status"], p["response"]["url"]))
            elif m == "Network.loadingFailed" and not p.get("canceled"):
                found.append("request failed: %s %s" % (p.get("errorText"), p.get("blockedReason", "")))
            elif m == "Runtime.exceptionThrown":
                d = p["exceptionDetails"]
                found.append("script error: %s %s" % (d.get("text"), d.get("exception", {}).get("description", "")))
            elif m == "Runtime.consoleAPICalled" and p.get("type") == "error":
                found.append("console error: %s" % [a.get("value", a.get("description")) for a in p.get("args", [])])
            elif m == "Log.entryAdded" and p["entry"]["level"] == "error":
                found.append("log error: %s %s" % (p["entry"].get("text"), p["entry"].get("url", "")))
        self.events = []
        return found

    def text(self):
        return self.evaluate("document.body ? document.body.innerText : ''") or ""

    def url(self):
        return self.evaluate("location.href")

    def exists(self, selector):
        return bool(self.evaluate("!!document.querySelector(%s)" % json.dumps(selector)))

    def screenshot(self, name):
        """Saves a PNG of the page in the artifacts folder; its path, or None without a folder."""
        if not self.artifacts:
            return None
        os.makedirs(self.artifacts, exist_ok=True)
        # A picture of a long page can take a while on a busy machine; it is a keepsake, not a check.
        self.ws.sock.settimeout(120)
        try:
            data = base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])
        except TimeoutError:
            return None
        finally:
            self.ws.sock.settimeout(30)
        path = os.path.join(self.artifacts, name + ".png")
        with open(path, "wb") as f:
            f.write(data)
        return path
