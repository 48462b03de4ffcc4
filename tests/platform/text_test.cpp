// Code pages and case folds as every platform gives them: this program builds and runs on
// Linux and on Windows (most of platform_test sets up its cases with POSIX calls).
#include <gtest/gtest.h>

#include <ios>
#include <memory>
#include <optional>
#include <string>

#include "platform/CodePage.h"
#include "platform/Locale.h"

namespace vl {
namespace {

// Names in the code pages that writers use without saying so, as the system reads them
// (iconv, or MultiByteToWideChar on Windows).
TEST(CodePage, DecodersOfOtherCodePages) {
  struct TCase {
    const char* CodePage;
    std::string Raw;
    std::optional<std::string> Utf8;  // nullopt: the bytes are no text in the code page
  };
  const TCase cases[] = {
      {"866", "\x8F\x90\x88\x82\x85\x92", "ПРИВЕТ"},
      {"CP866", "\xAF\xE0\xA8\xA2\xA5\xE2", "привет"},
      {"KOI8-R", "\xF0\xF2\xE9\xF7\xE5\xF4", "ПРИВЕТ"},
      {"20866", "\xD0\xD2\xC9\xD7\xC5\xD4", "привет"},  // KOI8-R by its Windows number
      {"1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "Привет"},
      {"windows-1251", "\xEF", "п"},
      // Shift_JIS: 0x5C is the second byte of a character, not a separator.
      {"932", "\x95\x5C\x82\xBE\x82\xE6/\x8A\xBF\x8E\x9A.txt", "表だよ/漢字.txt"},
      {"932", "a\x81", std::nullopt},  // a lead byte without its second byte
      {"28595", "\xBF", "П"},          // ISO-8859-5 by its Windows number
      {"866", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.CodePage);
    const std::unique_ptr<TCodePageDecoder> decoder = TCodePageDecoder::Open(c.CodePage);
    ASSERT_TRUE(decoder);
    EXPECT_EQ(decoder->ToUtf8(c.Raw), c.Utf8);
    // The decoder starts afresh for each name.
    EXPECT_EQ(decoder->ToUtf8("ok"), "ok");
  }
  EXPECT_FALSE(TCodePageDecoder::Open("no-such-code-page"));
}

TEST(CodePage, CodePointsAndTheAnsiRepertoire) {
  EXPECT_EQ(Utf8ToCodePoints("aд日\xF0\x9F\x98\x80"), (std::u32string{U'a', U'д', U'日', 0x1F600}));
  // Bytes that are no UTF-8 stand for themselves, apart from every character.
  EXPECT_EQ(Utf8ToCodePoints("a\xE4\xC3"), (std::u32string{U'a', 0xDCE4, 0xDCC3}));
  EXPECT_EQ(Utf8ToCodePoints("\xC0\xAF"), (std::u32string{0xDCC0, 0xDCAF}));  // overlong "/"
  // Malformed sequences are '_' in ANSI too: an overlong "/" never becomes a separator.
  EXPECT_EQ(Utf8ToAnsi("a\xC0\xAF"
                       "b\xED\xA0\x80"),
            "a__b___");
  EXPECT_TRUE(FitsAnsi("smörgås €"));
  EXPECT_FALSE(FitsAnsi("кот.txt"));
  EXPECT_FALSE(FitsAnsi("a\xE4"));                 // not UTF-8 at all
  EXPECT_TRUE(OemFitsAnsi("plain \x84\x94\x81"));  // ä ö ü
  EXPECT_FALSE(OemFitsAnsi("box \xC4"));           // a box line
}

TEST(Locale, UnicodeCaseFold) {
  struct TCase {
    char32_t A, B;
    bool Turkish;
    bool Equal;
  };
  const TCase cases[] = {
      {U'д', U'Д', false, true},   {U'Ω', U'ω', false, true},   {U'ς', U'Σ', false, true},
      {U'ς', U'σ', false, true},                                 // final and medial sigma
      {0x212A, U'k', false, true}, {0x212A, U'K', false, true},  // the Kelvin sign
      {0x17F, U's', false, true},                                // long s
      {0x1E9E, U'ß', false, true},                               // capital sharp s
      {0x3D0, 0x392, false, true}, {0x2126, U'ω', false, true},  // beta symbol, ohm sign
      {U'ß', U's', false, false},  {U'ä', U'Ä', false, true},   {U'日', U'本', false, false},
      {U'i', U'I', false, true},   {U'i', 0x130, false, false}, {0x131, U'I', false, false},
      {U'i', U'I', true, false},   {U'i', 0x130, true, true},  // Turkish dotted i
      {0x131, U'I', true, true},   {0x131, U'i', true, false},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(FoldCase(c.A, c.Turkish) == FoldCase(c.B, c.Turkish), c.Equal)
        << std::hex << static_cast<unsigned>(c.A) << " " << static_cast<unsigned>(c.B)
        << (c.Turkish ? " Turkish" : "");
  }
}

}  // namespace
}  // namespace vl
