/*
 * Helpers shared by the tests: scratch folders removed on destruction, whole-file and sparse-file
 * reads and writes, file times, environment changes, and shell commands returning their status or
 * output. They also give repeatable test data and the shared test vectors. Archives can be
 * extracted with outside extractors into a scratch folder. ReadTree reduces such a folder to a map
 * from relative path to a content digest, a link target or "dir", so trees from different
 * extractors can be compared.
 */
#include "tests/support/TestSupport.h"

#include <sodium.h>
#ifdef _WIN32
#include <windows.h>
#include <winioctl.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

namespace vl::test {

namespace {

// Parent/Name-XXXXXX, with six random letters and digits: made by this call alone.
std::string MakeTempDir(const std::filesystem::path& Parent, const std::string& Name) {
  // Makes the parent first, since create_directory below makes only the last level.
  std::filesystem::create_directories(Parent);
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix.push_back(chars[random() % 36]);
    const std::filesystem::path path = Parent / (Name + "-" + suffix);
    // create_directory returns false when the folder already exists, so a name another process
    // took is retried. After 100 tries it throws.
    if (std::filesystem::create_directory(path)) return path.generic_string();
  }
  throw std::runtime_error("cannot make a folder like " + (Parent / (Name + "-XXXXXX")).string());
}

// On Windows the command interpreter's exit status comes back as it is.
int ExitStatus(int Status) {
#ifdef _WIN32
  return Status;
#else
  return Status >= 0 && WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
#endif
}

std::FILE* OpenPipe(const std::string& Command) {
#ifdef _WIN32
  return ::_popen(Command.c_str(), "rb");
#else
  return ::popen(Command.c_str(), "r");
#endif
}
int ClosePipe(std::FILE* Pipe) {
#ifdef _WIN32
  return ::_pclose(Pipe);
#else
  return ::pclose(Pipe);
#endif
}

}  // namespace

// Made under the system's temporary folder. The constructor taking a name uses test-tmp in the
// build folder instead.
TTempDir::TTempDir() : path_(MakeTempDir(std::filesystem::temp_directory_path(), "vltest")) {}

TTempDir::TTempDir(const std::string& Name)
    : path_(MakeTempDir(std::filesystem::path(VL_BINARY_DIR) / "test-tmp", Name)) {}

TTempDir::~TTempDir() {
  // RemoveTree reports no errors, so the destructor does not throw.
  RemoveTree(path_);
}

void RemoveTree(const std::filesystem::path& Path) {
  std::error_code ec;
  // Read-only files and folders made by tests must not stop the clean-up (on Windows a
  // read-only file cannot be removed at all).
  for (auto it = std::filesystem::recursive_directory_iterator(Path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  // A missing Path or any failure is ignored, with the error left in ec.
  std::filesystem::remove_all(Path, ec);
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  // Reads in binary mode, so bytes come back unchanged; a file that cannot be opened throws.
  if (!in) throw std::runtime_error("cannot read " + Path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::uint8_t> ReadBytes(const std::string& Path) {
  const std::string data = ReadFile(Path);
  return {data.begin(), data.end()};
}

void WriteFile(const std::string& Path, const std::string& Data) {
  const std::filesystem::path parent = std::filesystem::path(Path).parent_path();
  // Creates missing parent folders first. A bare file name has an empty parent and needs none.
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + Path);
  out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
  out.close();
  // Checked again after close, so a write that failed only when flushed still throws.
  if (!out) throw std::runtime_error("cannot write " + Path);
}

#ifdef _WIN32
void WriteSparseFile(const std::string& Path,
                     const std::vector<std::pair<std::uint64_t, std::string>>& Pieces) {
  const HANDLE file = ::CreateFileW(std::filesystem::path(Path).wstring().c_str(), GENERIC_WRITE, 0,
                                    nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot write " + Path);
  // A new file on NTFS is not sparse: the gaps would be written as zeros. A file system
  // without sparse files writes them so.
  DWORD returned = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  bool ok = true;
  for (const auto& [at, bytes] : Pieces) {
    LARGE_INTEGER position{};
    position.QuadPart = static_cast<LONGLONG>(at);
    DWORD written = 0;
    // Each piece is written at its offset, and the gaps between pieces read as zeros. Once one
    // piece fails, ok stays false and the rest are skipped.
    ok = ok && ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
         ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
  }
  // The handle is closed even after a failed write.
  ok = ::CloseHandle(file) && ok;
  if (!ok) throw std::runtime_error("cannot write " + Path);
}
#else
void WriteSparseFile(const std::string& Path,
                     const std::vector<std::pair<std::uint64_t, std::string>>& Pieces) {
  const int fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) throw std::runtime_error("cannot write " + Path);
  bool ok = true;
  for (const auto& [at, bytes] : Pieces) {
    // pwrite writes at the offset without moving a file position. The file ends at the end of the
    // furthest piece written.
    ok = ok && ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)) ==
                   static_cast<ssize_t>(bytes.size());
  }
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw std::runtime_error("cannot write " + Path);
}
#endif

nlohmann::json ReadJson(const std::string& Path) {
  try {
    return nlohmann::json::parse(ReadFile(Path));
  } catch (const nlohmann::json::exception& e) {
    // Parse errors are rethrown with the path. Errors from ReadFile pass through as they are.
    throw std::runtime_error(Path + ": " + e.what());
  }
}

bool Exists(const std::string& Path) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still exists. An error gives a status
  // that is not found, so the result is false.
  return std::filesystem::exists(std::filesystem::symlink_status(Path, ec));
}

