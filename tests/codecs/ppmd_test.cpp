#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "codecs/Ppmd.h"
#include "codecs/PpmdAlloc.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using Bytes = std::vector<std::uint8_t>;

const std::string kVectors = std::string(VL_VECTORS_DIR) + "/ppmd/";

Bytes ReadFile(const std::string& path) {
  return test::ReadBytes(path);
}

struct Vector {
  std::string Name;
  std::int64_t PlainBytes = 0;
  std::int64_t StreamBytes = 0;
  int Restarts = 0;
};

std::vector<Vector> LoadManifest() {
  std::vector<Vector> result;
  for (const auto& v : test::ReadJson(kVectors + "manifest.json")) {
    result.push_back({v.at("name").get<std::string>(), v.at("plain_bytes").get<std::int64_t>(),
                      v.at("stream_bytes").get<std::int64_t>(), v.at("model_restarts").get<int>()});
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

Bytes Vec(const std::string& name, const char* ext) {
  return ReadFile(kVectors + name + ext);
}

Bytes Header(std::uint32_t h) {
  return {static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(h >> 8),
          static_cast<std::uint8_t>(h >> 16), static_cast<std::uint8_t>(h >> 24)};
}

TEST(Ppmd, RefusesBadHeadersAndShortBlocks) {
  // A real stream after each header, so that only the header decides.
  const Bytes body = Vec("one-byte", ".ppmd");
  struct Case {
    const char* What;
    Bytes Block;
  };
  auto withBody = [&](std::uint32_t h) {
    Bytes b = body;
    const Bytes head = Header(h);
    std::copy(head.begin(), head.end(), b.begin());
    return b;
  };
  const Case cases[] = {
      {"order 1", withBody(0x6000)},           {"order 1, 16 MiB", withBody(0x60F0)},
      {"variant F", withBody(0x5001)},         {"variant H", withBody(0x7001)},
      {"high bits set", withBody(0xFFFF6001)}, {"empty block", {}},
      {"three bytes", {0x01, 0x60, 0x00}},     {"header only, order 1", Header(0x6000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_TRUE(Decode(c.Block, 16).empty());
  }
  // The same body with its own header decodes.
  EXPECT_EQ(Decode(body, 16), Vec("one-byte", ".bin"));
}

TEST(Ppmd, StopsAtTheEndOfTheOutputArea) {
  for (const char* name : {"text-64k-o6", "random-52000-o16-1mib", "run-a-100k"}) {
    const Bytes stream = Vec(name, ".ppmd");
    const Bytes plain = Vec(name, ".bin");
    for (const std::size_t limit : {std::size_t{1}, std::size_t{777}, plain.size() - 1}) {
      SCOPED_TRACE(std::string(name) + " limit " + std::to_string(limit));
      const Bytes out = Decode(stream, static_cast<std::int32_t>(limit));
      ASSERT_EQ(out.size(), limit);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin()));
    }
  }
}

TEST(Ppmd, DamagedStreamsEndWithinBounds) {
  std::mt19937 rng(20240601);
  for (const char* name : {"text-64k-o6", "random-52000-o16-1mib", "text-all-o16-1mib"}) {
    const Bytes stream = Vec(name, ".ppmd");
    const auto outLen = static_cast<std::int32_t>(Vec(name, ".bin").size());
    // Cut short: the missing bytes read as all ones; the exact-size copy lets ASan see
    // any read beyond the block.
    for (const std::size_t keep :
         {std::size_t{4}, std::size_t{5}, std::size_t{9}, stream.size() / 3, stream.size() - 1}) {
      SCOPED_TRACE(std::string(name) + " cut to " + std::to_string(keep));
      Decode(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(keep)), outLen);
    }
    // Damaged bytes after the header.
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE(std::string(name) + " damage round " + std::to_string(round));
      Bytes bad = stream;
      const int flips = 1 + round * 5;
      for (int i = 0; i < flips; ++i) {
        const std::size_t at = 4 + rng() % (bad.size() - 4);
        bad[at] = static_cast<std::uint8_t>(bad[at] ^ (1 + rng() % 255));
      }
      Decode(bad, outLen);
    }
  }
  // Noise behind valid headers of both extreme orders: the model fills its 1 MiB heap
  // and restarts, and decoding runs to the end of the output area or to an end marker.
  for (const std::uint32_t order : {2u, 16u}) {
    SCOPED_TRACE("noise at order " + std::to_string(order));
    Bytes noise = Header(0x6000 | (order - 1));
    for (int i = 0; i < 40000; ++i) noise.push_back(static_cast<std::uint8_t>(rng()));
    Decode(noise, 300000);
  }
}

