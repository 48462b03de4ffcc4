// DecryptBlock and the pair table: the reference computation, the values that select no pair,
// and every encrypted block-stream entry of the reference archives, decoded at the
// DecryptBlock level (check block, then every block decrypted, inflated where compressed, and
// compared with the length and CRC-32 of the central directory).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "crypto/BlockCrypt.h"
#include "crypto/Crc32.h"
#include "crypto/ZACipher.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each byte is the low 8 bits of one mt19937 draw, so a given seed always yields the same bytes
// and a failure can be replayed exactly; a longer request with the same seed starts with the bytes
// of a shorter one.
Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(gen());
  return b;
}

// What DecryptBlock computes, from the block operations alone: key = leading digest bytes of
// the password, F = bs bytes of 0xFF, per whole block P := D(C) ^ F, F := C ^ F, and the last
// r bytes XORed with E(F).
Bytes Reference(std::uint8_t pairIndex, Bytes data, const std::string& password) {
  const TCipherHashPair& pair = PairTable[pairIndex];
  const std::shared_ptr<THash> h = pair.KeyHashClass->Create();
  h->Start();
  h->Feed(password.data(), static_cast<std::int32_t>(password.size()));
  h->Finish();
  // The cipher's key comes from the explicit Init below, which takes the leading digest bytes
  // capped at the cipher's maximum key length; for example, a 32-byte RIPEMD-256 digest feeding a
  // 16-byte-key cipher uses only its first 16 bytes.
  std::unique_ptr<TCipher> c = pair.CreateCipher(std::string());
  std::int32_t bs = 0, maxKey = 0, sched = 0;
  c->GetGeometry(bs, maxKey, sched);
  c->Init(h->Digest(), std::min(h->DigestBytes(), maxKey), nullptr);
  Bytes f(static_cast<std::size_t>(bs), 0xFF);
  std::size_t pos = 0;
  // The subtraction cannot wrap, because pos only moves by whole blocks while at least one whole
  // block remains. For 23 bytes and a 16-byte block, one block is decrypted, pos stops at 16, and
  // the last 7 bytes go to the tail step.
  for (; data.size() - pos >= f.size(); pos += f.size()) {
    Bytes block(data.begin() + static_cast<std::ptrdiff_t>(pos),
                data.begin() + static_cast<std::ptrdiff_t>(pos + f.size()));
    // The ciphertext is saved before DecodeBlock overwrites the block in place, because the
    // register is updated from ciphertext, not from plaintext.
    const Bytes cipherText = block;
    c->DecodeBlock(block.data());
    for (std::size_t k = 0; k < f.size(); ++k) {
      data[pos + k] = block[k] ^ f[k];
      f[k] ^= cipherText[k];
    }
  }
  // The tail step runs even when no bytes remain. For input shorter than one block, F is still all
  // 0xFF, so the whole input is XORed with E(0xFF...); for 0 bytes, nothing changes.
  c->EncodeBlock(f.data());
  for (std::size_t k = 0; pos + k < data.size(); ++k) data[pos + k] ^= f[k];
  return data;
}

// Eight pairs, an empty password and a non-ASCII one are tried. The sizes cover empty input, input
// shorter than every block size, exact multiples of 8, 16 and 24, and partial tails, so every
// branch of the reference (whole blocks, tail only, both) is compared with DecryptBlock.
TEST(DecryptBlock, ComputesTheRegisterXorDecryptionOfEveryPair) {
  const std::int32_t sizes[] = {0, 1, 10, 16, 23, 24, 1000, 5003};
  for (std::uint8_t pair = 0; pair < 8; ++pair) {
    for (const std::string& password : {std::string(), std::string("Pässwörd 1")}) {
      for (std::int32_t size : sizes) {
        // The seed depends only on the pair, so within a pair the shorter inputs are prefixes of
        // the longer ones.
        const Bytes data = Random(static_cast<std::size_t>(size), pair + 100u);
        Bytes buf = data;
        EXPECT_TRUE(DecryptBlock(pair, buf.data(), size, password));
        EXPECT_EQ(buf, Reference(pair, data, password))
            << "pair " << int{pair} << " size " << size << " password of " << password.size()
            << " bytes";
      }
    }
  }
}

