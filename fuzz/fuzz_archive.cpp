// Fuzz target: any bytes as an archive file. The archive is opened read-only, every entry
// is listed and checked for encryption, then every entry is tested and extracted into a
// fresh folder that is removed afterwards. The password starts empty; the first prompt
// is answered with the password the shared encrypted archives use, the second with the one
// of libarchive's encrypted test archives (WinZip AES among them), and every later one is
// refused. How names are read and whether links are made varies with the input's length,
// so that every setting meets every kind of input; a mask outside Windows-1252 runs over
// every name. Entries whose record claims more than kMostDecoded bytes are listed but
// not decoded: their bytes would be legitimate work, only slow. Each failure must be an exception
// the archiver documents; anything else (a crash, a hang, a leak, undefined behaviour, a file
// written outside the folder) is a finding.
#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <utility>

#include "archiver/ZipArchiver.h"
#include "platform/FileHandle.h"

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kMostDecoded = std::uint32_t{4} << 20;

// A fresh, empty folder under the system's temporary folder, named Prefix-XXXXXX; empty
// when none could be made.
fs::path MakeFreshFolder(const char* Prefix) {
  std::error_code ec;
  const fs::path temp = fs::temp_directory_path(ec);
  if (ec) return {};
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = std::string(Prefix) + "-";
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    if (fs::create_directory(temp / name, ec)) return temp / name;
    if (ec) return {};
  }
  return {};
}

// Removes Root with everything in it, read-only folders included. Folders are opened after
// they are visited, so each gets its owner's rights back before the walk goes into it.
void RemoveTree(const fs::path& Root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(Root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
  }
  fs::remove_all(Root, ec);
}

#if defined(_WIN32)
// The input as a file of its own, in a folder of its own: Windows has no memory file with
// a path.
class TMemoryFile {
 public:
  TMemoryFile(const std::uint8_t* Data, std::size_t Size) : folder_(MakeFreshFolder("vl-input")) {
    if (folder_.empty()) return;
    std::ofstream out(folder_ / "input", std::ios::binary);
    out.write(reinterpret_cast<const char*>(Data), static_cast<std::streamsize>(Size));
    out.close();
    ok_ = static_cast<bool>(out);
  }
  ~TMemoryFile() {
    if (!folder_.empty()) RemoveTree(folder_);
  }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;
  std::string Path() const { return (folder_ / "input").string(); }
  bool Ok() const { return ok_; }

 private:
  fs::path folder_;
  bool ok_ = false;
};
#else
// The input as a file that needs no folder: a memory file reached by its /proc path.
class TMemoryFile {
 public:
  TMemoryFile(const std::uint8_t* Data, std::size_t Size) : fd_(::memfd_create("fuzz", 0)) {
    if (!fd_.Valid()) return;
    std::size_t done = 0;
    while (done < Size) {
      const ssize_t n = ::write(fd_.Get(), Data + done, Size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_.Get()); }
  bool Ok() const { return fd_.Valid(); }

 private:
  vl::TFileHandle fd_;
};
#endif

// A fresh folder for one input: the destination is its only child, so that anything else
// that appears in it was written outside the destination. Removed with everything in it,
// read-only folders included.
class TScratchFolder {
 public:
  TScratchFolder() : root_(MakeFreshFolder("vl-fuzz")) {
    std::error_code ec;
    if (!root_.empty() && !fs::create_directory(Destination(), ec)) {
      RemoveTree(root_);
      root_.clear();
    }
  }
  ~TScratchFolder() {
    if (!root_.empty()) RemoveTree(root_);
  }
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;

  bool Ok() const { return !root_.empty(); }
  fs::path Destination() const { return root_ / "out"; }

  // True when the folder holds the destination and nothing beside it, and no link in the
  // destination leads out of it.
  bool OnlyDestination() const {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root_, ec)) {
      if (e.path().filename() != "out") return false;
    }
    if (ec) return false;
    const fs::path out = fs::canonical(Destination(), ec);
    for (auto it = fs::recursive_directory_iterator(Destination(), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (!it->is_symlink(ec)) continue;
      // Lexically, from the link's folder: a target that does not exist yet still names
      // the place it would lead to.
      const fs::path target = fs::read_symlink(it->path(), ec);
      const fs::path lands = fs::weakly_canonical(it->path().parent_path() / target, ec);
      const auto [o, l] = std::mismatch(out.begin(), out.end(), lands.begin(), lands.end());
      if (target.is_absolute() || o != out.end()) return false;
    }
    return !ec;
  }

 private:
  fs::path root_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TMemoryFile file(Data, Size);
  TScratchFolder scratch;
  if (!file.Ok() || !scratch.Ok()) return 0;
  vl::TZipArchiver a;
  a.FileName = file.Path();
  a.BaseDir = scratch.Destination().string();
  // Code page 437, then UTF-8 where a name is UTF-8, a multi-byte code page and a
  // single-byte one, each of the last three with links made.
  static const char* const kEncodings[] = {"437", "auto", "932", "KOI8-R"};
  a.NameEncoding = *vl::TZANameEncoding::Parse(kEncodings[Size % 4]);
  a.Options.SymbolicLinks = Size % 4 != 0;
  // Half of the inputs are decoded ahead on worker threads, as vlzip and the updater do.
  a.Threads = (Size / 4) % 2 == 0 ? 1 : 2;
  int answered = 0;
  a.OnPassword = [&answered](vl::TZABaseArchiver*, const std::string&, std::string& NewPassword,
                             bool& Skip) {
    static constexpr const char* kAnswers[] = {"Shared-Test-Pw#1", "password"};
    if (answered == 2) {
      Skip = true;
      return;
    }
    NewPassword = kAnswers[answered++];
  };
  a.OnProcessFileFailure = [](vl::TZABaseArchiver*, const std::string&, vl::TZAProcessOperation,
                              std::int32_t, std::int32_t, const std::string&) {};
  try {
    a.OpenArchive(vl::fmOpenReadDenyNone);
    const vl::TZADirArray& items = a.DirManager()->Items;
    for (std::int32_t i = 0; i < items.Count(); ++i) (void)a.ItemEncrypted(i);
    // The driver names entries to the confirmation with "\" separators.
    std::set<std::string> large;
    for (std::int32_t i = 0; i < items.Count(); ++i) {
      const vl::TDirItem& item = items.ItemPtr(i);
      if (item.UncompressedSize() <= kMostDecoded) continue;
      std::string name = item.NativeName;
      std::replace(name.begin(), name.end(), '/', '\\');
      large.insert(std::move(name));
    }
    a.OnConfirmProcessFile = [&large](vl::TZABaseArchiver*, const std::string& FileName,
                                      vl::TZAProcessOperation,
                                      bool& Confirm) { Confirm = !large.contains(FileName); };
    vl::TZAArchiveItem f;
    if (a.FindFirst("*.*", f, 63, "")) {
      while (a.FindNext(f)) {
      }
    }
    if (a.FindFirst(vl::TZAUtf8Mask{"*ё?.*"}, f, 63, "")) {
      while (a.FindNext(f)) {
      }
    }
    a.TestFiles({"*.*"}, 63);
    a.ExtractFiles("*.*", 63, "");
    a.CloseArchive();
  } catch (const vl::EZAException&) {
  } catch (const vl::EStreamError&) {
  }
  if (!scratch.OnlyDestination()) {
    std::fprintf(stderr, "an entry was written outside the destination folder\n");
    std::abort();
  }
  return 0;
}
