// Known answers of the block ciphers and hashes, and the behaviour of the cipher framework.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/ZACipher.h"

namespace vl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits at a time; a trailing odd digit is dropped, so "0a1" gives the single byte
// 0x0a.
Bytes Hex(const std::string& s) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoul(s.substr(i, 2), nullptr, 16)));
  }
  return out;
}

// Lowercase, high nibble first, two characters per byte, so results can be compared directly with
// the lowercase expected strings below.
std::string ToHex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

// Same seeded generator as in the block tests: the same seed always gives the same bytes.
Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

using Factory = std::function<std::unique_ptr<TCipher>()>;

// Each call of the returned factory creates a fresh, unkeyed cipher of type C, so no test case
// shares key state with another.
template <class C>
Factory Make() {
  return [] { return std::make_unique<C>(); };
}

// --- Block cipher known answers ---------------------------------------------------------

struct BlockKat {
  // Key, plaintext and expected ciphertext are hex strings for a single block; name becomes the
  // test name.
  const char* name;
  Factory make;
  const char* key;
  const char* plain;
  const char* cipher;
};

class BlockKatTest : public ::testing::TestWithParam<BlockKat> {};

// The cipher is keyed with raw key bytes and no IV, and the plaintext must be exactly one block.
// The expected ciphertext is also decoded on its own, so a decoder fault cannot hide behind a
// matching encoder fault.
TEST_P(BlockKatTest, EncodesAndDecodes) {
  const BlockKat& k = GetParam();
  auto c = k.make();
  const Bytes key = Hex(k.key), plain = Hex(k.plain), expected = Hex(k.cipher);
  c->Init(key.data(), static_cast<std::int32_t>(key.size()), nullptr);
  ASSERT_EQ(plain.size(), static_cast<std::size_t>(c->BlockBytes()));
  Bytes block = plain;
  c->EncodeBlock(block.data());
  // The comparison is made in hex text, so a failure prints readable values; this needs the
  // expected string in lowercase.
  EXPECT_EQ(ToHex(block.data(), block.size()), k.cipher);
  c->DecodeBlock(block.data());
  EXPECT_EQ(block, plain);
  block = expected;
  c->DecodeBlock(block.data());
  EXPECT_EQ(block, plain);
}

