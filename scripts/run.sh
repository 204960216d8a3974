#!/bin/sh
# The README's run command: installs what the build needs, builds (Release, in build/), lays out
# the installation folder (KELV_HOME, default ./installation) and starts the server in it in the
# background. It waits until every role runs and every listener answers, then prints where the
# server listens, where its logs are and how to stop it, and exits 0. A start that fails prints
# the failure lines, stops what it started and exits 1. When the server already runs in that
# folder it says so and starts nothing.
#
#   scripts/run.sh             build, install and start
#   scripts/run.sh --install   build and lay out the folder only: edit data/kelv.cfg, then run
#                              scripts/run.sh to start
#
# KELV_BUILD_DIR names an existing build to install from instead of building build/ (tests use
# it). KELV_START_WAIT bounds the wait for the start in seconds (default 120).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
mode=start
case "${1:-}" in
  "") ;;
  --install) mode=install ;;
  *) echo "usage: $0 [--install]" >&2; exit 2 ;;
esac
home=${KELV_HOME:-$top/installation}
mkdir -p "$home"
home=$(cd "$home" && pwd)

# This script run again on the same installation (and the same build, when one was named), as a
# command to print: a bare path would lay out and start ./installation instead.
quoted() { printf "'%s'" "$(printf '%s' "$1" | sed "s/'/'\\\\''/g")"; }
again=$(quoted "$top/scripts/run.sh")
[ -n "${KELV_BUILD_DIR:-}" ] && again="KELV_BUILD_DIR=$(quoted "$(cd "$KELV_BUILD_DIR" && pwd)") $again"
[ -n "${KELV_HOME:-}" ] && again="KELV_HOME=$(quoted "$home") $again"

# The state of the server of this folder, judged from the running processes; prints one line:
# "none", "main PID" or "stray PID..." (roles left without their main role).
server_state() {
  /usr/bin/python3 - "$top/scripts" "$home" <<'EOF'
import os, sys
sys.path.insert(0, sys.argv[1])
import server_processes
exe = os.path.join(sys.argv[2], "kelv")
main = server_processes.roles(exe).get("")
others = sorted(server_processes.table(exe))
print("main %d" % main if main else ("stray " + " ".join(map(str, others)) if others else "none"))
EOF
}

# python3 (for the checks below) comes with the packages.
"$top/scripts/deps.sh"
if [ "$mode" = start ]; then
  state=$(server_state)
  case "$state" in
    main\ *)
      pid=${state#main }
      echo "kelv already runs in $home (main role pid $pid)."
      echo "stop: kill -TERM $pid    (then run $again to start it anew)"
      exit 0 ;;
    stray\ *)
      echo "kelv: roles of an earlier start still run in $home without their main role (pids ${state#stray })." >&2
      echo "stop them with: kill -TERM ${state#stray }; then run $again again." >&2
      exit 1 ;;
  esac
fi

if [ -z "${KELV_BUILD_DIR:-}" ]; then
  cmake -S "$top" -B "$top/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELV_TESTS=OFF >/dev/null
  cmake --build "$top/build"
fi
"$top/scripts/install.sh" "$home"
mkdir -p "$home/logs"
chmod 0700 "$home/logs"
if [ "$mode" = install ]; then
  echo "configuration: $home/data/kelv.cfg (ports, folders, log names; read at start)"
  echo "start: $again"
  exit 0
fi

# The main role starts every other role and stays in the foreground of its own: it is started
# detached, in a session of its own, and the start is watched until it is complete or has failed.
/usr/bin/python3 - "$top/scripts" "$home" "${KELV_START_WAIT:-120}" <<'EOF'
import glob, os, signal, socket, subprocess, sys, time

sys.path.insert(0, sys.argv[1])
import server_processes  # noqa: E402