#ifdef _WIN32
TModified ModifiedTime(const std::string& Path) {
  // Of a link or junction, its own attributes: the call does not follow reparse points.
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(std::filesystem::path(Path).wstring().c_str(), GetFileExInfoStandard,
                              &data)) {
    // An unreadable path gives the default TModified.
    return {};
  }
  // 100-nanosecond ticks since 1601.
  const std::int64_t ticks = static_cast<std::int64_t>(data.ftLastWriteTime.dwHighDateTime) << 32 |
                             data.ftLastWriteTime.dwLowDateTime;
  constexpr std::int64_t kUnixEpoch = 116444736000000000;
  constexpr std::int64_t kTicksPerSecond = 10000000;
  std::int64_t since = ticks - kUnixEpoch;
  std::int64_t seconds = since / kTicksPerSecond;
  // Rounds the seconds down, not toward zero, so the nanoseconds stay non-negative. With since =
  // -5 ticks, seconds becomes -1, since becomes 9999995, and the nanoseconds are 999999500.
  if (since % kTicksPerSecond < 0) --seconds;
  since -= seconds * kTicksPerSecond;
  return {seconds, static_cast<std::int32_t>(since * 100)};
}

bool MakeFifo(const std::string&) {
  // Returns false: this platform offers no FIFO here.
  return false;
}

bool LimitFileSize(std::uint64_t) {
  return false;
}
#else
TModified ModifiedTime(const std::string& Path) {
  struct stat st {};
  // lstat reports a link's own time, not its target's.
  if (::lstat(Path.c_str(), &st) != 0) return {};
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec),
          static_cast<std::int32_t>(st.st_mtim.tv_nsec)};
}

bool MakeFifo(const std::string& Path) {
  return ::mkfifo(Path.c_str(), 0644) == 0;
}

bool LimitFileSize(std::uint64_t Bytes) {
  // Without this the kernel would end the process with SIGXFSZ at the first write past it.
  std::signal(SIGXFSZ, SIG_IGN);
  // Sets the soft and hard limits alike. An unprivileged process cannot raise its hard limit
  // again, so the limit lasts for the rest of the process. Writes past it then fail with EFBIG.
  const rlimit limit{static_cast<rlim_t>(Bytes), static_cast<rlim_t>(Bytes)};
  return ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
}
#endif

void SetEnvironment(const std::string& Name, const char* Value) {
#ifdef _WIN32
  // An empty value removes the variable there: Windows has no variable that is set and
  // empty.
  ::_putenv_s(Name.c_str(), Value != nullptr ? Value : "");
#else
  // A null Value removes the variable; any other value replaces it.
  if (Value != nullptr) {
    ::setenv(Name.c_str(), Value, 1);
  } else {
    ::unsetenv(Name.c_str());
  }
#endif
}

int Run(const std::string& Command) {
  // std::system's status goes through ExitStatus. On POSIX systems a shell killed by a signal, or
  // a failed call, gives -1.
  return ExitStatus(std::system(Command.c_str()));
}

std::string Capture(const std::string& Command, int* Status) {
  struct TCloser {
    void operator()(std::FILE* f) const {
      if (f != nullptr) ClosePipe(f);
    }
  };
  std::FILE* raw = OpenPipe(Command);
  if (raw == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, raw)) > 0) out.append(buf, n);
  // The status comes from closing the pipe, after all output has been read. Status may be null
  // when the caller does not need it.
  const int status = ClosePipe(raw);
  if (Status != nullptr) *Status = ExitStatus(status);
  return out;
}

std::string Quote(const std::string& S) {
  std::string q = "'";
  for (char c : S) {
    if (c == '\'') {
      // Closes the quote, adds an escaped quote and reopens: it's becomes 'it'\''s'. Everything
      // else is literal inside single quotes.
      q += "'\\''";
    } else {
      q.push_back(c);
    }
  }
  return q + "'";
}

