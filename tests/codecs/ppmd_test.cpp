#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "codecs/Ppmd.h"
#include "codecs/PpmdAlloc.h"

namespace vl {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kVectors = std::string(VL_VECTORS_DIR) + "/ppmd/";

Bytes ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

struct Vector {
  std::string Name;
  std::int64_t PlainBytes = 0;
  std::int64_t StreamBytes = 0;
  int Restarts = 0;
};

// manifest.json is a flat list of objects with string and integer fields.
std::vector<Vector> LoadManifest() {
  const Bytes raw = ReadFile(kVectors + "manifest.json");
  const std::string text(raw.begin(), raw.end());
  std::vector<Vector> result;
  const std::regex object(R"(\{[^{}]*\})");
  auto field = [](const std::string& obj, const std::string& key) {
    std::smatch m;
    const std::regex re("\"" + key + R"re("\s*:\s*("([^"]*)"|-?[0-9]+))re");
    if (!std::regex_search(obj, m, re)) return std::string();
    return m[2].matched ? m[2].str() : m[1].str();
  };
  for (auto it = std::sregex_iterator(text.begin(), text.end(), object);
       it != std::sregex_iterator(); ++it) {
    const std::string obj = it->str();
    Vector v;
    v.Name = field(obj, "name");
    v.PlainBytes = std::stoll(field(obj, "plain_bytes"));
    v.StreamBytes = std::stoll(field(obj, "stream_bytes"));
    v.Restarts = std::stoi(field(obj, "model_restarts"));
    result.push_back(v);
  }
  return result;
}

// Decodes into an area of outLen bytes followed by guard bytes that must stay untouched.
Bytes Decode(const Bytes& in, std::int32_t outLen) {
  constexpr std::size_t kGuard = 64;
  Bytes out(static_cast<std::size_t>(outLen) + kGuard, 0xA5);
  const std::int32_t n =
      DecodePpmdBlock(in.data(), static_cast<std::int32_t>(in.size()), out.data(), outLen);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, outLen);
  for (std::size_t i = 0; i < kGuard; ++i) EXPECT_EQ(out[outLen + i], 0xA5) << "guard " << i;
  out.resize(static_cast<std::size_t>(std::max(n, 0)));
  return out;
}

TEST(Ppmd, DecodesEveryReferenceVector) {
  const auto vectors = LoadManifest();
  ASSERT_GE(vectors.size(), 9u);
  int withRestarts = 0;
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.Name);
    const Bytes stream = ReadFile(kVectors + v.Name + ".ppmd");
    const Bytes plain = ReadFile(kVectors + v.Name + ".bin");
    ASSERT_EQ(static_cast<std::int64_t>(stream.size()), v.StreamBytes);
    ASSERT_EQ(static_cast<std::int64_t>(plain.size()), v.PlainBytes);
    const Bytes out = Decode(stream, static_cast<std::int32_t>(plain.size()));
    EXPECT_EQ(out.size(), plain.size());
    EXPECT_TRUE(out == plain);
    if (v.Restarts > 0) ++withRestarts;
  }
  EXPECT_GE(withRestarts, 2);
}

}  // namespace
}  // namespace vl
