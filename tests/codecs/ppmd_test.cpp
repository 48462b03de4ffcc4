#include <gtest/gtest.h>

#include "codecs/Ppmd.h"

namespace vl {
namespace {

TEST(Ppmd, RefusesShortBlock) {
  const std::uint8_t in[3] = {5, 0x60, 0};
  std::uint8_t out[4] = {};
  EXPECT_EQ(DecodePpmdBlock(in, 3, out, 4), 0);
}

}  // namespace
}  // namespace vl
