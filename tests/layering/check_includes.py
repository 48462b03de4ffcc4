#!/usr/bin/env python3
"""Checks that the project's libraries include only what lies below them.

    check_includes.py ROOT       checks the tree at ROOT; exit 1 and one line per
                                 offending #include when a folder reaches upward
    check_includes.py --self-test
                                 plants upward includes in a small temporary tree and
                                 checks that the check reports each of them, and that a
                                 tree without them passes

The order is platform <- crypto <- codecs <- archiver <- tools, app, and net <- platform:
a folder may include its own headers and those of the folders below it. tools and app
sit side by side and do not include each other. Qt belongs to app alone. The operating
system's own headers (POSIX and Windows) belong to platform: the other libraries reach the
system through it. The one exception is the updater's native Windows window
(app/Win32*): Windows' window functions are to it what Qt is to the Linux window.
"""

import os
import re
import subprocess
import sys
import tempfile

# What each folder may include of the project's own folders.
ALLOWED = {
    "platform": {"platform"},
    "crypto": {"platform", "crypto"},
    "codecs": {"platform", "crypto", "codecs"},
    "archiver": {"platform", "crypto", "codecs", "archiver"},
    "net": {"platform", "net"},
    "tools": {"platform", "crypto", "codecs", "archiver", "tools"},
    "app": {"platform", "crypto", "codecs", "archiver", "net", "app"},
}
OURS = set(ALLOWED) | {"tests", "fuzz", "bench"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".h.in", ".cpp.in")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
QT_HEADER = re.compile(r"^Q[A-Za-z]*(/|$)")
# Headers of the operating system rather than of C++ or a library.
OS_HEADER = re.compile(
    r"^((sys|netinet|arpa|linux)/.*|(unistd|fcntl|poll|termios|spawn|dirent|signal|pthread|"
    r"dlfcn|sched|windows|winbase|wincon|winioctl|winsock2|ws2tcpip|shellapi|objbase|io|"
    r"direct|process|conio)\.h)$")
# The folders that may include them, and the files elsewhere that may: the Win32 window.
OS_HEADER_FOLDERS = {"platform"}
OS_HEADER_FILES = re.compile(r"^app/Win32[^/]*$")


def included_folder(root, source_dir, quote, name):
    """The project folder that an include names, or None for a header not of ours."""
    if quote == '"':
        # A quoted name is first looked for beside the including file; a name that starts
        # with "." counts from there whether or not the file is there.
        beside = os.path.normpath(os.path.join(source_dir, name))
        if os.path.exists(beside) or name.startswith("."):
            rel = os.path.relpath(beside, root)
            top = rel.split(os.sep)[0]
            if not rel.startswith("..") and top in OURS:
                return top
    top = name.replace("\\", "/").split("/")[0]
    return top if "/" in name and top in OURS else None


def check(root):
    problems = []
    for folder, allowed in sorted(ALLOWED.items()):
        base = os.path.join(root, folder)
        for dirpath, _, files in os.walk(base):
            for file in sorted(files):
                if not file.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, file)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        quote, name = m.groups()
                        if folder != "app" and quote == "<" and QT_HEADER.match(name):
                            problems.append(f"{rel}:{number}: {folder} includes Qt ({name}); "
                                            "only app may")
                            continue
                        if (folder not in OS_HEADER_FOLDERS and quote == "<"
                                and OS_HEADER.match(name)
                                and not OS_HEADER_FILES.match(rel.replace(os.sep, "/"))):
                            problems.append(f"{rel}:{number}: {folder} includes the system's "
                                            f"{name}; only platform may")
                            continue
                        target = included_folder(root, dirpath, quote, name)
                        if target is not None and target not in allowed:
                            problems.append(
                                f"{rel}:{number}: {folder} includes {name} of {target}; "
                                f"{folder} may include only {', '.join(sorted(allowed))}")
    return problems


