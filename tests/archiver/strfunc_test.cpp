/*
 * Checks the name matchers and case comparisons against tables of cases. WildMatch works on
 * single-byte names and folds case through a code page table, or through a TCaseTables passed in.
 * WildMatchUnicode works on UTF-8 names with an optional Turkish fold. CompareNoCase and
 * CompareNoCaseN compare whole strings and prefixes. TCaseTables::Build gives the general or the
 * Turkish tables, whose Equal relation decides which bytes count as the same letter.
 */
#include <gtest/gtest.h>

#include "archiver/ZAStrFunc.h"

namespace vl {
namespace {

// One row: the name, the mask, and whether WildMatch must match.
struct TWildCase {
  const char* Name;
  const char* Mask;
  bool Match;
};

class WildMatchTest : public testing::TestWithParam<TWildCase> {};

TEST_P(WildMatchTest, Matches) {
  const TWildCase& c = GetParam();
  EXPECT_EQ(WildMatch(c.Name, c.Mask), c.Match) << c.Name << " ~ " << c.Mask;
}

// A "*" runs over "/" and over nothing, and "*.*" alone matches every name, the empty one too.
// Inside a longer mask the dot is literal, so "ab*.*" needs a dot. "ab**" needs at least one
// character after "ab" where "ab*" does not, and an empty mask matches only the empty name.
INSTANTIATE_TEST_SUITE_P(
    Table, WildMatchTest,
    testing::Values(TWildCase{"noext", "*.*", true}, TWildCase{"a/b/c.txt", "*.*", true},
                    TWildCase{"", "*.*", true}, TWildCase{"anything", "*", true},
                    TWildCase{"a/b/c.txt", "*.txt", true}, TWildCase{"a/b/c.txtx", "*.txt", false},
                    TWildCase{"ab", "ab*", true}, TWildCase{"ab", "ab**", false},
                    TWildCase{"abc", "ab**", true}, TWildCase{"ab", "a*b", true},
                    TWildCase{"axxb", "a*b", true}, TWildCase{"axxc", "a*b", false},
                    TWildCase{"a", "a?", false}, TWildCase{"ab", "a?", true},
                    TWildCase{"ab", "ab*.*", false}, TWildCase{"abx.y", "ab*.*", true},
                    TWildCase{"FILE.TXT", "file.*", true},
                    TWildCase{"\xC4pple", "\xE4*", true},  // A-diaeresis folds to a-diaeresis
                    TWildCase{"\x8A", "\x9A", true},       // S-caron and s-caron
                    TWildCase{"x", "", false}, TWildCase{"", "", true},
                    TWildCase{"dir/file", "dir/?ile", true}));

// The matcher over Unicode text keeps the rules of the ANSI one: "*" runs over "/", "?"
// is one character (one code point, whatever its UTF-8 length), "*.*" is everything.
struct TUnicodeWildCase {
  const char* Name;
  const char* Mask;
  bool Turkish;
  bool Match;
};

class UnicodeWildMatchTest : public testing::TestWithParam<TUnicodeWildCase> {};

TEST_P(UnicodeWildMatchTest, Matches) {
  const TUnicodeWildCase& c = GetParam();
  EXPECT_EQ(WildMatchUnicode(c.Name, c.Mask, c.Turkish), c.Match) << c.Name << " ~ " << c.Mask;
}

// "_" is no wildcard. "?" takes one code point, so two of them match two CJK characters. Sharp s
// does not expand to "SS". A byte that is not UTF-8 counts as one character for "?" but folds to
// no other byte.
INSTANTIATE_TEST_SUITE_P(
    Table, UnicodeWildMatchTest,
    testing::Values(TUnicodeWildCase{"кот.txt", "кот.txt", false, true},
                    TUnicodeWildCase{"дом.txt", "кот.txt", false, false},
                    TUnicodeWildCase{"кот.txt", "КОТ.TXT", false, true},
                    TUnicodeWildCase{"日本.txt", "__.txt", false, false},
                    TUnicodeWildCase{"日本.txt", "??.txt", false, true},
                    TUnicodeWildCase{"日本.txt", "?.txt", false, false},
                    TUnicodeWildCase{"папка/кот.txt", "*.txt", false, true},
                    TUnicodeWildCase{"без точки", "*.*", false, true},
                    TUnicodeWildCase{"ΣΟΦΟΣ", "σοφος", false, true},  // final sigma too
                    TUnicodeWildCase{"STRASSE", "straße", false, false},
                    TUnicodeWildCase{"file", "FİLE", false, false},
                    TUnicodeWildCase{"file", "FİLE", true, true},
                    TUnicodeWildCase{"FILE", "fıle", true, true},
                    TUnicodeWildCase{"a\xE4"
                                     "b",
                                     "a?b", false, true},  // a byte that is no UTF-8
                    TUnicodeWildCase{"a\xE4"
                                     "b",
                                     "a\xC4"
                                     "b",
                                     false, false},
                    TUnicodeWildCase{"кот", "к*т*", false, true}));

// Sixteen stars over 256 letters allow a vast number of ways to split the name. The test checks
// only the outcomes, so a matcher that tries them all shows up as a slow run rather than a
// failure.
TEST(WildMatch, ManyStarsOnALongNameStayFast) {
  const std::string name(256, 'a');
  EXPECT_FALSE(WildMatch(name, "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
  EXPECT_TRUE(WildMatch(name + "b", "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

TEST(CompareNoCase, WholeStringsAndPrefixes) {
  EXPECT_EQ(CompareNoCase("FILE.TXT", "file.txt"), 0);
  EXPECT_NE(CompareNoCase("file.txt", "file.tx"), 0);
  // Only the first N bytes are compared, so at N = 4 the differing fourth byte decides.
  EXPECT_EQ(CompareNoCaseN("abcX", "ABCy", 3), 0);
  EXPECT_NE(CompareNoCaseN("abcX", "ABCy", 4), 0);
  EXPECT_NE(CompareNoCase("\xDF", "SS"), 0);  // sharp s has no single upper case
}

TEST(CaseTables, TurkishFoldsDottedAndDotlessI) {
  // Build(true) gives the Turkish pairing and Build(false) the general one; both must report
  // usable fold tables.
  const TCaseTables tr = TCaseTables::Build(true);
  const TCaseTables general = TCaseTables::Build(false);
  EXPECT_TRUE(tr.FoldTablesUsable && general.FoldTablesUsable);
  EXPECT_TRUE(general.Equal('i', 'I'));
  EXPECT_FALSE(tr.Equal('i', 'I'));
  // Under the Turkish tables, 'i' pairs with 0xDD and 0xFD pairs with 'I', instead of 'i' and 'I'
  // pairing with each other.
  EXPECT_TRUE(tr.Equal('i', 0xDD));
  EXPECT_TRUE(tr.Equal(0xFD, 'I'));
  EXPECT_TRUE(tr.Equal(0xE7, 0xC7));   // c-cedilla
  EXPECT_FALSE(tr.Equal(0xFF, 0x9F));  // y-diaeresis stays itself
  EXPECT_FALSE(tr.Equal(' ', 0));      // the space never folds to the end of a string
  EXPECT_TRUE(WildMatch("F\xDDLE A.TXT", "file a.*", tr));
  EXPECT_FALSE(WildMatch("FILE A.TXT", "file a.*", tr));
}

}  // namespace
}  // namespace vl
