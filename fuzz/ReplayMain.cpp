// Runs a fuzz target over the files named on the command line, or over every file in
// the folders named there, once each: the corpus as a regression test, without a
// fuzzing engine. With --shard=K/N first, only every N-th of the inputs (in name order)
// from the K-th on runs, so that a slow corpus can be split over several test processes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size);

namespace {

void RunFile(const std::filesystem::path& Path) {
  std::ifstream in(Path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t shard = 0;
  std::size_t shards = 1;
  int first = 1;
  if (argc > 1 && std::string(argv[1]).starts_with("--shard=")) {
    if (std::sscanf(argv[1], "--shard=%zu/%zu", &shard, &shards) != 2 || shards == 0 ||
        shard >= shards) {
      std::fprintf(stderr, "usage: %s [--shard=K/N] FILE|FOLDER...\n", argv[0]);
      return 2;
    }
    first = 2;
  }
  std::vector<std::filesystem::path> inputs;
  for (int i = first; i < argc; ++i) {
    const std::filesystem::path arg(argv[i]);
    if (std::filesystem::is_directory(arg)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(arg)) {
        if (e.is_regular_file()) inputs.push_back(e.path());
      }
    } else {
      inputs.push_back(arg);
    }
  }
  std::sort(inputs.begin(), inputs.end());
  std::size_t count = 0;
  for (std::size_t i = shard; i < inputs.size(); i += shards) {
    RunFile(inputs[i]);
    ++count;
  }
  std::printf("%zu inputs ran\n", count);
  return count > 0 ? 0 : 1;
}