home, wait_max = sys.argv[2], float(sys.argv[3])
exe = os.path.join(home, "kelv")
logs = os.path.join(home, "logs")
# Only what the logs gain from now on tells about this start.
offsets = {p: os.path.getsize(p) for p in glob.glob(os.path.join(logs, "*"))}
with open(os.path.join(logs, "console.txt"), "ab") as console:
    server = subprocess.Popen([exe], cwd=home, stdin=subprocess.DEVNULL, stdout=console,
                              stderr=subprocess.STDOUT, start_new_session=True)
main_pid = server.pid


def config():
    """Start-up keys of data/kelv.cfg: names ignore case, the first occurrence wins."""
    keys = {}
    try:
        with open(os.path.join(home, "data", "kelv.cfg"), errors="replace") as f:
            for line in f:
                if not line.strip() or line[0] in ";#/ \t":
                    continue
                parts = line.split(None, 1)
                value = parts[1].strip() if len(parts) > 1 else ""
                keys.setdefault(parts[0].upper(), value.strip('"'))
    except OSError:
        pass
    return keys


cfg = config()


def key(name, default):
    try:
        return int(cfg.get(name.upper(), default))
    except ValueError:
        return default


authport = key("AUTHPORT", 9000)
roles = {"FREE": ("/free", 7), "LOG": ("/log", 6), "BACK": ("/back", 13), "SEND": ("/send", 4),
         "RETURN": ("/rsend", 8), "LIST": ("/lsend", 9), "TOOL": ("/tsend", 16), "SMTP": ("/smtp", 3),
         "RELAY": ("/rsmtp", 14), "POP3": ("/pop3", 2), "IMAP": ("/imap", 5), "HTTP": ("/http", 1)}
listeners = [("SMTP", key("SMTPPORT", 25), b"220", b"QUIT\r\n", "mail from other servers"),
             ("SMTP relay", key("RELAYPORT", 587), b"220", b"QUIT\r\n", "mail from your users' clients"),
             ("POP3", key("POP3PORT", 110), b"+OK", b"QUIT\r\n", "mail clients"),
             ("IMAP", key("IMAPPORT", 9143), b"* OK", b"a LOGOUT\r\n", "mail clients"),
             ("HTTP", key("HTTPPORT", 9005), None, None, "web login and the administration console")]
if key("MULTIHTTP", 0):
    for n in (1, 2, 3):
        roles["%dHTTP" % n] = ("/%dhttp" % n, 9 + n)
        listeners.append(("HTTP %d" % n, key("HTTPPORT", 9005) + n, None, None, "extra web role"))


def processes():
    """{switch: pid} of this folder's role processes ("" for the main role): never a delivery worker
    or a connection child, which runs its role's switch too but binds no control endpoint."""
    return server_processes.roles(exe)


def control_endpoints(pid):
    """Names (control/<name>) of the local datagram endpoints a process has bound."""
    inodes = set()
    try:
        for fd in os.listdir("/proc/%d/fd" % pid):
            target = os.readlink("/proc/%d/fd/%s" % (pid, fd))
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        return set()
    names = set()
    try:
        with open("/proc/net/unix") as f:
            for line in f.readlines()[1:]:
                parts = line.split()
                if len(parts) > 7 and parts[6] in inodes and os.path.basename(os.path.dirname(parts[7])) == "control":
                    names.add(os.path.basename(parts[7]))
    except OSError:
        pass
    return names


def answers(port, greeting, bye):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=3) as s:
            if greeting is None:
                return True
            s.settimeout(5)
            got = b""
            while b"\n" not in got:
                data = s.recv(512)
                if not data:
                    return False
                got += data
            s.sendall(bye)
            return got.startswith(greeting)
    except OSError:
        return False


def new_lines(path):
    """Lines that a log file gained since the start."""
    try:
        with open(path, "rb") as f:
            f.seek(offsets.get(path, 0))
            return f.read().decode(errors="replace").splitlines()
    except OSError:
        return []


def failures():
    lines = []
    for name in sorted(os.listdir(logs)):
        for line in new_lines(os.path.join(logs, name)):
            if "Start fail" in line:
                lines.append("%s: %s" % (name, line.strip()))
    return lines


