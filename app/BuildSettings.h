// The values fixed when the updater is built: its language, its download address and the
// key that signs its packages.
#pragma once

#include <string>

namespace vl {

std::string BuildLanguage();
// The address of the build; when the build gives none, the address of its language.
std::string BuildDownloadUrl();
// The minisign public key; empty for a build that takes packages unsigned.
std::string BuildPublicKey();

}  // namespace vl