// Per pair, the table lists the digest length of the key hash, the key bytes actually used (the
// smaller of digest length and the cipher's maximum key), and the block size. For example, pair 2
// has a 16-byte digest, but DES takes only 8 key bytes.
TEST(DecryptBlock, PairTableGeometry) {
  struct Expect {
    const char* cipher;
    std::int32_t digest, key, block;
  };
  // Rows are indexed by pair number, so row i must describe PairTable[i].
  const Expect table[8] = {{"TRijndaelCipher", 16, 16, 16}, {"TRijndaelCipher", 32, 32, 16},
                           {"TDesCipher", 16, 8, 8},        {"TTripleDesLanesCipher", 16, 16, 24},
                           {"TBlowfishCipher", 32, 32, 8},  {"TTwofishCipher", 16, 16, 16},
                           {"TTwofishCipher", 32, 32, 16},  {"TSquareCipher", 16, 16, 16}};
  for (std::size_t i = 0; i < 8; ++i) {
    const auto c = PairTable[i].CreateCipher(std::string());
    std::int32_t bs = 0, maxKey = 0, sched = 0;
    c->GetGeometry(bs, maxKey, sched);
    EXPECT_STREQ(c->ClassName(), table[i].cipher);
    EXPECT_EQ(PairTable[i].KeyHashClass->DigestBytes, table[i].digest);
    EXPECT_EQ(std::min(PairTable[i].KeyHashClass->DigestBytes, maxKey), table[i].key);
    EXPECT_EQ(bs, table[i].block);
  }
}

// Every value from 8 to 255 is expected to return true and leave the 64 bytes untouched. The
// null-buffer call with type 8 also returns true, so an unknown pair is accepted before the buffer
// is examined.
TEST(DecryptBlock, ValuesWithoutAPairLeaveTheBufferAlone) {
  const Bytes data = Random(64, 1);
  for (int type = 8; type < 256; ++type) {
    Bytes buf = data;
    EXPECT_TRUE(DecryptBlock(static_cast<std::uint8_t>(type), buf.data(), 64, "pw"));
    ASSERT_EQ(buf, data) << type;
  }
  EXPECT_TRUE(DecryptBlock(8, nullptr, 64, "pw"));
}

// A size of zero or a negative size counts as nothing to do: the call succeeds and the byte keeps
// 0x5A.
TEST(DecryptBlock, NothingToDoAndNoBuffer) {
  std::uint8_t byte = 0x5A;
  EXPECT_TRUE(DecryptBlock(0, &byte, 0, "pw"));
  EXPECT_TRUE(DecryptBlock(0, &byte, -5, "pw"));
  EXPECT_EQ(byte, 0x5A);
  // A missing buffer with bytes to decrypt is a failure, not a crash.
  EXPECT_FALSE(DecryptBlock(0, nullptr, 16, "pw"));
}

// Two calls with the same pair, password and input give the same output, so DecryptBlock carries
// no register or key state from one call to the next.
TEST(DecryptBlock, IdenticalBlocksDecryptIdentically) {
  const Bytes data = Random(777, 2);
  Bytes a = data, b = data;
  ASSERT_TRUE(DecryptBlock(4, a.data(), 777, "same"));
  ASSERT_TRUE(DecryptBlock(4, b.data(), 777, "same"));
  EXPECT_EQ(a, b);
}

// --- Reference archives -----------------------------------------------------------------

std::uint16_t U16(const Bytes& b, std::size_t p) {
  // Reads little-endian: bytes 0x34, 0x12 give 0x1234. vector::at throws std::out_of_range past
  // the end, so a bad offset fails the test instead of reading stray memory.
  return static_cast<std::uint16_t>(b.at(p) | b.at(p + 1) << 8);
}
std::uint32_t U32(const Bytes& b, std::size_t p) {
  // Low half first, then high half shifted by 16, which is the little-endian order that ZIP
  // records use.
  return static_cast<std::uint32_t>(U16(b, p)) | static_cast<std::uint32_t>(U16(b, p + 2)) << 16;
}

// Holds only the central-directory fields the archive test needs: name, compression method,
// CRC-32, uncompressed size, and where the entry's data starts.
struct ZipEntry {
  std::string name;
  std::uint16_t method;
  std::uint32_t crc, size;
  std::size_t data;  // offset of the entry's stored bytes in the archive
};

