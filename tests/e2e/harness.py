"""Shared harness of the end-to-end tests: one running installation of the server.

    from harness import Server
    with Server() as srv:            # installs into a temp dir, starts, waits for every role
        srv.call(-26, role=ROLE_HTTP)  # control request to the role's endpoint, answer or None
        srv.log("webmail.log")         # today's log text of one category
    # leaving the block kills the server's processes by pid (srv.stop() is the orderly stop, -22),
    # removes the shared-memory segments of its keys and the temp dir, even when the test failed.

An installation is a copy of one that scripts/install.sh laid out once per build (kept under
<tmp>/kelv-e2e-install/ and made again when the build or the template files change).

Ports: every Server takes a slot of 2,000 ports (AUTHPORT = slot base) held by a lock file, so
parallel tests never share control ports or shared-memory keys (role x 100 + AUTHPORT + 0..99).
Listener ports are the slot's 16 ports from LISTEN_BASE (see PORT_OFFSETS), below the kernel's
ephemeral range, so a client connection of a parallel test can never be holding one. Each slot also owns the loopback addresses
127.<20 + slot>.0.N (`Server.loopback(N)`): peers that must listen on a fixed port (a DNS responder on
53, an MX host on 25) bind there, and DNS1/DNS2 point at `loopback(53)`, so parallel tests never meet. Set KELV_KEEP_E2E=1 to keep the temp dir
for a look after a failure. Standard library only.
"""
import fcntl
import atexit
import glob
import hashlib
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time

