#include <gtest/gtest.h>

#include <clocale>
#include <functional>

#include "archiver/ZAConst.h"
#include "archiver/ZipArchiver.h"

namespace vl {
namespace {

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
  archiver.Name = c.Named ? "ZipArchiver1" : "";
  const EZAException e = c.Args.empty() ? EZAException(c.Native, &archiver)
                                        : EZAException(c.Native, c.Args, &archiver);
  EXPECT_EQ(e.NativeError, c.Native);
  EXPECT_EQ(e.ErrorCode, c.Code);
  EXPECT_EQ(std::string(e.what()), c.Message);
}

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

TEST(Message, WithoutArchiverHasNoPrefix) {
  const EZAException e(5, nullptr);
  EXPECT_EQ(std::string(e.what()),
            "Invalid compression mode. Mode must be in [0-9] range - Native error: 00005");
  EXPECT_EQ(e.ErrorCode, 2);
}

TEST(Message, EveryMappedCodeHasATemplateOrOurText) {
  for (const auto& pair : NativeErrorMap) {
    const EZAException e(pair.Native, nullptr);
    EXPECT_EQ(e.ErrorCode, pair.Code);
    EXPECT_FALSE(std::string(e.what()).empty());
  }
}

TEST(Archiver, EntryCallsNeedAnOpenArchive) {
  TZipArchiver a;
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
  try {
    a.SetCompressionMode(10);
    FAIL() << "mode 10 accepted";
  } catch (const EZAException& e) {
    EXPECT_EQ(e.NativeError, 5);
  }
  EXPECT_EQ(a.CompressionMode(), 3);
  EXPECT_EQ(a.CompressionLevel(), clFastest);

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
  TZAOptions other;
  other.ShareMode = smShareDenyNone;
  other.OverwriteMode = omNever;
  other.Recurse = false;
  a.Options.Assign(other);
  EXPECT_EQ(a.Options.OverwriteMode, omNever);
  EXPECT_FALSE(a.Options.Recurse);
  EXPECT_EQ(a.Options.ShareMode, smShareCompat);
}

TEST(Archiver, CurrentVersionIgnoresTheLocaleAndWrites) {
  TZipArchiver a;
  const char* saved = std::setlocale(LC_NUMERIC, nullptr);
  const std::string keep = saved != nullptr ? saved : "C";
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // a comma locale, where installed
  EXPECT_EQ(a.CurrentVersion(), "1.10 ");
  a.SetCurrentVersion("9.99 ");
  EXPECT_EQ(a.CurrentVersion(), "1.10 ");
  std::setlocale(LC_NUMERIC, keep.c_str());
}

}  // namespace
}  // namespace vl
