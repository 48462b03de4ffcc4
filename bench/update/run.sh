#!/usr/bin/env bash
# A full update of a 50 MB package over loopback (download, signature check, unpack into
# staging, flush to the disk, swap, delete, start) against `curl -s -o VL.zip URL && bsdtar
# -xf VL.zip`, with hyperfine; for the same durability, the same with every unpacked file
# and folder flushed (coreutils sync on each); and, for the same work without a window,
# curl + minisign -V + bsdtar + rm. Beside the fresh update, the same update two more ways:
# with the whole, verified package that a start cut short after the download left behind
# (the server is asked about it and answers 304), and with half of the package left by a
# download cut short (continued with a range request). The ratios that matter are printed
# at the end: the update to the peer of the same durability, the kept package's run to
# the fresh one, and the bytes the continued download fetched.
# The package: a demo VL.exe and a few small files, plus one large entry that is half
# text-like and half random. The result table goes to out/bench-update.md.
#
#   bench/update/run.sh [--runs N] [--rate BYTES_PER_SECOND]
#
# --rate serves the package at that rate instead of as fast as the loopback goes, as a
# real line would: over the loopback the download costs less than the unpacking, which
# is not so on any real line.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps
vl_install_deps

runs=10
rate=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--rate BYTES_PER_SECOND]" >&2; exit 2 ;;
  esac
done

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
  --replies "$work/replies.log" --option "rate=$rate" >"$work/server.out" &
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

serve() { curl -sf -o /dev/null "http://127.0.0.1:$port/control?$1"; }

# Runs the updater in Folder until stderr says Line, then ends it as a session would (the
# window stays open after a failure), and keeps what it left in the work folder.
left_by() {
  local folder=$1 line=$2 pid
  "$folder/update" 2>"$work/left.err" &
  pid=$!
  for _ in $(seq 600); do grep -q "$line" "$work/left.err" && break; sleep 0.05; done
  kill -TERM "$pid" && wait "$pid" || true
  grep -q "$line" "$work/left.err" || { cat "$work/left.err" >&2; exit 1; }
}

# The whole, verified package of a start that could not put it in place (a folder stands
# where the package has a file).
kept="$work/kept"
rm -rf "$kept" && mkdir -p "$kept/readme.txt/x" && cp "$work/update.bin" "$kept/update"
left_by "$kept" "a folder stands where the package has a file"
rm -rf "$kept/readme.txt" "$kept/update" "$kept/update.log"
# Half of the package, from a download cut short.
half=$(( $(stat -c %s "$served/VL.ZIP") / 2 ))
part="$work/part"
rm -rf "$part" && mkdir -p "$part" && cp "$work/update.bin" "$part/update"
serve "cut=$half"
left_by "$part" "bytes are kept to be continued"
serve "cut=-1"
rm -f "$part/update" "$part/update.log"

# What the continued download fetched.
rm -rf "$updater" && mkdir -p "$updater" && cp -a "$part/." "$updater/" && cp "$work/update.bin" "$updater/update"
rm -f "$work/replies.log"
"$updater/update" 2>/dev/null
resumed=$(grep '^/sKorvo/vellora/VL.ZIP ' "$work/replies.log")

# A command that empties Folder. The VL.exe that the last run started may still be writing
# its line there, so the removal is tried again when the folder was not empty yet.
fresh() { echo "for i in 1 2 3 4 5 6 7 8 9 10; do rm -rf '$1' && break; sleep 0.05; done && mkdir -p '$1'"; }

mkdir -p out
hyperfine ${HYPERFINE_FLAGS:-} --warmup 2 --runs "$runs" --export-markdown out/bench-update.md \
  --export-json "$work/bench.json" \
  --prepare "$(fresh "$updater") && cp '$work/update.bin' '$updater/update' && sync" \
  -n "update (download, verify, stage, flush, swap, start)" "'$updater/update' 2>/dev/null" \
  --prepare "$(fresh "$updater") && cp -a '$kept/.' '$updater/' && cp '$work/update.bin' '$updater/update' && sync" \
  -n "update with the package kept by an earlier start (304, verify, stage, flush, swap, start)" \
  "'$updater/update' 2>/dev/null" \
  --prepare "$(fresh "$updater") && cp -a '$part/.' '$updater/' && cp '$work/update.bin' '$updater/update' && sync" \
  -n "update continuing a download cut short at half (206, verify, stage, flush, swap, start)" \
  "'$updater/update' 2>/dev/null" \
  --prepare "$(fresh "$peer") && sync" \
  -n "curl + bsdtar" "cd '$peer' && curl -s -o VL.zip '$url' && bsdtar -xf VL.zip" \
  --prepare "$(fresh "$peer") && sync" \
  -n "curl + bsdtar + sync of what it unpacked (the same durability)" \
  "cd '$peer' && curl -s -o VL.zip '$url' && bsdtar -xf VL.zip && find . -mindepth 1 ! -name VL.zip -print0 | xargs -0 sync && sync ." \
  --prepare "$(fresh "$peer") && sync" \
  -n "curl + minisign + bsdtar + rm (the same job without a window)" \
  "cd '$peer' && curl -s -o VL.zip '$url' && curl -s -o VL.zip.minisig '$url.minisig' && minisign -Vq -P '$key' -m VL.zip && bsdtar -xf VL.zip && rm VL.zip VL.zip.minisig"
cat out/bench-update.md
python3 - "$work/bench.json" "$resumed" "$(stat -c %s "$served/VL.ZIP")" "$rate" <<'PY' | tee -a out/bench-update.md
import json, sys
results = json.load(open(sys.argv[1]))["results"]
# The mean, and the fastest run: on a machine that other work shares, the fastest run is
# the one least disturbed.
def ratio(a, b):
    pick = lambda prefix: next(r for r in results if r["command"].startswith(prefix))
    x, y = pick(a), pick(b)
    return "%.2fx (mean), %.2fx (fastest run)" % (x["mean"] / y["mean"], x["min"] / y["min"])
status, sent = sys.argv[2].split()[1:3]
print()
print("served at %s" % ("the loopback's speed" if sys.argv[4] == "0" else sys.argv[4] + " bytes/s"))
print("update / (curl + bsdtar + sync):  " + ratio("update (download", "curl + bsdtar + sync"))
print("kept package's run / fresh run:   " + ratio("update with the package kept", "update (download"))
print("continued download fetched:       %s of %s bytes (HTTP %s)" % (sent, sys.argv[3], status))
PY
