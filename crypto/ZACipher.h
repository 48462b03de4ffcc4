// The cipher framework (TCipher, THash, TMD4Hash) and the block ciphers and hashes that
// key and decrypt the blocks of encrypted block-stream entries.
//
// Every cipher has the same protocol: key it with Init (raw key bytes) or InitKey (a text
// digested by the key hash), then run EncryptBuffer / DecryptBuffer in the chaining mode.
// Keying again and destruction wipe the key schedule and the chaining buffers first.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "crypto/ZACryptUtil.h"

namespace vl {

class ECipherException : public std::runtime_error {
 public:
  ECipherException(std::int32_t ErrorNumber, const std::string& Message)
      : std::runtime_error(Message), ErrorNumber(ErrorNumber) {}
  std::int32_t ErrorNumber;
};

// ---------------------------------------------------------------------------------------
// Hashes

class THash;

// What a hash class is at run time: its name, its digest length and a factory.
struct THashClassInfo {
  const char* ClassName;
  std::int32_t DigestBytes;
  std::shared_ptr<THash> (*Create)();
};
using THashClass = const THashClassInfo*;

class THash : public TCryptObject {
 public:
  using TCryptObject::TCryptObject;

  virtual void Start() = 0;
  // Adds Size bytes; nothing when Size <= 0.
  virtual void Feed(const void* Data, std::int32_t Size) = 0;
  virtual void Finish() = 0;
  // The digest bytes, valid after Finish; DigestBytes of them count.
  virtual std::uint8_t* Digest() = 0;
  virtual std::int32_t DigestBytes() const = 0;
  virtual THashClass ClassType() const = 0;
};

// MD4 (RFC 1320) and the 64-byte block buffering with MD-style padding that the RIPEMD
// hashes share: only the starting words and the compression function differ.
class TMD4Hash : public THash {
 public:
  static const THashClassInfo Class;

  TMD4Hash() = default;
  ~TMD4Hash() override;

  void Start() override;
  void Feed(const void* Data, std::int32_t Size) override;
  void Finish() override;
  std::uint8_t* Digest() override;
  std::int32_t DigestBytes() const override { return 16; }
  THashClass ClassType() const override { return &Class; }

 protected:
  virtual void SetStartWords();
  // The compression function over one 64-byte block.
  virtual void HashBlock(const std::uint8_t* Block);

  // Chaining words; the digest is their little-endian bytes.
  std::array<std::uint32_t, 10> FState{};

 private:
  std::uint64_t FByteCount = 0;
  std::array<std::uint8_t, 64> FBlock{};
};

class TRipeMD128Hash : public TMD4Hash {
 public:
  static const THashClassInfo Class;
  THashClass ClassType() const override { return &Class; }

 protected:
  void HashBlock(const std::uint8_t* Block) override;
};

class TRipeMD256Hash : public TMD4Hash {
 public:
  static const THashClassInfo Class;
  std::int32_t DigestBytes() const override { return 32; }
  THashClass ClassType() const override { return &Class; }

 protected:
  void SetStartWords() override;
  void HashBlock(const std::uint8_t* Block) override;
};

// The key hash of a new cipher: TRipeMD256Hash.
THashClass DefaultKeyHashClass();

// ---------------------------------------------------------------------------------------
// Ciphers

struct TCipherGeometry {
  std::int32_t BlockBytes;
  std::int32_t MaxKeyBytes;
  std::int32_t ScheduleBytes;
};

// Chaining modes. Mode 0 is the one encrypted entries use; 1 to 4 are the usual modes.
enum TChainMode : std::uint8_t {
  cmRegisterXor = 0,  // encrypt C := E(P ^ F), F := C ^ F; decrypt P := D(C) ^ F, F := C ^ F
  cmCBC = 1,
  cmCFB8 = 2,
  cmOFB8 = 3,
  cmECB = 4,
};

class TCipher : public TCryptObject {
 public:
  // State bits.
  static constexpr int sbKeyedByInitKey = 0;
  static constexpr int sbInitialized = 1;

  ~TCipher() override;

  virtual const char* ClassName() const = 0;
  void GetGeometry(std::int32_t& BlockBytes, std::int32_t& MaxKeyBytes,
                   std::int32_t& ScheduleBytes) const;
  std::int32_t BlockBytes() const { return FBlockBytes; }

  // The key hash object, created on first use from the key hash class.
  std::shared_ptr<THash> KeyHash();
  THashClass KeyHashClass() const { return FKeyHashClass; }
  // Null selects DefaultKeyHashClass. A different class drops the current hash object.
  void SetKeyHashClass(THashClass HashClass);

