// Rijndael with 128-bit blocks. Table driven (32-bit tables combining SubBytes with
// MixColumns); where the processor has the AES instructions, runs of whole blocks are
// decrypted with them instead, eight blocks at a time. The AES instructions take any round
// keys, so the 8-word key expansion of this system runs on them as well.
#include <array>
#include <cstdint>
#include <cstring>

#include "crypto/GaloisField.h"
#include "crypto/ZACipher.h"
#include "platform/ByteOrder.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// VL_AES_NI is defined only on x86 builds. Elsewhere the `#if VL_AES_NI` tests see an undefined
// macro, which counts as 0, so only the table code is compiled.
#define VL_AES_NI 1
#endif

namespace vl {

namespace {

// Multiplies by x in GF(2^8) modulo 0x11B: shift left one bit, and if the top bit fell off, reduce
// by the low byte 0x1B. For example, XTime(0x80) = 0x00 ^ 0x1B = 0x1B.
constexpr std::uint8_t XTime(std::uint8_t a) {
  return static_cast<std::uint8_t>((a << 1) ^ ((a & 0x80) ? 0x1B : 0x00));
}

// Shift-and-add product: for each set bit i of b it XORs in a·x^i, which XTime builds step by
// step. The loop ends after at most 8 passes. For example, GMul(0x57, 0x13) = 0xFE.
constexpr std::uint8_t GMul(std::uint8_t a, std::uint8_t b) {
  std::uint8_t r = 0;
  while (b != 0) {
    if (b & 1) r ^= a;
    a = XTime(a);
    b >>= 1;
  }
  return r;
}

// Te[k] and Td[k] are the same packed column word rotated right by 8k bits, so one table serves
// each row position of a column.
struct TAesTables {
  std::array<std::uint8_t, 256> S{}, Si{};
  std::array<std::array<std::uint32_t, 256>, 4> Te{}, Td{};
};

// constexpr, so kAes is built by the compiler and nothing is computed at run time.
constexpr TAesTables MakeAesTables() {
  TAesTables t;
  // S-box: the multiplicative inverse in GF(2^8) mod 0x11B, then the affine map of FIPS-197.
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t inv = GfInverse(static_cast<std::uint8_t>(x), GMul);
    std::uint8_t s = 0x63;
    for (int i = 0; i < 8; ++i) {
      // Bit i of the result is inv bits i, i+4, i+5, i+6 and i+7 (mod 8) XORed with bit i of 0x63.
      // For x = 1, inv = 1 sets bits 0 to 4, giving 0x1F ^ 0x63 = 0x7C, as the static_assert below
      // checks.
      const int bit = ((inv >> i) ^ (inv >> ((i + 4) % 8)) ^ (inv >> ((i + 5) % 8)) ^
                       (inv >> ((i + 6) % 8)) ^ (inv >> ((i + 7) % 8))) &
                      1;
      s ^= static_cast<std::uint8_t>(bit << i);
    }
    t.S[static_cast<std::size_t>(x)] = s;
    // S is a permutation, so every Si entry is written exactly once.
    t.Si[s] = static_cast<std::uint8_t>(x);
  }
  for (int x = 0; x < 256; ++x) {
    const std::uint8_t s = t.S[static_cast<std::size_t>(x)];
    const std::uint8_t si = t.Si[static_cast<std::size_t>(x)];
    // e is the MixColumns column (2s, s, s, 3s) packed big-endian from the top byte. d is
    // InvMixColumns (14, 9, 13, 11) applied to Si[x], so Td already includes the inverse S-box.
    const std::uint32_t e = static_cast<std::uint32_t>(GMul(s, 2)) << 24 |
                            static_cast<std::uint32_t>(s) << 16 |
                            static_cast<std::uint32_t>(s) << 8 | GMul(s, 3);
    const std::uint32_t d = static_cast<std::uint32_t>(GMul(si, 14)) << 24 |
                            static_cast<std::uint32_t>(GMul(si, 9)) << 16 |
                            static_cast<std::uint32_t>(GMul(si, 13)) << 8 | GMul(si, 11);
    for (int k = 0; k < 4; ++k) {
      const int r = 8 * k;
      t.Te[static_cast<std::size_t>(k)][static_cast<std::size_t>(x)] =
          r == 0 ? e : (e >> r) | (e << (32 - r));
      t.Td[static_cast<std::size_t>(k)][static_cast<std::size_t>(x)] =
          r == 0 ? d : (d >> r) | (d << (32 - r));
    }
  }
  return t;
}

constexpr TAesTables kAes = MakeAesTables();
static_assert(kAes.S[0] == 0x63 && kAes.S[1] == 0x7C && kAes.S[0x53] == 0xED);

constexpr const auto& Te0 = kAes.Te[0];
constexpr const auto& Te1 = kAes.Te[1];
constexpr const auto& Te2 = kAes.Te[2];
constexpr const auto& Te3 = kAes.Te[3];
constexpr const auto& Td0 = kAes.Td[0];
constexpr const auto& Td1 = kAes.Td[1];
constexpr const auto& Td2 = kAes.Td[2];
constexpr const auto& Td3 = kAes.Td[3];
constexpr const auto& Sb = kAes.S;
constexpr const auto& Sib = kAes.Si;

// Applies the S-box to each byte of a word. Used only by the key expansion.
inline std::uint32_t SubWord(std::uint32_t w) {
  return static_cast<std::uint32_t>(Sb[w >> 24]) << 24 |
         static_cast<std::uint32_t>(Sb[(w >> 16) & 0xFF]) << 16 |
         static_cast<std::uint32_t>(Sb[(w >> 8) & 0xFF]) << 8 | Sb[w & 0xFF];
}

// Schedule layout: 60 encryption round-key words, then 60 decryption round-key words (in
// decryption order, the inner ones passed through InvMixColumns for the table rounds).
constexpr std::size_t kDecOffset = 60;

// The state is four big-endian column words. rk must hold 4·(Rounds + 1) words. Each output column
// t_i takes row 0 from column i, row 1 from i+1, row 2 from i+2 and row 3 from i+3, which is
// ShiftRows folded into the lookups. All input is read before out is written, so in may equal out.
void EncryptBlock(const std::uint32_t* rk, int Rounds, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t s0 = Load32BE(in) ^ rk[0];
  std::uint32_t s1 = Load32BE(in + 4) ^ rk[1];
  std::uint32_t s2 = Load32BE(in + 8) ^ rk[2];
  std::uint32_t s3 = Load32BE(in + 12) ^ rk[3];
  for (int r = 1; r < Rounds; ++r) {
    rk += 4;
    const std::uint32_t t0 =
        Te0[s0 >> 24] ^ Te1[(s1 >> 16) & 0xFF] ^ Te2[(s2 >> 8) & 0xFF] ^ Te3[s3 & 0xFF] ^ rk[0];
    const std::uint32_t t1 =
        Te0[s1 >> 24] ^ Te1[(s2 >> 16) & 0xFF] ^ Te2[(s3 >> 8) & 0xFF] ^ Te3[s0 & 0xFF] ^ rk[1];
    const std::uint32_t t2 =
        Te0[s2 >> 24] ^ Te1[(s3 >> 16) & 0xFF] ^ Te2[(s0 >> 8) & 0xFF] ^ Te3[s1 & 0xFF] ^ rk[2];
    const std::uint32_t t3 =
        Te0[s3 >> 24] ^ Te1[(s0 >> 16) & 0xFF] ^ Te2[(s1 >> 8) & 0xFF] ^ Te3[s2 & 0xFF] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The final round has no MixColumns, so it looks up plain S-box bytes with the same ShiftRows
  // selection and adds the last key.
  const auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                        std::uint32_t k) {
    return (static_cast<std::uint32_t>(Sb[a >> 24]) << 24 |
            static_cast<std::uint32_t>(Sb[(b >> 16) & 0xFF]) << 16 |
            static_cast<std::uint32_t>(Sb[(c >> 8) & 0xFF]) << 8 | Sb[d & 0xFF]) ^
           k;
  };
  Store32BE(out, last(s0, s1, s2, s3, rk[0]));
  Store32BE(out + 4, last(s1, s2, s3, s0, rk[1]));
  Store32BE(out + 8, last(s2, s3, s0, s1, rk[2]));
  Store32BE(out + 12, last(s3, s0, s1, s2, rk[3]));
}

// The equivalent inverse cipher. InvShiftRows takes row 1 from column i−1, row 2 from i−2 and row
// 3 from i−3. rk must be the decryption half, whose inner keys have already been through
// InvMixColumns so they can be XORed after the Td lookups.
void DecryptBlock(const std::uint32_t* rk, int Rounds, const std::uint8_t* in, std::uint8_t* out) {
  std::uint32_t s0 = Load32BE(in) ^ rk[0];
  std::uint32_t s1 = Load32BE(in + 4) ^ rk[1];
  std::uint32_t s2 = Load32BE(in + 8) ^ rk[2];
  std::uint32_t s3 = Load32BE(in + 12) ^ rk[3];
  for (int r = 1; r < Rounds; ++r) {
    rk += 4;
    const std::uint32_t t0 =
        Td0[s0 >> 24] ^ Td1[(s3 >> 16) & 0xFF] ^ Td2[(s2 >> 8) & 0xFF] ^ Td3[s1 & 0xFF] ^ rk[0];
    const std::uint32_t t1 =
        Td0[s1 >> 24] ^ Td1[(s0 >> 16) & 0xFF] ^ Td2[(s3 >> 8) & 0xFF] ^ Td3[s2 & 0xFF] ^ rk[1];
    const std::uint32_t t2 =
        Td0[s2 >> 24] ^ Td1[(s1 >> 16) & 0xFF] ^ Td2[(s0 >> 8) & 0xFF] ^ Td3[s3 & 0xFF] ^ rk[2];
    const std::uint32_t t3 =
        Td0[s3 >> 24] ^ Td1[(s2 >> 16) & 0xFF] ^ Td2[(s1 >> 8) & 0xFF] ^ Td3[s0 & 0xFF] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  const auto last = [&](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d,
                        std::uint32_t k) {
    return (static_cast<std::uint32_t>(Sib[a >> 24]) << 24 |
            static_cast<std::uint32_t>(Sib[(b >> 16) & 0xFF]) << 16 |
            static_cast<std::uint32_t>(Sib[(c >> 8) & 0xFF]) << 8 | Sib[d & 0xFF]) ^
           k;
  };
  // The last round reverses the rotation direction in the same way and applies the inverse S-box
  // only.
  Store32BE(out, last(s0, s3, s2, s1, rk[0]));
  Store32BE(out + 4, last(s1, s0, s3, s2, rk[1]));
  Store32BE(out + 8, last(s2, s1, s0, s3, rk[2]));
  Store32BE(out + 12, last(s3, s2, s1, s0, rk[3]));
}

#if VL_AES_NI

bool HaveAesNi() {
  // The function-local static is initialised once, thread-safely. Both features are required
  // because AesNiDecrypt is compiled with target("aes,sse4.1").
  static const bool have = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return have;
}

// Decrypts Count blocks with the AES instructions; with Chain, in register-XOR mode with the
// register at F (P := D(C) ^ F, F := F ^ C), else as ECB. In may equal Out.
template <bool Chain>
__attribute__((target("aes,sse4.1"))) void AesNiDecrypt(const std::uint32_t* ek, int Rounds,
                                                        const std::uint8_t* In, std::uint8_t* Out,
                                                        std::size_t Count, std::uint8_t* F) {
  // The decryption keys of the equivalent inverse cipher: the round keys in reverse, the
  // inner ones through InvMixColumns.
  alignas(16) std::uint8_t bytes[15][16] = {};
  // bytes has room for 15 round keys, the most that 14 rounds need. Store32BE puts each word in
  // the byte order the instructions expect.
  for (int r = 0; r <= Rounds; ++r) {
    for (int c = 0; c < 4; ++c) Store32BE(bytes[r] + 4 * c, ek[4 * r + c]);
  }
  __m128i dk[15];
  // dk[0] is the last encryption key, and the inner keys go through aesimc in reverse order. This
  // rebuilds the decryption schedule on every call from ek alone.
  dk[0] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[Rounds]));
  for (int r = 1; r < Rounds; ++r) {
    dk[r] = _mm_aesimc_si128(_mm_load_si128(reinterpret_cast<const __m128i*>(bytes[Rounds - r])));
  }
  dk[Rounds] = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes[0]));

  // In ECB mode f is never read. In Chain mode it is loaded unaligned because Register has no
  // alignment rule.
  __m128i f = Chain ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(F)) : _mm_setzero_si128();
  const auto* in = reinterpret_cast<const __m128i*>(In);
  auto* out = reinterpret_cast<__m128i*>(Out);
  constexpr std::size_t W = 8;
  std::size_t i = 0;
  // Whole groups of 8 are handled here, and the rest go block by block below. For example, Count =
  // 19 gives two groups (16 blocks) and then 3 single blocks.
  for (; i + W <= Count; i += W) {
    // Eight independent blocks keep the AES unit busy; the ciphertext is read again for the
    // register afterwards rather than held in registers through the rounds.
    __m128i b[W];
#pragma GCC unroll 8
    for (std::size_t k = 0; k < W; ++k) b[k] = _mm_xor_si128(_mm_loadu_si128(in + i + k), dk[0]);
    for (int r = 1; r < Rounds; ++r) {
      const __m128i key = dk[r];
#pragma GCC unroll 8
      for (std::size_t k = 0; k < W; ++k) b[k] = _mm_aesdec_si128(b[k], key);
    }
#pragma GCC unroll 8
    for (std::size_t k = 0; k < W; ++k) {
      b[k] = _mm_aesdeclast_si128(b[k], dk[Rounds]);
      if constexpr (Chain) {
        b[k] = _mm_xor_si128(b[k], f);
        // f is updated in block order, so each block is XORed with the register that holds all
        // earlier ciphertexts. The ciphertext is read back from In, which is still intact when In
        // == Out because the stores happen only in the next loop.
        f = _mm_xor_si128(f, _mm_loadu_si128(in + i + k));
      }
    }
#pragma GCC unroll 8
    for (std::size_t k = 0; k < W; ++k) _mm_storeu_si128(out + i + k, b[k]);
  }
  for (; i < Count; ++i) {
    // The ciphertext is kept in c before the store, so in-place decryption still has it for the
    // register update.
    const __m128i c = _mm_loadu_si128(in + i);
    __m128i b = _mm_xor_si128(c, dk[0]);
    for (int r = 1; r < Rounds; ++r) b = _mm_aesdec_si128(b, dk[r]);
    b = _mm_aesdeclast_si128(b, dk[Rounds]);
    if constexpr (Chain) {
      b = _mm_xor_si128(b, f);
      f = _mm_xor_si128(f, c);
    }
    _mm_storeu_si128(out + i, b);
  }
  // Writes the register back so the next call continues the same chain.
  if constexpr (Chain) _mm_storeu_si128(reinterpret_cast<__m128i*>(F), f);
  // Wipes the stack copies of the key material.
  SecureZero(bytes, sizeof bytes);
  SecureZero(dk, sizeof dk);
}

