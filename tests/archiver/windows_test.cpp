// Extraction on Windows, the archiver and the destination together: an entry whose name
// Windows would change fails alone with its own error, the others come out, and names that
// differ only in case are one file.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZAConst.h"
#include "archiver/ZipArchiver.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

TEST(WindowsExtraction, NamesWindowsWouldChangeFailAloneAndCaseTwinsAreOneFile) {
  test::TTempDir dir;
  TZipArchiver archiver;
  archiver.FileName = test::Fixture("windows-names.zip");
  archiver.BaseDir = dir.Path();
  archiver.OpenArchive(fmOpenReadDenyNone);
  std::vector<std::pair<std::string, std::int32_t>> failed;
  std::vector<std::string> messages;
  archiver.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string& Name,
                                      TZAProcessOperation, std::int32_t Native, std::int32_t,
                                      const std::string& Message) {
    failed.emplace_back(Name, Native);
    messages.push_back(Message);
  };
  archiver.ExtractFiles("*.*", faAnyFile, "");

  const std::vector<std::pair<std::string, std::int32_t>> expected = {
      {"CON.txt", neBadName}, {"notes.txt:hidden", neBadName}, {"trail.\\x.txt", neBadName}};
  EXPECT_EQ(failed, expected);
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0],
            "Entry \"CON.txt\" cannot be written on Windows: \"CON.txt\" is a device name on "
            "Windows - Native error: 00039");
  EXPECT_NE(messages[1].find("alternate data stream"), std::string::npos) << messages[1];
  EXPECT_NE(messages[2].find("ends in a dot or a space"), std::string::npos) << messages[2];

  // The later of the two case twins replaced the earlier: one file, with its contents
  // (which case its name keeps is the file system's business).
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    std::string name = entry.path().filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.insert(name);
  }
  EXPECT_EQ(names, (std::set<std::string>{"good.txt", "case.txt"}));
  EXPECT_EQ(test::ReadFile(dir / "good.txt"), "good\n");
  EXPECT_EQ(test::ReadFile(dir / "case.txt"), "second\n");
}

}  // namespace
}  // namespace vl