def pending():
    """What the start still waits for; [] once every role runs and answers."""
    running = processes()
    if "" not in running:
        return ["the main role"]
    waiting = [name for name, (switch, _) in roles.items() if switch not in running]
    # Every role binds its control endpoint control/<AUTHPORT + role number> once it is ready.
    waiting += [name for name, (switch, n) in roles.items()
                if switch in running and str(authport + n) not in control_endpoints(running[switch])]
    if waiting:
        return waiting
    return [name for name, port, greeting, bye, _ in listeners if not answers(port, greeting, bye)]


def stop_all():
    try:
        os.kill(main_pid, signal.SIGTERM)
    except OSError:
        pass
    deadline = time.time() + 30
    while server_processes.table(exe) and time.time() < deadline:
        time.sleep(0.3)
    # Every process left, workers and connection children included.
    for pid in server_processes.table(exe):
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def fail(why):
    print("kelv did not start in %s: %s" % (home, why), file=sys.stderr)
    for line in failures():
        print("  " + line, file=sys.stderr)
    print("logs: %s/logs/ (the day's error.log and console.txt hold the start's failures)" % home,
          file=sys.stderr)
    stop_all()
    sys.exit(1)


def port_waits():
    """Lines of roles that wait for a port held elsewhere (they retry for 30 s)."""
    return [line.strip() for name in sorted(os.listdir(logs)) if name != "console.txt"
            for line in new_lines(os.path.join(logs, name)) if "Port open by" in line]


print("starting kelv in %s ..." % home, flush=True)
deadline = time.time() + wait_max
waiting = ["the main role"]
told = set()
while True:
    for line in port_waits():
        if line not in told:
            told.add(line)
            print("  " + line, flush=True)
    ended = server.poll() is not None
    if ended:
        time.sleep(0.5)
        fail("the main role ended")
    if failures():
        time.sleep(1)  # the failing role's other lines
        fail("a role could not start")
    waiting = pending()
    if not waiting:
        break
    if time.time() > deadline:
        fail("still waiting after %d s for: %s" % (wait_max, ", ".join(waiting)))
    time.sleep(0.3)

print("kelv runs in %s (main role pid %d)" % (home, main_pid))
for name in sorted(os.listdir(logs)):
    for line in new_lines(os.path.join(logs, name)):
        if "is not a kelv.cfg key" in line and name != "console.txt":
            print("  warning: " + line.split("Mailserver: ", 1)[-1].strip())
print("listening on:")
for name, port, _, _, what in listeners:
    print("  %-11s port %-5d %s" % (name, port, what))
names = {k: cfg.get(k.upper(), d) for k, d in (("LOGFNw", "webmail.log"), ("LOGFNe", "error.log"),
         ("LOGFNr", "receive.log"), ("LOGFNs", "send.log"), ("LOGFNo", "outlook.log"))}
print("logs: %s/logs/, one file per day and kind (YYYYMMDD<name>):" % home)
print("  %-14s start and stop of every role, web requests" % names["LOGFNw"])
print("  %-14s errors, failed starts" % names["LOGFNe"])
print("  %-14s mail received over SMTP;  %s: outbound delivery" % (names["LOGFNr"], names["LOGFNs"]))
print("  %-14s POP3 and IMAP sessions" % names["LOGFNo"])
print("  %-14s what the roles print" % "console.txt")
print("stop: kill -TERM %d" % main_pid)
# The console password drawn at the first start is shown here once, then its note goes.
note = os.path.join(home, "data", "console.pw")
console = "http://127.0.0.1:%d/kelv?Job=RootLogin" % key("HTTPPORT", 9005)
parts = []
if os.path.exists(note):
    with open(note) as f:
        parts = f.read().split()
    os.remove(note)
if len(parts) == 2:
    print("console: %s  ID %s  password %s" % (console, parts[0], parts[1]))
    print("  (shown only now: the console asks for a new ID and password at the first login)")
else:
    print("console: %s  (the administrator's ID and password as last saved in the console)" % console)
EOF
