// The cipher framework: keying protocol, chaining modes, and the MD4-family hash buffering.
#include "crypto/ZACipher.h"
#include "platform/ByteOrder.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace vl {

// Digest() hands out the memory of FState as it is, so the host byte order decides the digest
// bytes; this stops a build on a host where they would come out big-endian.
static_assert(std::endian::native == std::endian::little,
              "digests are read as the little-endian bytes of the chaining words");

// ---------------------------------------------------------------------------------------
// TCipher

TCipher::TCipher(const TCipherGeometry& Geometry, std::shared_ptr<TCryptObject> Chain)
    : TCryptObject(std::move(Chain)),
      FKeyHashClass(DefaultKeyHashClass()),
      FMaxKeyBytes(Geometry.MaxKeyBytes),
      FBlockBytes(Geometry.BlockBytes),
      FScheduleBytes(Geometry.ScheduleBytes),
      FScratch(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FBlockBytes))),
      FStartVector(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FBlockBytes))),
      FRegister(std::make_unique<std::uint8_t[]>(static_cast<std::size_t>(FBlockBytes))),
      FSchedule(
          std::make_unique<std::uint32_t[]>(static_cast<std::size_t>(FScheduleBytes + 3) / 4)) {
  // A new cipher starts unkeyed: both state bits clear, the start vector and register full of
  // 0xFF. EncryptBuffer and DecryptBuffer throw until Init or InitKey has run.
  WipeBuffers();
}

TCipher::~TCipher() {
  WipeBuffers();
  // The start vector and the register hold 0xFF after a wipe; clear them as well, so that
  // nothing of this object is left in freed memory.
  SecureZero(FStartVector.get(), static_cast<std::size_t>(FBlockBytes));
  SecureZero(FRegister.get(), static_cast<std::size_t>(FBlockBytes));
}

// This must run from the concrete constructor: InitKey reaches the virtual Init, which would not
// dispatch to the subclass while only TCipher is constructed. An empty password leaves the cipher
// unkeyed.
void TCipher::ConstructKey(const std::string& Password) {
  if (!Password.empty()) InitKey(Password, nullptr);
}

void TCipher::GetGeometry(std::int32_t& BlockBytes, std::int32_t& MaxKeyBytes,
                          std::int32_t& ScheduleBytes) const {
  BlockBytes = FBlockBytes;
  MaxKeyBytes = FMaxKeyBytes;
  ScheduleBytes = FScheduleBytes;
}

// The returned shared_ptr keeps the hash alive even if SetKeyHashClass later drops this object.
std::shared_ptr<THash> TCipher::KeyHash() {
  if (!FKeyHash) {
    if (FKeyHashClass == nullptr) FKeyHashClass = DefaultKeyHashClass();
    FKeyHash = FKeyHashClass->Create();
  }
  return FKeyHash;
}

// The same class keeps the existing hash object. A different one drops it, and the next KeyHash
// call creates one from the new class.
void TCipher::SetKeyHashClass(THashClass HashClass) {
  if (HashClass == FKeyHashClass) return;
  FKeyHash.reset();
  FKeyHashClass = HashClass != nullptr ? HashClass : DefaultKeyHashClass();
}

// Feed takes an int32 size, so the key goes in pieces of at most 2^30 bytes. The key length is
// min(digest, largest key): the 32-byte default digest gives Rijndael all 32 bytes but DES only
// the first 8. Encrypting the digest advances the register, so ResetChain puts it back to the
// start vector before any caller data.
void TCipher::InitKey(const std::string& Key, const void* IV) {
  const std::shared_ptr<THash> h = KeyHash();
  h->Start();
  constexpr std::size_t kMaxFeed = 1u << 30;
  for (std::size_t done = 0; done < Key.size();) {
    const std::size_t n = std::min(kMaxFeed, Key.size() - done);
    h->Feed(Key.data() + done, static_cast<std::int32_t>(n));
    done += n;
  }
  h->Finish();
  const std::int32_t n = std::min(h->DigestBytes(), FMaxKeyBytes);
  Init(h->Digest(), n, IV);
  // The digest is the key: overwrite it with its own encryption before it is left behind.
  EncryptBuffer(h->Digest(), h->Digest(), h->DigestBytes());
  ResetChain();
  SetStateBit(sbKeyedByInitKey, true);
}

