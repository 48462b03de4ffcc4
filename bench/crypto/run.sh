#!/usr/bin/env bash
# DecryptBlock throughput per cipher and hash pair (1 MiB blocks, key set-up included) beside
# OpenSSL's AES-128-CBC decryption of 1 MiB buffers, and the ratio for pair 0.
#
#   bench/crypto/run.sh [path/to/vl_bench_crypto]
#
# Both sides are measured in CPU time, so that other load on the machine counts less.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
bin="${1:-$root/build-crypto/bench/crypto/vl_bench_crypto}"
if [[ ! -x "$bin" ]]; then
  echo "benchmark driver not found: $bin (build the vl_bench_crypto target)" >&2
  exit 1
fi
min_time="${VL_BENCH_MIN_TIME:-1}"

csv="$("$bin" --benchmark_filter='bytes:1048576' --benchmark_min_time="$min_time" \
  --benchmark_format=csv 2>/dev/null)"

# openssl speed prints kB/s (1000 bytes) for the chosen buffer size; -bytes needs OpenSSL 3.
ossl_kbs="$(openssl speed -seconds 3 -bytes 1048576 -evp aes-128-cbc -decrypt 2>/dev/null |
  awk '/^AES-128-CBC/ { v = $NF; sub(/k$/, "", v); print v }')"

echo "DecryptBlock, 1 MiB blocks, key set-up included (CPU time):"
echo "$csv" | awk -F, -v ossl="$ossl_kbs" '
  /^"BM_DecryptBlock/ {
    split($1, parts, /[\/:]/); pair = parts[3]
    mbs = $6 / 1e6; label = $8; gsub(/"/, "", label)
    printf "  pair %s  %-22s %9.1f MB/s\n", pair, label, mbs
    if (pair == "0") pair0 = mbs
  }
  END {
    ossl_mbs = ossl * 1000 / 1e6
    printf "openssl speed -evp aes-128-cbc -decrypt, 1 MiB: %9.1f MB/s\n", ossl_mbs
    if (ossl_mbs > 0) printf "pair 0 / openssl AES-128-CBC: %.2f (bar: 0.50)\n", pair0 / ossl_mbs
  }'
