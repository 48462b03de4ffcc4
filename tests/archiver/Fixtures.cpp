#include "tests/archiver/Fixtures.h"

#include <stdexcept>

#include "archiver/ZipArchiver.h"
#include "crypto/ZipCrypto.h"
#include "tests/support/TestSupport.h"

namespace vl::test {
namespace {

void MustRun(const std::string& Command) {
  if (Run(Command) != 0) throw std::runtime_error("fixture command failed: " + Command);
}

// tree/
//   readme.txt      prose, deflated
//   data/random.bin random bytes, stored by zip (deflate would not shrink them)
//   data/big.txt    about 6 MB of text that packs to more than 1 MiB
//   empty/          a folder without files
//   zero.txt        no bytes
void MakeTree(const TTempDir& Dir) {
  MustRun("mkdir -p " + Quote(Dir / "tree/data") + " " + Quote(Dir / "tree/empty"));
  WriteFile(Dir / "tree/readme.txt", SampleText(20000));
  WriteFile(Dir / "tree/data/random.bin", RandomBytes(300000, 7));
  std::string big;
  const std::string noise = RandomBytes(3000000, 11);
  static const char* hex = "0123456789abcdef";
  for (unsigned char c : noise) {
    big.push_back(hex[c >> 4]);
    big.push_back(hex[c & 15]);
  }
  WriteFile(Dir / "tree/data/big.txt", big);
  WriteFile(Dir / "tree/zero.txt", "");
  // Fixed times, so that the entries' dates are known.
  MustRun("cd " + Quote(Dir / "tree") + " && find . -exec touch -d '2020-03-04 05:06:08' {} +");
}

// True when Password passes the one-byte check of any encrypted entry of Path. zip
// draws the encryption headers at random, so a wrong password passes by chance once in
// 256 entries; the tests need one that reliably fails.
bool PasswordPassesAnyCheck(const std::string& Path, const std::string& Password) {
  TZipArchiver a;
  a.FileName = Path;
  a.OpenArchive(fmOpenReadDenyNone);
  TFileStream in(Path, fmOpenReadDenyNone);
  const TZADirArray& items = a.DirManager()->Items;
  for (std::int32_t i = 0; i < items.Count(); ++i) {
    const TDirItem& item = items.ItemPtr(i);
    if ((item.Flags() & kFlagEncrypted) == 0) continue;
    SeekItemData(in, item);
    std::uint8_t header[kZipCryptoHeaderSize];
    in.ReadBuffer(header, kZipCryptoHeaderSize);
    TZipCryptoKeys keys(Password);
    keys.Decrypt(header, kZipCryptoHeaderSize);
    const std::uint8_t check = header[kZipCryptoHeaderSize - 1];
    if (check == static_cast<std::uint8_t>(item.Crc() >> 24)) return true;
    if ((item.Flags() & kFlagDataDescriptor) != 0 &&
        check == static_cast<std::uint8_t>(item.U16(cdr::Time) >> 8)) {
      return true;
    }
  }
  return false;
}

struct TFixtures {
  TTempDir Dir;
  TFixtures() {
    MakeTree(Dir);
    const std::string zips = Dir / "zips";
    MustRun("mkdir -p " + Quote(zips));
    const std::string cdTree = "cd " + Quote(Dir / "tree") + " && ";
    MustRun(cdTree + "zip -q -X -r " + Quote(zips + "/izip-deflate.zip") + " .");
    MustRun(cdTree + "zip -q -X -0 -r " + Quote(zips + "/izip-stored.zip") + " .");
    do {
      MustRun("rm -f " + Quote(zips + "/izip-crypt.zip"));
      MustRun(cdTree + "zip -q -X -P 'sesame' " + Quote(zips + "/izip-crypt.zip") +
              " readme.txt data/random.bin zero.txt");
    } while (PasswordPassesAnyCheck(zips + "/izip-crypt.zip", kWrongPassword));
    // A stub in front: once with offsets that count from the archive's start, once
    // adjusted by zip -A to count from the file's start.
    WriteFile(Dir / "stub.bin", std::string(3000, 'S'));
    MustRun("cat " + Quote(Dir / "stub.bin") + " " + Quote(zips + "/izip-deflate.zip") + " > " +
            Quote(zips + "/izip-stub.zip"));
    MustRun("cp " + Quote(zips + "/izip-stub.zip") + " " + Quote(zips + "/izip-stub-A.zip") +
            " && zip -q -A " + Quote(zips + "/izip-stub-A.zip"));
    MustRun("python3 " + Quote(FixturesDir() + "/make_zips.py") + " " + Quote(zips));
  }
};

TFixtures& Instance() {
  static TFixtures fixtures;
  return fixtures;
}

}  // namespace

const std::string& FixtureDir() {
  static const std::string dir = Instance().Dir / "zips";
  return dir;
}

std::string Fixture(const std::string& Name) {
  return FixtureDir() + "/" + Name;
}

std::string SourceTree() {
  return Instance().Dir / "tree";
}

}  // namespace vl::test