#endif  // VL_AES_NI

}  // namespace

TRijndaelCipher::TRijndaelCipher(const std::string& Password, std::shared_ptr<TCryptObject> Chain)
    : TCipher(Geometry, std::move(Chain)) {
  ConstructKey(Password);
}

void TRijndaelCipher::Init(const void* Key, std::int32_t Size, const void* IV) {
  StartInit(Size);
  // Key sizes are rounded up to 4, 6 or 8 words, giving 10, 12 or 14 rounds. For example, Size =
  // 20 gives nk = 6 and FRounds = 12, with key bytes 20 to 23 zero-filled from padded.
  const int nk = Size <= 16 ? 4 : Size <= 24 ? 6 : 8;
  FRounds = nk + 6;
  std::uint8_t padded[32] = {};
  if (Size > 0) std::memcpy(padded, Key, static_cast<std::size_t>(Size));
  std::uint32_t tk[8];
  for (int j = 0; j < nk; ++j) tk[j] = Load32BE(padded + 4 * j);

  std::uint32_t* ek = ScheduleWords();
  // total is 44, 52 or 60 words; 60 fits exactly below kDecOffset.
  const int total = 4 * (FRounds + 1);
  int t = 0;
  // The t < total checks cut the last group short. With nk = 6, 6 + 8·6 = 54 exceeds 52, so the
  // final group stores only 4 words; with nk = 8, the seventh group stores 4.
  for (int j = 0; j < nk && t < total; ++j) ek[t++] = tk[j];
  std::uint8_t rcon = 1;
  while (t < total) {
    tk[0] ^=
        SubWord((tk[nk - 1] << 8) | (tk[nk - 1] >> 24)) ^ (static_cast<std::uint32_t>(rcon) << 24);
    rcon = XTime(rcon);
    if (nk != 8) {
      for (int j = 1; j < nk; ++j) tk[j] ^= tk[j - 1];
    } else {
      // The 8-word expansion of this system: the first chaining pass runs over all seven
      // words (FIPS-197 stops after the third), then the SubWord step on word 4 and the
      // chaining of words 5 to 7 follow as in FIPS-197.
      for (int j = 1; j < 8; ++j) tk[j] ^= tk[j - 1];
      tk[4] ^= SubWord(tk[3]);
      for (int j = 5; j < 8; ++j) tk[j] ^= tk[j - 1];
    }
    for (int j = 0; j < nk && t < total; ++j) ek[t++] = tk[j];
  }

  // Decryption keys: the rounds in reverse, inner ones through InvMixColumns.
  std::uint32_t* dk = ek + kDecOffset;
  for (int r = 0; r <= FRounds; ++r) {
    for (int c = 0; c < 4; ++c) {
      const std::uint32_t w = ek[4 * (FRounds - r) + c];
      // The first and last decryption keys are kept as they are. For inner keys, Td0[Sb[b]] equals
      // the InvMixColumns coefficients times Si[Sb[b]] = b, so XORing the four lookups gives
      // InvMixColumns(w).
      dk[4 * r + c] = (r == 0 || r == FRounds) ? w
                                               : Td0[Sb[w >> 24]] ^ Td1[Sb[(w >> 16) & 0xFF]] ^
                                                     Td2[Sb[(w >> 8) & 0xFF]] ^ Td3[Sb[w & 0xFF]];
    }
  }
  SecureZero(padded, sizeof padded);
  SecureZero(tk, sizeof tk);
  FinishInit(IV);
}