  // Keys the cipher from Key through the key hash (its leading min(digest, largest key)
  // bytes). IV null: the start vector becomes E(0xFF...); otherwise it is copied from IV.
  void InitKey(const std::string& Key, const void* IV);
  // Keys the cipher from Size raw key bytes (longer keys are cut to the largest length).
  virtual void Init(const void* Key, std::int32_t Size, const void* IV) = 0;

  // Size bytes in the current mode; Source and Dest are the same buffer or do not overlap.
  // Raises ECipherException 3 when the cipher is not keyed.
  void EncryptBuffer(const void* Source, void* Dest, std::int32_t Size);
  void DecryptBuffer(const void* Source, void* Dest, std::int32_t Size);

  virtual void EncodeBlock(std::uint8_t* Block) = 0;
  virtual void DecodeBlock(std::uint8_t* Block) = 0;
  // Count whole blocks from In to Out (ECB); the default runs the single-block operation.
  virtual void EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count);
  virtual void DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count);
  // Mode 0 decryption of Count whole blocks in one pass (P := D(C) ^ F, F := C ^ F, with F
  // the BlockBytes bytes at Register), for a cipher that does better than DecodeBlocks and a
  // separate XOR pass. Returns false when it has no such path; nothing is changed then.
  virtual bool DecodeBlocksRegisterXor(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count,
                                       std::uint8_t* Register);

  // The register returns to the start vector.
  virtual void ResetChain();
  // Unkeys the cipher: the schedule and the scratch block are zeroed, the start vector and
  // the register hold 0xFF bytes.
  virtual void Wipe();

  std::uint8_t ChainMode() const { return FChainMode; }
  // Modes 0 to 4; other values raise ECipherException 1.
  void SetChainMode(std::uint8_t Mode);

  bool GetStateBit(int Index) const { return ((FStateBits >> Index) & 1u) != 0; }
  virtual void SetStateBit(int Index, bool Value);

  // The initialisation vector of the current keying (BlockBytes bytes).
  std::uint8_t* StartVector() { return FStartVector.get(); }
  const std::uint8_t* Register() const { return FRegister.get(); }

 protected:
  TCipher(const TCipherGeometry& Geometry, std::shared_ptr<TCryptObject> Chain);

  // The last step of a concrete constructor: keys the cipher when Password is not empty.
  void ConstructKey(const std::string& Password);
  // First step of every Init: unkeys, wipes, clamps Size to 0 ... largest key length.
  void StartInit(std::int32_t& Size);
  // Last step of every Init: sets the start vector and the register, marks the cipher keyed.
  virtual void FinishInit(const void* IV);

  std::uint32_t* ScheduleWords() { return FSchedule.get(); }
  std::uint8_t* ScheduleBytes() { return reinterpret_cast<std::uint8_t*>(FSchedule.get()); }

 private:
  void WipeBuffers();
  void CheckInitialized() const;
  void EncryptTail(std::uint8_t* Data, std::size_t Size);

  std::uint8_t FChainMode = cmRegisterXor;
  std::shared_ptr<THash> FKeyHash;
  THashClass FKeyHashClass;
  std::int32_t FMaxKeyBytes;
  std::int32_t FBlockBytes;
  std::int32_t FScheduleBytes;
  std::unique_ptr<std::uint8_t[]> FScratch;
  std::unique_ptr<std::uint8_t[]> FStartVector;
  std::unique_ptr<std::uint8_t[]> FRegister;
  std::unique_ptr<std::uint32_t[]> FSchedule;
  std::uint32_t FStateBits = 0;
};

// Rijndael with 128-bit blocks. Keys up to 24 bytes are AES-128 / AES-192 (FIPS-197); keys
// of 25 to 32 bytes run 14 rounds with this system's own 8-word key expansion.
class TRijndaelCipher : public TCipher {
 public:
  static constexpr TCipherGeometry Geometry{16, 32, 480};

  explicit TRijndaelCipher(const std::string& Password = {},
                           std::shared_ptr<TCryptObject> Chain = nullptr);

  const char* ClassName() const override { return "TRijndaelCipher"; }
  void Init(const void* Key, std::int32_t Size, const void* IV) override;
  void EncodeBlock(std::uint8_t* Block) override;
  void DecodeBlock(std::uint8_t* Block) override;
  void DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
  bool DecodeBlocksRegisterXor(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count,
                               std::uint8_t* Register) override;

