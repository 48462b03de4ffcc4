// Common base of the cipher and hash classes: an optional chained crypto object and the
// set of enabled actions, plus the helpers that keep key material from outliving its use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace vl {

// A chain of crypto objects that would reach back to the object being chained.
class ECryptChain : public std::runtime_error {
 public:
  ECryptChain();
};

// Action codes of the generic coding interface; a new object has all five enabled.
enum TCryptAction : std::uint8_t {
  caEncrypt = 0,
  caDecrypt = 1,
  caScramble = 2,
  caDigest = 3,
  caWipe = 4,
};

class TCryptObject {
 public:
  explicit TCryptObject(std::shared_ptr<TCryptObject> Chain = nullptr);
  virtual ~TCryptObject();
  TCryptObject(const TCryptObject&) = delete;
  TCryptObject& operator=(const TCryptObject&) = delete;

  const std::shared_ptr<TCryptObject>& Chain() const { return FChain; }
  // Keeps Chain by a counted reference. Raises ECryptChain when Chain, followed link by
  // link, reaches this object; setting the object already held does nothing.
  void SetChain(std::shared_ptr<TCryptObject> Chain);

  // Bit n set: action n transforms data. All five (31) in a new object.
  std::uint8_t FEnabledActions = 31;

 private:
  std::shared_ptr<TCryptObject> FChain;
};

// Overwrites Size bytes in a way the compiler may not drop as a dead store.
void SecureZero(void* Data, std::size_t Size) noexcept;

}  // namespace vl