void TRijndaelCipher::EncodeBlock(std::uint8_t* Block) {
  // Works in place, which EncryptBlock allows.
  EncryptBlock(ScheduleWords(), FRounds, Block, Block);
}

void TRijndaelCipher::DecodeBlock(std::uint8_t* Block) {
  DecryptBlock(ScheduleWords() + kDecOffset, FRounds, Block, Block);
}

void TRijndaelCipher::DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
#if VL_AES_NI
  if (HaveAesNi()) {
    // Passes the encryption half, because AesNiDecrypt derives its own decryption keys with
    // aesimc.
    AesNiDecrypt<false>(ScheduleWords(), FRounds, In, Out, Count, nullptr);
    return;
  }
#endif
  const std::uint32_t* dk = ScheduleWords() + kDecOffset;
  // Fallback: block-by-block table decryption with the precomputed decryption half.
  for (std::size_t i = 0; i < Count; ++i) DecryptBlock(dk, FRounds, In + 16 * i, Out + 16 * i);
}

// Returns false and touches nothing when there are no AES instructions, leaving the register-XOR
// decryption to the caller.
bool TRijndaelCipher::DecodeBlocksRegisterXor(const std::uint8_t* In, std::uint8_t* Out,
                                              std::size_t Count, std::uint8_t* Register) {
#if VL_AES_NI
  if (HaveAesNi()) {
    AesNiDecrypt<true>(ScheduleWords(), FRounds, In, Out, Count, Register);
    return true;
  }
#else
  (void)In, (void)Out, (void)Count, (void)Register;
#endif
  return false;
}

}  // namespace vl