TOP = os.environ.get("KELV_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BUILD = os.environ.get("KELV_BUILD_DIR", os.path.join(TOP, "build"))

ROLE_MAIN, ROLE_HTTP, ROLE_POP3, ROLE_SMTP, ROLE_SEND, ROLE_IMAP, ROLE_LOG, ROLE_FREE = 0, 1, 2, 3, 4, 5, 6, 7
ROLE_RETURN, ROLE_LIST, ROLE_HTTP1, ROLE_HTTP2, ROLE_HTTP3, ROLE_BACK, ROLE_RELAY, ROLE_TOOL = 8, 9, 10, 11, 12, 13, 14, 16
ROLE_SWITCH = {ROLE_HTTP: "/http", ROLE_POP3: "/pop3", ROLE_SMTP: "/smtp", ROLE_SEND: "/send", ROLE_IMAP: "/imap",
               ROLE_LOG: "/log", ROLE_FREE: "/free", ROLE_RETURN: "/rsend", ROLE_LIST: "/lsend",
               ROLE_HTTP1: "/1http", ROLE_HTTP2: "/2http", ROLE_HTTP3: "/3http", ROLE_BACK: "/back",
               ROLE_RELAY: "/rsmtp", ROLE_TOOL: "/tsend"}
BASE_ROLES = [ROLE_MAIN, ROLE_FREE, ROLE_LOG, ROLE_BACK, ROLE_SEND, ROLE_RETURN, ROLE_LIST, ROLE_TOOL, ROLE_SMTP,
              ROLE_RELAY, ROLE_POP3, ROLE_IMAP, ROLE_HTTP]

# Control request codes.
CTRL_RELOAD_VADDR, CTRL_RELOAD_SETTINGS = -11, -12
CTRL_RESTART, CTRL_STOP, CTRL_RECOVER, CTRL_ALIVE, CTRL_DISK_TEST = -21, -22, -23, -26, -27

SLOT_BASE = 12000
SLOT_SIZE = 2000
SLOTS = 23
LISTEN_BASE = 30000
LISTEN_SIZE = 16
PORT_OFFSETS = {"HTTPPORT": 0, "SMTPPORT": 10, "RELAYPORT": 11, "POP3PORT": 12, "IMAPPORT": 13}
LOCK_DIR = os.path.join(tempfile.gettempdir(), "kelv-e2e-slots")
INSTALL_CACHE = os.path.join(tempfile.gettempdir(), "kelv-e2e-install")


_open_servers = []


def _close_all():
    for srv in list(_open_servers):
        srv.close()


def _on_term(signum, frame):
    # A test ended from outside (a time-out's SIGTERM) still stops what it started, then ends.
    signal.signal(signum, signal.SIG_DFL)
    try:
        _close_all()
    finally:
        os._exit(128 + signum)


atexit.register(_close_all)
if signal.getsignal(signal.SIGTERM) in (signal.SIG_DFL, None):
    signal.signal(signal.SIGTERM, _on_term)


def scp(code, ident=b"", protocol=0):
    """An SCP request: index, 32-byte id, protocol (little-endian)."""
    return struct.pack("<i32si", code, ident, protocol)


def rcp(code, file=b"", recv=b"", protocol=0):
    """An RCP request: index, 256-byte file, 256-byte line, protocol."""
    return struct.pack("<i256s256si", code, file, recv, protocol)


def _port_free(port, kind):
    s = socket.socket(socket.AF_INET, kind)
    if kind == socket.SOCK_STREAM:
        # The listeners bind with address reuse, so connections of an earlier server still in
        # TIME_WAIT on these ports do not keep the slot from being used again.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        s.bind(("127.0.0.1" if kind == socket.SOCK_DGRAM else "", port))
        return True
    except OSError:
        return False
    finally:
        s.close()


def _shm_segments():
    """(key, shmid, nattch) of every System V shared-memory segment."""
    out = subprocess.run(["ipcs", "-m"], capture_output=True, text=True).stdout
    segs = []
    for line in out.splitlines():
        parts = line.split()
        if len(parts) >= 6 and parts[0].startswith("0x"):
            try:
                segs.append((int(parts[0], 16), int(parts[1]), int(parts[5])))
            except ValueError:
                pass
    return segs


def _install_inputs():
    """The files a fresh installation is made of: the template and build files, the executable and
    the install script, as one digest."""
    h = hashlib.sha256()
    files = [os.path.join(BUILD, "kelv"), os.path.join(TOP, "scripts", "install.sh")]
    for root in (os.path.join(TOP, "home"), os.path.join(BUILD, "home")):
        for folder, dirs, names in os.walk(root):
            dirs.sort()
            files.extend(os.path.join(folder, n) for n in sorted(names))
    for path in files:
        st = os.stat(path)
        h.update(("%s\0%d\0%d\0" % (path, st.st_size, st.st_mtime_ns)).encode())
    return h.hexdigest()[:24]


def _pristine_installation():
    """A folder that install.sh laid out for the current build, made once and shared (read only) by
    every Server: a copy of it is the same installation at a fraction of the cost."""
    # One layout per build and environment install.sh reads (the zone, the resolvers).
    build = hashlib.sha256(("%s\0%s\0%s" % (BUILD, os.environ.get("TZ"), os.environ.get("KELV_RESOLV_CONF"))).encode())
    build = build.hexdigest()[:12]
    path = os.path.join(INSTALL_CACHE, build + "-" + _install_inputs())
    if os.path.isdir(path):
        return path
    os.makedirs(INSTALL_CACHE, exist_ok=True)
    fd = os.open(os.path.join(INSTALL_CACHE, "lock"), os.O_CREAT | os.O_RDWR, 0o600)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX)
        if not os.path.isdir(path):
            # Earlier layouts of this build are of no further use.
            for old in glob.glob(os.path.join(INSTALL_CACHE, build + "-*")):
                shutil.rmtree(old, ignore_errors=True)
            work = path + ".new"
            shutil.rmtree(work, ignore_errors=True)
            subprocess.run([os.path.join(TOP, "scripts", "install.sh"), work], check=True,
                           env=dict(os.environ, KELV_BUILD_DIR=BUILD), stdout=subprocess.DEVNULL)
            os.rename(work, path)
    finally:
        os.close(fd)
    return path


def _copy_installation(src, dst):
    """Copies an installation folder; the executable is linked rather than copied where it can be
    (a sanitizer build's is a hundred megabytes), as nothing writes to it."""
    def copy(a, b):
        if os.path.basename(a) == "kelv" and os.path.dirname(a) == src:
            try:
                os.link(a, b)
                return b
            except OSError:
                pass
        return shutil.copy(a, b)  # stamped now, as a fresh install's files are
    shutil.copytree(src, dst, symlinks=True, copy_function=copy)


def shm_key(home, role, k=0):
    """The key a role of the installation in `home` takes for its shared-memory segment on try k:
    FNV-1a over the folder's device and inode, the role and k (as the server computes it)."""
    st = os.stat(home)
    h = 2166136261
    for value, size in ((st.st_dev, 8), (st.st_ino, 8), (role, 4), (k, 4)):
        for i in range(size):
            h ^= (value >> (8 * i)) & 0xFF
            h = (h * 16777619) & 0xFFFFFFFF
    return (h & 0x7FFFFFFF) or 1


