// The user's locale on POSIX systems: the locale variables of the environment; case
// mappings from libunistring.
#include <unicase.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/Locale.h"

namespace vl {

bool UserLocaleIsTurkish() {
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::strncmp(value, "tr", 2) == 0;
  }
  return false;
}

char32_t LowerOfUpper(char32_t c) {
  return uc_tolower(uc_toupper(c));
}

}  // namespace vl
