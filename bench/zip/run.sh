#!/usr/bin/env bash
# Extraction speed of vlzip beside unzip, bsdtar and 7zz on a corpus of about 200 MB
# (text, binaries, random data), zipped with zip -6 and with zip -0. Prints each time,
# vlzip's ratio to the fastest peer (on every core, and with -j 1 on one thread) and
# vlzip's peak resident memory.
#
# Usage: bench/zip/run.sh [WORKDIR]   (default: a temporary folder, removed afterwards)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
source "$root/scripts/deps"
vl_install_deps unzip libarchive-tools 7zip hyperfine time

cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_TESTS=OFF \
  -DVL_BUILD_APP=OFF >/dev/null
cmake --build "$root/build/bench" --target vlzip >/dev/null
vlzip="$root/build/bench/tools/vlzip"

work=${1:-$(mktemp -d)}
[ -n "${1:-}" ] || trap 'rm -rf "$work"' EXIT
mkdir -p "$work"
corpus="$work/corpus"
if [ ! -d "$corpus" ]; then
  echo "making the corpus in $corpus ..."
  python3 - "$corpus" <<'PY'
import gzip, os, shutil, sys
from pathlib import Path

corpus = Path(sys.argv[1])
MB = 1 << 20

def fill(dest, sources, limit):
    """Copies files into dest until it holds limit bytes."""
    total = 0
    for src in sources:
        if total >= limit:
            break
        try:
            data = src.read_bytes() if src.suffix != ".gz" else gzip.decompress(src.read_bytes())
        except (OSError, EOFError, gzip.BadGzipFile):
            continue
        out = dest / str(src).lstrip("/").replace("/", "_")
        out.parent.mkdir(parents=True, exist_ok=True)
        out.write_bytes(data[: limit - total])
        total += min(len(data), limit - total)
    return total

def files(root, pattern):
    return sorted(p for p in Path(root).rglob(pattern) if p.is_file() and not p.is_symlink())

# Text: the system's headers and documentation, many files of every size.
fill(corpus / "text/include", files("/usr/include", "*.h"), 60 * MB)
fill(corpus / "text/doc", files("/usr/share/doc", "*.gz"), 20 * MB)
# Binaries: shared libraries.
fill(corpus / "bin", files("/usr/lib/x86_64-linux-gnu", "*.so*"), 60 * MB)
# Random data that no compressor shrinks.
(corpus / "random").mkdir(parents=True, exist_ok=True)
for i in range(4):
    (corpus / f"random/r{i}.bin").write_bytes(os.urandom(10 * MB))
# Large text files up to about 200 MB in all.
text = b"".join(p.read_bytes() for p in files(corpus / "text/include", "*"))
for i in range(2):
    (corpus / f"text/bulk{i}.txt").write_bytes((text * 2)[: 10 * MB])
PY
fi
echo "corpus: $(du -sh "$corpus" | cut -f1) in $(find "$corpus" -type f | wc -l) files"
[ -f "$work/deflate.zip" ] || (cd "$corpus" && zip -q -r -6 "$work/deflate.zip" .)
[ -f "$work/stored.zip" ] || (cd "$corpus" && zip -q -r -0 "$work/stored.zip" .)

for kind in deflate stored; do
  zip="$work/$kind.zip"
  out="$work/out"
  echo
  echo "== $kind: $(du -h "$zip" | cut -f1) =="
  hyperfine --warmup 1 --runs 5 --export-json "$work/$kind.json" \
    --prepare "rm -rf '$out' && mkdir -p '$out' && sync" \
    -n vlzip "'$vlzip' x -q -o always '$zip' -d '$out'" \
    -n vlzip-j1 "'$vlzip' x -q -j 1 -o always '$zip' -d '$out'" \
    -n unzip "unzip -q -o '$zip' -d '$out'" \
    -n bsdtar "bsdtar -xf '$zip' -C '$out'" \
    -n 7zz "7zz x -y -bso0 -bsp0 '$zip' -o'$out'" >/dev/null
  python3 - "$work/$kind.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
peers = {k: v for k, v in r.items() if not k.startswith("vlzip")}
best = min(peers, key=peers.get)
for k, v in sorted(r.items(), key=lambda kv: kv[1]):
    print(f"  {k:8s} {v:7.3f} s")
print(f"  vlzip (every core) / fastest peer ({best}): {r['vlzip'] / peers[best]:.2f}")
print(f"  vlzip -j 1 (one thread) / fastest peer ({best}): {r['vlzip-j1'] / peers[best]:.2f}")
PY
  rm -rf "$out" && mkdir -p "$out"
  /usr/bin/time -v "$vlzip" x -q -o always "$zip" -d "$out" 2>"$work/time.txt"
  echo "  vlzip peak resident memory: $(awk -F: '/Maximum resident/ {print $2+0}' "$work/time.txt") KiB"
done
