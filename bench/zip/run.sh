#!/usr/bin/env bash
# Extraction speed of vlzip beside unzip, bsdtar and 7zz on a corpus of about 200 MB
# (text, binaries, random data), zipped with zip -6 and with zip -0. Prints each time,
# vlzip's ratio to the fastest peer and vlzip's peak resident memory.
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
  mkdir -p "$corpus/text" "$corpus/bin" "$corpus/random"
  # Text: the system's headers and documentation, many files of every size (about 70 MB).
  find /usr/include -type f -name '*.h*' | sort | while read -r f; do
    d="$corpus/text/include/$(dirname "${f#/usr/include/}")"
    mkdir -p "$d" && cp "$f" "$d/"
    [ "$(du -sm "$corpus/text" | cut -f1)" -lt 60 ] || break
  done || true  # the loop's early end closes the pipe on find
  find /usr/share/doc -name '*.gz' -size -2M | sort | head -1500 | while read -r f; do
    zcat "$f" >"$corpus/text/$(echo "$f" | tr / _).txt" 2>/dev/null || true
  done
  # Binaries: shared libraries, about 70 MB.
  find /usr/lib/x86_64-linux-gnu -maxdepth 1 -name '*.so*' -type f -size +100k |
    sort | while read -r f; do
      cp "$f" "$corpus/bin/"
      [ "$(du -sm "$corpus/bin" | cut -f1)" -lt 70 ] || break
    done || true
  # Random data that no compressor shrinks.
  for i in 1 2 3 4; do head -c 10M /dev/urandom >"$corpus/random/r$i.bin"; done
  # Fill up with large text files to reach about 200 MB in all.
  i=0
  while [ "$(du -sm "$corpus" | cut -f1)" -lt 200 ]; do
    i=$((i + 1))
    (find "$corpus/text/include" -type f | sort | xargs cat | head -c 12M || true) >"$corpus/text/bulk$i.txt"
  done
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
    -n unzip "unzip -q -o '$zip' -d '$out'" \
    -n bsdtar "bsdtar -xf '$zip' -C '$out'" \
    -n 7zz "7zz x -y -bso0 -bsp0 '$zip' -o'$out'" >/dev/null
  python3 - "$work/$kind.json" <<'PY'
import json, sys
r = {x["command"]: x["mean"] for x in json.load(open(sys.argv[1]))["results"]}
peers = {k: v for k, v in r.items() if k != "vlzip"}
best = min(peers, key=peers.get)
for k, v in sorted(r.items(), key=lambda kv: kv[1]):
    print(f"  {k:8s} {v:7.3f} s")
print(f"  vlzip / fastest peer ({best}): {r['vlzip'] / peers[best]:.2f}")
PY
  rm -rf "$out" && mkdir -p "$out"
  /usr/bin/time -v "$vlzip" x -q -o always "$zip" -d "$out" 2>"$work/time.txt"
  echo "  vlzip peak resident memory: $(awk -F: '/Maximum resident/ {print $2+0}' "$work/time.txt") KiB"
done
