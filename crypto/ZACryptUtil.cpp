/*
 * Sets a crypto object's chain only after walking it for a loop back to the object, and wipes
 * memory through libsodium.
 */
#include "crypto/ZACryptUtil.h"

#include <sodium/utils.h>

#include <utility>

namespace vl {

ECryptChain::ECryptChain()
    : std::runtime_error("Circular chain detected, the chained object is invalid.") {}

TCryptObject::TCryptObject(std::shared_ptr<TCryptObject> Chain) {
  SetChain(std::move(Chain));
}

TCryptObject::~TCryptObject() = default;

void TCryptObject::SetChain(std::shared_ptr<TCryptObject> Chain) {
  if (Chain == FChain) return;
  // A null Chain ends the walk at once, so clearing the chain never throws.
  for (const TCryptObject* p = Chain.get(); p != nullptr; p = p->FChain.get()) {
    if (p == this) throw ECryptChain();
  }
  FChain = std::move(Chain);
}

void SecureZero(void* Data, std::size_t Size) noexcept {
  if (Data != nullptr && Size > 0) sodium_memzero(Data, Size);
}

}  // namespace vl
