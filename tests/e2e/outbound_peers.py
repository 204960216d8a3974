"""Peers of the outbound delivery tests, all on loopback addresses: a small SMTP server whose
replies the test chooses (and which records what it received), a DNS responder that answers MX
and A questions from a table, and a scripted POP3 server for the collection. Standard library only; each peer runs in a thread and stops with
close()."""
import base64
import email
import email.policy
import glob
import os
import socket
import struct
import threading
import time

from harness import kelvtest


class SmtpPeer:
    """SMTP server on (host, port). Replies: greeting, rcpt, data_end codes; `mode` "close" closes
    every connection at once, "drop_data" each one after the first line of its data; `auth` (user, password) requires AUTH PLAIN before MAIL;
    `hold_data` seconds of silence before the end-of-data reply; `hold_first_greeting` seconds of silence
    before the greeting of the first connection only. `rcpt` may be a list: the replies to successive
    RCPT commands, the last one repeated. `close_after_data` closes each connection right after
    the reply to its first message."""

    def __init__(self, host, port=25, greeting="220 peer.test ESMTP", rcpt="250 OK", data_end="250 OK",
                 mode="normal", auth=None, hold_data=0, hold_first_greeting=0, close_after_data=False):
        self.host, self.port = host, port
        self.greeting, self.rcpt_reply, self.data_end = greeting, rcpt, data_end
        self.mode, self.auth, self.hold_data = mode, auth, hold_data
        self.hold_first_greeting = hold_first_greeting
        self.close_after_data = close_after_data
        self.per_connection = []   # mails accepted on each connection, in the order they opened
        self.lock = threading.Lock()
        self.mails = []        # (mail_from, [rcpt], data bytes) of every finished transaction
        self.commands = []     # every command line received
        self.connections = 0
        self.rcpt_times = []   # when each RCPT command came
        self.auth_seen = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(16)
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        self.sock.settimeout(0.2)
        while not self.stopping:
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            self.connections += 1
            threading.Thread(target=self._session, args=(conn,), daemon=True).start()

    def _session(self, conn):
        conn.settimeout(30)
        f = conn.makefile("rb")
        with self.lock:
            slot = len(self.per_connection)
            self.per_connection.append(0)
        try:
            if self.mode == "close":
                return
            if self.hold_first_greeting and self.connections == 1:
                time.sleep(self.hold_first_greeting)
            conn.sendall(self.greeting.encode() + b"\r\n")
            authed = self.auth is None
            mail_from, rcpts = None, []
            while True:
                line = f.readline()
                if not line:
                    return
                cmd = line.rstrip(b"\r\n").decode("latin-1")
                self.commands.append(cmd)
                verb = cmd.split(" ", 1)[0].upper()
                if verb in ("HELO", "KELV"):
                    conn.sendall(b"250 peer.test\r\n")
                elif verb == "EHLO":
                    conn.sendall(b"250-peer.test\r\n250-AUTH PLAIN\r\n250 8BITMIME\r\n")
                elif verb == "AUTH":
                    token = cmd.split(" ")[2] if len(cmd.split(" ")) > 2 else ""
                    self.auth_seen.append(token)
                    want = base64.b64encode(b"\0" + self.auth[0].encode() + b"\0" + self.auth[1].encode()).decode() \
                        if self.auth else None
                    if want is not None and token == want:
                        authed = True
                        conn.sendall(b"235 OK\r\n")
                    else:
                        conn.sendall(b"535 Bad credentials\r\n")
                elif verb == "MAIL":
                    if not authed:
                        conn.sendall(b"530 Authentication required\r\n")
                        continue
                    mail_from, rcpts = cmd[10:].strip(), []
                    conn.sendall(b"250 OK\r\n")
                elif verb == "RCPT":
                    rcpts.append(cmd[8:].strip())
                    self.rcpt_times.append(time.time())
                    reply = self.rcpt_reply
                    if isinstance(reply, list):
                        reply = reply[min(len(self.rcpt_times), len(reply)) - 1]
                    conn.sendall(reply.encode() + b"\r\n")
                elif verb == "DATA":
                    conn.sendall(b"354 go ahead\r\n")
                    if self.mode == "drop_data":
                        f.readline()
                        return
                    data = b""
                    while True:
                        l = f.readline()
                        if not l:
                            return
                        if l == b".\r\n":
                            break
                        data += l[1:] if l.startswith(b".") else l
                    if self.hold_data:
                        time.sleep(self.hold_data)
                    if self.data_end.startswith("250"):
                        with self.lock:
                            self.mails.append((mail_from, rcpts, data))
                            self.per_connection[slot] += 1
                    conn.sendall(self.data_end.encode() + b"\r\n")
                    if self.close_after_data:
                        return
                elif verb == "QUIT":
                    conn.sendall(b"221 bye\r\n")
                    return
                else:
                    conn.sendall(b"250 OK\r\n")
        except OSError:
            return
        finally:
            f.close()
            conn.close()

    def wait_mails(self, n, timeout=60):
        deadline = time.time() + timeout
        while len(self.mails) < n and time.time() < deadline:
            time.sleep(0.1)
        return len(self.mails) >= n

    def mails_with_subject(self, subject):
        """(recipients, parsed message, raw bytes) of each finished transaction whose decoded
        Subject is subject."""
        out = []
        for _, rcpts, data in list(self.mails):
            msg = email.message_from_bytes(data, policy=email.policy.default)
            if str(msg["Subject"] or "") == subject:
                out.append((rcpts, msg, data))
        return out

    def close(self):
        self.stopping = True
        self.sock.close()
        self.thread.join(timeout=5)


