"""The processes of one installation's server, read from /proc, for scripts/run.sh.

A role is started with its switch as the first argument ("/send", "/http", ...); the main role has
none (or "/sweep"). A role's workers and connection children are forks of it and carry its command
line too, so the role itself is the process of a switch whose parent does not run the same switch,
whatever the order of the pids. Standard library only."""
import os


def table(exe):
    """{pid: (parent pid, switch)} of the processes running the executable exe; the switch is ""
    for the main role."""
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % name).replace(" (deleted)", "") != exe:
                continue
            with open("/proc/%s/cmdline" % name, "rb") as f:
                args = f.read().split(b"\0")
            with open("/proc/%s/stat" % name) as f:
                # The command name may hold blanks: the fields after its closing parenthesis are fixed.
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        first = args[1].decode(errors="replace").lower() if len(args) > 1 else ""
        found[int(name)] = (parent, first if first.startswith("/") and first != "/sweep" else "")
    return found


def roles(exe):
    """{switch: pid} of the role processes ("" for the main role)."""
    procs = table(exe)
    found = {}
    for pid in sorted(procs):
        parent, switch = procs[pid]
        if procs.get(parent, (None, None))[1] != switch:
            found.setdefault(switch, pid)
    return found
