/*
 * Hashes data with BLAKE2b-512 and checks minisign signatures with libsodium. TBlake2b512Hasher
 * wraps one streaming hash state. TFileHasher feeds that state from a worker thread that reads the
 * file back as Written reports its growth; FMutex guards the shared counters and flags, and
 * FChanged wakes the worker. Final or Abandon stop that thread. VerifyMinisign decodes the key and
 * the signature lines and compares key ids. It then verifies the file's signature, over either the
 * file bytes or their hash, and finally the global signature.
 */
#include "app/Minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/Stream.h"

namespace vl {

namespace {

// Sizes of the decoded fields: a 2-byte algorithm tag, an 8-byte key id, then the 32-byte key or
// 64-byte signature, so a key line decodes to 42 bytes and a signature line to 74.
constexpr std::size_t kAlgLen = 2;
constexpr std::size_t kKeyIdLen = 8;
constexpr std::size_t kKeyLen = crypto_sign_PUBLICKEYBYTES;  // 32
constexpr std::size_t kSigLen = crypto_sign_BYTES;           // 64
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

bool Fail(std::string* Why, const char* Text) {
  if (Why != nullptr) *Why = Text;
  return false;
}

// Splits on '\n' and drops one trailing '\r', so "a\r\nb\n" gives {"a", "b"}. A final newline adds
// no empty line, but blank lines inside the text are kept, which keeps the signature file's lines
// at fixed indexes.
std::vector<std::string> Lines(std::string_view Text) {
  std::vector<std::string> lines;
  while (!Text.empty()) {
    const std::size_t eol = Text.find('\n');
    std::string line(Text.substr(0, eol));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (eol == std::string_view::npos) break;
    Text.remove_prefix(eol + 1);
  }
  return lines;
}

bool Base64(const std::string& Text, std::vector<unsigned char>& Out, std::size_t Expected) {
  // One byte of room beyond Expected, so text that decodes to more bytes either fails in the
  // decode or leaves a length the check below rejects; characters left unparsed also fail.
  Out.assign(Expected + 1, 0);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(Out.data(), Out.size(), Text.data(), Text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  if (end != Text.data() + Text.size() || len != Expected) return false;
  Out.resize(len);
  return true;
}

// Feeds the file at Path to Sink in pieces; false when it cannot be read.
template <typename TSink>
bool ReadFile(const std::string& Path, TSink&& Sink) {
  try {
    TFileStream file(Path, fmOpenReadDenyNone);
    std::vector<unsigned char> buffer(1 << 20);
    for (;;) {
      const std::int64_t n = file.Read(buffer.data(), static_cast<std::int64_t>(buffer.size()));
      if (n <= 0) return true;
      Sink(buffer.data(), static_cast<std::size_t>(n));
    }
  } catch (const EStreamError&) {
    return false;
  }
}

}  // namespace

TBlake2b512Hasher::TBlake2b512Hasher() : FState(std::make_unique<crypto_generichash_state>()) {
  // Picks the fastest implementation for this processor; without it the portable one runs.
  if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
  Start();
}
TBlake2b512Hasher::~TBlake2b512Hasher() = default;

void TBlake2b512Hasher::Start() {
  // No key and the 64-byte output, matching TBlake2b512; calling Start again discards any partial
  // hash, which lets TFileHasher reuse one hasher.
  crypto_generichash_init(FState.get(), nullptr, 0, crypto_generichash_BYTES_MAX);
}

void TBlake2b512Hasher::Update(const void* Data, std::size_t Size) {
  crypto_generichash_update(FState.get(), static_cast<const unsigned char*>(Data), Size);
}

TBlake2b512 TBlake2b512Hasher::Final() {
  TBlake2b512 hash{};
  crypto_generichash_final(FState.get(), hash.data(), hash.size());
  return hash;
}

TFileHasher::~TFileHasher() {
  Stop();
}

// FEnd is set under the lock before the notify, so the worker cannot miss it. After the join no
// other thread touches the state, and dropping FFile releases the handle.
void TFileHasher::Stop() {
  {
    std::lock_guard lock(FMutex);
    FEnd = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
  FFile.reset();
}

void TFileHasher::Abandon() {
  {
    std::lock_guard lock(FMutex);
    FAbandoned = true;
  }
  Stop();
  // Set after the join, so no lock is needed. FFailed makes Final throw until Start clears it, and
  // clearing FAbandoned lets the next Start's worker hash normally.
  FFailed = true;
  FAbandoned = false;
}

void TFileHasher::Start(const std::string& Path) {
  // Any earlier worker is stopped first. If the file cannot be opened, no thread starts and
  // FFailed stays set: Written still counts, but Final throws.
  Stop();
  FHasher.Start();
  FWritten = 0;
  FEnd = false;
  try {
    FFile = std::make_unique<TFileStream>(Path, fmOpenReadDenyNone);
  } catch (const EStreamError&) {
    FFile.reset();
  }
  FFailed = FFile == nullptr;
  if (!FFailed) FThread = std::thread([this] { Work(); });
}

void TFileHasher::Written(std::size_t Size) {
  {
    std::lock_guard lock(FMutex);
    FWritten += Size;
  }
  FChanged.notify_one();
}

void TFileHasher::Work() {
  std::vector<unsigned char> buffer(1 << 20);
  std::uint64_t hashed = 0;
  for (;;) {
    std::uint64_t ready = 0;
    {
      std::unique_lock lock(FMutex);
      // Woken by Written or Stop. With FEnd set, the worker still drains every byte reported
      // before it, which Final relies on; it returns only when nothing is left or the hashing was
      // abandoned.
      FChanged.wait(lock, [&] { return FEnd || FWritten > hashed; });
      // The end, and everything hashed; or no result is wanted any more.
      if (FWritten == hashed || FAbandoned) return;
      ready = FWritten - hashed;
    }
    while (ready > 0) {
      {
        std::lock_guard lock(FMutex);
        if (FAbandoned) return;
      }
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(ready, buffer.size()));
      // Reads from the exact offset hashed so far, in pieces of at most 1 MiB: Written(3 MiB)
      // gives reads at 0, 1 MiB and 2 MiB. A read of zero or less marks the run failed.
      FFile->SetPosition(static_cast<std::int64_t>(hashed));
      const std::int64_t n = FFile->Read(buffer.data(), static_cast<std::int64_t>(want));
      if (n <= 0) {
        std::lock_guard lock(FMutex);
        FFailed = true;
        return;
      }
      FHasher.Update(buffer.data(), static_cast<std::size_t>(n));
      hashed += static_cast<std::uint64_t>(n);
      ready -= static_cast<std::uint64_t>(n);
    }
  }
}

TBlake2b512 TFileHasher::Final() {
  Stop();  // the thread hashes everything written before it ends
  if (FFailed) throw std::runtime_error("The downloaded file cannot be read back");
  return FHasher.Final();
}

bool VerifyMinisign(const std::string& PublicKey, const std::string& SignatureText,
                    const std::string& Path, std::string* Why, const TBlake2b512* FileHash) {
  if (sodium_init() < 0) return Fail(Why, "libsodium cannot be initialised");

  // The public key: the last non-empty line, "Ed" + key id + key.
  std::string keyLine;
  // Comment lines and blank lines are skipped, so a bare base64 line and a whole .pub file both
  // work; with several key lines the last one wins.
  for (const std::string& line : Lines(PublicKey))
    if (!line.empty() && line.rfind("untrusted comment:", 0) != 0) keyLine = line;
  std::vector<unsigned char> key;
  if (!Base64(keyLine, key, kAlgLen + kKeyIdLen + kKeyLen) || key[0] != 'E' || key[1] != 'd')
    return Fail(Why, "malformed public key");

  // The signature file: untrusted comment, signature, trusted comment, global signature.
  const std::vector<std::string> lines = Lines(SignatureText);
  if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 ||
      lines[2].rfind(kTrustedPrefix, 0) != 0)
    return Fail(Why, "malformed signature file");
  std::vector<unsigned char> sig;
  std::vector<unsigned char> globalSig;
  if (!Base64(lines[1], sig, kAlgLen + kKeyIdLen + kSigLen) ||
      !Base64(lines[3], globalSig, kSigLen))
    return Fail(Why, "malformed signature file");
  // 'ED' signs the 64-byte BLAKE2b-512 hash of the file; 'Ed' signs the file bytes themselves,
  // which are then read wholly into memory.
  const bool prehashed = sig[0] == 'E' && sig[1] == 'D';
  if (!prehashed && !(sig[0] == 'E' && sig[1] == 'd'))
    return Fail(Why, "unknown signature algorithm");
  if (std::memcmp(sig.data() + kAlgLen, key.data() + kAlgLen, kKeyIdLen) != 0)
    return Fail(Why, "the signature was made with another key");
  const unsigned char* pk = key.data() + kAlgLen + kKeyIdLen;
  const unsigned char* signature = sig.data() + kAlgLen + kKeyIdLen;