// Wipe is virtual, so a subclass can clear more. The size is clamped: 40 for Rijndael becomes 32,
// and -5 becomes 0.
void TCipher::StartInit(std::int32_t& Size) {
  SetStateBit(sbInitialized, false);
  Wipe();
  if (Size < 0) Size = 0;
  if (Size > FMaxKeyBytes) Size = FMaxKeyBytes;
}

// With IV null, the start vector still holds the 0xFF bytes of the wipe and is enciphered with the
// new schedule. memmove lets StartVector() itself be passed as IV. IV must hold BlockBytes bytes.
void TCipher::FinishInit(const void* IV) {
  const auto bs = static_cast<std::size_t>(FBlockBytes);
  if (IV != nullptr) {
    std::memmove(FStartVector.get(), IV, bs);
  } else {
    EncodeBlock(FStartVector.get());
  }
  std::memcpy(FRegister.get(), FStartVector.get(), bs);
  SetStateBit(sbInitialized, true);
}

// The register alone carries the chain between buffers, so after this the next buffer is processed
// as if it were the first after keying.
void TCipher::ResetChain() {
  std::memcpy(FRegister.get(), FStartVector.get(), static_cast<std::size_t>(FBlockBytes));
}

// The ~3u mask clears sbKeyedByInitKey and sbInitialized together. The schedule is zeroed in whole
// words, as it was allocated: 4168 bytes round to 1042 words.
void TCipher::WipeBuffers() {
  FStateBits &= ~3u;
  const auto bs = static_cast<std::size_t>(FBlockBytes);
  SecureZero(FStartVector.get(), bs);
  SecureZero(FRegister.get(), bs);
  SecureZero(FScratch.get(), bs);
  SecureZero(FSchedule.get(), static_cast<std::size_t>(FScheduleBytes + 3) / 4 * 4);
  std::memset(FStartVector.get(), 0xFF, bs);
  std::memset(FRegister.get(), 0xFF, bs);
}

// The constructor and destructor call WipeBuffers directly: from there a virtual call would not
// reach an override anyway.
void TCipher::Wipe() {
  WipeBuffers();
}

// Index must be below 32, the width of FStateBits.
void TCipher::SetStateBit(int Index, bool Value) {
  const std::uint32_t bit = 1u << Index;
  FStateBits = Value ? (FStateBits | bit) : (FStateBits & ~bit);
}

// The register is not reset, so a mode change takes effect in the middle of a chain.
void TCipher::SetChainMode(std::uint8_t Mode) {
  if (Mode > cmECB) {
    throw ECipherException(1, "Chaining mode " + std::to_string(Mode) + " is not supported.");
  }
  FChainMode = Mode;
}

void TCipher::CheckInitialized() const {
  if (!GetStateBit(sbInitialized)) {
    throw ECipherException(
        3, std::string(ClassName()) + " is not initialized: call Init() or InitKey() first.");
  }
}

// Out must be In or not overlap it: each block is copied to Out and then enciphered there.
void TCipher::EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  const auto bs = static_cast<std::size_t>(FBlockBytes);
  for (std::size_t i = 0; i < Count; ++i) {
    if (Out != In) std::memcpy(Out, In, bs);
    EncodeBlock(Out);
    In += bs;
    Out += bs;
  }
}

void TCipher::DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) {
  const auto bs = static_cast<std::size_t>(FBlockBytes);
  for (std::size_t i = 0; i < Count; ++i) {
    if (Out != In) std::memcpy(Out, In, bs);
    DecodeBlock(Out);
    In += bs;
    Out += bs;
  }
}

// False makes DecryptBuffer fall back to DecodeBlocks plus RegisterXorAny.
bool TCipher::DecodeBlocksRegisterXor(const std::uint8_t*, std::uint8_t*, std::size_t,
                                      std::uint8_t*) {
  return false;
}

