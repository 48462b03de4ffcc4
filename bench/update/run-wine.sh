#!/usr/bin/env bash
# The fresh update of bench/update/run.sh with the Windows updater: update.exe, cross-built
# for a loopback address and a key of the run's own, runs under wine on a virtual X display
# (its window needs one) against a 50 MB package holding a cross-built VL.exe; beside it,
# on the same server, the Linux updater and curl + bsdtar + a flush of what it unpacked
# (the peer of the same durability). Each is timed with hyperfine; the updaters' own steps
# (download, signature, unpack, swap, start) are taken from the last run's update.log, so
# that what wine adds to start and end a program with a window shows apart from the work.
#
#   bench/update/run-wine.sh [--runs N] [--rate BYTES_PER_SECOND]
#
# The Windows prefix (scripts/windows-prefix) is built first when it is missing. The result
# goes to out/bench-update-wine.md.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/deps
vl_install_deps "${VL_WINDOWS_PACKAGES[@]}"

runs=8
rate=0
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --rate) rate=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--rate BYTES_PER_SECOND]" >&2; exit 2 ;;
  esac
done

work=$(mktemp -d)
server_pid="" display_pid=""
cleanup() {
  [ -z "$server_pid" ] || { kill "$server_pid" 2>/dev/null; wait "$server_pid" 2>/dev/null; } || true
  WINEPREFIX="$work/wine" /usr/lib/wine/wineserver64 -k 2>/dev/null || true
  [ -z "$display_pid" ] || { kill "$display_pid" 2>/dev/null; wait "$display_pid" 2>/dev/null; } || true
  rm -rf "$work"
}
trap cleanup EXIT

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
url="http://127.0.0.1:$port/sKorvo/vellora/VL.ZIP"
minisign -G -W -f -p "$work/key.pub" -s "$work/key.sec" >/dev/null
key=$(grep '^RW' "$work/key.pub")

echo "== builds (Release, download address $url) =="
scripts/windows-prefix build/windows-prefix
cmake -S . -B build/bench-update-win -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DVL_WINDOWS_PREFIX="$PWD/build/windows-prefix/usr" -DVL_BUILD_TESTS=OFF \
  -DVL_DOWNLOAD_URL="$url" -DVL_UPDATE_PUBLIC_KEY="$key" >/dev/null
cmake --build build/bench-update-win -j "$(nproc)" --target update
# The Windows package's VL.exe: the end-to-end test's program, which notes its start and
# ends at once.
x86_64-w64-mingw32-g++-posix -std=c++20 -O2 -static -o "$work/VL.exe" \
  tests/app/win32/started_marker.cpp
cmake -S . -B build/bench-update-lin -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVL_BUILD_TESTS=OFF -DVL_BUILD_BENCH=OFF \
  -DVL_DOWNLOAD_URL="$url" -DVL_UPDATE_PUBLIC_KEY="$key" >/dev/null
cmake --build build/bench-update-lin -j "$(nproc)" --target update

echo "== packages =="
# The same package for both, but for VL.exe: the Linux one has the demo's, Windows its own.
for side in linux windows; do
  served="$work/$side/sKorvo/vellora"
  mkdir -p "$served"
  program=()
  [ "$side" = linux ] || program=(--program "$work/VL.exe")
  python3 tests/app/make_package.py "$served/VL.ZIP" --big 87 "${program[@]}"
  minisign -S -s "$work/key.sec" -m "$served/VL.ZIP" -t "Vellora benchmark package" >/dev/null
  echo "  $side: $(stat -c %s "$served/VL.ZIP") bytes"
done

# serve SIDE: the loopback server with that side's package, at the run's rate.
serve() {
  if [ -n "$server_pid" ]; then kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; fi
  python3 tests/net/http_test_server.py --root "$work/$1" --port "$port" --lifetime 3600 \
    --option "rate=$rate" >"$work/server.out" 2>/dev/null &
  server_pid=$!
  for _ in $(seq 100); do grep -q '^PORT' "$work/server.out" 2>/dev/null && break; sleep 0.05; done
}

# The display and the wine prefix of the Windows updater's window.
read_fd() { local line; read -r line <&3 && echo "$line"; }
exec 3< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null)
display_pid=$!
export DISPLAY=":$(read_fd)" WINEPREFIX="$work/wine" WINEARCH=win64 WINEDEBUG=-all \
  WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LC_ALL=C.UTF-8 \
  QT_QPA_PLATFORM=offscreen
/usr/lib/wine/wine64 wineboot --init >/dev/null 2>&1
/usr/lib/wine/wineserver64 -p600 >/dev/null 2>&1 || true

cp build/bench-update-win/app/update.exe "$work/update.exe"
cp build/bench-update-lin/app/update "$work/update.bin"
fresh() { echo "rm -rf '$1' && mkdir -p '$1'"; }
peer="cd '$work/peer' && curl -s -o VL.zip '$url' && bsdtar -xf VL.zip && find . -mindepth 1 ! -name VL.zip -print0 | xargs -0 sync && sync ."
mkdir -p out
results=()
for side in windows linux; do
  serve "$side"
  if [ "$side" = windows ]; then
    name="update.exe under wine"
    command="/usr/lib/wine/wine64 '$work/run/update.exe'"
    setup="cp '$work/update.exe' '$work/run/'"
  else
    name="update (Linux)"
    command="'$work/run/update'"
    setup="cp '$work/update.bin' '$work/run/update'"
  fi
  hyperfine ${HYPERFINE_FLAGS:-} --warmup 1 --runs "$runs" --export-json "$work/$side.json" \
    --export-markdown "$work/$side.md" \
    --prepare "$(fresh "$work/run") && $setup && sync" -n "$name" "$command" \
    --prepare "$(fresh "$work/peer") && sync" -n "curl + bsdtar + sync ($side package)" "$peer"
  cp "$work/run/update.log" "$work/$side.log"
  results+=("$work/$side.json" "$work/$side.log")
done

python3 - "$rate" "${results[@]}" <<'PY' | tee out/bench-update-wine.md
import json, re, sys
from datetime import datetime
rate, files = sys.argv[1], sys.argv[2:]
print("served at %s\n" % ("the loopback's speed" if rate == "0" else rate + " bytes/s"))
print("| run | mean | fastest | update / peer (mean) |")
print("|---|---|---|---|")
steps = {}
for json_file, log in zip(files[::2], files[1::2]):
    updater, peer = json.load(open(json_file))["results"]
    for r in (updater, peer):
        print("| %s | %.3f s | %.3f s | %s |" % (r["command"], r["mean"], r["min"],
              "%.2fx" % (updater["mean"] / peer["mean"]) if r is updater else ""))
    lines = open(log, encoding="utf-8").read().split("---- update")[-1].splitlines()
    times, took = {}, ""
    for line in lines:
        d = re.search(r" update: download: .* in ([0-9.]+) s$", line)
        if d:
            took = "download %s s; " % d.group(1)
        m = re.match(r"(\S+ \S+) update: (\w+):", line)
        if m:
            times[m.group(2)] = datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f")
    steps[updater["command"]] = (took, times)
print()
print("the last run's steps, from its log (the download's time, then seconds after it ended):")
for name, (took, times) in steps.items():
    t0 = times.get("download")
    if t0:
        print("  %s: %s%s" % (name, took, ", ".join("%s %.3f" % (k, (v - t0).total_seconds())
                                                    for k, v in times.items() if k != "download")))
PY