  // The signature of the file.
  bool fileOk = false;
  if (prehashed) {
    TBlake2b512 hash{};
    if (FileHash != nullptr) {
      hash = *FileHash;
    } else {
      TBlake2b512Hasher hasher;
      if (!ReadFile(Path, [&](const unsigned char* Data, std::size_t Size) {
            hasher.Update(Data, Size);
          }))
        return Fail(Why, "the file cannot be read");
      hash = hasher.Final();
    }
    fileOk = crypto_sign_verify_detached(signature, hash.data(), hash.size(), pk) == 0;
  } else {
    std::vector<unsigned char> data;
    if (!ReadFile(Path, [&](const unsigned char* Data, std::size_t Size) {
          data.insert(data.end(), Data, Data + Size);
        }))
      return Fail(Why, "the file cannot be read");
    fileOk = crypto_sign_verify_detached(signature, data.data(), data.size(), pk) == 0;
  }
  if (!fileOk) return Fail(Why, "the signature does not match the file");

  // The global signature covers the file's signature and the trusted comment.
  std::vector<unsigned char> global(signature, signature + kSigLen);
  const std::string& trusted = lines[2];
  global.insert(global.end(), trusted.begin() + kTrustedPrefix.size(), trusted.end());
  if (crypto_sign_verify_detached(globalSig.data(), global.data(), global.size(), pk) != 0)
    return Fail(Why, "the trusted comment's signature does not match");
  return true;
}

}  // namespace vl