// The final partial block of modes 0, 1 and 4: XOR with the leading bytes of E(F), and
// F := F ^ E(F). The output keeps the input's length: nothing is padded or stolen.
void TCipher::EncryptTail(std::uint8_t* Data, std::size_t Size) {
  // DecryptBuffer uses this too: the tail is only XORed with key stream, so both directions are
  // the same. For example, 20 bytes with 16-byte blocks leave a 4-byte tail XORed with the first 4
  // bytes of E(F).
  const auto bs = static_cast<std::size_t>(FBlockBytes);
  std::uint8_t* b = FScratch.get();
  std::uint8_t* f = FRegister.get();
  std::memcpy(b, f, bs);
  EncodeBlock(b);
  for (std::size_t k = 0; k < Size; ++k) Data[k] ^= b[k];
  for (std::size_t k = 0; k < bs; ++k) f[k] ^= b[k];
}

namespace {

// Bytes per bulk step of the whole-block decryption: small enough to stay in the first-level
// cache, large enough for a pipelined block decryption.
constexpr std::size_t kChunkBytes = 4096;

// Mode 0 decryption of Count blocks after their raw decryption: Out := Plain ^ F and
// F := F ^ C block after block. In may equal Out; each block is read before it is written.
template <std::size_t BS>
void RegisterXorFixed(const std::uint8_t* In, const std::uint8_t* Plain, std::uint8_t* Out,
                      std::size_t Count, std::uint8_t* F) {
  // Whole 64-bit words are used, so BS must be a multiple of 8. memcpy in and out avoids any
  // alignment requirement.
  constexpr std::size_t W = BS / 8;
  std::uint64_t f[W];
  std::memcpy(f, F, BS);
  for (std::size_t i = 0; i < Count; ++i) {
    std::uint64_t c[W], p[W];
    std::memcpy(c, In, BS);
    std::memcpy(p, Plain, BS);
    for (std::size_t w = 0; w < W; ++w) {
      p[w] ^= f[w];
      f[w] ^= c[w];
    }
    std::memcpy(Out, p, BS);
    In += BS;
    Plain += BS;
    Out += BS;
  }
  std::memcpy(F, f, BS);
}

// The block sizes 8, 16 and 24 get the word loop; any other size takes the byte loop below.
void RegisterXorAny(const std::uint8_t* In, const std::uint8_t* Plain, std::uint8_t* Out,
                    std::size_t Count, std::uint8_t* F, std::size_t BS) {
  switch (BS) {
    case 8:
      return RegisterXorFixed<8>(In, Plain, Out, Count, F);
    case 16:
      return RegisterXorFixed<16>(In, Plain, Out, Count, F);
    case 24:
      return RegisterXorFixed<24>(In, Plain, Out, Count, F);
    default:
      break;
  }
  for (std::size_t i = 0; i < Count; ++i) {
    for (std::size_t k = 0; k < BS; ++k) {
      // The ciphertext byte is saved before Out is written, since Out may be In.
      const std::uint8_t c = In[k];
      Out[k] = static_cast<std::uint8_t>(Plain[k] ^ F[k]);
      F[k] ^= c;
    }
    In += BS;
    Plain += BS;
    Out += BS;
  }
}

}  // namespace

// The check comes first, so an unkeyed cipher throws even for Size 0. Source is copied to Dest
// once, and all modes then work in place.
void TCipher::EncryptBuffer(const void* Source, void* Dest, std::int32_t Size) {
  CheckInitialized();
  if (Size <= 0) return;
  const auto bs = static_cast<std::size_t>(FBlockBytes);
  const auto n = static_cast<std::size_t>(Size);
  auto* out = static_cast<std::uint8_t*>(Dest);
  if (Dest != Source) std::memmove(out, Source, n);
  std::uint8_t* f = FRegister.get();

  // One block encryption per byte: 100 bytes with 16-byte blocks take 100 EncodeBlock calls. The
  // register shifts left one byte and takes the ciphertext byte (CFB8) or the key stream byte
  // (OFB8).
  if (FChainMode == cmCFB8 || FChainMode == cmOFB8) {
    std::uint8_t* b = FScratch.get();
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(b, f, bs);
      EncodeBlock(b);
      out[i] ^= b[0];
      std::memmove(f, f + 1, bs - 1);
      f[bs - 1] = FChainMode == cmCFB8 ? out[i] : b[0];
    }
    return;
  }

  std::size_t pos = 0;
  // Written as n - pos >= bs, so the unsigned subtraction cannot wrap.
  for (; n - pos >= bs; pos += bs) {
    std::uint8_t* blk = out + pos;
    if (FChainMode == cmECB) {
      EncodeBlock(blk);
      continue;
    }
    for (std::size_t k = 0; k < bs; ++k) blk[k] ^= f[k];
    EncodeBlock(blk);
    // Mode 0 folds the ciphertext into the register; CBC replaces the register with it.
    if (FChainMode == cmRegisterXor) {
      for (std::size_t k = 0; k < bs; ++k) f[k] ^= blk[k];
    } else {
      std::memcpy(f, blk, bs);
    }
  }
  if (pos < n) EncryptTail(out + pos, n - pos);
}

