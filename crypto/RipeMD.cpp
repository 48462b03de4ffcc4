// RIPEMD-128 and RIPEMD-256 (Dobbertin, Bosselaers, Preneel): two parallel lines of four
// 16-step rounds over a 64-byte block. RIPEMD-256 keeps both lines' states and exchanges one
// register between them after every round.
#include <bit>
#include <cstdint>
#include <utility>

#include "crypto/ZACipher.h"

namespace vl {

namespace {

// Per-step message word indices for the left (kR) and right (kRR) lines. kS and kSR are the
// matching rotation amounts, indexed by 16·round + step.
constexpr int kR[64] = {0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,
                        7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,
                        3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,
                        1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr int kRR[64] = {5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                         6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                         15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                         8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
constexpr int kS[64] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                        7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                        11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                        11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr int kSR[64] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                         9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                         9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                         15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
// Per-round additive constants: kK for the left line, kKR for the right line.
constexpr std::uint32_t kK[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr std::uint32_t kKR[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};

// The four boolean functions of RIPEMD. The left line uses them in order 0 to 3, and the right
// line, through F(3 − r), in reverse order.
inline std::uint32_t F(int Round, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  switch (Round) {
    case 0:
      return x ^ y ^ z;
    case 1:
      return (x & y) | (~x & z);
    case 2:
      return (x | ~y) ^ z;
    default:
      return (x & z) | (y & ~z);
  }
}

// The four chaining registers of one line.
struct TLine {
  std::uint32_t a, b, c, d;
};

// One round (16 steps) of the left line and of the right line.
inline void Round(int r, const std::uint32_t* x, TLine& L, TLine& R) {
  for (int i = 16 * r; i < 16 * r + 16; ++i) {
    // Each step computes t = rotl(a + f + word + constant, shift) and then moves the registers
    // along: a ← d, d ← c, c ← b, b ← t. There is no fifth register as in the 160-bit variants.
    std::uint32_t t = std::rotl(L.a + F(r, L.b, L.c, L.d) + x[kR[i]] + kK[r], kS[i]);
    L.a = L.d, L.d = L.c, L.c = L.b, L.b = t;
    t = std::rotl(R.a + F(3 - r, R.b, R.c, R.d) + x[kRR[i]] + kKR[r], kSR[i]);
    R.a = R.d, R.d = R.c, R.c = R.b, R.b = t;
  }
}

// Reads the 64-byte block as 16 little-endian words.
inline void LoadWords(const std::uint8_t* Block, std::uint32_t* x) {
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* p = Block + 4 * i;
    x[i] = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
}

}  // namespace

// The sizes 16 and 32 equal the digest lengths in bytes: 128/8 and 256/8.
const THashClassInfo TRipeMD128Hash::Class{"TRipeMD128Hash", 16, []() -> std::shared_ptr<THash> {
                                             return std::make_shared<TRipeMD128Hash>();
                                           }};
const THashClassInfo TRipeMD256Hash::Class{"TRipeMD256Hash", 32, []() -> std::shared_ptr<THash> {
                                             return std::make_shared<TRipeMD256Hash>();
                                           }};

// Password-derived keys use RIPEMD-256 unless a caller picks another class.
THashClass DefaultKeyHashClass() {
  return &TRipeMD256Hash::Class;
}

void TRipeMD128Hash::HashBlock(const std::uint8_t* Block) {
  std::uint32_t x[16];
  LoadWords(Block, x);
  // Both lines start from the same four state words.
  TLine L{FState[0], FState[1], FState[2], FState[3]};
  TLine R = L;
  for (int r = 0; r < 4; ++r) Round(r, x, L, R);
  // The lines are folded back into the state in rotated positions. t holds the new word 0, which
  // is needed because FState[1] is overwritten on the next line. Old FState[0] is read before it
  // is replaced.
  const std::uint32_t t = FState[1] + L.c + R.d;
  FState[1] = FState[2] + L.d + R.a;
  FState[2] = FState[3] + L.a + R.b;
  FState[3] = FState[0] + L.b + R.c;
  FState[0] = t;
  SecureZero(x, sizeof x);
}

void TRipeMD256Hash::SetStartWords() {
  FState = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
            0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};
}

void TRipeMD256Hash::HashBlock(const std::uint8_t* Block) {
  std::uint32_t x[16];
  LoadWords(Block, x);
  TLine L{FState[0], FState[1], FState[2], FState[3]};
  // In RIPEMD-256 the right line starts from its own four state words, 4 to 7.
  TLine R{FState[4], FState[5], FState[6], FState[7]};
  Round(0, x, L, R);
  // After each round one register is exchanged between the lines: a after round 0, b after 1, c
  // after 2 and d after 3.
  std::swap(L.a, R.a);
  Round(1, x, L, R);
  std::swap(L.b, R.b);
  Round(2, x, L, R);
  std::swap(L.c, R.c);
  Round(3, x, L, R);
  std::swap(L.d, R.d);
  // Each line is added back to its own half of the state, with no cross-combination as in
  // RIPEMD-128.
  FState[0] += L.a;
  FState[1] += L.b;
  FState[2] += L.c;
  FState[3] += L.d;
  FState[4] += R.a;
  FState[5] += R.b;
  FState[6] += R.c;
  FState[7] += R.d;
  SecureZero(x, sizeof x);
}

}  // namespace vl
