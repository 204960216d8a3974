"""What every python benchmark does first: find the build to measure and make the end-to-end harness
importable against it."""
import os
import random
import sys
import threading
import time

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


def use_build(build):
    """The build folder (the given one, else build-rel, else build, whichever holds kelv; exits
    without one). Points the harness at it and puts tests/e2e on the import path."""
    build = build or next((os.path.join(TOP, d) for d in ("build-rel", "build")
                           if os.path.exists(os.path.join(TOP, d, "kelv"))), None)
    if build is None:
        sys.exit("no build folder with kelv: give --build")
    os.environ["KELV_BUILD_DIR"] = os.path.abspath(build)
    os.environ["KELV_SOURCE_DIR"] = TOP
    sys.path.insert(0, os.path.join(TOP, "tests", "e2e"))
    return build


def run_clients(clients, seconds, action):
    """action(n, rnd) -> bool run by each of clients threads for seconds; returns (requests per
    second, median ms, 95th percentile ms, failed actions)."""
    latencies = []
    errors = [0]
    lock = threading.Lock()
    stop = time.time() + seconds

    def worker(n):
        mine = []
        rnd = random.Random(n)
        while time.time() < stop:
            t = time.perf_counter()
            ok = action(n, rnd)
            mine.append(time.perf_counter() - t)
            if not ok:
                with lock:
                    errors[0] += 1
        with lock:
            latencies.extend(mine)

    threads = [threading.Thread(target=worker, args=(n,)) for n in range(clients)]
    start = time.time()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.time() - start
    latencies.sort()

    def pct(p):
        return latencies[min(len(latencies) - 1, int(len(latencies) * p))] * 1000 if latencies else 0.0

    return len(latencies) / elapsed, pct(0.5), pct(0.95), errors[0]


def run_client_processes(clients, seconds, action):
    """As run_clients, but each client in a process of its own (forked, so it inherits what the
    caller set up, such as logged-in sessions): one python process cannot drive many clients of a
    fast server without measuring itself. Returns (requests per second, median ms, 95th percentile
    ms, failed actions, requests)."""
    start = time.time() + 0.2 + 0.01 * clients  # every process forked before any begins
    stop = start + seconds
    children = []
    for n in range(clients):
        r, w = os.pipe()
        pid = os.fork()
        if pid == 0:
            os.close(r)
            code = 1
            try:
                rnd = random.Random(n)
                mine, errors = [], 0
                time.sleep(max(0, start - time.time()))
                while time.time() < stop:
                    t = time.perf_counter()
                    ok = action(n, rnd)
                    mine.append(time.perf_counter() - t)
                    errors += 0 if ok else 1
                with os.fdopen(w, "w") as f:
                    f.write("%d %s" % (errors, " ".join("%.6f" % x for x in mine)))
                code = 0
            finally:
                os._exit(code)
        os.close(w)
        children.append((pid, r))
    latencies = []
    errors = 0
    for pid, r in children:
        with os.fdopen(r) as f:
            words = f.read().split()
        os.waitpid(pid, 0)
        if words:
            errors += int(words[0])
            latencies.extend(float(x) for x in words[1:])
    elapsed = max(time.time(), stop) - start
    latencies.sort()

    def pct(p):
        return latencies[min(len(latencies) - 1, int(len(latencies) * p))] * 1000 if latencies else 0.0

    return len(latencies) / elapsed, pct(0.5), pct(0.95), errors, len(latencies)


def status_kb(pid, field):
    """A size field of /proc/PID/status (VmRSS, VmHWM ...) in KB, 0 when the process is gone."""
    try:
        with open("/proc/%s/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def rss_kb(pid):
    """Resident size of a process in KB, 0 when it is gone."""
    return status_kb(pid, "VmRSS")


def peak_rss_kb(pid):
    """Peak resident size of a process in KB (VmHWM), 0 when it is gone."""
    return status_kb(pid, "VmHWM")


def parent_of(pid):
    """The parent pid of a process as a string, None when it is gone."""
    try:
        with open("/proc/%s/stat" % pid) as f:
            # The command may hold blanks: the fields after its closing parenthesis are fixed.
            return f.read().rsplit(")", 1)[1].split()[1]
    except (OSError, IndexError):
        return None


def processes_of(exe, role=None):
    """Pids (strings) of the running processes of the executable exe; with role (bytes, e.g.
    b"/send") only those started as that role."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            if os.path.realpath("/proc/%s/exe" % pid) != exe:
                continue
            if role is not None:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
                if len(args) < 2 or args[1].lower() != role:
                    continue
        except OSError:
            continue
        found.append(pid)
    return found


def cpu_seconds(exe):
    """CPU seconds (user and system, with those of reaped children) of the running processes of
    the executable exe."""
    total = 0
    for pid in processes_of(exe):
        try:
            with open("/proc/%s/stat" % pid) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            total += sum(int(x) for x in fields[11:15])
        except (OSError, IndexError, ValueError):
            pass
    return total / os.sysconf("SC_CLK_TCK")


def resident_kb(exe, role=None):
    """(sum, largest) resident size in KB of the processes processes_of(exe, role) finds."""
    sizes = [rss_kb(pid) for pid in processes_of(exe, role)]
    return sum(sizes), max(sizes, default=0)
