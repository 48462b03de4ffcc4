// Writes the archives made by real peers (Info-ZIP zip, 7-Zip and Python's zipfile) that
// the archiver and vlzip tests read, once per build tree rather than once per test process.
//
// Usage: make_fixtures ZIP 7ZZ ZSTD PYTHON3 MAKE_ZIPS_PY MAKE_FORMAT_ZIPS_PY FOLDER
// FOLDER gets tree/ and ftree/ (the sample trees), zips/ (the archives) and, last, a file
// "complete" that tells the tests the folder was written whole.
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

// ftree/, the tree of the formats archives, every file and folder last written at
// 2020-03-04 05:06:07.1234567 UTC: an odd second, so that a time taken from the MS-DOS
// field (two-second steps) shows, and a fraction that only the NTFS field keeps.
//   notes.txt          prose
//   data/noise.hex     2.5 MB of hexadecimal digits: more than 1 MiB packed by every method
//   data/zero.bin      no bytes
//   data/deep/         a folder without files
void MakeFormatTree(const fs::path& Tree) {
  fs::create_directories(Tree / "data/deep");
  WriteFile(Tree / "notes.txt", SampleText(30000));
  std::string hex;
  static const char* digits = "0123456789abcdef";
  for (unsigned char c : RandomBytes(1250000, 23)) {
    hex.push_back(digits[c >> 4]);
    hex.push_back(digits[c & 15]);
  }
  WriteFile(Tree / "data/noise.hex", hex);
  WriteFile(Tree / "data/zero.bin", "");
  MustRun("cd " + Quote(Tree) + " && find . -exec touch -d '2020-03-04 05:06:07.1234567' {} +");
}

// The formats archives: ftree/ packed by 7-Zip with each ZIP method it writes, and with
// WinZip AES of each strength; by Info-ZIP zip with its extended timestamps, as ZIP64 and
// from a pipe; and what make_format_zips.py writes.
void MakeFormatFixtures(const std::string& Zip, const std::string& SevenZip,
                        const std::string& Zstd, const std::string& Python,
                        const std::string& MakeFormatZips, const fs::path& Tree,
                        const std::string& Zips) {
  MakeFormatTree(Tree);
  const std::string cdTree = "cd " + Quote(Tree) + " && ";
  struct TSevenZip {
    const char* Name;
    const char* Switches;
  };
  // -mx=1: quick to make; the methods' data is what matters here, not how small it is.
  for (const TSevenZip& a : {
           TSevenZip{"7z-copy.zip", "-mm=Copy"},
           TSevenZip{"7z-deflate.zip", "-mm=Deflate"},
           TSevenZip{"7z-bzip2.zip", "-mm=BZip2"},
           TSevenZip{"7z-lzma.zip", "-mm=LZMA"},
           TSevenZip{"7z-lzma-eos.zip", "-mm=LZMA:eos"},
           TSevenZip{"7z-xz.zip", "-mm=XZ"},
           TSevenZip{"7z-ppmd.zip", "-mm=PPMd"},
           TSevenZip{"7z-deflate64.zip", "-mm=Deflate64"},
           TSevenZip{"7z-aes128.zip", "-mm=Deflate -mem=AES128 -psesame"},
           TSevenZip{"7z-aes192-bzip2.zip", "-mm=BZip2 -mem=AES192 -psesame"},
           TSevenZip{"7z-aes256-lzma.zip", "-mm=LZMA -mem=AES256 -psesame"},
           TSevenZip{"7z-aes256-xz.zip", "-mm=XZ -mem=AES256 -psesame"},
           TSevenZip{"7z-aes256-copy.zip", "-mm=Copy -mem=AES256 -psesame"},
           TSevenZip{"7z-aes256-ppmd.zip", "-mm=PPMd -mem=AES256 -psesame"},
       }) {
    MustRun(cdTree + Quote(SevenZip) + " a -tzip -mx=1 -bd -bso0 -bsp0 " + a.Switches + " " +
            Quote(Zips + "/" + a.Name) + " .");
  }
  const std::string zip = Quote(Zip);
  MustRun(cdTree + zip + " -q -r " + Quote(Zips + "/izip-times.zip") + " .");
  MustRun(cdTree + zip + " -q -r -fz " + Quote(Zips + "/izip-zip64.zip") + " .");
  // From a pipe zip cannot know the sizes ahead: ZIP64 records, a data descriptor.
  MustRun("seq 1000 | " + zip + " -q " + Quote(Zips + "/izip-pipe.zip") + " -");
  MustRun(Quote(Python) + " " + Quote(MakeFormatZips) + " " + Quote(Tree.string()) + " " +
          Quote(Zstd) + " " + Quote(Zips));
}

void MakeFixtures(const std::string& Zip, const std::string& SevenZip, const std::string& Zstd,
                  const std::string& Python, const std::string& MakeZips,
                  const std::string& MakeFormatZips, const fs::path& Folder) {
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
  MustRun(Quote(Python) + " " + Quote(MakeZips) + " " + Quote(zips) + " " +
          Quote(VectorsDir() + "/peer-zips"));
  MakeFormatFixtures(Zip, SevenZip, Zstd, Python, MakeFormatZips, Folder / "ftree", zips);
  WriteFile(Folder / kFixturesComplete, "");
}

}  // namespace
}  // namespace vl::test

int main(int argc, char** argv) {
  if (argc != 8) {
    std::cerr << "usage: make_fixtures ZIP 7ZZ ZSTD PYTHON3 MAKE_ZIPS_PY MAKE_FORMAT_ZIPS_PY "
                 "FOLDER\n";
    return 2;
  }
  try {
    vl::test::MakeFixtures(argv[1], argv[2], argv[3], argv[4], argv[5], argv[6], argv[7]);
  } catch (const std::exception& e) {
    std::cerr << "make_fixtures: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
