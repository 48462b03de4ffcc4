#include "crypto/BlockCrypt.h"

namespace vl {

namespace {

template <class C>
std::unique_ptr<TCipher> Create(const std::string& Password) {
  return std::make_unique<C>(Password);
}

}  // namespace

const std::array<TCipherHashPair, 8> PairTable{{
    {"TRijndaelCipher", &Create<TRijndaelCipher>, &TRipeMD128Hash::Class},
    {"TRijndaelCipher", &Create<TRijndaelCipher>, &TRipeMD256Hash::Class},
    {"TDesCipher", &Create<TDesCipher>, &TRipeMD128Hash::Class},
    {"TTripleDesLanesCipher", &Create<TTripleDesLanesCipher>, &TRipeMD128Hash::Class},
    {"TBlowfishCipher", &Create<TBlowfishCipher>, &TRipeMD256Hash::Class},
    {"TTwofishCipher", &Create<TTwofishCipher>, &TRipeMD128Hash::Class},
    {"TTwofishCipher", &Create<TTwofishCipher>, &TRipeMD256Hash::Class},
    {"TSquareCipher", &Create<TSquareCipher>, &TRipeMD128Hash::Class},
}};

// Every call starts afresh: a new cipher object, its own key set-up, and a feedback register
// of 0xFF bytes (keying wipes the start vector to 0xFF, and the start vector itself is the
// IV, so it is used unchanged). Nothing chains from one block to the next.
bool DecryptBlock(std::uint8_t EncryptionType, void* Buffer, std::int32_t Size,
                  const std::string& Password) {
  if (EncryptionType >= PairTable.size()) return true;
  if (Size <= 0) return true;
  if (Buffer == nullptr) return false;
  try {
    const TCipherHashPair& pair = PairTable[EncryptionType];
    const std::unique_ptr<TCipher> cipher = pair.CreateCipher(Password);
    cipher->SetKeyHashClass(pair.KeyHashClass);
    cipher->InitKey(Password, cipher->StartVector());
    cipher->DecryptBuffer(Buffer, Buffer, Size);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vl