  std::int32_t Rounds() const { return FRounds; }

 private:
  std::int32_t FRounds = 0;
};

class TDesCipher : public TCipher {
 public:
  static constexpr TCipherGeometry Geometry{8, 8, 256};

  explicit TDesCipher(const std::string& Password = {},
                      std::shared_ptr<TCryptObject> Chain = nullptr);

  const char* ClassName() const override { return "TDesCipher"; }
  void Init(const void* Key, std::int32_t Size, const void* IV) override;
  void EncodeBlock(std::uint8_t* Block) override;
  void DecodeBlock(std::uint8_t* Block) override;
  void EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
  void DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;

 protected:
  TDesCipher(const TCipherGeometry& Geometry, std::shared_ptr<TCryptObject> Chain);
};

// Encrypt-decrypt-encrypt with three keys on 8-byte blocks. The schedule area holds six DES
// schedules of 128 bytes: E(K1), D(K2), E(K3), D(K3), E(K2), D(K1).
class TTripleDesCipher : public TDesCipher {
 public:
  static constexpr TCipherGeometry Geometry{8, 24, 768};

  explicit TTripleDesCipher(const std::string& Password = {},
                            std::shared_ptr<TCryptObject> Chain = nullptr);

  const char* ClassName() const override { return "TTripleDesCipher"; }
  void Init(const void* Key, std::int32_t Size, const void* IV) override;
  void EncodeBlock(std::uint8_t* Block) override;
  void DecodeBlock(std::uint8_t* Block) override;
  void EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
  void DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;

 protected:
  TTripleDesCipher(const TCipherGeometry& Geometry, std::shared_ptr<TCryptObject> Chain);
};

// Triple DES over a 24-byte block of three 8-byte lanes, with bytes 4-7 and 8-11 exchanged
// between the three DES passes. The key set-up is that of TTripleDesCipher.
class TTripleDesLanesCipher : public TTripleDesCipher {
 public:
  static constexpr TCipherGeometry Geometry{24, 24, 768};

  explicit TTripleDesLanesCipher(const std::string& Password = {},
                                 std::shared_ptr<TCryptObject> Chain = nullptr);

  const char* ClassName() const override { return "TTripleDesLanesCipher"; }
  void EncodeBlock(std::uint8_t* Block) override;
  void DecodeBlock(std::uint8_t* Block) override;
  void EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
  void DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
};

class TBlowfishCipher : public TCipher {
 public:
  static constexpr TCipherGeometry Geometry{8, 56, 4168};

  explicit TBlowfishCipher(const std::string& Password = {},
                           std::shared_ptr<TCryptObject> Chain = nullptr);

  const char* ClassName() const override { return "TBlowfishCipher"; }
  // Raises ECipherException 2 for a key of 0 bytes: the key bytes are used cyclically.
  void Init(const void* Key, std::int32_t Size, const void* IV) override;
  void EncodeBlock(std::uint8_t* Block) override;
  void DecodeBlock(std::uint8_t* Block) override;
  void EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
  void DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
};

// Twofish, 16 rounds; the odd round subkeys are K[2i+1] = ROL(A + (B >> 1), 9).
class TTwofishCipher : public TCipher {
 public:
  static constexpr TCipherGeometry Geometry{16, 32, 4256};

  explicit TTwofishCipher(const std::string& Password = {},
                          std::shared_ptr<TCryptObject> Chain = nullptr);

  const char* ClassName() const override { return "TTwofishCipher"; }
  void Init(const void* Key, std::int32_t Size, const void* IV) override;
  void EncodeBlock(std::uint8_t* Block) override;
  void DecodeBlock(std::uint8_t* Block) override;
  void EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
  void DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
};

// Square, 8 rounds, 128-bit key.
class TSquareCipher : public TCipher {
 public:
  static constexpr TCipherGeometry Geometry{16, 16, 288};

  explicit TSquareCipher(const std::string& Password = {},
                         std::shared_ptr<TCryptObject> Chain = nullptr);

  const char* ClassName() const override { return "TSquareCipher"; }
  void Init(const void* Key, std::int32_t Size, const void* IV) override;
  void EncodeBlock(std::uint8_t* Block) override;
  void DecodeBlock(std::uint8_t* Block) override;
  void EncodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
  void DecodeBlocks(const std::uint8_t* In, std::uint8_t* Out, std::size_t Count) override;
};

}  // namespace vl