void TCipher::DecryptBuffer(const void* Source, void* Dest, std::int32_t Size) {
  CheckInitialized();
  if (Size <= 0) return;
  const auto bs = static_cast<std::size_t>(FBlockBytes);
  const auto n = static_cast<std::size_t>(Size);
  const auto* in = static_cast<const std::uint8_t*>(Source);
  auto* out = static_cast<std::uint8_t*>(Dest);
  std::uint8_t* f = FRegister.get();

  if (FChainMode == cmCFB8 || FChainMode == cmOFB8) {
    if (Dest != Source) std::memmove(out, in, n);
    std::uint8_t* b = FScratch.get();
    for (std::size_t i = 0; i < n; ++i) {
      std::memcpy(b, f, bs);
      EncodeBlock(b);
      // CFB8 shifts in the ciphertext byte, so it is saved before being overwritten with
      // plaintext.
      const std::uint8_t c = out[i];
      out[i] ^= b[0];
      std::memmove(f, f + 1, bs - 1);
      f[bs - 1] = FChainMode == cmCFB8 ? c : b[0];
    }
    return;
  }

  // Whole blocks: the raw block decryptions do not depend on each other (F only needs the
  // ciphertext), so they run in bulk through DecodeBlocks, a chunk at a time.
  alignas(64) std::uint8_t plain[kChunkBytes];
  // A chunk holds 256 blocks of 16 bytes, 512 of 8 bytes, or 170 of 24 bytes (4080 bytes).
  const std::size_t chunkBlocks = kChunkBytes / bs;
  std::size_t blocks = n / bs;
  std::size_t pos = 0;
  while (blocks > 0) {
    std::size_t count = std::min(blocks, chunkBlocks);
    // All remaining blocks are offered, not just one chunk. On success the whole rest is done and
    // the loop ends; on false nothing has changed and the generic path runs.
    if (FChainMode == cmRegisterXor && DecodeBlocksRegisterXor(in + pos, out + pos, blocks, f)) {
      count = blocks;
    } else if (FChainMode == cmECB) {
      DecodeBlocks(in + pos, out + pos, count);
    } else {
      // The raw decryptions go to the plain buffer, not Out, because the chaining XOR still needs
      // the ciphertext, which Out overwrites when decrypting in place.
      DecodeBlocks(in + pos, plain, count);
      if (FChainMode == cmRegisterXor) {
        RegisterXorAny(in + pos, plain, out + pos, count, f, bs);
      } else {  // CBC: P := D(C) ^ F, F := C
        for (std::size_t i = 0; i < count; ++i) {
          const std::uint8_t* c = in + pos + i * bs;
          std::uint8_t* p = out + pos + i * bs;
          const std::uint8_t* d = plain + i * bs;
          // The ciphertext is saved before p is written, since p is c in place; 32 bytes cover
          // every block size here.
          std::uint8_t next[32];
          std::memcpy(next, c, bs);
          for (std::size_t k = 0; k < bs; ++k) p[k] = static_cast<std::uint8_t>(d[k] ^ f[k]);
          std::memcpy(f, next, bs);
        }
      }
    }
    pos += count * bs;
    blocks -= count;
  }
  // EncryptTail works in place, so the tail is copied first when the buffers differ.
  if (pos < n) {
    if (out != in) std::memcpy(out + pos, in + pos, n - pos);
    EncryptTail(out + pos, n - pos);
  }
}

// ---------------------------------------------------------------------------------------
// TMD4Hash: buffering and padding shared with the RIPEMD hashes, and MD4's own rounds.

