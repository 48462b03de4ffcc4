/*
 * Checks the CRC-32 helpers on "123456789" whole, in two pieces and byte by byte, and checks that
 * a null or empty buffer leaves the running value unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/Crc32.h"
#include "crypto/ZipCrypto.h"

namespace vl {
namespace {

TEST(Crc32, KnownValueAndPieces) {
  const char* text = "123456789";
  // The running value starts at all ones and is inverted at the end, giving the standard CRC-32
  // check value.
  EXPECT_EQ(Crc32Update(0xFFFFFFFF, text, 9) ^ 0xFFFFFFFF, 0xCBF43926u);
  const std::uint32_t part = Crc32Update(0xFFFFFFFF, text, 4);
  EXPECT_EQ(Crc32Update(part, text + 4, 5) ^ 0xFFFFFFFF, 0xCBF43926u);
  std::uint32_t bytewise = 0xFFFFFFFF;
  for (int i = 0; i < 9; ++i) bytewise = Crc32Byte(bytewise, static_cast<std::uint8_t>(text[i]));
  EXPECT_EQ(bytewise ^ 0xFFFFFFFF, 0xCBF43926u);
  EXPECT_EQ(Crc32Update(0x1234, nullptr, 5), 0x1234u);
  EXPECT_EQ(Crc32Update(0x1234, text, 0), 0x1234u);
}

}  // namespace
}  // namespace vl
