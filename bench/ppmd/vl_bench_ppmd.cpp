// Benchmark driver: decodes one PPMd block or one bzip2 stream, so that it can be timed
// against other decoders doing the same work.
//
//   vl_bench_ppmd ppmd FILE [SIZE]         writes the bytes to stdout
//   vl_bench_ppmd ppmd-crc FILE [SIZE]     prints only the CRC-32 of the bytes
//   vl_bench_ppmd bzip2 FILE [SIZE]        writes the bytes to stdout
//
// SIZE is the decoded size the archive would name (default: 256 MiB for PPMd, unknown for
// bzip2). PPMd goes through the library's piece-wise decoder, as an extraction does: the
// block is read from its file a piece at a time, and the decoded pieces go to stdout, or
// through the CRC as when an archive is tested.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <vector>

#include "codecs/BlockInput.h"
#include "codecs/Ppmd.h"
#include "codecs/ZABZip2.h"
#include "crypto/Crc32.h"

namespace {

int Usage() {
  std::fputs("usage: vl_bench_ppmd ppmd|ppmd-crc|bzip2 FILE [SIZE]\n", stderr);
  return 2;
}

bool WriteAll(const std::uint8_t* data, std::size_t size) {
  return std::fwrite(data, 1, size, stdout) == size;
}

// The block read from its file a piece at a time into one buffer, as an extraction reads
// it from the archive.
class TFileBlockInput final : public vl::IBlockInput {
 public:
  explicit TFileBlockInput(std::FILE* File) : file_(File) {}
  bool Next(const std::uint8_t*& Data, std::size_t& Size) override {
    Size = std::fread(buffer_.data(), 1, buffer_.size(), file_);
    Data = buffer_.data();
    return Size != 0 || std::feof(file_) != 0;
  }

 private:
  std::FILE* file_;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(std::size_t{256} << 10);
};

int DecodePpmd(const char* path, std::int32_t outLen, bool crcOnly) {
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path, "rb"), std::fclose);
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", path);
    return 1;
  }
  TFileBlockInput input(file.get());
  std::int64_t produced = 0;
  std::uint32_t crc = 0xFFFFFFFFu;
  const bool ok = vl::DecodePpmdBlock(
      input, outLen,
      [&](const std::uint8_t* Data, std::size_t Size) {
        if (crcOnly) {
          crc = vl::Crc32Update(crc, Data, static_cast<std::int64_t>(Size));
          return true;
        }
        return WriteAll(Data, Size);
      },
      produced);
  if (!ok || produced <= 0) {
    std::fputs("PPMd decoding failed\n", stderr);
    return 1;
  }
  if (crcOnly) std::printf("%08x\n", crc ^ 0xFFFFFFFFu);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) return Usage();
  const bool ppmd = std::strcmp(argv[1], "ppmd") == 0;
  const bool ppmdCrc = std::strcmp(argv[1], "ppmd-crc") == 0;
  if (!ppmd && !ppmdCrc && std::strcmp(argv[1], "bzip2") != 0) return Usage();
  const long long size = argc == 4 ? std::atoll(argv[3]) : 0;
  if (size < 0 || size > 0x7FFFFFFF) return Usage();
  if (ppmd || ppmdCrc) {
    const auto outLen = size > 0 ? static_cast<std::int32_t>(size) : std::int32_t{256} << 20;
    try {
      return DecodePpmd(argv[2], outLen, ppmdCrc);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "decoding failed: %s\n", e.what());
      return 1;
    }
  }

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

  try {
    const auto out = vl::BZip2DecompressBuf(in.data(), static_cast<std::int32_t>(in.size()),
                                            static_cast<std::int32_t>(size), 0x7FFFFFFF);
    return WriteAll(out.data(), out.size()) && std::fflush(stdout) == 0 ? 0 : 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "decoding failed: %s\n", e.what());
    return 1;
  }
}
