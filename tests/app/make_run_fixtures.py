#!/usr/bin/env python3
"""Makes the update run tests' packages, keys and signatures ahead of the tests, for test
programs that cannot run make_package.py and minisign themselves (the Windows build's,
under wine):

    make_run_fixtures.py OUT --minisign MINISIGN [--program VL.exe]

OUT gets the packages plain.zip, stored.zip, bad-last.zip, big1.zip and big2.zip (as
make_package.py makes them with no option, --stored, --bad-last, --big 1 and --big 2;
--program is given on to it), the file signed.txt, two minisign key pairs without a
password (key.pub/key.sec and other.pub/other.sec), and for each package and signed.txt
its signatures NAME.KEY.minisig and NAME.KEY.legacy.minisig (the file signed itself, not
its hash) by each key, and last the file "done".
"""
import argparse
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGES = {"plain.zip": [], "stored.zip": ["--stored"], "bad-last.zip": ["--bad-last"],
            "big1.zip": ["--big", "1"], "big2.zip": ["--big", "2"]}
KEYS = ("key", "other")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--minisign", required=True)
    ap.add_argument("--program")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    done = os.path.join(args.out, "done")
    if os.path.exists(done):
        os.remove(done)
    quiet = {"stdout": subprocess.DEVNULL, "check": True}
    for name, options in PACKAGES.items():
        program = ["--program", args.program] if args.program else []
        subprocess.run([sys.executable, os.path.join(HERE, "make_package.py"),
                        os.path.join(args.out, name)] + options + program, check=True)
    with open(os.path.join(args.out, "signed.txt"), "wb") as f:
        f.write(b"signed content\n")
    for key in KEYS:
        subprocess.run([args.minisign, "-G", "-W", "-f", "-p", key + ".pub", "-s", key + ".sec"],
                       cwd=args.out, **quiet)
        for name in list(PACKAGES) + ["signed.txt"]:
            for legacy in (False, True):
                signature = "%s.%s%s.minisig" % (name, key, ".legacy" if legacy else "")
                subprocess.run([args.minisign, "-S"] + (["-l"] if legacy else []) +
                               ["-s", key + ".sec", "-m", name, "-x", signature,
                                "-t", "vellora test package"], cwd=args.out, **quiet)
    open(done, "w").close()


if __name__ == "__main__":
    main()
