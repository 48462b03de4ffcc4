#!/usr/bin/env python3
"""Makes the seeds of the fuzz targets from the shared reference vectors.

usage: make_seeds.py VECTORS_DIR SEEDS_DIR

Writes SEEDS_DIR/<target>/ for every fuzz target, each seed laid out as that target reads
its input (see the comment at the top of each fuzz/<target>.cpp):
  fuzz_archive           the archives of peer-zips/, blockstream/ and crypto/ as they are
  fuzz_decode_item_data  every stored, deflate, bzip2, LZMA, Zstandard, XZ, WinZip AES
                         and block-stream entry of those archives: a 10-byte record (method
                         choice, flags, CRC-32, size), then the entry's data, as the
                         archiver hands it over past the local header
  fuzz_block             every block of the block-stream archives after its decoder byte;
                         the PPMd vectors; the PPMd vectors' decoded bytes packed by zlib
                         and by bzip2, and as they are (an uncompressed block)
  fuzz_ppmd              the PPMd vectors and the PPMd blocks of the block-stream archives
  fuzz_cipher            the first blocks of the encrypted block-stream entries and the
                         traditional encrypted entries, each with its password
A folder is emptied before it is filled, so the seeds always match the vectors.
"""

import bz2
import json
import shutil
import struct
import sys
import zipfile
import zlib
from pathlib import Path

BLOCK_STREAM = 0x5A
BLOCK_HEADER = 50
LOCAL_HEADER = 30
# Bounds that keep every seed quick to run: larger pieces of data reach no other code.
MOST_ENTRY = 256 << 10
MOST_BLOCK = 256 << 10
MOST_PLAIN = 64 << 10
BLOCKS_PER_ENTRY = 4


class Seeds:
    def __init__(self, root: Path, target: str):
        self.folder = root / target
        if self.folder.exists():
            shutil.rmtree(self.folder)
        self.folder.mkdir(parents=True)
        self.count = 0

    def add(self, name: str, data: bytes) -> None:
        safe = "".join(c if c.isalnum() or c in "-_." else "_" for c in name)
        (self.folder / f"{self.count:04d}-{safe}").write_bytes(data)
        self.count += 1


def archives(vectors: Path, *folders: str):
    for folder in folders:
        for path in sorted((vectors / folder).iterdir()):
            if path.is_file() and path.suffix not in (".json", ".md"):
                yield path


def entries(path: Path):
    """(info, local header offset in the file, the file's bytes) of every entry that
    Python's zipfile can list; nothing for a file it cannot read."""
    data = path.read_bytes()
    try:
        with zipfile.ZipFile(path) as z:
            infos = z.infolist()
    except (zipfile.BadZipFile, OSError, ValueError, NotImplementedError):
        return
    for info in infos:
        start = info.header_offset
        if start + LOCAL_HEADER > len(data) or data[start:start + 4] != b"PK\x03\x04":
            continue
        yield info, start, data


def entry_data_start(data: bytes, start: int) -> int:
    name_len, extra_len = struct.unpack_from("<HH", data, start + 26)
    return start + LOCAL_HEADER + name_len + extra_len


def blocks(data: bytes, start: int, stored: int):
    """The block-stream header fields and the stored blocks of an entry."""
    at = entry_data_start(data, start)
    end = min(at + stored, len(data))
    if at + BLOCK_HEADER > end:
        return None, []
    raw = data[at:at + BLOCK_HEADER]
    count = struct.unpack_from("<i", raw, 16)[0]
    header = {
        "compressor": raw[20],
        "compressed": raw[21],
        "encryption": struct.unpack_from("<H", raw, 22)[0],
    }
    found = []
    at += BLOCK_HEADER
    for _ in range(max(count, 0)):
        if at + 4 > end:
            break
        (length,) = struct.unpack_from("<i", data, at)
        at += 4
        if length < 0 or at + length > end:
            break
        found.append(data[at:at + length])
        at += length
    return header, found


def aes_field(extra: bytes):
    """(version, strength, method) of a WinZip AES extra field (0x9901), or None."""
    at = 0
    while at + 4 <= len(extra):
        field, size = struct.unpack_from("<HH", extra, at)
        if field == 0x9901 and size >= 7:
            version, _vendor, strength, method = struct.unpack_from("<H2sBH", extra, at + 4)
            return version, strength, method
        at += 4 + size
    return None


def passwords_of(manifest: list) -> dict:
    """archive name -> list of (entry name, password) in entry order, or one password."""
    result = {}
    for item in manifest:
        result[item["archive"]] = (item.get("passwords"), item.get("password", ""))
    return result


