// Fuzz target: any bytes as an archive file. The directory is loaded, every entry is
// listed, checked for encryption and decoded without writing anything, with one
// password tried and no prompt. Each failure must be an exception the archiver
// documents; anything else (a crash, a hang, a leak, undefined behaviour) is a finding.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "archiver/ZipArchiver.h"

namespace {

// The input as a file that needs no folder: a memory file reached by its /proc path.
class TMemoryFile {
 public:
  TMemoryFile(const std::uint8_t* Data, std::size_t Size) : fd_(::memfd_create("fuzz", 0)) {
    if (fd_ < 0) return;
    std::size_t done = 0;
    while (done < Size) {
      const ssize_t n = ::write(fd_, Data + done, Size - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
  }
  ~TMemoryFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  TMemoryFile(const TMemoryFile&) = delete;
  TMemoryFile& operator=(const TMemoryFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }
  bool Ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  TMemoryFile file(Data, Size);
  if (!file.Ok()) return 0;
  vl::TZipArchiver a;
  a.FileName = file.Path();
  a.Password = "password";
  // One wrong password ends the entry at once instead of asking again.
  a.OnPassword = [](vl::TZABaseArchiver*, const std::string&, std::string&, bool& Skip) {
    Skip = true;
  };
  a.OnProcessFileFailure = [](vl::TZABaseArchiver*, const std::string&, vl::TZAProcessOperation,
                              std::int32_t, std::int32_t, const std::string&) {};
  try {
    a.OpenArchive(vl::fmOpenReadDenyNone);
    const vl::TZADirArray& items = a.DirManager()->Items;
    for (std::int32_t i = 0; i < items.Count(); ++i) (void)a.ItemEncrypted(i);
    vl::TZAArchiveItem f;
    if (a.FindFirst("*.*", f, 63, "")) {
      while (a.FindNext(f)) {
      }
    }
    a.TestFiles({"*.*"}, 63);
  } catch (const vl::EZAException&) {
  } catch (const vl::EStreamError&) {
  }
  return 0;
}