// Published vectors: FIPS-197 (appendices B and C), FIPS 46-3 / NBS DES validation, Schneier's
// Blowfish set, the Square reference vectors, Crypto++'s three-key triple DES set. Where the
// algorithm is this system's own variant, the check values it is defined by.
const BlockKat kBlockKats[] = {
    {"AES128", Make<TRijndaelCipher>(), "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"AES128AppB", Make<TRijndaelCipher>(), "2b7e151628aed2a6abf7158809cf4f3c",
     "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
    {"AES192", Make<TRijndaelCipher>(), "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    // 32-byte keys: this system's expansion (FIPS-197 AES-256 would give 8ea2b7ca...).
    {"Rijndael256Variant", Make<TRijndaelCipher>(),
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "7db8ca4ebc1555cd9b4e8c321b572299"},
    {"DesFips", Make<TDesCipher>(), "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405"},
    {"DesNowIsT", Make<TDesCipher>(), "0123456789abcdef", "4e6f772069732074", "3fa40e8a984d4815"},
    {"DesNbsVarText", Make<TDesCipher>(), "0101010101010101", "8000000000000000",
     "95f8a5e5dd31d900"},
    {"DesNbsVarKey", Make<TDesCipher>(), "8001010101010101", "0000000000000000",
     "95a8d72813daa94d"},
    {"TripleDes", Make<TTripleDesCipher>(), "0123456789abcdeffedcba987654321089abcdef01234567",
     "0123456789abcde7", "de0b7c06ae5e0ed5"},
    {"BlowfishZero", Make<TBlowfishCipher>(), "0000000000000000", "0000000000000000",
     "4ef997456198dd78"},
    {"BlowfishOnes", Make<TBlowfishCipher>(), "ffffffffffffffff", "ffffffffffffffff",
     "51866fd5b85ecb8a"},
    {"BlowfishMixed", Make<TBlowfishCipher>(), "fedcba9876543210", "0123456789abcdef",
     "0aceab0fc6a0a28d"},
    {"BlowfishLongKey", Make<TBlowfishCipher>(),
     "6162636465666768696a6b6c6d6e6f707172737475767778797a", "424c4f5746495348",
     "324ed0fef413a203"},
    // Twofish with this system's odd subkeys (published Twofish gives 9f589f5c...).
    {"TwofishZeroVariant", Make<TTwofishCipher>(), "00000000000000000000000000000000",
     "00000000000000000000000000000000", "9ccca731b3d900d85d912173155ba26d"},
    {"SquareZero", Make<TSquareCipher>(), "00000000000000000000000000000000",
     "00000000000000000000000000000000", "3c00428f8abbc0b84f057cc19c26f8cf"},
    {"SquareCount", Make<TSquareCipher>(), "000102030405060708090a0b0c0d0e0f",
     "000102030405060708090a0b0c0d0e0f", "7c3491d94994e70f0ec2e7a5ccb5a14f"},
    {"SquareRandom", Make<TSquareCipher>(), "915f4619be41b2516355a50110a9ce91",
     "21a5dbee154b8f6d6ff33b98f448e95a", "3388801f66e7fcc0bce522a23a4f0c7f"},
};

INSTANTIATE_TEST_SUITE_P(Published, BlockKatTest, ::testing::ValuesIn(kBlockKats),
                         [](const auto& info) { return std::string(info.param.name); });

// A key of odd length must behave like the same key zero-padded to the next size of 16, 24 or 32,
// with 10, 12 or 14 rounds. For example, a 20-byte key acts as a 24-byte key with 12 rounds.
TEST(Rijndael, KeyLengthsPadToTheNextSize) {
  const Bytes key = Random(32, 1);
  const Bytes block = Random(16, 2);
  struct Case {
    std::int32_t size, padded, rounds;
  };
  for (const Case& k : {Case{10, 16, 10}, Case{20, 24, 12}, Case{30, 32, 14}}) {
    TRijndaelCipher shortKey, padded;
    shortKey.Init(key.data(), k.size, nullptr);
    Bytes paddedKey(key.begin(), key.begin() + k.size);
    paddedKey.resize(static_cast<std::size_t>(k.padded), 0);
    padded.Init(paddedKey.data(), k.padded, nullptr);
    EXPECT_EQ(shortKey.Rounds(), k.rounds);
    Bytes a = block, b = block;
    shortKey.EncodeBlock(a.data());
    padded.EncodeBlock(b.data());
    EXPECT_EQ(a, b) << k.size;
  }
}

// With the same 8-byte key in all three positions, the 24-byte block is checked lane by lane
// against single DES under that key: only the third 8-byte lane may match, the first two must not,
// and decoding must restore all 24 bytes.
TEST(TripleDesLanes, LaneThreeIsTripleDesAndTheOthersAreMixed) {
  const Bytes k = Hex("0123456789abcdef");
  Bytes key3;
  for (int i = 0; i < 3; ++i) key3.insert(key3.end(), k.begin(), k.end());
  TTripleDesLanesCipher lanes;
  TDesCipher des;
  lanes.Init(key3.data(), 24, nullptr);
  des.Init(k.data(), 8, nullptr);
  const Bytes block = Random(24, 3);
  Bytes out = block;
  lanes.EncodeBlock(out.data());
  for (int lane = 0; lane < 3; ++lane) {
    Bytes single(block.begin() + 8 * lane, block.begin() + 8 * lane + 8);
    des.EncodeBlock(single.data());
    const bool same = std::equal(single.begin(), single.end(), out.begin() + 8 * lane);
    EXPECT_EQ(same, lane == 2) << "lane " << lane + 1;
  }
  lanes.DecodeBlock(out.data());
  EXPECT_EQ(out, block);
}

// A 16-byte key must encrypt exactly like the same 16 bytes followed by 8 zero bytes.
TEST(TripleDesLanes, SixteenByteKeyPadsK3WithZeros) {
  const Bytes key = Random(16, 4);
  Bytes padded = key;
  padded.resize(24, 0);
  TTripleDesLanesCipher a, b;
  a.Init(key.data(), 16, nullptr);
  b.Init(padded.data(), 24, nullptr);
  Bytes x = Random(24, 5), y = x;
  a.EncodeBlock(x.data());
  b.EncodeBlock(y.data());
  EXPECT_EQ(x, y);
  // Lane 3 with K1 = K2 = K3 = 0 reduces to single DES under the zero key.
  TTripleDesLanesCipher zero;
  TDesCipher des;
  const Bytes zeros(24, 0);
  zero.Init(zeros.data(), 24, nullptr);
  des.Init(zeros.data(), 8, nullptr);
  Bytes lanes = Random(24, 6);
  Bytes lane3(lanes.begin() + 16, lanes.end());
  zero.EncodeBlock(lanes.data());
  des.EncodeBlock(lane3.data());
  EXPECT_TRUE(std::equal(lane3.begin(), lane3.end(), lanes.begin() + 16));
}

// The bulk block operations (AES-NI through OpenSSL for Rijndael) agree with the single-block
// ones for every class and key length, and undo each other.
TEST(BlockCiphers, BulkOperationsMatchSingleBlocks) {
  struct Case {
    const char* name;
    Factory make;
    std::int32_t keyBytes;
  };
  const Case cases[] = {
      {"rijndael16", Make<TRijndaelCipher>(), 16}, {"rijndael24", Make<TRijndaelCipher>(), 24},
      {"rijndael32", Make<TRijndaelCipher>(), 32}, {"des", Make<TDesCipher>(), 8},
      {"3des", Make<TTripleDesCipher>(), 24},      {"lanes", Make<TTripleDesLanesCipher>(), 24},
      {"blowfish", Make<TBlowfishCipher>(), 32},   {"twofish16", Make<TTwofishCipher>(), 16},
      {"twofish24", Make<TTwofishCipher>(), 24},   {"twofish32", Make<TTwofishCipher>(), 32},
      {"square", Make<TSquareCipher>(), 16}};
  for (const Case& k : cases) {
    auto c = k.make();
    const Bytes key = Random(static_cast<std::size_t>(k.keyBytes), 7);
    c->Init(key.data(), k.keyBytes, nullptr);
    const auto bs = static_cast<std::size_t>(c->BlockBytes());
    const std::size_t count = 300;
    const Bytes plain = Random(bs * count, 8);
    Bytes bulk(plain.size()), single = plain;
    // The bulk call writes to a separate output and leaves plain unchanged, while the single-block
    // path works in place on its own copy.
    c->EncodeBlocks(plain.data(), bulk.data(), count);
    for (std::size_t i = 0; i < count; ++i) c->EncodeBlock(single.data() + i * bs);
    EXPECT_EQ(bulk, single) << k.name;
    Bytes back(plain.size());
    c->DecodeBlocks(bulk.data(), back.data(), count);
    EXPECT_EQ(back, plain) << k.name;
    for (std::size_t i = 0; i < count; ++i) c->DecodeBlock(single.data() + i * bs);
    EXPECT_EQ(single, plain) << k.name;
  }
}

// --- Hashes -----------------------------------------------------------------------------

std::string Digest(THash& h, const std::string& data, std::size_t piece) {
  // Data is fed in pieces of the given size with a shorter last piece, then a zero-length feed
  // that must change nothing. For example, 10 bytes with piece 7 are fed as 7, 3 and 0.
  h.Start();
  for (std::size_t i = 0; i < data.size(); i += piece) {
    const std::size_t n = std::min(piece, data.size() - i);
    h.Feed(data.data() + i, static_cast<std::int32_t>(n));
  }
  h.Feed(data.data(), 0);
  h.Finish();
  return ToHex(h.Digest(), static_cast<std::size_t>(h.DigestBytes()));
}

// Repeats a to z, so Alphabet(28) is the alphabet followed by "ab"; this gives inputs of exact
// lengths around the 64-byte block.
std::string Alphabet(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

struct HashKat {
  std::string input;
  const char* ripemd128;
  const char* ripemd256;
};

TEST(RipeMD, PublishedVectorsWholeAndInPieces) {
  // The first block: the published test vectors of both hashes. Then the lengths around the
  // padding boundary (55, 56, 57, 63, 64, 65 and two blocks), values from an independent
  // implementation.
  const HashKat kats[] = {
      {"", "cdf26213a150dc3ecb610f18f6b38b46",
       "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"a", "86be7afa339d0fc7cfc785e72f578d33",
       "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
      {"abc", "c14a12199c66e4ba84636b0f69144c77",
       "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"message digest", "9e327b3d6e523062afc1132d7df9d1b8",
       "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
      {Alphabet(26), "fd2aa607f71dc8f510714922b371834e",
       "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "a1aa0689d0fafa2ddc22e88b49133a06",
       "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d1e959eb179c911faea4624c60c5c702",
       "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "3f45ef194732c2dbb2c4a2c769795fa3",
       "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
      {Alphabet(55), "5571116dd3da15c513c20ea810aefb22",
       "d5a19217af807c45087c6538164818c4460da4bf6d2ab18164fedf3c27b9fddd"},
      {Alphabet(56), "eb4d47b07dc7f6f36d8b2f8c5dc05bbc",
       "7c34acf6247cdcc69d9bd979ca0f44a8b79e981f66e1981043545c78503878a8"},
      {Alphabet(57), "b231d8224eae864ef18e93bfc113ce90",
       "903a93dbf59580c6409595f0d03f11f7a3009547d34a576f43138f9e852a6270"},
      {Alphabet(63), "7dc92c8948409d8b17d98c16694e6ca2",
       "c1e3a7eb2087c4e40e6af240c5a2f75640dd559e59693c7715d52a3c3c23eb25"},
      {Alphabet(64), "11fa03c160d2804b3e85194385a9b3c7",
       "6df5422bfa102270ec291856b868c4ffcea5691d293d0c3b934be445c36c5dc1"},
      {Alphabet(65), "b63a18b5b618fdef871a71653ebce93b",
       "23995e3898d15f88e1757c87a650b3a743113ab177614ea9b8865d78e9d4a802"},
      {Alphabet(128), "b307b841e0468efbc6d7bc145e400cf3",
       "03574bc7335d44a64aa8544691d426af0b04a5119f92186c9bd34fea057ac1f4"},
      {Alphabet(129), "cb6b7dd648ff4870bff9ac8be86fc95f",
       "a0c857571cfe73088e58e7dae501553da49a9708757fc1d0e6af2075d18ba343"},
  };
  TRipeMD128Hash r128;
  TRipeMD256Hash r256;
  for (const HashKat& k : kats) {
    // Piece sizes: 1000 feeds each input whole, 1 feeds it byte by byte, 7 cuts across 64-byte
    // block boundaries, and 64 feeds exactly one block at a time.
    for (std::size_t piece : {std::size_t{1000}, std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
      EXPECT_EQ(Digest(r128, k.input, piece), k.ripemd128) << k.input.size() << "/" << piece;
      EXPECT_EQ(Digest(r256, k.input, piece), k.ripemd256) << k.input.size() << "/" << piece;
    }
  }
  const std::string million(1000000, 'a');
  // 99991 never divides 64, so the pieces do not line up with blocks; ten full pieces leave a last
  // piece of 90 bytes.
  EXPECT_EQ(Digest(r128, million, 99991), "4a7f5723f954eba1216c9d8f6320431f");
  EXPECT_EQ(Digest(r256, million, 99991),
            "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978");
}

TEST(MD4, Rfc1320Vectors) {
  TMD4Hash h;
  // Piece sizes 1, 5 and 13 split the inputs unevenly to check that incremental feeding matches.
  EXPECT_EQ(Digest(h, "", 1), "31d6cfe0d16ae931b73c59d7e0c089c0");
  EXPECT_EQ(Digest(h, "abc", 1), "a448017aaf21d8525fc10ae87aa6729d");
  EXPECT_EQ(Digest(h, "message digest", 5), "d9130a8164549fe818874806e1c7014b");
  EXPECT_EQ(
      Digest(h, "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
             13),
      "e33b4ddc9c38f2199c3e7b164fcc0536");
}

TEST(HashClasses, DigestLengthsAndDefault) {
  // DigestBytes() on a created object must agree with the digest length used by the pair table.
  EXPECT_EQ(TRipeMD128Hash::Class.Create()->DigestBytes(), 16);
  EXPECT_EQ(TRipeMD256Hash::Class.Create()->DigestBytes(), 32);
  EXPECT_EQ(TMD4Hash::Class.Create()->DigestBytes(), 16);
  EXPECT_EQ(DefaultKeyHashClass(), &TRipeMD256Hash::Class);
}

// --- Framework --------------------------------------------------------------------------

// Exposes the schedule area to check what keying leaves in it.
class ProbeRijndael : public TRijndaelCipher {
 public:
  using TRijndaelCipher::TRijndaelCipher;
  // Makes the protected schedule bytes readable to the tests.
  const std::uint8_t* Schedule() { return ScheduleBytes(); }
};

TEST(Framework, RekeyingWipesTheEarlierKey) {
  ProbeRijndael c;
  const Bytes longKey(32, 0xA5), shortKey(16, 0x3C);
  c.Init(longKey.data(), 32, nullptr);
  c.Init(shortKey.data(), 16, nullptr);
  // A 16-byte key fills 44 of the 60 round-key words of each half; the rest must be zero, not
  // what the 32-byte key left there.
  const std::uint8_t* s = c.Schedule();
  // The schedule is 480 bytes, or 120 words, in two halves of 60. Words 44 to 59 of each half must
  // be zero after the shorter key.
  for (std::size_t i = 44 * 4; i < 60 * 4; ++i) ASSERT_EQ(s[i], 0) << i;
  for (std::size_t i = (60 + 44) * 4; i < 120 * 4; ++i) ASSERT_EQ(s[i], 0) << i;
  // And the result equals a cipher that only ever saw the second key.
  TRijndaelCipher fresh;
  fresh.Init(shortKey.data(), 16, nullptr);
  Bytes a(16, 7), b(16, 7);
  c.EncodeBlock(a.data());
  fresh.EncodeBlock(b.data());
  EXPECT_EQ(a, b);

  // Wipe must clear the initialized bit and the whole schedule, and reset the start vector and
  // register to 0xFF bytes.
  c.Wipe();
  EXPECT_FALSE(c.GetStateBit(TCipher::sbInitialized));
  for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(s[i], 0) << i;
  EXPECT_EQ(Bytes(c.StartVector(), c.StartVector() + 16), Bytes(16, 0xFF));
  EXPECT_EQ(Bytes(c.Register(), c.Register() + 16), Bytes(16, 0xFF));
}

// Encrypting or decrypting before any key is set must throw ECipherException with ErrorNumber 3
// and a message naming the class.
TEST(Framework, UnkeyedCipherRaises) {
  TSquareCipher c;
  std::uint8_t buf[16] = {};
  try {
    c.DecryptBuffer(buf, buf, 16);
    FAIL() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorNumber, 3);
    EXPECT_STREQ(e.what(), "TSquareCipher is not initialized: call Init() or InitKey() first.");
  }
  EXPECT_THROW(c.EncryptBuffer(buf, buf, 16), ECipherException);
}

// A zero-length key throws with ErrorNumber 2, and the cipher stays uninitialized.
TEST(Framework, BlowfishRejectsAnEmptyKey) {
  TBlowfishCipher c;
  const std::uint8_t key[1] = {0};
  try {
    c.Init(key, 0, nullptr);
    FAIL() << "no exception";
  } catch (const ECipherException& e) {
    EXPECT_EQ(e.ErrorNumber, 2);
  }
  EXPECT_FALSE(c.GetStateBit(TCipher::sbInitialized));
}

// Keying without an IV leaves E(0xFF...) in the start vector. Passing that start vector back as
// the IV leaves 0xFF bytes there, and an explicit IV appears unchanged in the register.
TEST(Framework, StartVectorFromIV) {
  TRijndaelCipher c;
  const Bytes key(16, 1);
  c.Init(key.data(), 16, nullptr);
  Bytes ff(16, 0xFF);
  c.EncodeBlock(ff.data());
  EXPECT_EQ(Bytes(c.StartVector(), c.StartVector() + 16), ff);  // E(0xFF...)
  c.Init(key.data(), 16, c.StartVector());
  EXPECT_EQ(Bytes(c.StartVector(), c.StartVector() + 16), Bytes(16, 0xFF));
  const Bytes iv = Random(16, 9);
  c.Init(key.data(), 16, iv.data());
  EXPECT_EQ(Bytes(c.Register(), c.Register() + 16), iv);
}

TEST(Framework, KeyHashClassAndObject) {
  TTwofishCipher c;
  EXPECT_EQ(c.KeyHashClass(), DefaultKeyHashClass());
  // The hash object is kept while its class stays the same, and replaced when the class changes. A
  // null class falls back to the default.
  const auto h = c.KeyHash();
  c.SetKeyHashClass(&TRipeMD256Hash::Class);
  EXPECT_EQ(c.KeyHash(), h);  // same class: same object
  c.SetKeyHashClass(&TRipeMD128Hash::Class);
  EXPECT_NE(c.KeyHash(), h);
  EXPECT_EQ(c.KeyHash()->ClassType(), &TRipeMD128Hash::Class);
  c.SetKeyHashClass(nullptr);
  EXPECT_EQ(c.KeyHashClass(), DefaultKeyHashClass());
}

TEST(Framework, InitKeyUsesTheLeadingDigestBytes) {
  // DES takes 8 of RIPEMD-128's 16 digest bytes; a password constructor keys through the
  // default RIPEMD-256.
  for (const std::string& password : {std::string(), std::string("pass word")}) {
    TRipeMD128Hash h;
    h.Start();
    h.Feed(password.data(), static_cast<std::int32_t>(password.size()));
    h.Finish();
    TDesCipher byKey, byInitKey;
    byKey.Init(h.Digest(), 8, nullptr);
    byInitKey.SetKeyHashClass(&TRipeMD128Hash::Class);
    // InitKey hashes the password with the chosen class and must also set sbKeyedByInitKey, which
    // a raw Init does not.
    byInitKey.InitKey(password, nullptr);
    EXPECT_TRUE(byInitKey.GetStateBit(TCipher::sbKeyedByInitKey));
    Bytes a(8, 0x42), b(8, 0x42);
    byKey.EncodeBlock(a.data());
    byInitKey.EncodeBlock(b.data());
    EXPECT_EQ(a, b) << "password of " << password.size() << " bytes";
  }
  TRipeMD256Hash h;
  h.Start();
  h.Feed("pw", 2);
  h.Finish();
  // Constructing with a password keys through the default RIPEMD-256. All 32 digest bytes are
  // used, which matches Twofish's 32-byte maximum key.
  TTwofishCipher byKey, constructed("pw");
  byKey.Init(h.Digest(), 32, nullptr);
  Bytes a(16, 0x42), b(16, 0x42);
  byKey.EncodeBlock(a.data());
  constructed.EncodeBlock(b.data());
  EXPECT_EQ(a, b);
  EXPECT_TRUE(constructed.GetStateBit(TCipher::sbKeyedByInitKey));
}

// Mode 0 with whole blocks, a final partial block, and a buffer shorter than one block: the
// output keeps the length and decrypting undoes encrypting. Decrypting 0 bytes changes nothing.
TEST(Framework, RegisterXorModeRoundTrips) {
  // The sizes sit just below, at and just above the 8-, 16- and 24-byte block sizes, plus large
  // odd sizes, so every cipher meets both whole blocks and a partial tail.
  const Factory makers[] = {Make<TRijndaelCipher>(),       Make<TDesCipher>(),
                            Make<TTripleDesLanesCipher>(), Make<TBlowfishCipher>(),
                            Make<TTwofishCipher>(),        Make<TSquareCipher>()};
  for (const Factory& make : makers) {
    for (std::int32_t size : {1, 7, 15, 16, 17, 23, 24, 25, 100, 4096, 5000, 9001}) {
      auto enc = make(), dec = make();
      const Bytes key = Random(32, 10);
      enc->Init(key.data(), 32, nullptr);
      dec->Init(key.data(), 32, nullptr);
      const Bytes plain = Random(static_cast<std::size_t>(size), 11);
      Bytes buf = plain, other(plain.size());
      enc->EncryptBuffer(buf.data(), buf.data(), size);
      // Encryption must change the bytes, which rules out a cipher that silently does nothing.
      EXPECT_NE(buf, plain);
      dec->DecryptBuffer(buf.data(), other.data(), size);  // separate buffers
      EXPECT_EQ(other, plain) << enc->ClassName() << " " << size;
      // The register is saved so the following 0-byte decrypt can be shown to leave the chaining
      // state untouched.
      const Bytes reg(dec->Register(), dec->Register() + dec->BlockBytes());
      dec->DecryptBuffer(buf.data(), buf.data(), 0);
      EXPECT_EQ(Bytes(dec->Register(), dec->Register() + dec->BlockBytes()), reg);
    }
  }
}

TEST(Framework, ChainingContinuesOnlyAcrossWholeBlocks) {
  const Bytes key = Random(16, 12);
  TRijndaelCipher enc;
  enc.Init(key.data(), 16, nullptr);
  Bytes data = Random(100, 13);
  enc.EncryptBuffer(data.data(), data.data(), 100);
  // The data is decrypted in two calls. A split at 48, which is three whole 16-byte blocks, must
  // equal a single pass. A split at 40 ends the first call with an 8-byte tail, so the second call
  // starts from a different register and the result differs.
  const auto decrypt = [&](std::int32_t split) {
    TRijndaelCipher dec;
    dec.Init(key.data(), 16, nullptr);
    Bytes b = data;
    dec.DecryptBuffer(b.data(), b.data(), split);
    dec.DecryptBuffer(b.data() + split, b.data() + split, 100 - split);
    return b;
  };
  const Bytes whole = decrypt(0);
  EXPECT_EQ(decrypt(48), whole);
  EXPECT_NE(decrypt(40), whole);
}

TEST(Framework, OtherModesRoundTrip) {
  // 77 bytes are four whole 16-byte blocks plus a 13-byte tail, so each mode must handle a partial
  // block. A mode value of 5 is rejected with ECipherException.
  for (std::uint8_t mode : {cmCBC, cmCFB8, cmOFB8, cmECB}) {
    const Bytes key = Random(16, 14);
    TSquareCipher enc, dec;
    enc.Init(key.data(), 16, nullptr);
    dec.Init(key.data(), 16, nullptr);
    enc.SetChainMode(mode);
    dec.SetChainMode(mode);
    const Bytes plain = Random(77, 15);
    Bytes buf = plain;
    enc.EncryptBuffer(buf.data(), buf.data(), 77);
    EXPECT_NE(buf, plain);
    dec.DecryptBuffer(buf.data(), buf.data(), 77);
    EXPECT_EQ(buf, plain) << int{mode};
  }
  TSquareCipher c;
  EXPECT_THROW(c.SetChainMode(5), ECipherException);
}

TEST(Framework, ChainsMayNotLoop) {
  // b is constructed with a as its chain. Chaining a back to b would form a loop and must throw
  // ECryptChain, while setting b's chain to a again is allowed.
  auto a = std::make_shared<TSquareCipher>();
  auto b = std::make_shared<TSquareCipher>(std::string(), a);
  EXPECT_THROW(a->SetChain(b), ECryptChain);
  EXPECT_NO_THROW(b->SetChain(a));
  EXPECT_EQ(b->Chain(), a);
}

}  // namespace
}  // namespace vl
