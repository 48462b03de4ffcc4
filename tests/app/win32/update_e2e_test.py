#!/usr/bin/env python3
"""The real update.exe end to end, under wine on a virtual X display.

    update_e2e_test.py --updater update_loopback.exe --program VL.exe --probe window_probe.exe
                       --package VL.ZIP --server http_test_server.py --port N --work FOLDER
                       --xvfb Xvfb

The updater is built for http://127.0.0.1:N/sKorvo/vellora/VL.ZIP and the test tree's
signing key. Each case puts it as update.exe in a program folder of its own, beside an
old version (the test's VL.exe and an old readme.txt), serves what the case needs from
the loopback server on this machine, and starts it. A good package must be put in place
and its VL.exe started (it writes VL.exe.log), and the program end with status 0; after a
404, a package whose signature does not hold and a connection cut short, the window must
show its failure text (read from outside by window_probe, which then presses the button),
the program end with that failure's status, and the folder hold the old version only.
Every case checks update.log's lines.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import window_test  # noqa: E402  (the display and the wine prefix, as the window's test has them)

TEXTS = window_test.SWEDISH
PACKAGE_PATH = "sKorvo/vellora/VL.ZIP"
OLD_README = b"the old readme\n"
# What the package puts in place, beside the updater, its log and VL.exe's marker.
INSTALLED = {"VL.exe", "readme.txt", "data/values.csv", "data/sub/config.ini"}

# name, what is served, server options, exit status, the window's text (None: the window
# closes), lines update.log must hold
CASES = [
    ("installed", "good", [], 0, None,
     ["download: ", "signature: ", "unpack: 4 files", "swap: 4 files in place", "start: "]),
    ("not found", "nothing", [], 1, "download",
     ["download failed: http://127.0.0.1:{port}/" + PACKAGE_PATH + ": HTTP 404"]),
    ("signature does not hold", "altered", [], 2, "download",
     ["signature failed: the signature does not match"]),
    ("connection cut short", "good", ["cut=6000"], 1, "download",
     ["connection closed after 6000 of "]),
]


def start_server(args, root, options, log):
    command = [sys.executable, args.server, "--port", str(args.port), "--root", root,
               "--lifetime", "600"]
    for option in options:
        command += ["--option", option]
    server = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=log, text=True)
    line = server.stdout.readline()
    if not line.startswith("PORT "):
        server.kill()
        raise SystemExit(f"the loopback server did not start on port {args.port}")
    return server


def files_under(folder):
    found = set()
    for top, _, names in os.walk(folder):
        for name in names:
            found.add(os.path.relpath(os.path.join(top, name), folder).replace(os.sep, "/"))
    return found


def run_case(failures, args, env, index, case_tuple):
    name, served, options, status, text, lines = case_tuple
    case_dir = os.path.join(args.work, f"case{index}")
    shutil.rmtree(case_dir, ignore_errors=True)
    program_dir = os.path.join(case_dir, "program")
    root = os.path.join(case_dir, "served")
    os.makedirs(program_dir)
    os.makedirs(os.path.dirname(os.path.join(root, PACKAGE_PATH)))
    updater = os.path.join(program_dir, "update.exe")
    shutil.copyfile(args.updater, updater)
    shutil.copyfile(args.program, os.path.join(program_dir, "VL.exe"))
    with open(os.path.join(program_dir, "readme.txt"), "wb") as f:
        f.write(OLD_README)
    package = os.path.join(root, PACKAGE_PATH)
    if served in ("good", "altered"):
        shutil.copyfile(args.package, package)
        shutil.copyfile(args.package + ".minisig", package + ".minisig")
    if served == "altered":
        with open(package, "r+b") as f:
            f.seek(100)
            byte = f.read(1)
            f.seek(100)
            f.write(bytes([byte[0] ^ 1]))

    check = lambda what, got, want: failures.check(  # noqa: E731
        name, what, got == want, f"{got!r}, not {want!r}")
    with open(os.path.join(case_dir, "server.log"), "w") as log:
        server = start_server(args, root, options, log)
        try:
            program = subprocess.Popen(["/usr/lib/wine/wine64", updater], env=env,
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            try:
                if text is not None:
                    # The window stays with its failure text; a user reads it and presses
                    # the button.
                    described = os.path.join(case_dir, "window.json")
                    probe = subprocess.run(
                        ["/usr/lib/wine/wine64", args.probe, "--describe", described, "--not",
                         TEXTS["start"], "--press"],
                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                        timeout=120)
                    if check("the window is found and read", probe.returncode, 0):
                        with open(described, encoding="utf-8") as f:
                            window = json.load(f)
                        check("caption", window["caption"], TEXTS["caption"])
                        check("window text", window["label"], TEXTS[text])
                        check("button", (window["button"], window["button_enabled"]),
                              (TEXTS["button"], True))
                        check("progress bar hidden", window["progress_shown"], False)
                window_test.check_exit(failures, name, program, status, "the program ends", 120)
            finally:
                window_test.end(program)
        finally:
            server.terminate()
            server.wait()

    marker = os.path.join(program_dir, "VL.exe.log")
    if status == 0:
        # VL.exe runs on its own after the updater has ended.
        deadline = time.monotonic() + 30
        while not os.path.exists(marker) and time.monotonic() < deadline:
            time.sleep(0.2)
        check("VL.exe started", open(marker, "rb").read() if os.path.exists(marker) else None,
              b"VL.exe started\n")
        with open(os.path.join(program_dir, "readme.txt"), "rb") as f:
            failures.check(name, "readme.txt is the new one", f.read() != OLD_README)
        check("the program folder", files_under(program_dir),
              {"update.exe", "update.log", "VL.exe.log"} | INSTALLED)
    else:
        time.sleep(1)  # a VL.exe started by mistake has had time to say so
        failures.check(name, "VL.exe is not started", not os.path.exists(marker))
        with open(os.path.join(program_dir, "readme.txt"), "rb") as f:
            check("readme.txt", f.read(), OLD_README)
        present = files_under(program_dir)
        # Nothing but the old version: no VL.zip, nothing unpacked. A download cut short
        # may leave its part in the work folder, to be continued at the next start.
        kept = {p for p in present if p.startswith(".vl-update/download")}
        if kept:
            part = os.path.getsize(os.path.join(program_dir, ".vl-update/download"))
            check("the cut download kept", (sorted(kept), part, "cut=6000" in options),
                  ([".vl-update/download", ".vl-update/download.reply"], 6000, True))
        check("the program folder", present - kept,
              {"update.exe", "update.log", "VL.exe", "readme.txt"})
    log_path = os.path.join(program_dir, "update.log")
    log = open(log_path, encoding="utf-8").read() if os.path.exists(log_path) else ""
    for line in lines:
        line = line.format(port=args.port)
        failures.check(name, "update.log says", line in log, f"{line!r} in\n{log}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("updater", "program", "probe", "package", "server", "work", "xvfb"):
        parser.add_argument("--" + option, required=True)
    parser.add_argument("--port", type=int, required=True)
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    return window_test.run_cases(
        args.xvfb, os.path.join(args.work, "wine"), CASES,
        lambda failures, env, index, case: run_case(failures, args, env, index, case))


if __name__ == "__main__":
    sys.exit(main())
