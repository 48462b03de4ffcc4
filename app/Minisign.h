// Checking a downloaded file against a minisign signature (Ed25519), so that nothing is
// unpacked or started that the maker has not signed.
#pragma once

#include <string>

namespace vl {

// True when SignatureText (the contents of a ".minisig" file) is a valid signature of the
// file at Path made with the key PublicKey (the base64 line of a minisign public key, or
// the whole ".pub" file). Both the signature of the file and the global signature over
// the trusted comment must hold, and the key ids must agree. Signatures over the file
// itself ("Ed") and over its BLAKE2b-512 hash ("ED") are accepted. When the answer is
// false and Why is given, it receives the reason.
bool VerifyMinisign(const std::string& PublicKey, const std::string& SignatureText,
                    const std::string& Path, std::string* Why = nullptr);

}  // namespace vl