const THashClassInfo TMD4Hash::Class{
    "TMD4Hash", 16, []() -> std::shared_ptr<THash> { return std::make_shared<TMD4Hash>(); }};

TMD4Hash::~TMD4Hash() {
  SecureZero(FState.data(), sizeof FState);
  SecureZero(FBlock.data(), sizeof FBlock);
  SecureZero(&FByteCount, sizeof FByteCount);
}

// This sets only the first four of the ten chaining words; Start has zeroed the others.
void TMD4Hash::SetStartWords() {
  FState = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
}

void TMD4Hash::Start() {
  FBlock.fill(0);
  FState.fill(0);
  SetStartWords();
  FByteCount = 0;
}

// used is the count of bytes already buffered. For example, with 10 buffered, feeding 100 takes 54
// to complete and hash the buffer, then buffers the remaining 46.
void TMD4Hash::Feed(const void* Data, std::int32_t Size) {
  if (Size <= 0 || Data == nullptr) return;
  const auto* p = static_cast<const std::uint8_t*>(Data);
  auto left = static_cast<std::size_t>(Size);
  std::size_t used = FByteCount % 64;
  FByteCount += left;
  if (used > 0) {
    const std::size_t take = std::min(left, 64 - used);
    std::memcpy(FBlock.data() + used, p, take);
    p += take;
    left -= take;
    used += take;
    // The buffer is still short of a block, so nothing more is hashed.
    if (used < 64) return;
    HashBlock(FBlock.data());
  }
  for (; left >= 64; left -= 64, p += 64) HashBlock(p);
  if (left > 0) std::memcpy(FBlock.data(), p, left);
}

// The marker byte 0x80 goes after the data. With 60 bytes buffered, used becomes 61 > 56, so a
// zero-filled block is hashed first, and the 8-byte length goes in a further block. With 55 bytes
// buffered, everything fits in one block.
void TMD4Hash::Finish() {
  std::size_t used = FByteCount % 64;
  FBlock[used++] = 0x80;
  if (used > 56) {
    std::fill(FBlock.begin() + static_cast<std::ptrdiff_t>(used), FBlock.end(), 0);
    HashBlock(FBlock.data());
    used = 0;
  }
  std::fill(FBlock.begin() + static_cast<std::ptrdiff_t>(used), FBlock.begin() + 56, 0);
  // The bit count wraps modulo 2^64 and is stored little-endian in bytes 56 to 63.
  const std::uint64_t bits = FByteCount * 8;
  for (int i = 0; i < 8; ++i) FBlock[56 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  HashBlock(FBlock.data());
  SecureZero(FBlock.data(), sizeof FBlock);
}

// This points into FState, valid until the next Start or destruction; 16 bytes count here.
std::uint8_t* TMD4Hash::Digest() {
  return reinterpret_cast<std::uint8_t*>(FState.data());
}

void TMD4Hash::HashBlock(const std::uint8_t* Block) {
  std::uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = Load32LE(Block + 4 * i);
  std::uint32_t a = FState[0], b = FState[1], c = FState[2], d = FState[3];
  const auto F = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) {
    return (u & v) | (~u & w);
  };
  const auto G = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) {
    return (u & v) | (u & w) | (v & w);
  };
  const auto H = [](std::uint32_t u, std::uint32_t v, std::uint32_t w) { return u ^ v ^ w; };
  static constexpr int s1[4] = {3, 7, 11, 19}, s2[4] = {3, 5, 9, 13}, s3[4] = {3, 9, 11, 15};
  static constexpr int o2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int o3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t t = std::rotl(a + F(b, c, d) + x[i], s1[i % 4]);
    // Rotating the roles each step matches the order of RFC 1320 (a, d, c, b updated in turn)
    // without unrolling.
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t t = std::rotl(a + G(b, c, d) + x[o2[i]] + 0x5A827999u, s2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    const std::uint32_t t = std::rotl(a + H(b, c, d) + x[o3[i]] + 0x6ED9EBA1u, s3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  // The feed-forward adds this block's result to the chaining words.
  FState[0] += a;
  FState[1] += b;
  FState[2] += c;
  FState[3] += d;
  SecureZero(x, sizeof x);
}

}  // namespace vl
