/*
 * Checks how EZAException composes its message and code, how TZipArchiver guards calls and couples
 * its compression settings, and which defaults it starts with. Message cases come from a parameter
 * table: each builds an exception for a native number, with or without argument strings and with a
 * named or unnamed archiver, then compares the native error, the mapped code and the text. The
 * later tests open missing paths and a damaged fixture to check that the system error, the
 * argument and the failed check's CRC values travel with the exception.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <functional>

#include "archiver/ZAConst.h"
#include "archiver/ZipArchiver.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

// One message case: the native number passed in, whether the archiver has a name, the arguments
// for the template, and the mapped code and full text the exception should carry.
struct TMessageCase {
  std::int32_t Native;
  bool Named;
  std::vector<std::string> Args;
  std::int32_t Code;
  std::string Message;
};

class MessageTest : public testing::TestWithParam<TMessageCase> {};

TEST_P(MessageTest, ComposesNameTemplateAndCode) {
  const TMessageCase& c = GetParam();
  TZipArchiver archiver;
  // An empty Name drops the "Name: " prefix from the message, as the unnamed rows of the table
  // show.
  archiver.Name = c.Named ? "ZipArchiver1" : "";
  // An empty argument list selects the two-argument constructor, so templates without placeholders
  // are tested without any arguments at all.
  const EZAException e = c.Args.empty() ? EZAException(c.Native, &archiver)
                                        : EZAException(c.Native, c.Args, &archiver);
  EXPECT_EQ(e.NativeError, c.Native);
  EXPECT_EQ(e.ErrorCode, c.Code);
  EXPECT_EQ(std::string(e.what()), c.Message);
}

// The native number is printed zero-padded to five characters. 12 gives "00012", -7 gives "000-7"
// with the sign inside the padding, and 123456 is wider than five and prints in full. Unmapped
// numbers such as 41 give code 0 and "Unknown error", while 33 and 40 both map to -1, but only 33
// has its own text.
INSTANTIATE_TEST_SUITE_P(
    Table, MessageTest,
    testing::Values(
        TMessageCase{12,
                     true,
                     {"C:\\Prog\\VL.zip"},
                     6,
                     "ZipArchiver1: File \"C:\\Prog\\VL.zip\" not found - Native error: 00012"},
        TMessageCase{12,
                     false,
                     {"C:\\Prog\\VL.zip"},
                     6,
                     "File \"C:\\Prog\\VL.zip\" not found - Native error: 00012"},
        TMessageCase{13, true, {}, 7, "ZipArchiver1: Archive is not open - Native error: 00013"},
        TMessageCase{41, true, {}, 0, "ZipArchiver1: Unknown error - Native error: 00041"},
        TMessageCase{-7, false, {}, 0, "Unknown error - Native error: 000-7"},
        TMessageCase{123456, false, {}, 0, "Unknown error - Native error: 123456"},
        TMessageCase{28,
                     true,
                     {"x.zip"},
                     15,
                     "ZipArchiver1: In-memory archive can be created only - Native error: 00028"},
        TMessageCase{
            8, true, {}, 4, "ZipArchiver1: Invalid check sum of file - Native error: 00008"},
        TMessageCase{33,
                     true,
                     {"..\\evil"},
                     -1,
                     "ZipArchiver1: Entry \"..\\evil\" would be written outside the destination "
                     "folder - Native error: 00033"},
        TMessageCase{40, false, {}, -1, "Unknown error - Native error: 00040"}));

// With a null archiver there is no name to prefix, so the text starts with the template itself.
TEST(Message, WithoutArchiverHasNoPrefix) {
  const EZAException e(5, nullptr);
  EXPECT_EQ(std::string(e.what()),
            "Invalid compression mode. Mode must be in [0-9] range - Native error: 00005");
  EXPECT_EQ(e.ErrorCode, 2);
}

// Walks every entry of NativeErrorMap, so adding a mapped number without text, or with a different
// code, fails here.
TEST(Message, EveryMappedCodeHasATemplateOrOurText) {
  for (const auto& pair : NativeErrorMap) {
    const EZAException e(pair.Native, nullptr);
    EXPECT_EQ(e.ErrorCode, pair.Code);
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

TEST(Archiver, EntryCallsNeedAnOpenArchive) {
  TZipArchiver a;
  // Returns the thrown native number, or 0 when the call returns normally, so a call that does not
  // throw fails the comparison with 13.
  auto native = [](const std::function<void()>& Call) {
    try {
      Call();
    } catch (const EZAException& e) {
      return e.NativeError;
    }
    return 0;
  };
  TZAArchiveItem f;
  EXPECT_EQ(native([&] { a.MarkFiles("*.*", 63, ""); }), 13);
  EXPECT_EQ(native([&] { a.MarkFiles(std::vector<std::string>{"*.*"}, 63); }), 13);
  EXPECT_EQ(native([&] { a.FindFirst("*.*", f, 63, ""); }), 13);
  EXPECT_EQ(native([&] { a.ExtractFiles("*.*", 63, ""); }), 13);
  EXPECT_EQ(native([&] { a.TestFiles({"*.*"}, 63); }), 13);
}

// The level, mode and method follow one another: mode 5 reads back as clNormal, clMax sets mode 9,
// and clNone sets method 0 while the default is method 8.
TEST(Archiver, CompressionSettingsAreCoupled) {
  TZipArchiver a;
  EXPECT_EQ(a.CompressionLevel(), clFastest);
  EXPECT_EQ(a.CompressionMode(), 1);
  EXPECT_EQ(a.CompressionMethod(), 8);
  a.SetCompressionMode(5);
  EXPECT_EQ(a.CompressionLevel(), clNormal);
  a.SetCompressionLevel(clMax);
  EXPECT_EQ(a.CompressionMode(), 9);
  a.SetCompressionLevel(clNone);
  EXPECT_EQ(a.CompressionMethod(), 0);
  a.SetCompressionMode(3);
  // Mode 10 is outside [0-9], so the setter throws native 5 and leaves the previous mode 3 and its
  // level in place.
  try {
    a.SetCompressionMode(10);
    FAIL() << "mode 10 accepted";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError, 5);
  }
  EXPECT_EQ(a.CompressionMode(), 3);
  EXPECT_EQ(a.CompressionLevel(), clFastest);

  // The base archiver reports -1 for the method, because only the zip archiver defines one.
  TZABaseArchiver base;
  EXPECT_EQ(base.CompressionMethod(), -1);
}

TEST(Archiver, DefaultsAfterConstruction) {
  TZipArchiver a;
  EXPECT_FALSE(a.Active());
  EXPECT_FALSE(a.InMemory());
  EXPECT_EQ(a.Options.StorePath, spRelativePath);
  EXPECT_TRUE(a.Options.Recurse);
  EXPECT_EQ(a.Options.ShareMode, smShareCompat);
  EXPECT_EQ(a.Options.OverwriteMode, omAlways);
  EXPECT_TRUE(a.Options.CreateDirs && a.Options.ReplaceReadOnly && a.Options.SetAttributes);
  EXPECT_EQ(a.Options.SearchAttr, 63);
  // Stored archives from DOS and Windows writers rely on code page 437 for their names;
  // links are written as files holding their targets unless the owner asks for links.
  EXPECT_EQ(a.NameEncoding.Charset, ncOem);
  EXPECT_FALSE(a.Options.SymbolicLinks);
  TZAOptions other;
  other.ShareMode = smShareDenyNone;
  other.OverwriteMode = omNever;
  other.Recurse = false;
  other.SymbolicLinks = true;
  // Assign copies OverwriteMode, Recurse and SymbolicLinks, but the share mode stays
  // smShareCompat, so ShareMode is not among the copied options.
  a.Options.Assign(other);
  EXPECT_EQ(a.Options.OverwriteMode, omNever);
  EXPECT_FALSE(a.Options.Recurse);
  EXPECT_TRUE(a.Options.SymbolicLinks);
  EXPECT_EQ(a.Options.ShareMode, smShareCompat);
}

// The message stays as callers know it; the causes come beside it for a program that
// words its own: the system's error number, the argument, and what a failed check found.
TEST(Archiver, CausesTravelWithTheException) {
  test::TTempDir dir;
  struct TOpenCase {
    std::string Path;
    int Cause;
  };
  // A missing file, a folder and a file in a missing folder all give the same native 12 and the
  // same text. Only SystemError tells them apart.
  for (const TOpenCase& c : {TOpenCase{dir / "missing.zip", test::kErrorNoFile},
                             TOpenCase{dir.Path(), test::kErrorOpenedAFolder},
                             TOpenCase{dir / "missing/a.zip", test::kErrorNoFolder}}) {
    TZipArchiver a;
    a.FileName = c.Path;
    try {
      a.OpenArchive(fmOpenReadDenyNone);
      ADD_FAILURE() << c.Path << " opened";
    } catch (const EZAException& e) {
      EXPECT_EQ(e.NativeError, 12);
      EXPECT_EQ(std::string(e.what()), "File \"" + c.Path + "\" not found - Native error: 00012");
      EXPECT_EQ(e.Argument, c.Path);
      EXPECT_EQ(e.SystemError, c.Cause) << c.Path;
    }
  }

  // unzip -t names the CRC-32 that each damaged entry should have and the one it has.
  const std::string zip = test::Fixture("corrupt.zip");
  // The peer's recorded output for this fixture is read once, and each failure below is checked
  // against the CRC line it printed for that entry.
  const std::string peer = test::PeerAnswers().at("unzip -t").at("corrupt.zip").get<std::string>();
  TZipArchiver a;
  a.FileName = zip;
  a.OpenArchive(fmOpenReadDenyNone);
  std::vector<std::string> seen;
  a.OnProcessFileFailure = [&](TZABaseArchiver* Sender, const std::string& Name,
                               TZAProcessOperation, std::int32_t Native, std::int32_t,
                               const std::string& Message) {
    // Inside the handler, ProcessFileFailure gives the exception being reported, so its number and
    // text must match the Native and Message arguments.
    const EZAException* e = Sender->ProcessFileFailure();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->NativeError, Native);
    EXPECT_EQ(std::string(e->what()), Message);
    ASSERT_TRUE(e->Check.has_value());
    const auto hex = [](std::uint32_t v) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "%08x", v);
      return std::string(buf);
    };
    // "    testing: NAME   bad CRC ACTUAL  (should be EXPECTED)"
    const size_t name = peer.find("testing: " + Name + " ");
    ASSERT_NE(name, std::string::npos) << peer;
    // Skips the 9 characters of "testing: " and the name, then any padding spaces. For
    // "broken.txt" that is 19 characters past the match before the spaces, which leaves the cause
    // text up to the line's end.
    const size_t cause = peer.find_first_not_of(' ', name + 9 + Name.size());
    EXPECT_EQ(
        peer.substr(cause, peer.find('\n', cause) - cause),
        "bad CRC " + hex(e->Check->ActualCrc) + "  (should be " + hex(e->Check->ExpectedCrc) + ")")
        << peer;
    EXPECT_EQ(e->Check->ActualSize, e->Check->ExpectedSize);  // same length, other bytes
    seen.push_back(Name);
  };
  // Both damaged entries reach the handler in archive order, and the run carries on after each
  // one.
  a.TestFiles({"*.*"}, 63);
  EXPECT_EQ(seen, (std::vector<std::string>{"broken.txt", "stored.txt"}));
}

TEST(Archiver, CurrentVersionIgnoresTheLocaleAndWrites) {
  TZipArchiver a;
  // setlocale may overwrite the string it returns on its next call, so the current name is copied
  // into keep before the locale is switched.
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  const std::string keep = saved != nullptr ? saved : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale, where installed
  // The version string is the same whatever the numeric locale, and SetCurrentVersion does not
  // change it. The EXPECT checks do not abort, so the old locale is always restored.
  EXPECT_EQ(a.CurrentVersion(), "1.10 ");
  a.SetCurrentVersion("9.99 ");
  EXPECT_EQ(a.CurrentVersion(), "1.10 ");
  std::setlocale(LC_NUMERIC, keep.c_str());
}

}  // namespace
}  // namespace vl
