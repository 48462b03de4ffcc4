// Checking a downloaded file against a minisign signature (Ed25519), so that nothing is
// unpacked or started that the maker has not signed.
#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// BLAKE2b-512 of a stream that arrives in pieces, computed on a thread of its own so that
// hashing a download costs no time of the thread that receives it. Start begins a new
// stream (dropping any earlier one), Update queues a piece, Final waits for the hash.
class TBackgroundHasher {
 public:
  TBackgroundHasher() = default;
  ~TBackgroundHasher();
  TBackgroundHasher(const TBackgroundHasher&) = delete;
  TBackgroundHasher& operator=(const TBackgroundHasher&) = delete;

  void Start();
  void Update(const void* Data, std::size_t Size);
  TBlake2b512 Final();

 private:
  void Stop();
  void Work();

  TBlake2b512Hasher FHasher;
  std::thread FThread;
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::deque<std::vector<unsigned char>> FQueue;
  std::size_t FQueued = 0;  // bytes waiting
  bool FEnd = false;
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