def shm_keys_of(home):
    """Every key a role of the installation in `home` may take."""
    return {shm_key(home, role, k) for role in range(17) for k in range(100)}


class Server:
    def __init__(self, cfg=None, multihttp=False, selfcheck_time=120, start=True):
        """cfg: extra start-up keys {name: value}; they take precedence over the template."""
        self.cfg = dict(cfg or {})
        self.env = {}  # extra environment of the server's processes
        self.multihttp = multihttp
        self.selfcheck_time = selfcheck_time
        self.tmp = None
        self.home = None
        self.proc = None
        self.slot_fd = None
        self.authport = None
        self.ports = {}
        self.slot = None
        self.output = None
        _open_servers.append(self)
        if start:
            try:
                self.setup()
                self.start()
            except BaseException:
                self.close()
                raise

    # ---- lifetime ----
    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def _take_slot(self, timeout=900):
        """Takes a free port slot, waiting while every slot is held: a machine with many cores runs
        more tests at once than there are slots."""
        deadline = time.time() + timeout
        while not self._try_slot():
            if time.time() > deadline:
                raise RuntimeError("no free port slot for the end-to-end server")
            time.sleep(0.5)

    def _try_slot(self):
        os.makedirs(LOCK_DIR, exist_ok=True)
        for slot in list(range(os.getpid() % SLOTS, SLOTS)) + list(range(0, os.getpid() % SLOTS)):
            fd = os.open(os.path.join(LOCK_DIR, "slot%02d.lock" % slot), os.O_CREAT | os.O_RDWR, 0o600)
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except OSError:
                os.close(fd)
                continue
            base = SLOT_BASE + slot * SLOT_SIZE
            ports = {k: LISTEN_BASE + slot * LISTEN_SIZE + v for k, v in PORT_OFFSETS.items()}
            udp = [base + r for r in range(17)]
            tcp = [ports["SMTPPORT"], ports["RELAYPORT"], ports["POP3PORT"], ports["IMAPPORT"]] + \
                  [ports["HTTPPORT"] + i for i in range(4)]
            if all(_port_free(p, socket.SOCK_DGRAM) for p in udp) and \
                    all(_port_free(p, socket.SOCK_STREAM) for p in tcp):
                self.slot_fd = fd
                self.slot = slot
                self.authport = base
                self.ports = ports
                return True
            os.close(fd)
        return False

    def setup(self):
        """Takes a port slot and lays out an installation folder (data/kelv.cfg with its ports)."""
        self._take_slot()
        self._remove_segments()
        self.tmp = tempfile.mkdtemp(prefix="kelv-e2e-")
        self.home = os.path.join(self.tmp, "home")
        _copy_installation(_pristine_installation(), self.home)
        keys = {"AUTHPORT": self.authport, "STARTWAIT": 0, "SELFCHECKTIME": self.selfcheck_time,
                "MAXINDEX": 100000, "DNS1": self.loopback(53), "DNS2": self.loopback(53),
                "MULTIHTTP": 1 if self.multihttp else 0}
        keys.update(self.ports)
        keys.update(self.cfg)
        self.write_cfg(keys)
        # The sender test over DNS starts off: nothing answers DNS on a test's loopback unless the test
        # runs a responder, and every unanswered question would wait out its time-out. Tests of that
        # check turn it on with `kelvtest setroot ... BlockOutlaw=N`.
        subprocess.run([os.path.join(BUILD, "kelvtest"), "setroot", self.home, "BlockOutlaw=0"], check=True,
                       stdout=subprocess.DEVNULL)

    def write_cfg(self, keys):
        """Puts the keys in front of the configuration file: the first occurrence of a key wins."""
        path = self.path("data", "kelv.cfg")
        with open(path) as f:
            rest = f.read()
        with open(path, "w") as f:
            f.write("".join("%s %s\n" % (k, v) for k, v in keys.items()))
            f.write(rest)

    def loopback(self, n):
        """A loopback address of this server's slot (1..254): fixed-port peers of the test bind here."""
        return "127.%d.0.%d" % (20 + self.slot, n)

    @property
    def exe(self):
        return os.path.join(self.home, "kelv")

    def path(self, *parts):
        return os.path.join(self.home, *parts)

    def roles(self):
        return BASE_ROLES + ([ROLE_HTTP1, ROLE_HTTP2, ROLE_HTTP3] if self.multihttp else [])

    def start(self, argv0=None, cwd=None, wait=True, args=()):
        """Starts the main role (by absolute path unless argv0 is given; `args` after it, such as
        "/sweep") and waits for every role."""
        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        env.update(self.env)
        if self.output is not None:
            self.output.close()
        self.output = open(os.path.join(self.tmp, "console.txt"), "ab")
        self.proc = subprocess.Popen([argv0 or self.exe] + list(args), cwd=cwd or self.tmp, stdout=self.output,
                                     stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, env=env,
                                     start_new_session=True)
        if wait:
            self.wait_ready()

    def wait_ready(self, timeout=60):
        deadline = time.time() + timeout
        pending = list(self.roles())
        while pending and time.time() < deadline:
            pending = [r for r in pending if not self.role_up(r)]
            if pending:
                time.sleep(0.05)  # probes are a datagram each; every start waits here
        if pending:
            raise AssertionError("roles not up: %s\nconsole:\n%s" % (pending, self.console()))

    def role_up(self, role):
        """LOG answers no alive probe: it is up when its control endpoint takes datagrams."""
        if role == ROLE_LOG:
            return self.endpoint_served(ROLE_LOG) and "Mailserver: Start LOG process." in self.log("webmail.log")
        return self.call(CTRL_ALIVE, role=role, timeout=0.5) == 0

    def pids(self):
        """Pids of every process running this installation's executable."""
        found = []
        for exe in glob.glob("/proc/[0-9]*/exe"):
            try:
                if os.readlink(exe) == self.exe:
                    found.append(int(exe.split("/")[2]))
            except OSError:
                pass
        return found

    def pid_of(self, role):
        """Pid of the process running one role (by its command line), or None. A role's connection
        children carry its command line too: the role is the one whose parent does not, whatever
        the order of the pids (they wrap on a long run, and a child may get a lower one)."""
        want = ROLE_SWITCH.get(role)
        found = []
        for pid in self.pids():
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            first = args[1].decode() if len(args) > 1 and args[1] else ""
            if (want is None and (first == "" or first.startswith("-") or first.lower() == "/sweep")) or \
                    (want is not None and first.lower() == want):
                found.append(pid)
        for pid in found:
            if parent_of(pid) not in found:
                return pid
        return found[0] if found else None

    def wait_gone(self, timeout=30):
        deadline = time.time() + timeout
        while self.pids() and time.time() < deadline:
            time.sleep(0.2)
        return not self.pids()

    def stop(self, timeout=30):
        """Orderly stop by the control code; True when every process ended."""
        if self.proc is None:
            return True
        self.call(CTRL_STOP, role=ROLE_MAIN, timeout=2)
        ok = self.wait_gone(timeout)
        try:
            self.proc.wait(timeout=1)
        except subprocess.TimeoutExpired:
            pass
        return ok

    def kill_all(self):
        if self.home is None:  # never laid out: nothing of it runs
            return
        deadline = time.time() + 5
        while time.time() < deadline:
            pids = self.pids()
            if not pids:
                break
            # The main role first, so that it starts no role in place of one killed.
            main = self.proc.pid if self.proc is not None else None
            for pid in sorted(pids, key=lambda p: p != main):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
            time.sleep(0.02)
        if self.proc is not None and self.proc.poll() is None:
            try:
                self.proc.kill()
                self.proc.wait(timeout=1)
            except (OSError, subprocess.TimeoutExpired):
                pass

    def _remove_segments(self):
        if self.home is None or not os.path.isdir(self.home):
            return
        keys = shm_keys_of(self.home)
        for key, shmid, nattch in _shm_segments():
            if key in keys:
                subprocess.run(["ipcrm", "-m", str(shmid)], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        """Ends everything this server started, by pid, and removes what it left behind. Nothing is
        read from a closed installation, so its processes are killed at once instead of waiting out
        the orderly stop of every role; the tests of that stop call stop() themselves."""
        try:
            self.kill_all()
        finally:
            self._remove_segments()
            if self.output is not None:
                self.output.close()
                self.output = None
            if self.tmp is not None and not os.environ.get("KELV_KEEP_E2E"):
                shutil.rmtree(self.tmp, ignore_errors=True)
                self.tmp = None
            if self.slot_fd is not None:
                os.close(self.slot_fd)
                self.slot_fd = None
            self.proc = None
            if self in _open_servers:
                _open_servers.remove(self)

    # ---- control protocol ----
    def control_path(self, role):
        """The role's control endpoint: a Unix datagram socket in the private folder control/."""
        return self.path("control", str(self.authport + role))

    def endpoint_served(self, role):
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            s.connect(self.control_path(role))
            return True
        except OSError:
            return False
        finally:
            s.close()

    def send(self, data, role=ROLE_MAIN, timeout=10.0, answered=True):
        """Sends one datagram to a role's control endpoint as the roles do (from a socket of its
        own, connected to the endpoint); the 4-byte answer as int, or None. answered=False sends
        without waiting for an answer (a log line): True once the datagram was taken."""
        s = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        try:
            s.bind("")  # an address of the kernel's choosing, for the answer
            s.settimeout(timeout)
            try:
                s.connect(self.control_path(role))
                s.send(data)
                if not answered:
                    return True
                answer = s.recv(16)
            except socket.timeout:
                return None
            except OSError:
                return None
            return struct.unpack("<i", answer)[0] if len(answer) == 4 else None
        finally:
            s.close()

    def call(self, code, ident=b"", protocol=0, role=ROLE_MAIN, timeout=10.0):
        if isinstance(ident, str):
            ident = ident.encode()
        return self.send(scp(code, ident, protocol), role, timeout)

    # ---- files ----
    def log(self, name):
        """The text of one log category (its file name, such as "error.log") over all days, or ""."""
        text = ""
        for p in sorted(glob.glob(self.path("logs", "[0-9]" * 8 + name))):
            with open(p, errors="replace") as f:
                text += f.read()
        return text

    def wait_log(self, name, needle, timeout=60):
        """Waits for needle in a log: a line may be written after what the test saw happen (a queue
        worker's lines go out at the end of its run, the main role's after the role it started)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            if needle in self.log(name):
                return True
            time.sleep(0.1)
        return needle in self.log(name)

    def console(self):
        try:
            with open(os.path.join(self.tmp, "console.txt"), errors="replace") as f:
                return f.read()
        except OSError:
            return ""


# ---- the fixture tool ----

KELVTEST = os.path.join(BUILD, "kelvtest")


def run_kelvtest(*args, check=True, errors=None):
    """Runs kelvtest with args (as text) and returns the finished process; a failure raises when check."""
    r = subprocess.run([KELVTEST] + [str(a) for a in args], capture_output=True, text=True, errors=errors)
    if check and r.returncode != 0:
        raise AssertionError("kelvtest %s: %d %s" % (args, r.returncode, r.stderr))
    return r


def kelvtest(*args):
    """Runs kelvtest with args and returns its output; a failure raises."""
    return run_kelvtest(*args).stdout



def parent_of(pid):
    """The parent's pid of a process, or None once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def live_children(pid):
    """Pids of the live (not zombie) children of a process, sorted."""
    out = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % name) as f:
                rest = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(rest[1]) == pid and rest[0] != "Z":
            out.append(int(name))
    return sorted(out)

