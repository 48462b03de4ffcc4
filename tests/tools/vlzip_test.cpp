// The vlzip program itself, run as a user would run it.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using test::Fixture;
using test::Quote;
using test::ReadFile;
using test::TTempDir;

struct TResult {
  int Status;
  std::string Out;  // stdout and stderr together
};

// Runs vlzip without a controlling terminal, so that no question can reach a person.
TResult Vlzip(const std::string& Args, const std::string& Env = "") {
  int status = -1;
  std::string out = test::Capture("env -u VLZIP_PASSWORD " + Env + " setsid -w " +
                                      Quote(VLZIP_PATH) + " " + Args + " 2>&1 </dev/null",
                                  &status);
  return {status, out};
}

bool Contains(const std::string& Text, const std::string& Part) {
  return Text.find(Part) != std::string::npos;
}

TEST(Vlzip, ListsEntriesAndTotals) {
  const TResult r = Vlzip("l " + Quote(Fixture("izip-deflate.zip")));
  EXPECT_EQ(r.Status, 0);
  EXPECT_TRUE(Contains(r.Out, "data/big.txt")) << r.Out;
  EXPECT_TRUE(Contains(r.Out, "deflate"));
  EXPECT_TRUE(Contains(r.Out, "stored"));
  EXPECT_TRUE(Contains(r.Out, "2020-03-04 05:06"));
  EXPECT_TRUE(Contains(r.Out, "6 entries"));
  const TResult crypt = Vlzip("l " + Quote(Fixture("izip-crypt.zip")));
  EXPECT_TRUE(Contains(crypt.Out, "  * ")) << crypt.Out;
}

TEST(Vlzip, ExtractsAndTests) {
  TTempDir out;
  const TResult x =
      Vlzip("x -q " + Quote(Fixture("izip-deflate.zip")) + " -d " + Quote(out.Path()));
  EXPECT_EQ(x.Status, 0) << x.Out;
  EXPECT_EQ(x.Out, "");
  EXPECT_EQ(ReadFile(out / "data/big.txt"), ReadFile(test::SourceTree() + "/data/big.txt"));
  const TResult t = Vlzip("t " + Quote(Fixture("izip-stored.zip")));
  EXPECT_EQ(t.Status, 0);
  EXPECT_TRUE(Contains(t.Out, "Tested 6 entries, 0 failed")) << t.Out;
}

TEST(Vlzip, MasksFlatAndOverwrite) {
  TTempDir out;
  EXPECT_EQ(Vlzip("x -q " + Quote(Fixture("izip-deflate.zip")) + " '*.txt' -d " +
                  Quote(out.Path()) + " --flat")
                .Status,
            0);
  EXPECT_EQ(test::Capture("cd " + Quote(out.Path()) + " && ls"), "big.txt\nreadme.txt\nzero.txt\n");
  test::WriteFile(out / "readme.txt", "mine");
  // Without a terminal the overwrite question answers No; never keeps the file as well.
  for (const char* mode : {"", "-o never"}) {
    EXPECT_EQ(Vlzip("x -q " + Quote(Fixture("izip-deflate.zip")) + " readme.txt --flat -d " +
                    Quote(out.Path()) + " " + mode)
                  .Status,
              0);
    EXPECT_EQ(ReadFile(out / "readme.txt"), "mine");
  }
  EXPECT_EQ(Vlzip("x -q " + Quote(Fixture("izip-deflate.zip")) +
                  " readme.txt --flat -o always -d " + Quote(out.Path()))
                .Status,
            0);
  EXPECT_EQ(ReadFile(out / "readme.txt"), ReadFile(test::SourceTree() + "/readme.txt"));
}

