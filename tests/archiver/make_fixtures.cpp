// Writes the archives made by real peers (Info-ZIP zip and Python's zipfile) that the
// archiver and vlzip tests read, once per build tree rather than once per test process.
//
// Usage: make_fixtures ZIP PYTHON3 MAKE_ZIPS_PY FOLDER
// FOLDER gets tree/ (the sample tree), zips/ (the archives) and, last, a file "complete"
// that tells the tests the folder was written whole.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <string>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl::test {
namespace {

namespace fs = std::filesystem;

void MustRun(const std::string& Command) {
  if (Run(Command) != 0) throw std::runtime_error("fixture command failed: " + Command);
}

// tree/
//   readme.txt      prose, deflated
//   data/random.bin random bytes, stored by zip (deflate would not shrink them)
//   data/big.txt    about 6 MB of text that packs to more than 1 MiB
//   empty/          a folder without files
//   zero.txt        no bytes
void MakeTree(const fs::path& Tree) {
  fs::create_directories(Tree / "data");
  fs::create_directories(Tree / "empty");
  WriteFile(Tree / "readme.txt", SampleText(20000));
  WriteFile(Tree / "data/random.bin", RandomBytes(300000, 7));
  std::string big;
  const std::string noise = RandomBytes(3000000, 11);
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : noise) {
    big.push_back(hex[c >> 4]);
    big.push_back(hex[c & 15]);
  }
  WriteFile(Tree / "data/big.txt", big);
  WriteFile(Tree / "zero.txt", "");
  // Fixed times, so that the entries' dates are known. The build runs this with TZ=UTC,
  // as the tests run, so that zip's local MS-DOS times read back as these instants.
  MustRun("cd " + Quote(Tree) + " && find . -exec touch -d '2020-03-04 05:06:08' {} +");
}

// True when the archiver, given Password, goes ahead with some encrypted entry of Path
// instead of asking for another password. zip draws the encryption headers at random, and
// the password is checked against one byte of them, so a wrong password passes by chance
// once in 256 entries; the tests need passwords that reliably fail. The empty one is among
// them: the archiver tries its current password, empty at first, before it asks.
bool PasswordPassesAnyCheck(const std::string& Path, const std::string& Password) {
  TZipArchiver a;
  a.FileName = Path;
  a.Password = Password;
  a.OpenArchive(fmOpenReadDenyNone);
  std::int32_t encrypted = 0;
  for (std::int32_t i = 0; i < a.DirManager()->Items.Count(); ++i) {
    if (a.ItemEncrypted(i)) ++encrypted;
  }
  std::int32_t asked = 0;
  a.OnPassword = [&asked](TZABaseArchiver*, const std::string&, std::string&, bool& Skip) {
    ++asked;
    Skip = true;
  };
  // An entry that passed its check with the wrong password fails its CRC-32; that is
  // expected here and no reason to stop.
  a.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation,
                              std::int32_t, std::int32_t, const std::string&) {};
  a.TestFiles({"*.*"}, faAnyFile);
  return asked < encrypted;
}

void MakeFixtures(const std::string& Zip, const std::string& Python, const std::string& MakeZips,
                  const fs::path& Folder) {
  fs::remove_all(Folder);
  const fs::path tree = Folder / "tree";
  const std::string zips = (Folder / "zips").string();
  MakeTree(tree);
  fs::create_directories(zips);
  const std::string zip = Quote(Zip);
  const std::string cdTree = "cd " + Quote(tree) + " && ";
  MustRun(cdTree + zip + " -q -X -r " + Quote(zips + "/izip-deflate.zip") + " .");
  MustRun(cdTree + zip + " -q -X -0 -r " + Quote(zips + "/izip-stored.zip") + " .");
  do {
    fs::remove(zips + "/izip-crypt.zip");
    MustRun(cdTree + zip + " -q -X -P 'sesame' " + Quote(zips + "/izip-crypt.zip") +
            " readme.txt data/random.bin zero.txt");
  } while (PasswordPassesAnyCheck(zips + "/izip-crypt.zip", kWrongPassword) ||
           PasswordPassesAnyCheck(zips + "/izip-crypt.zip", ""));
  // One encrypted entry, then folders and plain files, then another encrypted entry:
  // zip adds to an archive, with the password or without it, in the order it is run.
  do {
    fs::remove(zips + "/izip-mixed-crypt.zip");
    const std::string mixed = Quote(zips + "/izip-mixed-crypt.zip");
    MustRun(cdTree + zip + " -q -X -P 'sesame' " + mixed + " readme.txt");
    MustRun(cdTree + zip + " -q -X -r " + mixed + " empty data/big.txt zero.txt");
    MustRun(cdTree + zip + " -q -X -P 'sesame' " + mixed + " data/random.bin");
  } while (PasswordPassesAnyCheck(zips + "/izip-mixed-crypt.zip", kWrongPassword) ||
           PasswordPassesAnyCheck(zips + "/izip-mixed-crypt.zip", ""));
  // Info-ZIP's zip stores the names of a Unix system (UTF-8) as they are, without the
  // UTF-8 flag or a Unicode path field.
  const fs::path names = Folder / "names";
  fs::create_directories(names / "tree/ünïcödé дир");
  WriteFile(names / "tree/ünïcödé дир/файл.txt", "file\n");
  WriteFile(names / "tree/日本.txt", "japan\n");
  WriteFile(names / "tree/plain.txt", "plain\n");
  MustRun("cd " + Quote(names) + " && find . -exec touch -d '2020-03-04 05:06:08' {} + && " + zip +
          " -q -X -r " + Quote(zips + "/izip-utf8-names.zip") + " tree");
  // A stub in front: once with offsets that count from the archive's start, once
  // adjusted by zip -A to count from the file's start.
  WriteFile(zips + "/izip-stub.zip", std::string(3000, 'S') + ReadFile(zips + "/izip-deflate.zip"));
  fs::copy_file(zips + "/izip-stub.zip", zips + "/izip-stub-A.zip");
  MustRun(zip + " -q -A " + Quote(zips + "/izip-stub-A.zip"));
  MustRun(Quote(Python) + " " + Quote(MakeZips) + " " + Quote(zips));
  WriteFile(Folder / kFixturesComplete, "");
}

}  // namespace
}  // namespace vl::test

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: make_fixtures ZIP PYTHON3 MAKE_ZIPS_PY FOLDER\n";
    return 2;
  }
  try {
    vl::test::MakeFixtures(argv[1], argv[2], argv[3], argv[4]);
  } catch (const std::exception& e) {
    std::cerr << "make_fixtures: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
