// Checking a downloaded file against a minisign signature (Ed25519), so that nothing is
// unpacked or started that the maker has not signed.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Stream.h"

struct crypto_generichash_blake2b_state;

namespace vl {

// BLAKE2b-512, the hash that minisign signs.
using TBlake2b512 = std::array<unsigned char, 64>;

class TBlake2b512Hasher {
 public:
  TBlake2b512Hasher();
  ~TBlake2b512Hasher();
  TBlake2b512Hasher(const TBlake2b512Hasher&) = delete;
  TBlake2b512Hasher& operator=(const TBlake2b512Hasher&) = delete;

  void Start();
  void Update(const void* Data, std::size_t Size);
  TBlake2b512 Final();

 private:
  std::unique_ptr<crypto_generichash_blake2b_state> FState;
};

// BLAKE2b-512 of a file while it is being written, computed on a thread of its own from
// what has reached the file, so that hashing a download costs the receiving thread
// neither time nor copies. Start begins with the file at Path (dropping any earlier one),
// Written says that Size more bytes are in the file, Final waits for the hash and raises
// std::runtime_error when the file could not be read as far as it was written.
class TFileHasher {
 public:
  TFileHasher() = default;
  ~TFileHasher();
  TFileHasher(const TFileHasher&) = delete;
  TFileHasher& operator=(const TFileHasher&) = delete;

  void Start(const std::string& Path);
  void Written(std::size_t Size);
  TBlake2b512 Final();
  // Ends the hashing without a result and lets the file go, so that it can be renamed or
  // removed: Windows does neither to a file that another handle holds open without
  // sharing its deletion. Final() then fails until the next Start().
  void Abandon();

 private:
  void Stop();
  void Work();

  TBlake2b512Hasher FHasher;
  std::thread FThread;
  std::unique_ptr<TFileStream> FFile;  // the file being hashed
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::uint64_t FWritten = 0;  // bytes in the file
  bool FEnd = false;
  bool FFailed = false;
  bool FAbandoned = false;  // the thread stops without hashing the rest
};

// True when SignatureText (the contents of a ".minisig" file) is a valid signature of the
// file at Path made with the key PublicKey (the base64 line of a minisign public key, or
// the whole ".pub" file). Both the signature of the file and the global signature over
// the trusted comment must hold, and the key ids must agree. Signatures over the file
// itself ("Ed") and over its BLAKE2b-512 hash ("ED") are accepted. FileHash, when given,
// is the BLAKE2b-512 hash of the file's contents, taken as the file was written; it saves
// reading the file again for an "ED" signature. When the answer is false and Why is
// given, it receives the reason.
bool VerifyMinisign(const std::string& PublicKey, const std::string& SignatureText,
                    const std::string& Path, std::string* Why = nullptr,
                    const TBlake2b512* FileHash = nullptr);

}  // namespace vl