def connection_holders(sock, pids):
    """Pids among `pids` that hold the server's end of the loopback TCP connection of the client
    socket `sock`."""
    mine, theirs = sock.getsockname()[1], sock.getpeername()[1]
    inodes = set()
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                rows = f.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            cols = row.split()
            if int(cols[1].rsplit(":", 1)[1], 16) == theirs and int(cols[2].rsplit(":", 1)[1], 16) == mine:
                inodes.add("socket:[%s]" % cols[9])
    found = []
    for pid in pids:
        try:
            fds = os.listdir("/proc/%d/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%d/fd/%s" % (pid, fd)) in inodes:
                    found.append(pid)
                    break
            except OSError:
                pass
    return found


def process_state(pid):
    """The state letter of a process (R, S, D, T ...), or None once it is gone or a zombie."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return None
    return None if state in ("Z", "X") else state


def stop_process(pid):
    """Stops a process with SIGSTOP and waits until it is stopped; False when it is gone."""
    try:
        os.kill(pid, signal.SIGSTOP)
    except OSError:
        return False
    while True:
        state = process_state(pid)
        if state in ("T", "t") or state is None:
            return state is not None
        time.sleep(0.001)


def run_until(pid, pred, slice_max=0.25):
    """Lets a process stopped by stop_process run in short slices (SIGCONT, a pause, SIGSTOP) and
    checks pred while it is stopped between them, so that what the test does next happens at a point
    of the process's work that neither its speed nor the machine's load can move past: the slices
    start at 5 ms and grow to slice_max while pred does not hold. True once pred holds (the process
    stopped), False when the process ended first."""
    pause = 0.005
    while not pred():
        try:
            os.kill(pid, signal.SIGCONT)
        except OSError:
            return False
        time.sleep(pause)
        if not stop_process(pid):
            return False
        pause = min(pause * 1.5, slice_max)
    return True


def write_whole(path, data):
    """Writes a file that the server's readers see whole or not at all, as its own writers leave
    a queued mail: a queue worker rightly takes an empty head for a broken mail."""
    with open(path + ".new", "wb") as f:
        f.write(data)
    os.replace(path + ".new", path)


def wait_for(pred, timeout=60, pause=0.2):
    """Polls pred every pause seconds until it holds or timeout passes; its last answer."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if pred():
            return True
        time.sleep(pause)
    return pred()


