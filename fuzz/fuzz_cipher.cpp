// Fuzz target for the decryption of entries: the eight cipher and hash pairs of
// block-stream entries and the traditional PKWARE encryption.
//
// Input: one byte of choices, one byte of password length (taken modulo 64, cut to what
// is there), the password, then the bytes to decrypt. Choices: (bits 0-3) modulo 9 is
// the pair, 8 the traditional encryption; bits 4-7 plus one is the size of the pieces a
// block is also decrypted in, in units of 48 bytes for a pair (a whole number of blocks
// of every cipher) and of one byte for the traditional encryption.
//
// Besides crashes, hangs and leaks, these are findings: a block that decrypts differently
// in pieces than whole, and a pair whose decryption is not undone by its encryption.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "codecs/BlockStream.h"
#include "crypto/BlockCrypt.h"
#include "crypto/ZACipher.h"
#include "crypto/ZipCrypto.h"

using namespace vl;

namespace {

constexpr std::size_t kZipCrypto = 8;

[[noreturn]] void Finding(const char* What) {
  std::fprintf(stderr, "finding: %s\n", What);
  std::abort();
}

void Pair(std::uint8_t PairIndex, const std::string& Password,
          const std::vector<std::uint8_t>& Data, std::size_t Piece) {
  std::vector<std::uint8_t> whole = Data;
  const bool ok =
      DecryptBlock(PairIndex, whole.data(), static_cast<std::int32_t>(whole.size()), Password);

  std::vector<std::uint8_t> pieces = Data;
  TBlockDecryptor decryptor(PairIndex, Password);
  for (std::size_t at = 0; at < pieces.size(); at += Piece) {
    decryptor.Decrypt(pieces.data() + at, std::min(Piece, pieces.size() - at));
  }
  // A cipher that fails leaves the rest of the block as it was: only a block that
  // decrypted completely has a result to compare.
  if (!ok) return;
  if (pieces != whole) Finding("a block that decrypts differently in pieces");

  // The pair's own encryption, keyed the same way, must give back the stored bytes.
  const TCipherHashPair& pair = PairTable[PairIndex];
  const std::unique_ptr<TCipher> cipher = pair.CreateCipher(Password);
  cipher->SetKeyHashClass(pair.KeyHashClass);
  cipher->InitKey(Password, cipher->StartVector());
  cipher->EncryptBuffer(whole.data(), whole.data(), static_cast<std::int32_t>(whole.size()));
  if (whole != Data) Finding("a decryption that encryption does not undo");
}

void ZipCrypto(const std::string& Password, const std::vector<std::uint8_t>& Data,
               std::size_t Piece) {
  std::vector<std::uint8_t> whole = Data;
  TZipCryptoKeys(Password).Decrypt(whole.data(), whole.size());
  std::vector<std::uint8_t> pieces = Data;
  TZipCryptoKeys keys(Password);
  for (std::size_t at = 0; at < pieces.size(); at += Piece) {
    keys.Decrypt(pieces.data() + at, std::min(Piece, pieces.size() - at));
  }
  if (pieces != whole) Finding("traditional decryption that differs in pieces");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  if (Size < 2) return 0;
  const std::size_t kind = (Data[0] & 15) % 9;
  const std::size_t pieceUnits = (Data[0] >> 4) + 1;
  const std::size_t passwordLength = std::min<std::size_t>(Data[1] % 64, Size - 2);
  const std::string password(reinterpret_cast<const char*>(Data + 2), passwordLength);
  const std::vector<std::uint8_t> data(Data + 2 + passwordLength, Data + Size);
  if (kind == kZipCrypto) {
    ZipCrypto(password, data, pieceUnits);
  } else {
    Pair(static_cast<std::uint8_t>(kind), password, data, pieceUnits * 48);
  }
  return 0;
}
