#!/usr/bin/env bash
# Times our PPMd variant G decoder against 7-Zip's PPMd (7zz) and our bzip2 glue against
# bzip2 -dc, on the same 12 MB text.
#
# PPMd is timed in two pairs that do the same work on both sides: extraction to stdout
# (7zz e -so against our driver writing the decoded pieces to stdout) and a test of the
# archive (7zz t, which decodes and checks the CRC, against our driver computing the CRC
# of the decoded pieces). Both sides read their input from a file a piece at a time. The
# 7z archive holds one PPMd stream of the text made with -m0=PPMd:o=6:mem=16m.
#
#   bench/ppmd/run.sh [BUILD_DIR]
#
# BUILD_DIR defaults to build-bench in the project root; it is configured as a Release
# build with only the driver built. RUNS (default 10) sets the hyperfine run count.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${1:-$root/build-bench}
runs=${RUNS:-10}
bench_data=$root/../shared/vectors/ppmd-bench
text_xz=$bench_data/text-12mb.txt.xz
ppmd_stream=$bench_data/text-12mb-o6-16mib.ppmd
text_sha=8c9110f9a786810c077e526459792e90f950c030b7060ba773a77f2b4332d374

need=()
command -v 7zz >/dev/null || need+=(7zip)
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v bzip2 >/dev/null || need+=(bzip2)
command -v xz >/dev/null || need+=(xz-utils)
command -v python3 >/dev/null || need+=(python3)
if ((${#need[@]})); then
  sudo=""
  [[ $(id -u) -ne 0 ]] && sudo=sudo
  $sudo apt-get install -y "${need[@]}"
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVL_BUILD_APP=OFF \
  -DVL_BUILD_TESTS=OFF >/dev/null
ninja -j2 -C "$build" vl_bench_ppmd >/dev/null
driver=$build/bench/ppmd/vl_bench_ppmd

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

xz -dc "$text_xz" >"$tmp/text.txt"
echo "$text_sha  $tmp/text.txt" | sha256sum -c --quiet
size=$(stat -c %s "$tmp/text.txt")
7zz a -bd -bso0 -m0=PPMd:o=6:mem=16m "$tmp/text.7z" "$tmp/text.txt"
bzip2 -9 -c "$tmp/text.txt" >"$tmp/text.txt.bz2"

# Every decoder must give back the text before it is timed.
check() {
  local what=$1
  shift
  local got
  got=$("$@" | sha256sum | cut -d' ' -f1)
  if [[ $got != "$text_sha" ]]; then
    echo "$what does not reproduce the text" >&2
    exit 1
  fi
}
check "7zz" 7zz e -so "$tmp/text.7z"
check "vl_bench_ppmd ppmd" "$driver" ppmd "$ppmd_stream" "$size"
text_crc=$(python3 -c 'import sys, zlib; print("%08x" % zlib.crc32(open(sys.argv[1], "rb").read()))' \
  "$tmp/text.txt")
if [[ $("$driver" ppmd-crc "$ppmd_stream" "$size") != "$text_crc" ]]; then
  echo "vl_bench_ppmd ppmd-crc does not give the text's CRC-32" >&2
  exit 1
fi
7zz t -bd -bso0 "$tmp/text.7z"
check "bzip2 -dc" bzip2 -dc "$tmp/text.txt.bz2"
check "vl_bench_ppmd bzip2" "$driver" bzip2 "$tmp/text.txt.bz2" "$size"

compare() {
  local title=$1 peer_name=$2 peer_cmd=$3 ours_cmd=$4
  hyperfine -N -w 2 -r "$runs" --export-json "$tmp/$title.json" \
    -n "$peer_name" "$peer_cmd" -n "ours" "$ours_cmd" >/dev/null
  python3 - "$tmp/$title.json" "$title" <<'EOF'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
title = sys.argv[2]
peer_name = next(name for name in results if name != "ours")
peer, ours = results[peer_name], results["ours"]
print(f"{title}:")
for name, r in ((peer_name, peer), ("ours", ours)):
    print(f"  {name:24s} mean {r['mean']:.3f} s ± {r['stddev']:.3f}  "
          f"median {r['median']:.3f} s  min {r['min']:.3f} s  "
          f"user {r['user']:.3f} s  sys {r['system']:.3f} s")
print(f"  ratio ours/{peer_name}: mean {ours['mean'] / peer['mean']:.3f}  "
      f"median {ours['median'] / peer['median']:.3f}  min {ours['min'] / peer['min']:.3f}  "
      f"cpu (user+sys) {(ours['user'] + ours['system']) / (peer['user'] + peer['system']):.3f}")
EOF
}

echo "12 MB text ($size bytes), $runs runs each"
compare "PPMd o6 16 MiB, decoded to stdout" "7zz e -so" "7zz e -so $tmp/text.7z" \
  "$driver ppmd $ppmd_stream $size"
compare "PPMd o6 16 MiB, decoded and CRC checked" "7zz t" "7zz t $tmp/text.7z" \
  "$driver ppmd-crc $ppmd_stream $size"
compare "bzip2 -9" "bzip2 -dc" "bzip2 -dc $tmp/text.txt.bz2" \
  "$driver bzip2 $tmp/text.txt.bz2 $size"
