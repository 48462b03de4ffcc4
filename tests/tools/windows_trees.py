#!/usr/bin/env python3
"""Extracts archives with the Linux vlzip and with vlzip.exe under wine, and compares the
two trees: the same names (folders included) and the same contents.

    windows_trees.py --linux VLZIP --windows VLZIP.EXE --emulator "WINE-RUN|WINEPREFIX"
                     --work DIR [--report FILE] ARCHIVE_OR_FOLDER...

A folder stands for every file in it but its manifest.json and *.md; where it has a
manifest.json with a
"password" for an archive, both programs get it through VLZIP_PASSWORD. A name that
Windows cannot hold is one allowed difference: a reserved device name (CON, NUL,
COM1, ... with any extension), a trailing dot or space, a character Windows forbids, or
two names that differ only in case (one file on Windows: whichever the overwrite rule
keeps). The other is a symbolic link, which vlzip.exe writes as a file holding its
target. Each such difference is listed; any other one fails, as does vlzip.exe ending in
a crash or a hang. The listing goes to stdout and, with --report, to FILE.
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys

# A run that takes longer than this hangs: no archive here takes a second.
TIMEOUT_S = 120
# vlzip's own exit statuses; anything else from vlzip.exe is a crash, and so is what wine
# says of an exception that nothing handled or a call it cannot make.
STATUSES = {0, 1, 2}
CRASH_SIGNS = ("Unhandled exception", "wine: Unimplemented function", "wine: Call from")

RESERVED = re.compile(r"^(CON|PRN|AUX|NUL|COM[1-9¹²³]|LPT[1-9¹²³])(\..*)?$", re.IGNORECASE)
FORBIDDEN = set('<>:"|?*\\') | {chr(c) for c in range(32)}


def windows_refusal(component):
    """Why Windows cannot hold a file or folder of this name, or None."""
    if RESERVED.match(component.rstrip(" .")) or RESERVED.match(component):
        return "reserved device name"
    if component.endswith((".", " ")):
        return "trailing dot or space"
    bad = sorted({c for c in component if c in FORBIDDEN})
    if bad:
        return "character Windows forbids (%s)" % ", ".join(repr(c) for c in bad)
    return None


def read_tree(root):
    """{relative path: ("d",) for a folder, ("f", sha256) for a file, ("l", target)}."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs + files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if os.path.islink(path):
                tree[rel] = ("l", os.readlink(path))
            elif os.path.isdir(path):
                tree[rel] = ("d",)
            else:
                with open(path, "rb") as f:
                    tree[rel] = ("f", hashlib.sha256(f.read()).hexdigest())
    return tree


def explain(rel, linux):
    """Why a name of the Linux tree can differ on Windows, or None."""
    parts = rel.split("/")
    for part in parts:
        reason = windows_refusal(part)
        if reason:
            return "%s: %r" % (reason, part)
    # Case: another name in the Linux tree equal to this one but for case, in any folder of
    # the path.
    for i in range(len(parts)):
        prefix = "/".join(parts[: i + 1]).casefold()
        twins = {
            "/".join(other.split("/")[: i + 1])
            for other in linux
            if other.count("/") >= i and "/".join(other.split("/")[: i + 1]).casefold() == prefix
        }
        if len(twins) > 1:
            return "names that differ only in case: %s" % ", ".join(sorted(twins))
    return None