std::vector<ZipEntry> ReadDirectory(const Bytes& zip) {
  // The end-of-central-directory record is at least 22 bytes long, so the search starts at the
  // last place it could begin and walks backwards past any archive comment to its signature.
  std::size_t eocd = zip.size() - 22;
  while (eocd > 0 && U32(zip, eocd) != 0x06054B50) --eocd;
  const std::uint16_t count = U16(zip, eocd + 10);
  const std::uint32_t cdSize = U32(zip, eocd + 12), cdOffset = U32(zip, eocd + 16);
  // Recorded offsets do not count bytes placed before the archive. The directory normally ends
  // right where the end record starts, so the gap is that prefix length. For example, with
  // cdOffset 5000, cdSize 200 and the end record found at 6200, stub is 1000, and it is added to
  // every recorded offset.
  const std::size_t stub = eocd - (cdOffset + cdSize);
  std::vector<ZipEntry> out;
  std::size_t p = cdOffset + stub;
  for (int i = 0; i < count; ++i) {
    // Each central-directory record must start with its signature; a mismatch means the walk has
    // lost alignment.
    EXPECT_EQ(U32(zip, p), 0x02014B50u);
    ZipEntry e;
    // These are standard ZIP central-directory offsets: method at 10, CRC-32 at 16, uncompressed
    // size at 24, name/extra/comment lengths at 28/30/32, local header offset at 42, and the name
    // at 46.
    e.method = U16(zip, p + 10);
    e.crc = U32(zip, p + 16);
    e.size = U32(zip, p + 24);
    const std::uint16_t n = U16(zip, p + 28), x = U16(zip, p + 30), c = U16(zip, p + 32);
    e.name.assign(zip.begin() + static_cast<std::ptrdiff_t>(p + 46),
                  zip.begin() + static_cast<std::ptrdiff_t>(p + 46 + n));
    const std::size_t local = U32(zip, p + 42) + stub;
    // The local header has 30 fixed bytes followed by its own name and extra field. Their lengths
    // are read from the local header, not reused from the central record, because the two may
    // differ.
    e.data = local + 30 + U16(zip, local + 26) + U16(zip, local + 28);
    out.push_back(e);
    // The next record follows the 46 fixed bytes and the three variable-length fields.
    p += 46u + n + x + c;
  }
  return out;
}

// The password check of a block-stream entry: decrypt a copy of the 16-byte check block and
// compare its CRC-32 with CheckCrc.
bool CheckBlockPasses(const Bytes& zip, std::size_t header, const std::string& password) {
  // The 16-byte check block at offset 28 of the block-stream header is copied first, so the
  // archive bytes stay encrypted for the later checks.
  std::uint8_t check[16];
  std::memcpy(check, zip.data() + header + 28, 16);
  // Only the low byte of the type selects the pair: 0x0107 selects pair 7 and 0xFF00 selects pair
  // 0. The return value is ignored because a wrong password shows up as a CRC mismatch.
  DecryptBlock(static_cast<std::uint8_t>(U16(zip, header + 22) & 0xFF), check, 16, password);
  // Standard CRC-32: start at 0xFFFFFFFF and invert at the end, then compare with the value stored
  // at offset 24 of the header.
  return (Crc32Update(0xFFFFFFFF, check, 16) ^ 0xFFFFFFFF) == U32(zip, header + 24);
}

// Decrypts and decodes all blocks of a block-stream entry (zlib or stored blocks).
Bytes DecodeEntry(const Bytes& zip, std::size_t header, const std::string& password) {
  // Header fields as this code reads them: block size at 0, total plain length at 8, block count
  // at 16, compressor at 20, compressed flag at 21, encryption type at 22. The first block starts
  // at offset 50.
  const std::uint32_t blockSize = U32(zip, header), total = U32(zip, header + 8);
  const auto blocks = static_cast<std::int32_t>(U32(zip, header + 16));
  const std::uint8_t compressor = zip.at(header + 20), compressed = zip.at(header + 21);
  const std::uint16_t type = U16(zip, header + 22);
  Bytes out;
  std::size_t p = header + 50;
  for (std::int32_t i = 0; i < blocks; ++i) {
    // Each block on disk is a 4-byte length followed by that many stored bytes.
    const auto len = static_cast<std::int32_t>(U32(zip, p));
    Bytes block(zip.begin() + static_cast<std::ptrdiff_t>(p + 4),
                zip.begin() + static_cast<std::ptrdiff_t>(p + 4 + static_cast<std::size_t>(len)));
    p += 4 + static_cast<std::size_t>(len);
    // Type 0xFFFF skips decryption, and its blocks are used as stored.
    if (type != 0xFFFF) {
      EXPECT_TRUE(
          DecryptBlock(static_cast<std::uint8_t>(type & 0xFF), block.data(), len, password));
    }
    if (compressed == 0) {
      out.insert(out.end(), block.begin(), block.end());
      continue;
    }
    EXPECT_EQ(compressor, 0) << "only zlib blocks are expected here";
    // Every block except the last must inflate to exactly blockSize; the last one gets what is
    // left of total. For example, total 150000 with blockSize 65536 over three blocks expects
    // 65536, 65536 and 18928.
    const std::size_t expect = i + 1 < blocks ? blockSize : total - out.size();
    Bytes plain(expect);
    // uncompress takes the buffer capacity in plainLen and writes back the length it produced. On
    // failure the block adds nothing, so the caller's size check reports the loss.
    uLongf plainLen = static_cast<uLongf>(expect);
    const int rc = uncompress(plain.data(), &plainLen, block.data(), static_cast<uLong>(len));
    EXPECT_EQ(rc, Z_OK) << "block " << i;
    plain.resize(rc == Z_OK ? plainLen : 0);
    out.insert(out.end(), plain.begin(), plain.end());
  }
  return out;
}

