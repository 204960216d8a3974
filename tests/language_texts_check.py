#!/usr/bin/python3
"""Every text number the code and the skins use exists in both language packs.

Numbers are found where a text is taken: LPS(n) and the numbers of a longer LPS(...) expression
(the alternatives of a choice; not the base of a sum), the named text numbers (kLps... = n), the helpers whose
text-number parameter ends in LPS (called with a literal), and $lps.n; of the templates and
scripts under home/. A number missing from a pack prints as "Unknown" on a page.

usage: language_texts_check.py SOURCE_DIR
"""
import glob
import os
import re
import sys

CODE_DIRS = ("admin", "app", "core", "groups", "include", "store", "transfer", "web", "webmail")
PARAM = re.compile(r"\b(\w+)\s*\(([^()]*\bint32_t\s+(?:lps|text|refusal|firsttext|number)\b[^()]*)\)\s*(?:const\s*)?\{")


def pack(path):
    with open(path, "rb") as f:
        return {int(line[:3]) for line in f if line[:3].isdigit()}


def args_of(src, at):
    """The argument text of the call whose '(' is at src[at]."""
    depth, i = 0, at
    while i < len(src):
        if src[i] == "(":
            depth += 1
        elif src[i] == ")":
            depth -= 1
            if depth == 0:
                return src[at + 1:i]
        i += 1
    return ""


def split_args(text):
    out, depth, cur = [], 0, ""
    for ch in text:
        if ch in "([{":
            depth += 1
        elif ch in ")]}":
            depth -= 1
        if ch == "," and depth == 0:
            out.append(cur)
            cur = ""
        else:
            cur += ch
    out.append(cur)
    return [a.strip() for a in out]


def numbers_in(expr, floor):
    return {int(n) for n in re.findall(r"(?<![\w.])(\d+)(?![\w.])", expr) if int(n) >= floor}


def code_numbers(top):
    used = {}
    for d in CODE_DIRS:
        for path in glob.glob(os.path.join(top, d, "**", "*.[ch]*"), recursive=True):
            with open(path, encoding="utf-8", errors="replace") as f:
                src = f.read()
            where = os.path.relpath(path, top)
            for m in re.finditer(r"\bLPS\(", src):
                expr = args_of(src, m.end() - 1)
                plain = re.fullmatch(r"\s*(\d+)\s*", expr)
                # In a longer expression small numbers are offsets, limits and states, not texts,
                # and the base of a sum (base + i) need not be a text itself.
                rest = re.sub(r"\d+\s*\+|\+\s*\d+", "", expr)
                for n in ({int(plain.group(1))} if plain else numbers_in(rest, 10)):
                    used.setdefault(n, set()).add(where)
            for m in re.finditer(r"\bkLps\w*\s*=\s*(\d+)", src):
                used.setdefault(int(m.group(1)), set()).add(where)
            # Helpers taking a text number: the literal in that argument's place at each call.
            for m in PARAM.finditer(src):
                name, params = m.group(1), split_args(m.group(2))
                slot = [i for i, p in enumerate(params)
                        if re.search(r"\bint32_t\s+(lps|text|refusal|firsttext|number)\b", p)][0]
                for call in re.finditer(r"\b%s\(" % re.escape(name), src):
                    args = split_args(args_of(src, call.end() - 1))
                    if len(args) == len(params) or (len(args) > slot and len(args) < len(params)):
                        if slot < len(args) and re.fullmatch(r"[1-9]\d*", args[slot]):
                            used.setdefault(int(args[slot]), set()).add(where)
    return used


def skin_numbers(top):
    used = {}
    for path in glob.glob(os.path.join(top, "home", "**", "*"), recursive=True):
        if not os.path.isfile(path) or not path.endswith((".html", ".js", ".htm")):
            continue
        with open(path, encoding="latin-1") as f:
            for n in re.findall(r"\$lps\.(\d+);", f.read(), re.I):
                used.setdefault(int(n), set()).add(os.path.relpath(path, top))
    return used


def main():
    top = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    packs = {name: pack(os.path.join(top, "home", name)) for name in ("languagepack.txt", "languagepacken.txt")}
    used = code_numbers(top)
    for n, where in skin_numbers(top).items():
        used.setdefault(n, set()).update(where)
    bad = 0
    for n in sorted(used):
        for name, texts in packs.items():
            if n not in texts:
                print("text %03d missing from %s (used in %s)" % (n, name, ", ".join(sorted(used[n]))))
                bad += 1
    if packs["languagepack.txt"] != packs["languagepacken.txt"]:
        print("the packs number different texts:",
              sorted(packs["languagepack.txt"] ^ packs["languagepacken.txt"]))
        bad += 1
    if len(used) < 300:  # the scan itself must keep finding the texts
        print("only %d text numbers found: the scan no longer sees the code" % len(used))
        bad += 1
    print("%d text numbers used, %d missing" % (len(used), bad))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
