#!/usr/bin/env python3
"""Writes the archive whose one entry takes long enough to extract that a vlzip run can be
watched and interrupted in the middle of it: data/big.bin, 512 MiB stored.

Usage: make_big_zip.py OUT.zip
"""
import os
import sys
import zipfile


def main(out):
    part = out + ".part"
    with zipfile.ZipFile(part, "w", zipfile.ZIP_STORED) as z:
        with z.open("data/big.bin", "w", force_zip64=False) as f:
            chunk = bytes(range(256)) * 4096
            for _ in range(512):
                f.write(chunk)
    os.replace(part, out)


if __name__ == "__main__":
    main(sys.argv[1])
