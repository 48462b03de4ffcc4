// DES (FIPS 46-3), triple DES, and the 24-byte-block triple DES over three lanes.
//
// The permutations IP and IP^-1 run through byte-indexed tables; the round function through
// eight tables that combine each S-box with the permutation P. A DES schedule is 16 round
// keys of eight 6-bit groups (128 bytes); a DES object keeps the encryption schedule and the
// decryption schedule (the same keys in reverse order).
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "crypto/ZACipher.h"
#include "platform/ByteOrder.h"

namespace vl {

namespace {

// These tables hold bit positions counted from 1 at the most significant bit; entry i names the
// input bit that becomes output bit i+1.
constexpr std::uint8_t kIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                  62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                  57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                  61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
// Read only by MakeSp, which folds it into kSp at compile time.
constexpr std::uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                                 2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// The first 28 entries fill C and the last 28 fill D. None is a multiple of 8, which is how the
// parity bits are left out.
constexpr std::uint8_t kPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                   10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                   63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                   14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
// Picks 48 of the 56 bits of C followed by D, six for each S-box in order.
constexpr std::uint8_t kPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                   26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                   51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations of C and D before each round. They sum to 28, so both halves are back at their
// start after round 16.
constexpr std::uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// Indexed [box][row][column]. MakeSp takes the row from a group's two outer bits and the column
// from its middle four.
constexpr std::uint8_t kS[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                        {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                        {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                        {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                       {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                        {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                        {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                        {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                       {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                        {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                        {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                        {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                       {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                        {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                        {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                        {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                       {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                        {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                        {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                        {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                       {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                        {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                        {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                        {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                       {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                        {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                        {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                        {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                       {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                        {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                        {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                        {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Every row of every S-box is a permutation of 0..15.
constexpr bool SBoxRowsArePermutations() {
  for (const auto& box : kS) {
    for (const auto& row : box) {
      unsigned seen = 0;
      // Sets one bit for each value, so a row with a repeat, or with a value above 15, cannot
      // reach 0xFFFF.
      for (std::uint8_t v : row) seen |= 1u << v;
      if (seen != 0xFFFF) return false;
    }
  }
  return true;
}
// A mistyped S-box entry that breaks a row stops the build here instead of giving wrong
// ciphertext.
static_assert(SBoxRowsArePermutations());

// Bits are numbered 1..64 (or 1..32) from the most significant one, as in FIPS 46-3.
using TByteTables = std::array<std::array<std::uint64_t, 256>, 8>;

// Tables for a 64-bit permutation Perm (output bit i = input bit Perm[i-1]), one per input
// byte, so that the permutation is the OR of eight lookups.
constexpr TByteTables MakePermTables(const std::array<std::uint8_t, 64>& Perm) {
  TByteTables t{};
  for (int out = 0; out < 64; ++out) {
    // For example, Perm[0] = 58 gives in = 57, which is byte 7 and bit 6 of that byte. So every
    // t[7][v] with bit 6 of v set carries output bit 63.
    const int in = Perm[static_cast<std::size_t>(out)] - 1;
    const int byte = in / 8, bitInByte = 7 - in % 8;
    for (int v = 0; v < 256; ++v) {
      if ((v >> bitInByte) & 1) {
        t[static_cast<std::size_t>(byte)][static_cast<std::size_t>(v)] |= std::uint64_t{1}
                                                                          << (63 - out);
      }
    }
  }
  return t;
}

constexpr std::array<std::uint8_t, 64> IpArray() {
  std::array<std::uint8_t, 64> a{};
  for (int i = 0; i < 64; ++i) a[static_cast<std::size_t>(i)] = kIP[i];
  return a;
}

constexpr std::array<std::uint8_t, 64> FpArray() {
  std::array<std::uint8_t, 64> a{};
  // Inverts IP: where IP sends input bit kIP[i] to output bit i+1, this sends bit i+1 back to
  // kIP[i]. It needs kIP to name each of 1..64 exactly once.
  for (int i = 0; i < 64; ++i) a[kIP[i] - 1] = static_cast<std::uint8_t>(i + 1);
  return a;
}

// Both table sets are built at compile time, 8 x 256 words each.
constexpr TByteTables kIpTables = MakePermTables(IpArray());
constexpr TByteTables kFpTables = MakePermTables(FpArray());

// SP[j][v]: P applied to the output of S-box j for the 6-bit group v.
constexpr std::array<std::array<std::uint32_t, 64>, 8> MakeSp() {
  std::array<std::array<std::uint32_t, 64>, 8> sp{};
  for (int j = 0; j < 8; ++j) {
    for (int v = 0; v < 64; ++v) {
      // For example, v = 35 (binary 100011) gives row 3 from the outer bits and column 1 from the
      // middle bits 0001.
      const int row = ((v >> 4) & 2) | (v & 1);
      const int col = (v >> 1) & 15;
      // Box j's 4-bit output sits at bits 4j+1..4j+4. After P, each SP entry holds only box j's
      // bits, so the eight lookups of a round can simply be ORed.
      const std::uint32_t s = static_cast<std::uint32_t>(kS[j][row][col]) << (28 - 4 * j);
      std::uint32_t p = 0;
      for (int i = 0; i < 32; ++i) {
        // Output bit i+1 takes input bit kP[i].
        if ((s >> (32 - kP[i])) & 1) p |= 1u << (31 - i);
      }
      sp[static_cast<std::size_t>(j)][static_cast<std::size_t>(v)] = p;
    }
  }
  return sp;
}

constexpr auto kSp = MakeSp();

inline std::uint64_t Permute(const TByteTables& t, std::uint64_t x) {
  // The most significant byte of x indexes t[0] and the least t[7], the same byte order
  // MakePermTables used.
  return t[0][x >> 56] | t[1][(x >> 48) & 0xFF] | t[2][(x >> 40) & 0xFF] | t[3][(x >> 32) & 0xFF] |
         t[4][(x >> 24) & 0xFF] | t[5][(x >> 16) & 0xFF] | t[6][(x >> 8) & 0xFF] | t[7][x & 0xFF];
}

constexpr std::size_t kScheduleBytes = 128;  // 16 rounds x 8 groups

// Builds the 16 round keys of Key (8 bytes; parity bits ignored), in encryption order.
void MakeSchedule(const std::uint8_t* Key, std::uint8_t* Sched, bool Decrypt) {
  const std::uint64_t k = Load64BE(Key);
  std::uint32_t c = 0, d = 0;
  for (int i = 0; i < 28; ++i) {
    // Both halves fill from their top bit, so c ends up as bits 1..28 of PC1's output and d as
    // bits 29..56.
    c = (c << 1) | static_cast<std::uint32_t>((k >> (64 - kPC1[i])) & 1);
    d = (d << 1) | static_cast<std::uint32_t>((k >> (64 - kPC1[28 + i])) & 1);
  }
  for (int r = 0; r < 16; ++r) {
    for (int s = 0; s < kShifts[r]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    const std::uint64_t cd = (static_cast<std::uint64_t>(c) << 28) | d;  // bits 1..56
    // A decryption schedule stores round r in slot 15-r, so DesCrypt always walks a schedule
    // forward.
    std::uint8_t* rk = Sched + 8 * (Decrypt ? 15 - r : r);
    for (int j = 0; j < 8; ++j) {
      std::uint8_t g = 0;
      for (int b = 0; b < 6; ++b) {
        // Group j packs PC2 entries 6j..6j+5 into a 6-bit value with the first entry in its top
        // bit, ready to XOR with the expanded half.
        g = static_cast<std::uint8_t>((g << 1) | ((cd >> (56 - kPC2[6 * j + b])) & 1));
      }
      rk[j] = g;
    }
  }
}

// One DES pass over the block value x with a 16-round schedule.
inline std::uint64_t DesCrypt(const std::uint8_t* rk, std::uint64_t x) {
  x = Permute(kIpTables, x);
  // The high 32 bits of the permuted block are L0 and the low 32 bits are R0.
  std::uint32_t l = static_cast<std::uint32_t>(x >> 32), r = static_cast<std::uint32_t>(x);
  for (int round = 0; round < 16; ++round, rk += 8) {
    // Group j of E(R) is bits 4j .. 4j+5 of R, read cyclically.
    const std::uint32_t f =
        kSp[0][(std::rotl(r, 31) >> 26) ^ rk[0]] | kSp[1][(std::rotl(r, 3) >> 26) ^ rk[1]] |
        kSp[2][(std::rotl(r, 7) >> 26) ^ rk[2]] | kSp[3][(std::rotl(r, 11) >> 26) ^ rk[3]] |
        kSp[4][(std::rotl(r, 15) >> 26) ^ rk[4]] | kSp[5][(std::rotl(r, 19) >> 26) ^ rk[5]] |
        kSp[6][(std::rotl(r, 23) >> 26) ^ rk[6]] | kSp[7][(std::rotl(r, 27) >> 26) ^ rk[7]];
    // The halves swap after every round, the sixteenth included.
    const std::uint32_t t = l ^ f;
    l = r;
    r = t;
  }
  // Putting r back on top undoes the sixteenth swap before the final permutation.
  return Permute(kFpTables, (static_cast<std::uint64_t>(r) << 32) | l);
}

inline void DesBlock(const std::uint8_t* rk, const std::uint8_t* in, std::uint8_t* out) {
  // The block is loaded before it is stored, so in and out may be one buffer.
  Store64BE(out, DesCrypt(rk, Load64BE(in)));
}

// Triple DES schedule offsets: E(K1), D(K2), E(K3), D(K3), E(K2), D(K1).
constexpr std::size_t kEk1 = 0, kDk2 = 1, kEk3 = 2, kDk3 = 3, kEk2 = 4, kDk1 = 5;

inline std::uint64_t Ede(const std::uint8_t* s, std::size_t a, std::size_t b, std::size_t c,
                         std::uint64_t x) {
  // a, b and c are slot numbers, each scaled by the 128-byte schedule size.
  x = DesCrypt(s + a * kScheduleBytes, x);
  x = DesCrypt(s + b * kScheduleBytes, x);
  return DesCrypt(s + c * kScheduleBytes, x);
}

// The 24-byte lane block: one DES pass on each lane, with bytes 4-7 (the low half of lane 1)
// and bytes 8-11 (the high half of lane 2) exchanged between the passes.
inline void LanesBlock(const std::uint8_t* s, std::size_t a, std::size_t b, std::size_t c,
                       const std::uint8_t* in, std::uint8_t* out) {
  // The lanes are bytes 0-7, 8-15 and 16-23, read big-endian. The third lane is never exchanged,
  // so it gets three plain DES passes.
  std::uint64_t x[3] = {Load64BE(in), Load64BE(in + 8), Load64BE(in + 16)};
  const auto pass = [&](std::size_t k) {
    for (auto& lane : x) lane = DesCrypt(s + k * kScheduleBytes, lane);
  };
  const auto exchange = [&] {
    // Exchanging twice restores the lanes, so the same exchanges between inverse passes in reverse
    // order decrypt.
    const std::uint64_t lo1 = x[0] & 0xFFFFFFFFu, hi2 = x[1] >> 32;
    x[0] = (x[0] & ~std::uint64_t{0xFFFFFFFFu}) | hi2;
    x[1] = (lo1 << 32) | (x[1] & 0xFFFFFFFFu);
  };
  pass(a);
  exchange();
  pass(b);
  exchange();
  pass(c);
  Store64BE(out, x[0]);
  Store64BE(out + 8, x[1]);
  Store64BE(out + 16, x[2]);
}

}  // namespace

// --- TDesCipher -------------------------------------------------------------------------

TDesCipher::TDesCipher(const std::string& Password, std::shared_ptr<TCryptObject> Chain)
    : TCipher(Geometry, std::move(Chain)) {
  ConstructKey(Password);
}

// Takes a derived class's geometry and does not key; TTripleDesCipher and TTripleDesLanesCipher
// key in their own constructor bodies.
TDesCipher::TDesCipher(const TCipherGeometry& Geometry, std::shared_ptr<TCryptObject> Chain)
    : TCipher(Geometry, std::move(Chain)) {}

void TDesCipher::Init(const void* Key, std::int32_t Size, const void* IV) {
  StartInit(Size);
  std::uint8_t k[8] = {};
  // Key bytes go into 8 zeroed bytes, so a shorter key is padded with zeros.
  if (Size > 0) std::memcpy(k, Key, static_cast<std::size_t>(Size));
  // Schedule area: the encryption schedule at offset 0 and the reversed one at offset 128.
  MakeSchedule(k, ScheduleBytes(), false);
  MakeSchedule(k, ScheduleBytes() + kScheduleBytes, true);
  // The key copy is wiped once both schedules are built from it.
  SecureZero(k, sizeof k);
  FinishInit(IV);
}

void TDesCipher::EncodeBlock(std::uint8_t* Block) {
  DesBlock(ScheduleBytes(), Block, Block);
}

void TDesCipher::DecodeBlock(std::uint8_t* Block) {
  // Decryption uses the reversed schedule at offset 128, so the same DesCrypt serves both
  // directions.
  DesBlock(ScheduleBytes() + kScheduleBytes, Block, Block);
}

void TDesCipher::EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i) DesBlock(ScheduleBytes(), In + 8 * i, Out + 8 * i);
}

void TDesCipher::DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  const std::uint8_t* s = ScheduleBytes() + kScheduleBytes;
  for (std::size_t i = 0; i < Count; ++i) DesBlock(s, In + 8 * i, Out + 8 * i);
}

// --- TTripleDesCipher -------------------------------------------------------------------

TTripleDesCipher::TTripleDesCipher(const std::string& Password, std::shared_ptr<TCryptObject> Chain)
    : TDesCipher(Geometry, std::move(Chain)) {
  ConstructKey(Password);
}

TTripleDesCipher::TTripleDesCipher(const TCipherGeometry& Geometry,
                                   std::shared_ptr<TCryptObject> Chain)
    : TDesCipher(Geometry, std::move(Chain)) {}

void TTripleDesCipher::Init(const void* Key, std::int32_t Size, const void* IV) {
  StartInit(Size);
  std::uint8_t k[24] = {};
  // K1, K2 and K3 are bytes 0-7, 8-15 and 16-23 of a 24-byte copy; any bytes the key does not
  // supply stay zero.
  if (Size > 0) std::memcpy(k, Key, static_cast<std::size_t>(Size));
  std::uint8_t* s = ScheduleBytes();
  // Six schedules of 128 bytes, 768 bytes in all. Each key appears once in encryption order and
  // once reversed, in the slots kEk1 to kDk1.
  MakeSchedule(k, s + kEk1 * kScheduleBytes, false);
  MakeSchedule(k + 8, s + kDk2 * kScheduleBytes, true);
  MakeSchedule(k + 16, s + kEk3 * kScheduleBytes, false);
  MakeSchedule(k + 16, s + kDk3 * kScheduleBytes, true);
  MakeSchedule(k + 8, s + kEk2 * kScheduleBytes, false);
  MakeSchedule(k, s + kDk1 * kScheduleBytes, true);
  SecureZero(k, sizeof k);
  FinishInit(IV);
}

// Single blocks take the same path as runs of blocks, with Count 1.
void TTripleDesCipher::EncodeBlock(std::uint8_t* Block) {
  EncodeBlocks(Block, Block, 1);
}

void TTripleDesCipher::DecodeBlock(std::uint8_t* Block) {
  DecodeBlocks(Block, Block, 1);
}

void TTripleDesCipher::EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  const std::uint8_t* s = ScheduleBytes();
  for (std::size_t i = 0; i < Count; ++i) {
    Store64BE(Out + 8 * i, Ede(s, kEk1, kDk2, kEk3, Load64BE(In + 8 * i)));
  }
}

void TTripleDesCipher::DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  const std::uint8_t* s = ScheduleBytes();
  for (std::size_t i = 0; i < Count; ++i) {
    // D(K3), E(K2), D(K1) undoes the three encryption passes in reverse order.
    Store64BE(Out + 8 * i, Ede(s, kDk3, kEk2, kDk1, Load64BE(In + 8 * i)));
  }
}

// --- TTripleDesLanesCipher --------------------------------------------------------------

TTripleDesLanesCipher::TTripleDesLanesCipher(const std::string& Password,
                                             std::shared_ptr<TCryptObject> Chain)
    : TTripleDesCipher(Geometry, std::move(Chain)) {
  ConstructKey(Password);
}

void TTripleDesLanesCipher::EncodeBlock(std::uint8_t* Block) {
  EncodeBlocks(Block, Block, 1);
}

void TTripleDesLanesCipher::DecodeBlock(std::uint8_t* Block) {
  DecodeBlocks(Block, Block, 1);
}

void TTripleDesLanesCipher::EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out,
                                         std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i) {
    // Each 24-byte block uses the E(K1), D(K2), E(K3) slots, one pass on every lane per slot, with
    // exchanges between the passes.
    LanesBlock(ScheduleBytes(), kEk1, kDk2, kEk3, In + 24 * i, Out + 24 * i);
  }
}

void TTripleDesLanesCipher::DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out,
                                         std::size_t Count) {
  for (std::size_t i = 0; i < Count; ++i) {
    // The inverse of EncodeBlocks: the D(K3), E(K2), D(K1) slots with the same exchanges.
    LanesBlock(ScheduleBytes(), kDk3, kEk2, kDk1, In + 24 * i, Out + 24 * i);
  }
}

}  // namespace vl