def main() -> int:
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    vectors, root = Path(sys.argv[1]), Path(sys.argv[2])
    if not (vectors / "peer-zips").is_dir():
        print(f"make_seeds.py: no vectors in {vectors}", file=sys.stderr)
        return 1

    # Whole archives.
    seeds = Seeds(root, "fuzz_archive")
    for path in archives(vectors, "peer-zips", "blockstream", "crypto"):
        seeds.add(path.name, path.read_bytes())

    # One entry each, with its central record's facts in front.
    seeds = Seeds(root, "fuzz_decode_item_data")
    choices = {0: 0, 8: 1, BLOCK_STREAM: 2, 12: 3, 14: 4, 93: 5, 95: 6, 99: 7}
    inside = {0: 0, 8: 1, 12: 2, 14: 3, 93: 4, 95: 5, 98: 6}
    for path in archives(vectors, "peer-zips", "blockstream", "crypto"):
        for info, start, data in entries(path):
            if info.compress_type not in choices or info.compress_size > MOST_ENTRY:
                continue
            begin = entry_data_start(data, start)
            choice, flags = choices[info.compress_type], info.flag_bits & 0x09
            if info.compress_type == 99:
                aes = aes_field(info.extra)
                if aes is None or aes[2] not in inside or not 1 <= aes[1] <= 3:
                    continue
                version, strength, method = aes
                choice += 8 * inside[method]
                flags |= (2 if version == 2 else 0) | ((strength - 1) << 4)
            record = struct.pack("<BBII", choice, flags, info.CRC, info.file_size & 0xFFFFFFFF)
            seeds.add(f"{path.stem}-{info.filename}",
                      record + data[begin:begin + info.compress_size])

    # Blocks after their decoder byte: 0 zlib, 1 bzip2, 2 PPMd, 3 uncompressed.
    block_seeds = Seeds(root, "fuzz_block")
    ppmd_seeds = Seeds(root, "fuzz_ppmd")
    for path in archives(vectors, "blockstream"):
        for info, start, data in entries(path):
            if info.compress_type != BLOCK_STREAM:
                continue
            header, found = blocks(data, start, info.compress_size)
            if header is None or header["encryption"] != 0xFFFF:
                continue
            choice = header["compressor"] if header["compressed"] else 3
            if choice > 3:
                continue
            for i, block in enumerate(found[:BLOCKS_PER_ENTRY]):
                if len(block) > MOST_BLOCK:
                    continue
                name = f"{path.stem}-{info.filename}-{i}"
                block_seeds.add(name, bytes([choice]) + block)
                if choice == 2:
                    ppmd_seeds.add(name, block)
    for stream in sorted((vectors / "ppmd").glob("*.ppmd")):
        ppmd = stream.read_bytes()
        plain = stream.with_suffix(".bin").read_bytes()[:MOST_PLAIN]
        ppmd_seeds.add(stream.stem, ppmd)
        if len(ppmd) <= MOST_BLOCK:
            block_seeds.add(f"{stream.stem}-ppmd", b"\x02" + ppmd)
        if plain:
            block_seeds.add(f"{stream.stem}-zlib", b"\x00" + zlib.compress(plain, 9))
            block_seeds.add(f"{stream.stem}-bzip2", b"\x01" + bz2.compress(plain, 1))
            block_seeds.add(f"{stream.stem}-stored", b"\x03" + plain)

    # Encrypted data with its password: the first blocks of block-stream entries (pair
    # byte 0 to 7), and whole traditionally encrypted entries (byte 8).
    seeds = Seeds(root, "fuzz_cipher")
    manifest = passwords_of(json.loads((vectors / "crypto" / "manifest.json").read_text()))
    for path in archives(vectors, "crypto"):
        listed, password = manifest.get(path.name, (None, ""))
        for n, (info, start, data) in enumerate(entries(path)):
            key = listed[n] if listed and n < len(listed) else password
            key_bytes = key.encode("latin-1")[:63]
            if info.compress_type == BLOCK_STREAM:
                header, found = blocks(data, start, info.compress_size)
                if header is None or header["encryption"] == 0xFFFF:
                    continue
                pair = header["encryption"] & 0xFF
                if pair > 7:
                    continue
                for i, block in enumerate(found[:2]):
                    if 0 < len(block) <= MOST_BLOCK:
                        seeds.add(f"{path.stem}-{info.filename}-{i}",
                                  bytes([pair, len(key_bytes)]) + key_bytes + block)
            elif info.flag_bits & 1 and info.compress_size <= MOST_ENTRY:
                at = entry_data_start(data, start)
                seeds.add(f"{path.stem}-{info.filename}",
                          bytes([8, len(key_bytes)]) + key_bytes +
                          data[at:at + info.compress_size])
    return 0


if __name__ == "__main__":
    sys.exit(main())
