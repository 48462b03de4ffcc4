// Benchmark driver: decodes one PPMd block or one bzip2 stream and writes the bytes to
// stdout, so that it can be timed against other decoders writing to the same place.
//
//   vl_bench_ppmd ppmd FILE [SIZE]    SIZE: output area (default: 256 MiB)
//   vl_bench_ppmd bzip2 FILE [SIZE]   SIZE: expected decoded size (default: unknown)
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <vector>

#include "codecs/Ppmd.h"
#include "codecs/ZABZip2.h"

namespace {

int Usage() {
  std::fputs("usage: vl_bench_ppmd ppmd|bzip2 FILE [SIZE]\n", stderr);
  return 2;
}

bool WriteAll(const std::uint8_t* data, std::size_t size) {
  return std::fwrite(data, 1, size, stdout) == size && std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage();
  const bool ppmd = std::strcmp(argv[1], "ppmd") == 0;
  if (!ppmd && std::strcmp(argv[1], "bzip2") != 0) return Usage();
  const long long size = argc == 4 ? std::atoll(argv[3]) : 0;
  if (size < 0 || size > 0x7FFFFFFF) return Usage();

  std::ifstream f(argv[2], std::ios::binary | std::ios::ate);
  if (!f) {
    std::fprintf(stderr, "cannot open %s\n", argv[2]);
    return 1;
  }
  const std::streamoff fileSize = f.tellg();
  if (fileSize < 0 || fileSize > 0x7FFFFFFF) return 1;
  std::vector<std::uint8_t> in(static_cast<std::size_t>(fileSize));
  f.seekg(0);
  if (!f.read(reinterpret_cast<char*>(in.data()), fileSize)) return 1;
  const auto inLen = static_cast<std::int32_t>(in.size());

  try {
    if (ppmd) {
      const std::int32_t cap = size > 0 ? static_cast<std::int32_t>(size) : (256 << 20);
      const auto out = std::make_unique_for_overwrite<std::uint8_t[]>(cap);
      const std::int32_t n = vl::DecodePpmdBlock(in.data(), inLen, out.get(), cap);
      if (n <= 0) {
        std::fputs("PPMd decoding failed\n", stderr);
        return 1;
      }
      return WriteAll(out.get(), static_cast<std::size_t>(n)) ? 0 : 1;
    }
    const auto out =
        vl::BZip2DecompressBuf(in.data(), inLen, static_cast<std::int32_t>(size), 0x7FFFFFFF);
    return WriteAll(out.data(), out.size()) ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "decoding failed: %s\n", e.what());
    return 1;
  }
}