class FakePop3:
    """A POP3 server on (host, port) in a thread. messages: bytes of each message as the server
    sends them after "+OK" (dot-stuffed, without the final ".\\r\\n"). behaviour: "normal",
    "silent_greeting", "err_user", "err_pass", "close_in_retr", "silent_list", "slow_retr"."""

    def __init__(self, host, messages, behaviour="normal", user_reply=None, port=0, opened=True):
        self.messages = list(messages)
        # Cleared: connections wait for their greeting until open() is called.
        self.opened = threading.Event()
        if opened:
            self.opened.set()
        self.deleted = set()
        self.behaviour = behaviour
        self.user_reply = user_reply
        self.commands = []
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, port))
        self.sock.listen(5)
        self.host, self.port = self.sock.getsockname()
        self.stop = False
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def serve(self):
        self.sock.settimeout(0.2)
        while not self.stop:
            try:
                conn, _ = self.sock.accept()
            except (socket.timeout, OSError):
                continue
            try:
                self.session(conn)
            except OSError:
                pass
            finally:
                conn.close()

    def open(self):
        self.opened.set()

    def session(self, conn):
        f = conn.makefile("rb")
        self.opened.wait(120)
        if self.behaviour == "silent_greeting":
            time.sleep(12)
            return
        conn.sendall(b"+OK fake ready\r\n")
        while True:
            line = f.readline()
            if not line:
                return
            cmd = line.decode("latin-1").strip()
            self.commands.append(cmd)
            verb, _, arg = cmd.partition(" ")
            verb = verb.upper()
            if verb == "USER":
                conn.sendall((self.user_reply or ("-ERR no such user" if self.behaviour == "err_user" else "+OK"))
                             .encode() + b"\r\n")
            elif verb == "PASS":
                conn.sendall(b"-ERR bad password\r\n" if self.behaviour == "err_pass" else b"+OK logged in\r\n")
            elif verb == "LIST":
                if self.behaviour == "silent_list":
                    time.sleep(12)
                    return
                n = int(arg)
                if 1 <= n <= len(self.messages) and n not in self.deleted:
                    conn.sendall(b"+OK %d %d\r\n" % (n, len(self.messages[n - 1])))
                else:
                    conn.sendall(b"-ERR no such message\r\n")
            elif verb == "RETR":
                n = int(arg)
                data = self.messages[n - 1]
                conn.sendall(b"+OK\r\n")
                if self.behaviour == "close_in_retr":
                    conn.sendall(data[: len(data) // 2])
                    return
                if self.behaviour == "slow_retr" and n == 2:
                    time.sleep(6)
                conn.sendall(data + b".\r\n")
            elif verb == "DELE":
                self.deleted.add(int(arg))
                conn.sendall(b"+OK deleted\r\n")
            elif verb == "QUIT":
                conn.sendall(b"+OK bye\r\n")
                return
            else:
                conn.sendall(b"-ERR unknown\r\n")

    def close(self):
        self.stop = True
        self.opened.set()
        self.thread.join(5)
        self.sock.close()


def _name(text):
    out = b""
    for label in text.split("."):
        out += bytes([len(label)]) + label.encode()
    return out + b"\0"


class DnsResponder:
    """UDP DNS on (host, 53). `mx` maps a domain to [(preference, host name)], `a` a host name to a
    dotted address; MX answers carry the glue of their hosts in the additional section. A `silent`
    responder takes every question and answers none."""

    def __init__(self, host, mx=None, a=None, port=53, silent=False):
        self.mx, self.a = dict(mx or {}), dict(a or {})
        self.silent = silent
        self.questions = []
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, port))
        self.sock.settimeout(0.2)
        self.stopping = False
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        while not self.stopping:
            try:
                data, peer = self.sock.recvfrom(1024)
            except socket.timeout:
                continue
            except OSError:
                return
            reply = self._answer(data)
            if reply and not self.silent:
                self.sock.sendto(reply, peer)

    def _answer(self, q):
        if len(q) < 17:
            return None
        i, labels = 12, []
        while q[i]:
            labels.append(q[i + 1:i + 1 + q[i]].decode())
            i += 1 + q[i]
        name = ".".join(labels).lower()
        qtype = struct.unpack(">H", q[i + 1:i + 3])[0]
        question = q[12:i + 5]
        self.questions.append((name, qtype))
        answers, extra = [], []
        if qtype == 15 and name in self.mx:
            for pref, host in self.mx[name]:
                answers.append(_name(name) + struct.pack(">HHIH", 15, 1, 300, 2 + len(_name(host))) +
                               struct.pack(">H", pref) + _name(host))
                if host in self.a:
                    extra.append(_name(host) + struct.pack(">HHIH", 1, 1, 300, 4) + socket.inet_aton(self.a[host]))
        elif qtype == 1 and name in self.a:
            answers.append(_name(name) + struct.pack(">HHIH", 1, 1, 300, 4) + socket.inet_aton(self.a[name]))
        rcode = 0 if (answers or name in self.mx or name in self.a) else 3
        header = q[:2] + bytes([0x81, 0x80 | rcode]) + struct.pack(">HHHH", 1, len(answers), 0, len(extra))
        return header + question + b"".join(answers) + b"".join(extra)

    def close(self):
        self.stopping = True
        self.sock.close()
        self.thread.join(timeout=5)


