#!/usr/bin/python3
"""The folder layering, checked on the sources and on the built libraries.

Each folder stands only on the folders listed for it below. A source file may include headers of
include/, of its own folder and of the folders it stands on; a folder's library may take symbols
only from the libraries of those folders. app/ (the composition root), tools/, bench/ and tests/
may use every folder.

usage: layering_check.py SOURCE_DIR [BUILD_DIR]   (without BUILD_DIR the symbols are not checked)
Exit 0 when the layering holds, 1 with one line per breach otherwise.
"""
import os
import re
import subprocess
import sys

STANDS_ON = {
    "core": [],
    "store": ["core"],
    "transfer": ["store", "core"],
    "web": ["store", "core"],
    "webmail": ["web", "transfer", "store", "core"],
    "groups": ["webmail", "web", "transfer", "store", "core"],
    "admin": ["groups", "webmail", "web", "transfer", "store", "core"],
}
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def header_owners(src):
    owners = {}
    for folder in list(STANDS_ON) + ["include"]:
        path = os.path.join(src, folder)
        for name in os.listdir(path) if os.path.isdir(path) else []:
            if name.endswith((".h", ".def")):
                owners.setdefault(name, []).append(folder)
    return owners


def include_breaches(src):
    owners = header_owners(src)
    breaches = []
    for name, folders in owners.items():
        if len(folders) > 1:
            breaches.append("header %s exists in %s" % (name, " and ".join(folders)))
    for folder, allowed in STANDS_ON.items():
        path = os.path.join(src, folder)
        for name in sorted(os.listdir(path)) if os.path.isdir(path) else []:
            if not name.endswith((".cpp", ".h")):
                continue
            with open(os.path.join(path, name), errors="replace") as f:
                text = f.read()
            for inc in INCLUDE.findall(text):
                if "/" in inc:
                    breaches.append("%s/%s includes %s by a path" % (folder, name, inc))
                    continue
                owner = owners.get(inc, ["?"])[0]
                if owner not in ["include", folder] + allowed:
                    breaches.append("%s/%s includes %s of %s/" % (folder, name, inc, owner))
    return breaches


def symbols(archive, flag):
    out = subprocess.run(["nm", "-C", flag, archive], capture_output=True, text=True, check=True).stdout
    found = set()
    for line in out.splitlines():
        parts = line.split(None, 2) if flag == "--defined-only" else line.split(None, 1)
        if flag == "--defined-only" and len(parts) == 3 and parts[1] in "TDBRWVu":
            found.add(parts[2])
        elif flag == "-u" and len(parts) == 2 and parts[0] == "U":
            found.add(parts[1])
    return found


def symbol_breaches(build):
    defined_in = {}
    for folder in STANDS_ON:
        archive = os.path.join(build, "libkelv_%s.a" % folder)
        for sym in symbols(archive, "--defined-only"):
            defined_in.setdefault(sym, folder)
    breaches = []
    for folder, allowed in STANDS_ON.items():
        archive = os.path.join(build, "libkelv_%s.a" % folder)
        for sym in sorted(symbols(archive, "-u")):
            owner = defined_in.get(sym)
            if owner is not None and owner != folder and owner not in allowed:
                breaches.append("library of %s/ uses %s of %s/" % (folder, sym, owner))
    return breaches


def main():
    if len(sys.argv) not in (2, 3):
        print(__doc__.strip().splitlines()[-2], file=sys.stderr)
        return 2
    breaches = include_breaches(sys.argv[1])
    if len(sys.argv) == 3:
        breaches += symbol_breaches(sys.argv[2])
    for b in breaches:
        print("layering: " + b)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main())
