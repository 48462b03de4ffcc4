// The archives in the shared reference vectors, written by independent tools, through
// the library: each gives the outcome its manifest states.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "archiver/ZipArchiver.h"
#include "platform/FileSystem.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using nlohmann::json;

// One test per shared vector, named after the archive given in its manifest.
class VectorTest : public testing::TestWithParam<test::TSharedVector> {};

// The archive is opened first, and then the destination and passwords are set before extracting.
// The manifest's "expect" decides what is checked: "ok" means no failures and every listed entry
// as stated, and anything else names the native error of the first failure.
TEST_P(VectorTest, GivesTheStatedOutcome) {
  const json& c = GetParam().Case;
  test::TTempDir out;
  TZipArchiver a;
  a.FileName = GetParam().Archive();
  a.OpenArchive(fmOpenReadDenyNone);
  a.BaseDir = out.Path();
  std::vector<std::string> passwords;
  // The "passwords" list is indexed by each file's place among the archive's non-directory
  // entries. The single "password" is the archiver's starting password.
  if (c.contains("passwords")) passwords = c["passwords"].get<std::vector<std::string>>();
  if (c.contains("password")) a.Password = c["password"].get<std::string>();
  std::vector<std::string> prompted;
  // Each prompt is recorded, and the test counts them at the end.
  a.OnPassword = [&](TZABaseArchiver* Sender, const std::string& Name, std::string& NewPassword,
                     bool& Skip) {
    prompted.push_back(Name);
    const TZADirArray& items = static_cast<TZipArchiver*>(Sender)->DirManager()->Items;
    // The password made for this entry, by its place among the encrypted entries.
    std::size_t index = 0;
    // The loop counts the non-directory items before the first item with this name. For items
    // [docs/, a.txt, b.txt], a prompt for b.txt gives index 1.
    for (std::int32_t i = 0; i < items.Count(); ++i) {
      if (items.ItemPtr(i).Name == Name) break;
      if (!items.ItemPtr(i).IsDirectory()) ++index;
    }
    // A listed password that NewPassword does not already hold is handed over. Otherwise the entry
    // is skipped, so the prompt cannot repeat forever.
    if (index < passwords.size() && NewPassword != passwords[index]) {
      NewPassword = passwords[index];
    } else {
      Skip = true;
    }
  };
  std::vector<std::int32_t> failures;
  a.OnProcessFileFailure = [&](TZABaseArchiver*, const std::string&, TZAProcessOperation,
                               std::int32_t Native, std::int32_t,
                               const std::string&) { failures.push_back(Native); };
  a.ExtractFiles("*.*", 63, "");

  const std::string expect = c["expect"];
  if (expect == "ok") {
    EXPECT_TRUE(failures.empty());
    for (const auto& [name, digest] : c["entries"].items()) {
      // A null digest in the manifest marks a directory entry. Any other value is the SHA-256 of
      // the file's contents.
      if (digest.is_null()) {
        EXPECT_TRUE(DirectoryExists(out / name)) << name;
      } else {
        ASSERT_TRUE(test::Exists(out / name)) << name;
        EXPECT_EQ(test::Sha256Hex(test::ReadFile(out / name)), digest.get<std::string>()) << name;
      }
    }
  } else {
    // The native code is the text after the first colon. For example, "error:12" gives 12.
    const int native = std::stoi(expect.substr(expect.find(':') + 1));
    ASSERT_FALSE(failures.empty());
    EXPECT_EQ(failures[0], native);
  }
  // The starting password opens every entry but one, so exactly one prompt is expected.
  if (!passwords.empty()) {
    EXPECT_EQ(prompted.size(), 1u) << "only the entry with the other password prompts";
  } else {
    EXPECT_TRUE(prompted.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Shared, VectorTest, testing::ValuesIn(test::SharedVectors()),
                         [](const auto& info) {
                           return test::TestName(info.param.Case["archive"]);
                         });

}  // namespace
}  // namespace vl

namespace vl {
namespace {

// Every encrypted block-stream entry costs at least 256 ms before its password is tested,
// the right password included, so that guessing stays slow.
TEST(PasswordDelay, EachEncryptedEntryWaitsAtLeast256Ms) {
  TZipArchiver a;
  a.FileName = test::VectorsDir() + "/crypto/crypto-pair0-rijndael128.zip";
  a.OpenArchive(fmOpenReadDenyNone);
  a.Password = "Shared-Test-Pw#1";
  a.OnPassword = [](TZABaseArchiver*, const std::string&, std::string&, bool&) {
    ADD_FAILURE() << "the right password was asked for";
  };
  const auto start = std::chrono::steady_clock::now();
  // Both entries are tested under the right password. The handler above fails the test if either
  // entry asks again.
  a.TestFiles({"*.*"}, 63);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(a.ProcessedCount(), 2);
  // With two encrypted entries at 256 ms each, the run must take at least 512 ms.
  EXPECT_GE(elapsed, std::chrono::milliseconds(2 * 256));
}

}  // namespace
}  // namespace vl
