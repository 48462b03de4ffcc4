// DecryptBlock throughput per cipher and hash pair: one call per 1 MiB block, so every
// iteration includes the cipher object, both key set-ups and the password hashing, as in
// the decoding of a stored block.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "crypto/BlockCrypt.h"

namespace {

void BM_DecryptBlock(benchmark::State& state) {
  const auto pair = static_cast<std::uint8_t>(state.range(0));
  const auto size = static_cast<std::size_t>(state.range(1));
  std::vector<std::uint8_t> buf(size);
  std::mt19937 gen(42);
  for (auto& b : buf) b = static_cast<std::uint8_t>(gen());
  const std::string password = "Shared-Test-Pw#1";
  for (auto _ : state) {
    const bool ok =
        vl::DecryptBlock(pair, buf.data(), static_cast<std::int32_t>(buf.size()), password);
    benchmark::DoNotOptimize(ok);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(size));
  state.SetLabel(vl::PairTable[pair].CipherClassName);
}

BENCHMARK(BM_DecryptBlock)
    ->ArgNames({"pair", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {1 << 20}})
    ->Unit(benchmark::kMicrosecond);

// The key set-up alone: a 16-byte check block.
BENCHMARK(BM_DecryptBlock)
    ->ArgNames({"pair", "bytes"})
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6, 7}, {16}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