def compare(linux, windows):
    """(explained differences, unexplained differences), each a list of lines."""
    explained, unexplained = [], []
    folded_linux = {}
    for rel in linux:
        folded_linux.setdefault(rel.casefold(), []).append(rel)
    for rel in sorted(set(linux) | set(windows)):
        if linux.get(rel) == windows.get(rel):
            continue
        if linux.get(rel, ("",))[0] == "l" and windows.get(rel) == (
                "f", hashlib.sha256(os.fsencode(linux[rel][1])).hexdigest()):
            explained.append("%s: a symbolic link on Linux; vlzip.exe writes it as a file "
                             "holding its target" % rel)
            continue
        if rel in linux:
            what = "missing on Windows" if rel not in windows else "different on Windows"
            reason = explain(rel, linux)
            if reason and rel in windows:
                # A case twin written over it, or kept instead: its contents are a twin's.
                twins = folded_linux.get(rel.casefold(), [])
                if windows[rel] not in [linux[t] for t in twins]:
                    reason = None
        else:
            what = "only on Windows"
            twins = folded_linux.get(rel.casefold(), [])
            reason = explain(twins[0], linux) if twins else None
            if reason and windows[rel] not in [linux[t] for t in twins]:
                reason = None
        line = "%s: %s" % (rel, what)
        if reason:
            explained.append("%s (%s)" % (line, reason))
        else:
            unexplained.append(line)
    return explained, unexplained


def run(command, env, cwd):
    try:
        p = subprocess.run(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=TIMEOUT_S)
        return p.returncode, p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return None, "no end after %d s" % TIMEOUT_S


def case(archive, password, args):
    """One archive: (lines to report, failed, whether the trees differ or vlzip.exe failed)."""
    name = os.path.basename(archive)
    work = os.path.join(args.work, name)
    shutil.rmtree(work, ignore_errors=True)
    env = dict(os.environ)
    env.pop("VLZIP_PASSWORD", None)
    if password is not None:
        env["VLZIP_PASSWORD"] = password
    trees, statuses, outputs, retries = {}, {}, {}, []
    for side, command in (("linux", [args.linux]), ("windows", args.emulator + [args.windows])):
        dest = os.path.join(work, side)
        os.makedirs(dest)
        statuses[side], outputs[side] = run(command + ["x", "-q", archive, "-d", dest], env, work)
        if side == "windows" and statuses[side] not in (0, None) and not outputs[side].strip() \
                and not os.listdir(dest):
            # vlzip reports every entry it fails on, even with -q: a failure without a word
            # and without a file is wine failing to start the program (about one run in a
            # few hundred with the whole suite running; never in runs of this program alone).
            # It is listed and run once more; twice is a failure.
            retries.append("%s: vlzip.exe ended with %s without output or files under wine; "
                           "run again" % (name, statuses[side]))
            statuses[side], outputs[side] = run(command + ["x", "-q", archive, "-d", dest],
                                                env, work)
        trees[side] = read_tree(dest)
    lines, failed = list(retries), False
    if statuses["windows"] not in STATUSES or any(sign in outputs["windows"]
                                                  for sign in CRASH_SIGNS):
        failed = True
        lines.append("%s: vlzip.exe ended with %s:\n%s" % (name, statuses["windows"],
                                                             outputs["windows"]))
    explained, unexplained = compare(trees["linux"], trees["windows"])
    lines += ["%s: %s" % (name, line) for line in explained]
    if unexplained:
        failed = True
        lines += ["%s: %s  <-- UNEXPECTED" % (name, line) for line in unexplained]
        lines.append("%s: Linux vlzip said (status %s):\n%s" % (name, statuses["linux"],
                                                                outputs["linux"]))
        lines.append("%s: vlzip.exe said (status %s):\n%s" % (name, statuses["windows"],
                                                              outputs["windows"]))
    if not failed:
        shutil.rmtree(work, ignore_errors=True)
    return lines, failed, len(lines) > len(retries)


def archives_of(paths):
    """[(archive, password or None)] for files and folders of archives."""
    out = []
    for path in paths:
        if not os.path.isdir(path):
            out.append((path, None))
            continue
        passwords = {}
        manifest = os.path.join(path, "manifest.json")
        if os.path.exists(manifest):
            with open(manifest, encoding="utf-8") as f:
                for entry in json.load(f):
                    if "password" in entry:
                        passwords[entry["archive"]] = entry["password"]
        for name in sorted(os.listdir(path)):
            if name != "manifest.json" and not name.endswith(".md"):
                out.append((os.path.join(path, name), passwords.get(name)))
    return out