std::string Sha256Hex(const std::string& Data) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(Data.data()), Data.size());
  static const char* hex = "0123456789abcdef";
  std::string out;
  // Two lower-case hex digits per byte, high nibble first, giving 64 characters.
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string RandomBytes(std::size_t Size, std::uint32_t Seed) {
  std::string out(Size, '\0');
  // The same Size and Seed always give the same bytes; seed 0 starts the state at 1.
  std::uint32_t x = Seed * 2654435761u + 1;
  for (auto& c : out) {
    // Each byte is the top byte of the state after one xorshift step.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

std::string SampleText(std::size_t Size) {
  static const char* words[] = {"the ",    "archive ", "reader ", "writes ", "every ",
                                "entry ",  "under ",   "its ",    "folder ", "and ",
                                "checks ", "length ",  "CRC-32 ", "of ",     "data.\n"};
  std::string out;
  std::uint32_t x = 12345;
  // Text is deterministic; the final resize may cut the last word short.
  while (out.size() < Size) {
    x = x * 1103515245u + 12345u;
    // Bits 16 and up of the state pick one of the 15 words.
    out += words[(x >> 16) % 15];
  }
  out.resize(Size);
  return out;
}

std::string Python3() {
  return VL_PYTHON3;
}

std::string VectorsDir() {
  return VL_VECTORS_DIR;
}
std::string FixturesDir() {
  return std::string(VL_SOURCE_DIR) + "/tests/fixtures";
}

std::string TSharedVector::Archive() const {
  // The vector's file: the vectors folder, its own folder, then the case's "archive" name.
  return VectorsDir() + "/" + Folder + "/" + Case["archive"].get<std::string>();
}

void PrintTo(const TSharedVector& Vector, std::ostream* Os) {
  *Os << Vector.Folder << "/" << Vector.Case["archive"].get<std::string>();
}

std::vector<TSharedVector> SharedVectors() {
  std::vector<TSharedVector> out;
  for (const char* folder : {"blockstream", "crypto"}) {
    // Each element of a manifest becomes one vector, blockstream's first, in manifest order.
    for (const nlohmann::json& c : ReadJson(VectorsDir() + "/" + folder + "/manifest.json")) {
      out.push_back({folder, c});
    }
  }
  return out;
}

std::string TestName(std::string Text) {
  for (char& c : Text) {
    // Anything but letters and digits becomes "_", as gtest names require: "a-b.zip" becomes
    // "a_b_zip".
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return Text;
}

TTree ReadTree(const std::string& Root) {
  namespace fs = std::filesystem;
  TTree tree;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    const std::string rel = fs::relative(e.path(), Root).string();
    // Links are tested first, because is_directory follows a link to its target. The iterator does
    // not descend through directory links.
    if (e.is_symlink()) {
      tree[rel] = "link " + fs::read_symlink(e.path()).string();
    } else if (e.is_directory()) {
      tree[rel] = "dir";
    } else {
      tree[rel] = Sha256Hex(ReadFile(e.path().string()));
    }
  }
  return tree;
}

std::string DescribeTree(const TTree& Tree) {
  std::string text;
  // Shows only the first 12 characters of each digest or description.
  for (const auto& [path, what] : Tree) text += "  " + path + "  " + what.substr(0, 12) + "\n";
  return text;
}

const char* PeerName(TPeer Peer) {
  // Every value other than Unzip and Bsdtar gives "7zz".
  return Peer == TPeer::Unzip ? "unzip" : Peer == TPeer::Bsdtar ? "bsdtar" : "7zz";
}

void PeerExtract(TPeer Peer, const std::string& Archive, const std::string& Dest,
                 const std::string& Password, const char* Charset) {
  std::string cmd;
  switch (Peer) {
    case TPeer::Unzip:
      cmd = std::string(VL_UNZIP) + " -qq -o" + (Password.empty() ? "" : " -P " + Quote(Password)) +
            " " + Quote(Archive) + " -d " + Quote(Dest);
      break;
    case TPeer::Bsdtar:
      cmd = std::string(VL_BSDTAR) + " -xf " + Quote(Archive) + " -C " + Quote(Dest) +
            (Password.empty() ? "" : " --passphrase " + Quote(Password)) +
            (Charset == nullptr ? "" : std::string(" --options hdrcharset=") + Charset);
      break;
    case TPeer::SevenZip:
      // -p is always passed, with an empty password when none is given.
      cmd = std::string(VL_7ZZ) + " x -y -bd -bso0 -bse0 -p" + Quote(Password) + " -o" +
            Quote(Dest) + " " + Quote(Archive);
      break;
  }
  // Runs with a UTF-8 locale, a 60-second limit and no input, so a prompt meets end of input.
  // Output is discarded and the exit status is not kept: what the extractor managed shows only in
  // Dest.
  Run("LC_ALL=C.UTF-8 timeout 60 " + cmd + " </dev/null >/dev/null 2>&1");
}

TTree PeerTree(TPeer Peer, const std::string& Archive, const std::string& Password,
               const char* Charset) {
  TTempDir dir;
  PeerExtract(Peer, Archive, dir.Path(), Password, Charset);
  // The tree is read before dir goes out of scope and removes the extracted files.
  return ReadTree(dir.Path());
}

}  // namespace vl::test
