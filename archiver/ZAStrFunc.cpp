#include "archiver/ZAStrFunc.h"

#include <algorithm>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Locale.h"

namespace vl {

std::uint8_t TurkishUpper(std::uint8_t c) {
  if (c == 'i') return 0xDD;  // dotted capital I
  if (c == 0xFD) return 'I';  // dotless small i
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 0x20);
  if ((c >= 0xE0 && c <= 0xF6) || (c >= 0xF9 && c <= 0xFE)) {
    return static_cast<std::uint8_t>(c - 0x20);
  }
  return c;  // the space, too, stays itself: it must never fold to the string's end
}

TCaseTables TCaseTables::Build(bool Turkish) {
  TCaseTables t;
  t.Turkish = Turkish;
  // Only equality is ever asked of the tables, so any permutation serves as the order.
  for (int c = 0; c < 256; ++c) t.CharRank[c] = static_cast<std::uint8_t>(c);
  std::array<bool, 256> seen{};
  for (auto r : t.CharRank) seen[r] = true;
  t.FoldTablesUsable = true;
  for (bool s : seen) t.FoldTablesUsable = t.FoldTablesUsable && s;
  for (int c = 0; c < 256; ++c) {
    const auto u = Turkish ? TurkishUpper(static_cast<std::uint8_t>(c))
                           : Cp1252Upper(static_cast<std::uint8_t>(c));
    t.RankFold[t.CharRank[c]] = t.CharRank[u];
  }
  return t;
}

const TCaseTables& CaseTables() {
  static const TCaseTables tables = TCaseTables::Build(UserLocaleIsTurkish());
  return tables;
}

namespace {

bool EqualRun(std::string_view S1, std::string_view S2, const TCaseTables& t) {
  if (S1.size() != S2.size()) return false;
  for (size_t i = 0; i < S1.size(); ++i) {
    if (!t.Equal(static_cast<std::uint8_t>(S1[i]), static_cast<std::uint8_t>(S2[i]))) {
      return false;
    }
  }
  return true;
}

// The matcher works on (name position, mask position) pairs; a table of known results
// keeps masks with many stars from taking exponential time on long names. Text is a view
// of ANSI bytes or of Unicode code points; Equal tells whether two characters are equal
// ignoring case.
template <typename Text, typename Equal>
class TWildMatcher {
 public:
  using Char = typename Text::value_type;

  TWildMatcher(Text Name, Text Mask, Equal Eq)
      : name_(Name), mask_(Mask), equal_(Eq), memo_((Name.size() + 1) * (Mask.size() + 1), 0) {}

  bool Match(size_t n, size_t m) {
    static constexpr Char kAnyDotAny[] = {'*', '.', '*'};
    static constexpr Char kStar[] = {'*'};
    if (mask_.substr(m) == Text(kAnyDotAny, 3)) return true;
    for (;;) {
      if (mask_.substr(m) == Text(kStar, 1)) return true;
      if (n == name_.size()) return m == mask_.size();
      if (m == mask_.size()) return false;
      const Char mc = mask_[m];
      if (mc == '*') return Star(n, m + 1);
      if (mc != '?' && !equal_(name_[n], mc)) return false;
      ++n;
      ++m;
    }
  }

 private:
  // A star before mask position m: try every rest of the name that is not empty.
  bool Star(size_t n, size_t m) {
    for (size_t k = n; k < name_.size(); ++k) {
      auto& known = memo_[k * (mask_.size() + 1) + m];
      if (known == 0) known = Match(k, m) ? 1 : 2;
      if (known == 1) return true;
    }
    return false;
  }

  Text name_, mask_;
  Equal equal_;
  std::vector<std::uint8_t> memo_;  // 0 unknown, 1 match, 2 no match
};

template <typename Text, typename Equal>
TWildMatcher(Text, Text, Equal) -> TWildMatcher<Text, Equal>;

// Equality ignoring case under the ANSI tables.
auto AnsiEqual(const TCaseTables& Tables) {
  return [&Tables](char a, char b) {
    return Tables.Equal(static_cast<std::uint8_t>(a), static_cast<std::uint8_t>(b));
  };
}

// Equality ignoring case of Unicode code points: their case folds are equal.
auto UnicodeEqual(bool Turkish) {
  return [Turkish](char32_t a, char32_t b) {
    return a == b || FoldCase(a, Turkish) == FoldCase(b, Turkish);
  };
}

}  // namespace

int CompareNoCase(std::string_view S1, std::string_view S2) {
  return EqualRun(S1, S2, CaseTables()) ? 0 : 1;
}

int CompareNoCaseN(std::string_view S1, std::string_view S2, std::size_t MaxLen) {
  return EqualRun(S1.substr(0, MaxLen), S2.substr(0, MaxLen), CaseTables()) ? 0 : 1;
}

bool WildMatch(std::string_view Name, std::string_view Mask, const TCaseTables& Tables) {
  return TWildMatcher(Name, Mask, AnsiEqual(Tables)).Match(0, 0);
}

bool WildMatch(std::string_view Name, std::string_view Mask) {
  return WildMatch(Name, Mask, CaseTables());
}

bool WildMatchUnicode(std::string_view Name, std::string_view Mask, bool Turkish) {
  const std::u32string name = Utf8ToCodePoints(Name), mask = Utf8ToCodePoints(Mask);
  return TWildMatcher(std::u32string_view(name), std::u32string_view(mask), UnicodeEqual(Turkish))
      .Match(0, 0);
}

bool WildMatchUnicode(std::string_view Name, std::string_view Mask) {
  return WildMatchUnicode(Name, Mask, CaseTables().Turkish);
}

bool SameTextUnicode(std::string_view S1, std::string_view S2) {
  const std::u32string a = Utf8ToCodePoints(S1), b = Utf8ToCodePoints(S2);
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), UnicodeEqual(CaseTables().Turkish));
}

}  // namespace vl