TEST(Vlzip, FailuresAndExitStatus) {
  TTempDir out;
  const TResult stop = Vlzip("x -q " + Quote(Fixture("corrupt.zip")) + " -d " + Quote(out.Path()));
  EXPECT_EQ(stop.Status, 1);
  EXPECT_TRUE(
      Contains(stop.Out, "vlzip: broken.txt: Invalid check sum of file - Native error: 00008"))
      << stop.Out;
  EXPECT_FALSE(test::Exists(out / "after.txt"));
  TTempDir out2;
  const TResult going =
      Vlzip("x -q --keep-going " + Quote(Fixture("corrupt.zip")) + " -d " + Quote(out2.Path()));
  EXPECT_EQ(going.Status, 1);
  EXPECT_TRUE(Contains(going.Out, "broken.txt: ")) << going.Out;
  EXPECT_TRUE(Contains(going.Out, "stored.txt: ")) << going.Out;
  EXPECT_TRUE(test::Exists(out2 / "after.txt"));
  const TResult test = Vlzip("t -q " + Quote(Fixture("corrupt.zip")));
  EXPECT_EQ(test.Status, 1);

  const TResult missing = Vlzip("t " + Quote(out / "missing.zip"));
  EXPECT_EQ(missing.Status, 2);
  EXPECT_TRUE(Contains(missing.Out, "not found - Native error: 00012")) << missing.Out;
  EXPECT_FALSE(test::Exists(out / "missing.zip"));  // never created
  EXPECT_EQ(Vlzip("").Status, 2);
  EXPECT_EQ(Vlzip("x a.zip -o sometimes").Status, 2);
  EXPECT_EQ(Vlzip("x a.zip --password secret").Status, 2);  // no password on the command line
}

TEST(Vlzip, ArchivesAreNeverChanged) {
  TTempDir dir;
  test::WriteFile(dir / "empty.zip", "");
  EXPECT_EQ(Vlzip("t " + Quote(dir / "empty.zip")).Status, 0);
  EXPECT_EQ(ReadFile(dir / "empty.zip"), "");
}

TEST(Vlzip, PasswordsFromEnvironmentFileOrNowhere) {
  TTempDir dir;
  const std::string zip = Quote(Fixture("izip-crypt.zip"));
  EXPECT_EQ(Vlzip("t -q " + zip, "VLZIP_PASSWORD=sesame").Status, 0);
  test::WriteFile(dir / "pw", "sesame\n");
  EXPECT_EQ(Vlzip("t -q " + zip + " --password-file " + Quote(dir / "pw")).Status, 0);
  // A wrong password and no terminal: every encrypted entry is skipped, none fails.
  const TResult wrong = Vlzip("x " + zip + " -d " + Quote(dir / "out"),
                              std::string("VLZIP_PASSWORD=") + test::kWrongPassword);
  EXPECT_EQ(wrong.Status, 0);
  EXPECT_TRUE(Contains(wrong.Out, "skipped  readme.txt")) << wrong.Out;
  EXPECT_FALSE(test::Exists(dir / "out/readme.txt"));
  EXPECT_FALSE(Contains(wrong.Out, test::kWrongPassword));
  EXPECT_EQ(Vlzip("t " + zip + " --password-file " + Quote(dir / "nope")).Status, 2);
}

// The shared reference archives through vlzip t and vlzip x.
TEST(Vlzip, SharedVectors) {
  for (const char* folder : {"blockstream", "crypto"}) {
    std::ifstream in(test::VectorsDir() + "/" + folder + "/manifest.json");
    ASSERT_TRUE(in) << folder;
    for (const auto& c : nlohmann::json::parse(in)) {
      const std::string archive =
          Quote(test::VectorsDir() + "/" + folder + "/" + c["archive"].get<std::string>());
      const std::string env =
          c.contains("password") ? "VLZIP_PASSWORD=" + Quote(c["password"].get<std::string>()) : "";
      const bool ok = c["expect"] == "ok";
      const TResult t = Vlzip("t -q " + archive, env);
      EXPECT_EQ(t.Status, ok ? 0 : 1) << archive << t.Out;
      TTempDir out;
      const TResult x = Vlzip("x -q " + archive + " -d " + Quote(out.Path()), env);
      EXPECT_EQ(x.Status, ok ? 0 : 1) << archive << x.Out;
      if (!ok) {
        EXPECT_TRUE(
            Contains(x.Out, "Native error: 0000" + c["expect"].get<std::string>().substr(5)));
        continue;
      }
      const bool twoPasswords = c.contains("passwords");
      for (const auto& [name, digest] : c["entries"].items()) {
        if (digest.is_null()) continue;
        if (twoPasswords && name != c["entries"].begin().key()) {
          EXPECT_FALSE(test::Exists(out / name));  // its password cannot be asked for here
          continue;
        }
        ASSERT_TRUE(test::Exists(out / name)) << archive << " " << name;
        EXPECT_EQ(test::Sha256Hex(ReadFile(out / name)), digest.get<std::string>()) << name;
      }
    }
  }
}

}  // namespace
}  // namespace vl
