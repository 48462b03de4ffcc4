// The user's locale as far as name matching needs it: whether it is Turkish, the
// upper-case form of a single Windows-1252 character, and the case fold of a Unicode
// character.
#pragma once

#include <cstdint>

namespace vl {

// True when the user's locale is Turkish. On POSIX systems: the first of LC_ALL, LC_CTYPE
// and LANG that is set (and not empty) starts with "tr". On Windows: the locale of the
// user's regional settings is "tr" or "tr-...".
bool UserLocaleIsTurkish();

// Upper-case form of one Windows-1252 character under the general (non-Turkish) rules.
std::uint8_t Cp1252Upper(std::uint8_t c);

// The simple case fold of one Unicode code point: two characters are equal ignoring case
// when their folds are equal. Under the Turkish rules dotted and dotless i are two
// letters (i with İ, ı with I); under the general rules İ and ı fold to themselves.
char32_t FoldCase(char32_t c, bool Turkish);
// The lower case of the upper case of one code point, by the system's case tables. The
// part of FoldCase that the platform gives; the letters that share their fold with more
// than one other (the Kelvin sign and k, final and medial sigma, the long s and s) FoldCase
// takes from its own table, as not every system's tables hold them.
char32_t LowerOfUpper(char32_t c);

}  // namespace vl