def self_test():
    """The comparison on made-up trees: what it must accept and what it must report."""
    f = lambda data: ("f", hashlib.sha256(data).hexdigest())
    same = {"a": ("d",), "a/b.txt": f(b"1")}
    cases = [
        # (Linux tree, Windows tree, explained, unexplained)
        (same, dict(same), 0, 0),
        ({"x.txt": f(b"1")}, {"x.txt": f(b"2")}, 0, 1),
        ({"x.txt": f(b"1")}, {}, 0, 1),
        ({}, {"x.txt": f(b"1")}, 0, 1),
        ({"a": ("d",)}, {"a": f(b"")}, 0, 1),
        ({"CON.txt": f(b"1"), "ok": f(b"2")}, {"ok": f(b"2")}, 1, 0),
        ({"d": ("d",), "d/lpt1": f(b"1")}, {"d": ("d",)}, 1, 0),
        ({"dot.": f(b"1"), "sp ": f(b"2")}, {}, 2, 0),
        ({"a:b": f(b"1"), "q?": f(b"2")}, {}, 2, 0),
        # Case twins: one file of either's contents, under either's name.
        ({"Read.me": f(b"1"), "READ.ME": f(b"2")}, {"Read.me": f(b"1")}, 1, 0),
        ({"Read.me": f(b"1"), "READ.ME": f(b"2")}, {"Read.me": f(b"2")}, 2, 0),
        ({"Read.me": f(b"1"), "READ.ME": f(b"2")}, {"Read.me": f(b"3")}, 1, 1),
        ({"D/x": f(b"1"), "d/y": f(b"2"), "D": ("d",), "d": ("d",)},
         {"D/x": f(b"1"), "D/y": f(b"2"), "D": ("d",)}, 3, 0),
        # A name that only looks like a reserved one is an ordinary name.
        ({"console.txt": f(b"1"), "COM0": f(b"2")}, {}, 0, 2),
        # A link, which vlzip.exe writes as a file holding its target; another file there is
        # a difference.
        ({"l": ("l", "a/b.txt")}, {"l": f(b"a/b.txt")}, 1, 0),
        ({"l": ("l", "a/b.txt")}, {"l": f(b"other")}, 0, 1),
    ]
    failures = 0
    for i, (linux, windows, want_explained, want_unexplained) in enumerate(cases):
        explained, unexplained = compare(linux, windows)
        if (len(explained), len(unexplained)) != (want_explained, want_unexplained):
            failures += 1
            print("case %d: explained %s, unexplained %s; wanted %d and %d"
                  % (i, explained, unexplained, want_explained, want_unexplained))
    print("self-test: %d cases, %d failed" % (len(cases), failures))
    return 1 if failures else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--linux", required=True, help="the Linux vlzip")
    parser.add_argument("--windows", required=True, help="vlzip.exe")
    parser.add_argument("--emulator", required=True,
                        help="how to run a Windows program: wine-run|its prefix")
    parser.add_argument("--work", required=True, help="folder for the extracted trees")
    parser.add_argument("--report", help="file for the listing")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("paths", nargs="+", metavar="ARCHIVE_OR_FOLDER")
    args = parser.parse_args()
    args.work = os.path.abspath(args.work)
    args.linux = os.path.abspath(args.linux)
    args.windows = os.path.abspath(args.windows)
    # The programs run in the work folder: paths given relative to here are made absolute.
    args.emulator = [os.path.abspath(part) if "/" in part else part
                     for part in args.emulator.split("|") if part]
    os.makedirs(args.work, exist_ok=True)

    archives = archives_of([os.path.abspath(p) for p in args.paths])
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda a: case(a[0], a[1], args), archives))
    lines = [line for result in results for line in result[0]]
    failed = [a[0] for a, r in zip(archives, results) if r[1]]
    summary = "%d archives: %d the same tree, %d with names Windows cannot hold, %d failed" % (
        len(archives), sum(1 for r in results if not r[2]),
        sum(1 for r in results if r[2] and not r[1]), len(failed))
    text = "\n".join(lines + [summary]) + "\n"
    sys.stdout.write(text)
    if args.report:
        with open(args.report, "w", encoding="utf-8") as f:
            f.write(text)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
