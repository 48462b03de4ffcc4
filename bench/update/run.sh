#!/usr/bin/env bash
# A full update of a 50 MB package over loopback (download, signature check, unpack into
# staging, flush to the disk, swap, delete, start) against `curl -s -o VL.zip URL && bsdtar
# -xf VL.zip`, with hyperfine; for the same durability, the same with every unpacked file
# and folder flushed (coreutils sync on each); and, for the same work without a window,
# curl + minisign -V + bsdtar + rm.
# The package: a demo VL.exe and a few small files, plus one large entry that is half
# text-like and half random. The result table goes to out/bench-update.md.
#
#   bench/update/run.sh [--runs N]
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps
vl_install_deps

runs=10
if [ "${1:-}" = "--runs" ]; then runs=$2; fi

work=$(mktemp -d)
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port/sKorvo/vellora/VL.ZIP"

minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
key=$(grep '^RW' "$work/key.pub")

echo "== build (Release, download address $url) =="
cmake -S . -B build/bench-update -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=OFF \
  -DVL_DOWNLOAD_URL="$url" -DVL_UPDATE_PUBLIC_KEY="$key" >/dev/null
cmake --build build/bench-update -j "$(nproc)" --target update

echo "== package =="
served="$work/served/sKorvo/vellora"
mkdir -p "$served"
python3 tests/app/make_package.py "$served/VL.ZIP" --big 87
minisign -S -s "$work/key.sec" -m "$served/VL.ZIP" -t "Vellora benchmark package" >/dev/null
ls -l "$served" | sed 1d | sed 's/^/  /'

python3 tests/net/http_test_server.py --root "$work/served" --port "$port" --lifetime 3600 \
  >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do grep -q '^PORT' "$work/server.out" 2>/dev/null && break; sleep 0.05; done

export QT_QPA_PLATFORM=offscreen
updater="$work/updater"
peer="$work/peer"
cp build/bench-update/app/update "$work/update.bin"

# Check once that the updater does the whole job.
rm -rf "$updater" && mkdir -p "$updater" && cp "$work/update.bin" "$updater/update"
"$updater/update" 2>/dev/null
[ ! -e "$updater/VL.zip" ] && cmp -s <(cd "$updater" && cat data/values.csv) \
  <(cd "$work" && bsdtar -xOf "$served/VL.ZIP" data/values.csv) || {
  echo "the updater did not complete the update" >&2
  exit 1
}

# A command that empties Folder. The VL.exe that the last run started may still be writing
# its line there, so the removal is tried again when the folder was not empty yet.
fresh() { echo "for i in 1 2 3 4 5 6 7 8 9 10; do rm -rf '$1' && break; sleep 0.05; done && mkdir -p '$1'"; }

mkdir -p out
hyperfine ${HYPERFINE_FLAGS:-} --warmup 2 --runs "$runs" --export-markdown out/bench-update.md \
  --prepare "$(fresh "$updater") && cp '$work/update.bin' '$updater/update' && sync" \
  -n "update (download, verify, stage, flush, swap, start)" "'$updater/update' 2>/dev/null" \
  --prepare "$(fresh "$peer") && sync" \
  -n "curl + bsdtar" "cd '$peer' && curl -s -o VL.zip '$url' && bsdtar -xf VL.zip" \
  --prepare "$(fresh "$peer") && sync" \
  -n "curl + bsdtar + sync of what it unpacked (the same durability)" \
  "cd '$peer' && curl -s -o VL.zip '$url' && bsdtar -xf VL.zip && find . -mindepth 1 ! -name VL.zip -print0 | xargs -0 sync && sync ." \
  --prepare "$(fresh "$peer") && sync" \
  -n "curl + minisign + bsdtar + rm (the same job without a window)" \
  "cd '$peer' && curl -s -o VL.zip '$url' && curl -s -o VL.zip.minisig '$url.minisig' && minisign -Vq -P '$key' -m VL.zip && bsdtar -xf VL.zip && rm VL.zip VL.zip.minisig"
cat out/bench-update.md
