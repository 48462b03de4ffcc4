#!/usr/bin/env python3
"""Makes a demo update package: a "VL.exe" that writes a line when it starts, and a few
files in folders, with fixed dates and attributes.

    make_package.py OUT.zip [--big MEGABYTES] [--stored] [--bad-last] [--updater [NAME]]
                    [--program FILE]

--big adds data/big.bin of the given size: half text-like (compressible), half random.
--updater adds a new "update" (or NAME, "update.exe" on Windows), so that the updater
replaces its own program file.
--program takes VL.exe's contents from FILE (a Windows program that does what the demo
script does), instead of the script.
--bad-last adds a last entry, zz/last.bin, whose stored data no longer matches its CRC-32.
"""
import argparse
import os
import random
import zipfile

VL_EXE = b"""#!/bin/sh
# Demo program: says that it has started, next to itself.
echo "VL.exe started" >> "$(dirname "$0")/VL.exe.log"
"""

# name, date, unix mode, MS-DOS attributes, data
ENTRIES = [
    ("VL.exe", (2024, 1, 2, 3, 4, 6), 0o100755, 0x20, VL_EXE),
    ("readme.txt", (2021, 3, 4, 5, 6, 8), 0o100644, 0x20,
     "Vellora – ny version. Läs mig!\n".encode("utf-8") * 20),
    ("data/", (2020, 1, 1, 0, 0, 0), 0o40755, 0x10, b""),
    ("data/values.csv", (2019, 12, 31, 23, 59, 58), 0o100644, 0x20,
     b"".join(b"%d;%d;%d\n" % (i, i * i, i * 7 % 13) for i in range(5000))),
    ("data/sub/config.ini", (2022, 6, 7, 8, 9, 10), 0o100444, 0x21,
     b"[vellora]\nchannel=stable\n"),
]


def add_big(z, megabytes):
    size = megabytes * 1024 * 1024
    rnd = random.Random(1)
    words = [b"vellora", b"update", b"archive", b"entry", b"folder", b"version", b"\n"]
    text = bytearray()
    while len(text) < size // 2:
        text += b" ".join(rnd.choice(words) for _ in range(4096))
    data = bytes(text[: size // 2]) + rnd.randbytes(size - size // 2)
    info = zipfile.ZipInfo("data/big.bin", (2023, 5, 6, 7, 8, 10))
    info.external_attr = (0o100644 << 16) | 0x20
    info.create_system = 3
    info.compress_type = zipfile.ZIP_DEFLATED
    z.writestr(info, data, compress_type=zipfile.ZIP_DEFLATED, compresslevel=6)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("out")
    ap.add_argument("--big", type=int, default=0)
    ap.add_argument("--stored", action="store_true")
    ap.add_argument("--bad-last", action="store_true")
    ap.add_argument("--updater", nargs="?", const="update", default=None)
    ap.add_argument("--program")
    args = ap.parse_args()
    method = zipfile.ZIP_STORED if args.stored else zipfile.ZIP_DEFLATED
    with zipfile.ZipFile(args.out, "w") as z:
        for name, date, mode, attr, data in ENTRIES:
            if name == "VL.exe" and args.program:
                with open(args.program, "rb") as f:
                    data = f.read()
            info = zipfile.ZipInfo(name, date)
            info.external_attr = (mode << 16) | attr
            info.create_system = 3
            info.compress_type = zipfile.ZIP_STORED if name.endswith("/") else method
            z.writestr(info, data)
        if args.big:
            add_big(z, args.big)
        if args.updater:
            info = zipfile.ZipInfo(args.updater, (2024, 1, 2, 3, 4, 6))
            info.external_attr = (0o100755 << 16) | 0x20
            info.create_system = 3
            z.writestr(info, b"#!/bin/sh\necho the new updater\n", compress_type=method)
        if args.bad_last:
            info = zipfile.ZipInfo("zz/last.bin", (2023, 1, 1, 0, 0, 0))
            info.external_attr = (0o100644 << 16) | 0x20
            info.create_system = 3
            z.writestr(info, b"the last entry of the package\n" * 10,
                       compress_type=zipfile.ZIP_STORED)
            last = info
    if args.bad_last:
        # One byte of the last entry's data changes after its CRC-32 was taken.
        with open(args.out, "r+b") as f:
            f.seek(last.header_offset + 26)
            name_len, extra_len = int.from_bytes(f.read(2), "little"), int.from_bytes(f.read(2), "little")
            at = last.header_offset + 30 + name_len + extra_len + 5
            f.seek(at)
            byte = f.read(1)
            f.seek(at)
            f.write(bytes([byte[0] ^ 0x20]))


if __name__ == "__main__":
    main()