TEST(Ppmd, TwoBlocksDecodeAtTheSameTime) {
  // Both streams restart their models, so each decoder works its heap hard while the
  // other runs.
  const char* names[2] = {"text-all-o16-1mib", "random-52000-o16-1mib"};
  Bytes streams[2], plains[2], results[2];
  for (int i = 0; i < 2; ++i) {
    streams[i] = Vec(names[i], ".ppmd");
    plains[i] = Vec(names[i], ".bin");
    results[i].resize(plains[i].size());
  }
  std::int32_t counts[2] = {};
  auto run = [&](int i) {
    for (int round = 0; round < 2; ++round) {
      counts[i] = DecodePpmdBlock(streams[i].data(), static_cast<std::int32_t>(streams[i].size()),
                                  results[i].data(), static_cast<std::int32_t>(plains[i].size()));
    }
  };
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(counts[i], static_cast<std::int32_t>(plains[i].size()));
    EXPECT_TRUE(results[i] == plains[i]);
  }
}

TEST(PpmdAllocator, FrontsClassesAndBlockResizing) {
  using namespace ppmd;
  PpmdAllocator heap;
  ASSERT_TRUE(heap.StartHeap(1));
  const std::uint32_t base = heap.HeapBase();
  EXPECT_EQ(heap.UnitsHigh() - base, 1048572u);  // the last 4 bytes are never used
  EXPECT_EQ(heap.UnitsLow() - base, 196608u);    // above the reserve
  EXPECT_EQ((heap.UnitsHigh() - heap.UnitsLow()) / kUnitSize, 70997u);

  const std::uint32_t six = heap.AllocBlock(5);
  EXPECT_EQ(heap.UnitsLow() - six, 6 * kUnitSize);
  const std::uint32_t two = heap.AllocBlock(2);
  const std::uint32_t three = heap.ExpandBlock(two, 2);
  EXPECT_NE(three, two);                            // classes 1 and 2 differ
  EXPECT_EQ(heap.FreeHead(1), two);                 // the old block went back to its list
  EXPECT_EQ(heap.ExpandBlock(six, 5), six);         // 5 and 6 units are both class 4
  EXPECT_EQ(heap.AllocBlock(2), two);               // last in, first out
  EXPECT_EQ(heap.ShrinkBlock(three, 3, 1), three);  // no 1-unit block free: tail goes back
  EXPECT_EQ(heap.FreeHead(1), three + kUnitSize);
  const std::uint32_t top = heap.AllocContextUnit();
  EXPECT_EQ(top, base + 1048572u - kUnitSize);  // context units come from the top
}

TEST(PpmdAllocator, ReserveIsReleasedAtTheFirstShortage) {
  using namespace ppmd;
  PpmdAllocator heap;
  ASSERT_TRUE(heap.StartHeap(1));
  const std::uint32_t base = heap.HeapBase();
  constexpr std::uint32_t kBlock = 128 * kUnitSize;
  auto exhaustFronts = [&] {
    while (heap.UnitsHigh() != heap.UnitsLow()) heap.AllocContextUnit();
  };

  exhaustFronts();
  // A class-37 request at the moment of release fails; the next one gets the top block.
  EXPECT_EQ(heap.AllocBlock(128), 0u);
  EXPECT_EQ(heap.AllocBlock(125), base + 127 * kBlock);
  // One unit from a 128-unit block: 127 units go back as 124 (list 36) and 3 (list 2).
  const std::uint32_t unit = heap.AllocContextUnit();
  EXPECT_EQ(unit, base + 126 * kBlock);
  EXPECT_EQ(heap.FreeHead(36), unit + kUnitSize);
  EXPECT_EQ(heap.FreeHead(2), unit + 125 * kUnitSize);

  // After a reset the reserve is held back again, and released once more.
  heap.ResetHeap();
  EXPECT_EQ(heap.FreeHead(37), 0u);
  EXPECT_EQ(heap.UnitsLow() - base, 196608u);
  exhaustFronts();
  // Six units from a 128-unit block: 122 go back as 120 (list 35) and 2 (list 1).
  const std::uint32_t six = heap.AllocBlock(6);
  EXPECT_EQ(six, base + 127 * kBlock);
  EXPECT_EQ(heap.FreeHead(35), six + 6 * kUnitSize);
  EXPECT_EQ(heap.FreeHead(1), six + 126 * kUnitSize);
}

}  // namespace
}  // namespace vl