def point_domain(srv, domain, n):
    """Points domain's mail at srv.loopback(n): its static MX file."""
    os.makedirs(srv.path("smx"), exist_ok=True)
    with open(srv.path("smx", domain), "w") as f:
        f.write("%s\r\n" % srv.loopback(n))


def route_to_peer(srv, domain, n, **peer_args):
    """Points domain's mail at srv.loopback(n) and starts an SmtpPeer there with peer_args;
    returns the peer."""
    point_domain(srv, domain, n)
    return SmtpPeer(srv.loopback(n), **peer_args)


def relay_to_two_peers(srv):
    """A set-up installation made a relay for 127.0.0.1 with the account alice of example.com
    (stored copies of relayed mail kept), peer.test going to an accepting peer on srv.loopback(2) and
    refuse.test to one refusing every recipient on srv.loopback(3); returns both peers."""
    kelvtest("setroot", srv.home, "DOMAINNAME=example.com", "SENDDELAY=1", "SOCKETTIMEOUT=5", "StoreSelfRelay=1")
    kelvtest("adduser", srv.home, "alice", "pw")
    with open(srv.path("data", "relay.cfg"), "w") as f:
        f.write("127.0.0.1\n")
    return [route_to_peer(srv, "peer.test", 2), route_to_peer(srv, "refuse.test", 3, rcpt="550 No such user")]


class TestClock:
    """The queue roles' test-only time source: a file whose number of seconds the server adds to its
    queue clock (KELV_TEST_CLOCK, read when the roles start). advance_to(t) moves the server's clock
    to real time t or later."""

    def __init__(self, folder):
        self.path = os.path.join(folder, "test-clock")
        self.offset = 0
        self._write()

    def _write(self):
        with open(self.path + ".tmp", "w") as f:
            f.write("%d\n" % self.offset)
        os.replace(self.path + ".tmp", self.path)

    def now(self):
        return time.time() + self.offset

    def advance_to(self, t):
        self.offset = max(self.offset, int(t - time.time()) + 1)
        self._write()

    def environ(self):
        return {"KELV_TEST_CLOCK": self.path}


def due_times(srv, queue="send", after=0):
    """The due times (later than `after`) of the queued mails of a queue that wait for their next try."""
    out = []
    for path in glob.glob(srv.path("data", queue, "*", "*.due")):
        try:
            with open(path) as f:
                t = int(f.read().strip() or 0)
            if t > after:
                out.append(t)
        except (OSError, ValueError):
            pass
    return out