def queued_mails(srv, queue="send"):
    """The mail indexes that have a file in a queue folder (data/<queue>/<bucket>/). The queue's
    own scans move its mails through their passes and remove them at any time, so a test compares
    what an action added (the indexes after less those before), never the folder whole."""
    found = set()
    for path in glob.glob(srv.path("data", queue, "*", "*")):
        name = os.path.basename(path)
        if name[:10].isdigit():
            found.add(int(name[:10]))
    return found


def readme_section(title):
    """The text of one README section ("## title"), up to the next one."""
    with open(os.path.join(TOP, "README.md")) as f:
        text = f.read()
    body = text[text.index("## %s\n" % title):]
    return body[:body.index("\n## ", 1) + 1]


def readme_blocks(title):
    """The indented blocks of one README section as (text before the block, the block's lines less
    their indent); blank lines inside a block belong to it."""
    blocks, before, block = [], [], None
    lines = readme_section(title).split("\n")
    for n, line in enumerate(lines):
        indented = line.startswith("    ")
        inner_blank = block is not None and line == "" and n + 1 < len(lines) and lines[n + 1].startswith("    ")
        if indented or inner_blank:
            if block is None:
                block = []
            block.append(line[4:])
            continue
        if block is not None:
            blocks.append(("\n".join(before), block))
            before, block = [], None
        before.append(line)
    return blocks


