// Name matching: case-insensitive comparison in the user's locale and the wildcard
// matcher. Strings are ANSI (Windows-1252) text, except for the Unicode functions at the
// end, which take UTF-8.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vl {

// The comparison tables, built once on first use from the user's locale and read-only
// afterwards. Two characters are equal ignoring case when their codes are the same or
// their upper-case forms are: RankFold[CharRank[a]] == RankFold[CharRank[b]].
struct TCaseTables {
  std::array<std::uint8_t, 256> CharRank{};
  std::array<std::uint8_t, 256> RankFold{};
  bool FoldTablesUsable = false;
  bool Turkish = false;  // built under the Turkish rules

  static TCaseTables Build(bool Turkish);
  bool Equal(std::uint8_t a, std::uint8_t b) const {
    return a == b || RankFold[CharRank[a]] == RankFold[CharRank[b]];
  }
};

// The process's tables, for the locale in force when they are first used.
const TCaseTables& CaseTables();

// Upper-case form of one character under the Turkish rules.
std::uint8_t TurkishUpper(std::uint8_t c);

// 0 when S1 and S2 are equal ignoring case, else not 0.
int CompareNoCase(std::string_view S1, std::string_view S2);
// The same over at most MaxLen characters.
int CompareNoCaseN(std::string_view S1, std::string_view S2, std::size_t MaxLen);

// The wildcard matcher, always ignoring case: "*" matches any run (also "/"), "?" one
// character, and the mask "*.*" matches every name, also one without a dot.
bool WildMatch(std::string_view Name, std::string_view Mask);

// The same matcher with explicit tables, for tests of other locales.
bool WildMatch(std::string_view Name, std::string_view Mask, const TCaseTables& Tables);

// The same matcher and comparison over Unicode text, for names and masks that hold
// characters ANSI lacks: code points are compared by their case folds, under the Turkish
// rules when the process's tables are Turkish. Bytes that are not UTF-8 stand for
// themselves.
bool WildMatchUnicode(std::string_view Name, std::string_view Mask);
bool WildMatchUnicode(std::string_view Name, std::string_view Mask, bool Turkish);
bool SameTextUnicode(std::string_view S1, std::string_view S2);

}  // namespace vl