def self_test():
    """Runs this script on trees with and without planted upward includes."""
    planted = {
        "platform/Stream.h": '#include "archiver/ZipArchiver.h"\n',  # the lowest reaching up
        "crypto/Cipher.cpp": '#include "codecs/Ppmd.h"\n',
        "codecs/Pipe.cpp": "#include <archiver/ZADirManager.h>\n",  # angle brackets
        "archiver/Dir.cpp": '#include "../tools/ToolText.h"\n',  # a relative path
        "net/Http.cpp": '#include "crypto/Crc32.h"\n',  # beside the chain, not in it
        "tools/vlzip.cpp": '#include "app/Unit1.h"\n',  # side by side
        "app/Unit1.cpp": '#include "tools/ToolText.h"\n',
        "codecs/Window.h": "#include <QWidget>\n",  # Qt below app
        "codecs/Heap.cpp": "#include <sys/mman.h>\n",  # the system above platform
        "tools/Console.cpp": "#include <windows.h>\n",
        "archiver/Open.cpp": "#include <fcntl.h>\n",
    }
    clean = {
        "platform/Stream.cpp": '#include "platform/Stream.h"\n#include <vector>\n',
        "platform/FilePosix.cpp": "#include <unistd.h>\n#include <sys/stat.h>\n",
        "platform/FileWin32.cpp": "#include <windows.h>\n",
        "tools/vlzip.cpp": "#include <csignal>\n#include <cstdio>\n",  # C++'s own
        "crypto/Crc32.cpp": '#include "platform/ByteOrder.h"\n#include "Crc32.h"\n',
        "codecs/Ppmd.h": '#include "crypto/Crc32.h"\n#include <zlib.h>\n',
        "archiver/ZipArchiver.h": '#include "codecs/Ppmd.h"\n#include "platform/Stream.h"\n',
        "archiver/ZAVersion.h.in": '#define VL_VERSION "@PROJECT_VERSION@"\n',
        "net/HttpClient.cpp": '#include "platform/Stream.h"\n#include <curl/curl.h>\n',
        "tools/ToolText.h": '#include "archiver/ZipArchiver.h"\n',
        "app/Unit1.h": '#include "archiver/ZipArchiver.h"\n#include "net/HttpClient.h"\n'
                       "#include <QWidget>\n",
        "app/Win32Window.cpp": '#include <windows.h>\n#include "app/UpdateRun.h"\n',
        "tests/archiver/t.cpp": '#include "app/Unit1.h"\n',  # tests are not libraries
    }

    def run(files):
        with tempfile.TemporaryDirectory() as root:
            for name, text in files.items():
                path = os.path.join(root, name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text)
            r = subprocess.run([sys.executable, os.path.abspath(__file__), root],
                               capture_output=True, text=True)
            return r.returncode, r.stdout + r.stderr

    failures = []
    code, out = run(clean)
    if code != 0:
        failures.append(f"a clean tree failed the check:\n{out}")
    for name, text in planted.items():
        code, out = run({**clean, name: text})
        if code != 1 or f"{name}:1:" not in out:
            failures.append(f"the planted include in {name} ({text.strip()}) was not reported "
                            f"(exit {code}):\n{out}")
    for f in failures:
        print("SELF-TEST FAILED:", f)
    if not failures:
        print(f"self-test: a clean tree passes; all {len(planted)} planted includes are reported")
    return 1 if failures else 0


def main(argv):
    if len(argv) == 2 and argv[1] == "--self-test":
        return self_test()
    if len(argv) != 2:
        print(__doc__)
        return 2
    root = os.path.abspath(argv[1])
    if not all(os.path.isdir(os.path.join(root, d)) for d in ("platform", "archiver")):
        print(f"{root} is not the project's source tree")
        return 2
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) reach upward")
        return 1
    print("every library includes only its own headers and those below it, and only "
          "platform (and the Win32 window) the system's")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
