#include "tests/support/TestSupport.h"

#include <sodium.h>
#ifndef _WIN32
#include <sys/wait.h>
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
  std::filesystem::create_directories(Parent);
  static const char* chars = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix;
    for (int i = 0; i < 6; ++i) suffix.push_back(chars[random() % 36]);
    const std::filesystem::path path = Parent / (Name + "-" + suffix);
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

TTempDir::TTempDir() : path_(MakeTempDir(std::filesystem::temp_directory_path(), "vltest")) {}

TTempDir::TTempDir(const std::string& Name)
    : path_(MakeTempDir(std::filesystem::path(VL_BINARY_DIR) / "test-tmp", Name)) {}

TTempDir::~TTempDir() {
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
  std::filesystem::remove_all(Path, ec);
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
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
  if (!parent.empty()) std::filesystem::create_directories(parent);
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + Path);
  out.write(Data.data(), static_cast<std::streamsize>(Data.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + Path);
}

nlohmann::json ReadJson(const std::string& Path) {
  try {
    return nlohmann::json::parse(ReadFile(Path));
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error(Path + ": " + e.what());
  }
}

bool Exists(const std::string& Path) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(Path, ec));
}

int Run(const std::string& Command) {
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
  const int status = ClosePipe(raw);
  if (Status != nullptr) *Status = ExitStatus(status);
  return out;
}

std::string Quote(const std::string& S) {
  std::string q = "'";
  for (char c : S) {
    if (c == '\'') {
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
  for (unsigned char b : digest) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 15]);
  }
  return out;
}

std::string RandomBytes(std::size_t Size, std::uint32_t Seed) {
  std::string out(Size, '\0');
  std::uint32_t x = Seed * 2654435761u + 1;
  for (auto& c : out) {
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
  while (out.size() < Size) {
    x = x * 1103515245u + 12345u;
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
  return VectorsDir() + "/" + Folder + "/" + Case["archive"].get<std::string>();
}

void PrintTo(const TSharedVector& Vector, std::ostream* Os) {
  *Os << Vector.Folder << "/" << Vector.Case["archive"].get<std::string>();
}

std::vector<TSharedVector> SharedVectors() {
  std::vector<TSharedVector> out;
  for (const char* folder : {"blockstream", "crypto"}) {
    for (const nlohmann::json& c : ReadJson(VectorsDir() + "/" + folder + "/manifest.json")) {
      out.push_back({folder, c});
    }
  }
  return out;
}

std::string TestName(std::string Text) {
  for (char& c : Text) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return Text;
}

TTree ReadTree(const std::string& Root) {
  namespace fs = std::filesystem;
  TTree tree;
  for (const auto& e : fs::recursive_directory_iterator(Root)) {
    const std::string rel = fs::relative(e.path(), Root).string();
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
  for (const auto& [path, what] : Tree) text += "  " + path + "  " + what.substr(0, 12) + "\n";
  return text;
}

const char* PeerName(TPeer Peer) {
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
      cmd = std::string(VL_7ZZ) + " x -y -bd -bso0 -bse0 -p" + Quote(Password) + " -o" +
            Quote(Dest) + " " + Quote(Archive);
      break;
  }
  Run("LC_ALL=C.UTF-8 timeout 60 " + cmd + " </dev/null >/dev/null 2>&1");
}

TTree PeerTree(TPeer Peer, const std::string& Archive, const std::string& Password,
               const char* Charset) {
  TTempDir dir;
  PeerExtract(Peer, Archive, dir.Path(), Password, Charset);
  return ReadTree(dir.Path());
}

}  // namespace vl::test