# ---- a raw line client ----

class LineClient:
    """A raw client of a line protocol (SMTP, POP3 ...): exact bytes out, whole CRLF lines in."""

    def __init__(self, port, source=None, timeout=30):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                             source_address=(source, 0) if source else None)
        self.buf = b""

    def line(self):
        """The next line with its CRLF; EOFError when the server closes first."""
        while b"\r\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                raise EOFError(self.buf)
            self.buf += data
        out, self.buf = self.buf.split(b"\r\n", 1)
        return out + b"\r\n"

    def ask(self, data, lines=1):
        self.sock.sendall(data)
        return b"".join(self.line() for _ in range(lines))

    def close(self):
        self.sock.close()


def pack_texts(language):
    """The shipped language pack's texts by number ("en": English, else Korean)."""
    name = "languagepacken.txt" if language == "en" else "languagepack.txt"
    with open(os.path.join(TOP, "home", name), "rb") as f:
        raw = f.read().decode("euc-kr" if language != "en" else "ascii")
    return {int(line[:3]): line[4:] for line in raw.splitlines() if line[:3].isdigit()}


def pack_filled(text, what="", *counts):
    """A language-pack text as the server fills it: "%s" takes what, each "%d" the next count, and a
    "{one|many}" after a count the form that agrees with it."""
    import re
    out, last, taken = [], None, 0
    for part in re.split(r"(%s|%d|\{[^|{}]*\|[^{}]*\})", text):
        if part == "%s":
            out.append(what)
        elif part == "%d" and taken < len(counts):
            last = counts[taken]
            taken += 1
            out.append(str(last))
        elif part.startswith("{") and "|" in part and last is not None:
            one, many = part[1:-1].split("|", 1)
            out.append(one if last == 1 else many)
        else:
            out.append(part)
    return "".join(out)


def pop3_count(srv, user, password):
    """How many mails the account's POP3 mailbox holds."""
    import poplib
    box = poplib.POP3("127.0.0.1", srv.ports["POP3PORT"], timeout=30)
    try:
        box.user(user)
        box.pass_(password)
        return box.stat()[0]
    finally:
        box.quit()