// One reference archive and what each of its entries must show, in central-directory order.
struct VectorArchive {
  const char* file;
  std::vector<std::string> passwords;  // per entry, in directory order
  std::vector<std::uint16_t> types;    // EncryptionType per entry
};

class VectorArchiveTest : public ::testing::TestWithParam<VectorArchive> {};

// Each entry must use neither method 0 nor method 8, so its data is read as a block stream. Each
// must carry the listed type, accept its password and reject both that password plus one character
// and an unrelated password, then decode to the recorded size and CRC-32.
TEST_P(VectorArchiveTest, EveryEntryDecrypts) {
  const VectorArchive& v = GetParam();
  const Bytes zip = test::ReadBytes(test::VectorsDir() + "/crypto/" + std::string(v.file));
  const std::vector<ZipEntry> entries = ReadDirectory(zip);
  ASSERT_EQ(entries.size(), v.passwords.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ZipEntry& e = entries[i];
    SCOPED_TRACE(e.name);
    ASSERT_NE(e.method, 0);
    ASSERT_NE(e.method, 8);
    EXPECT_EQ(U16(zip, e.data + 22), v.types[i]);
    EXPECT_TRUE(CheckBlockPasses(zip, e.data, v.passwords[i]));
    EXPECT_FALSE(CheckBlockPasses(zip, e.data, v.passwords[i] + "x"));
    EXPECT_FALSE(CheckBlockPasses(zip, e.data, "wrong password"));
    const Bytes plain = DecodeEntry(zip, e.data, v.passwords[i]);
    EXPECT_EQ(plain.size(), e.size);
    EXPECT_EQ(
        Crc32Update(0xFFFFFFFF, plain.data(), static_cast<std::int64_t>(plain.size())) ^ 0xFFFFFFFF,
        e.crc);
  }
}

const std::string kPw = "Shared-Test-Pw#1";

// One archive per pair, then special cases: empty passwords across three pairs, type values with a
// non-zero high byte, short blocks, and entries with different passwords.
const VectorArchive kArchives[] = {
    {"crypto-pair0-rijndael128.zip", {kPw, kPw}, {0, 0}},
    {"crypto-pair1-rijndael256v.zip", {kPw, kPw}, {1, 1}},
    {"crypto-pair2-des.zip", {kPw, kPw}, {2, 2}},
    {"crypto-pair3-tripledes-lanes.zip", {kPw, kPw}, {3, 3}},
    {"crypto-pair4-blowfish.zip", {kPw, kPw}, {4, 4}},
    {"crypto-pair5-twofish128v.zip", {kPw, kPw}, {5, 5}},
    {"crypto-pair6-twofish256v.zip", {kPw, kPw}, {6, 6}},
    {"crypto-pair7-square.zip", {kPw, kPw}, {7, 7}},
    {"crypto-empty-password.zip", {"", "", ""}, {0, 3, 6}},
    {"crypto-enctype-highbyte.zip", {kPw, kPw, kPw}, {0x0107, 0x0107, 0xFF00}},
    {"crypto-pair3-short-blocks.zip", {kPw, kPw, kPw}, {3, 3, 3}},
    {"crypto-two-passwords.zip", {kPw, "other pass 2"}, {1, 5}},
};

// Test names drop the 4-character ".zip" extension and turn '-' into '_', because parameter names
// may contain only letters, digits and underscores; for example, "crypto-pair2-des.zip" becomes
// crypto_pair2_des.
INSTANTIATE_TEST_SUITE_P(Vectors, VectorArchiveTest, ::testing::ValuesIn(kArchives),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           name = name.substr(0, name.size() - 4);
                           for (char& ch : name) {
                             if (ch == '-') ch = '_';
                           }
                           return name;
                         });

}  // namespace
}  // namespace vl
