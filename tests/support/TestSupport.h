// Helpers shared by the test programs: temporary folders, files, JSON, commands, digests.
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace vl::test {

// The system's error codes (errno, GetLastError() on Windows) that the library reports for
// the situations tests bring about.
#ifdef _WIN32
inline constexpr int kErrorNoFile = 2;           // ERROR_FILE_NOT_FOUND
inline constexpr int kErrorNoFolder = 3;         // ERROR_PATH_NOT_FOUND: a folder on the way
inline constexpr int kErrorNotAFolder = 267;     // ERROR_DIRECTORY: a file where a folder goes
inline constexpr int kErrorOpenedAFolder = 267;  // ERROR_DIRECTORY: a folder opened as a file
inline constexpr int kErrorFolderAtAFile = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED: a folder
                                                 // where the destination writes a file
#else
inline constexpr int kErrorNoFile = 2;          // ENOENT
inline constexpr int kErrorNoFolder = 2;        // ENOENT
inline constexpr int kErrorNotAFolder = 20;     // ENOTDIR
inline constexpr int kErrorOpenedAFolder = 21;  // EISDIR
inline constexpr int kErrorFolderAtAFile = 21;  // EISDIR
#endif

// A fresh folder, removed with everything in it (read-only parts included) when the
// object goes.
class TTempDir {
 public:
  // Under the system's temporary folder.
  TTempDir();
  // Under the build tree's "test-tmp" folder, named Name-XXXXXX: for programs that the test
  // copies in and runs, since the system's temporary folder may be mounted noexec.
  explicit TTempDir(const std::string& Name);
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path + "/" + Name.
  std::string operator/(const std::string& Name) const { return path_ + "/" + Name; }
  // Path with a trailing "/".
  std::string Folder() const { return path_ + "/"; }

 private:
  std::string path_;
};

// Removes Path and everything under it, read-only files too; what cannot be removed stays.
void RemoveTree(const std::filesystem::path& Path);

// The whole file; a file that cannot be read throws.
std::string ReadFile(const std::string& Path);
std::vector<std::uint8_t> ReadBytes(const std::string& Path);
// Replaces the file with Data, making its folder when missing; a failure throws.
void WriteFile(const std::string& Path, const std::string& Data);
// The same for a std::filesystem::path, which on Windows holds UTF-16 and does not turn
// into a std::string by itself. Only for a path: a string literal still means the above.
template <typename TPath>
requires std::same_as<TPath, std::filesystem::path> std::string ReadFile(const TPath& Path) {
  return ReadFile(Path.string());
}
template <typename TPath>
requires std::same_as<TPath, std::filesystem::path>
void WriteFile(const TPath& Path, const std::string& Data) {
  WriteFile(Path.string(), Data);
}
// Replaces the file with one that holds each piece's bytes at its offset and zeros between
// them, as holes that take no disk space where the file system has them (a sparse file on
// Windows); a failure throws.
void WriteSparseFile(const std::string& Path,
                     const std::vector<std::pair<std::uint64_t, std::string>>& Pieces);
// A JSON file (a vector's manifest, say), parsed; a missing or malformed file throws.
nlohmann::json ReadJson(const std::string& Path);
bool Exists(const std::string& Path);
// The last-write time of Path itself (of a link, not of its target): whole seconds since
// 1970 (rounded down) and the nanoseconds past them; Seconds is -1 when it cannot be had.
struct TModified {
  std::int64_t Seconds = -1;
  std::int32_t Nanoseconds = 0;
};
TModified ModifiedTime(const std::string& Path);
// Makes a named pipe (FIFO) at Path. Windows has none in its folders: false there.
bool MakeFifo(const std::string& Path);
// Makes the system refuse every write of this process past Bytes into a file (EFBIG), as
// a full disk refuses them, instead of ending the process. Windows has no such limit:
// false there.
bool LimitFileSize(std::uint64_t Bytes);
// Sets the process's environment variable Name to Value, or removes it for nullptr.
void SetEnvironment(const std::string& Name, const char* Value);
// Runs a shell command; returns its exit status (or -1).
int Run(const std::string& Command);
// Runs a shell command and returns what it printed on stdout; Status gets the exit status.
std::string Capture(const std::string& Command, int* Status = nullptr);
// Quotes a string for the shell.
std::string Quote(const std::string& S);
std::string Sha256Hex(const std::string& Data);
// Deterministic pseudo-random bytes.
std::string RandomBytes(std::size_t Size, std::uint32_t Seed);
// Text that compresses like prose.
std::string SampleText(std::size_t Size);

// The Python interpreter found when the build was configured.
std::string Python3();

// Folder of the shared reference vectors and of the test fixture scripts.
std::string VectorsDir();
std::string FixturesDir();

// One case of the shared vectors' manifests: the archive's folder and its manifest entry.
struct TSharedVector {
  std::string Folder;
  nlohmann::json Case;
  std::string Archive() const;  // the archive's full path
};
// How a failing test names its case: the archive.
void PrintTo(const TSharedVector& Vector, std::ostream* Os);
// Every case of the block-stream and crypto manifests, in their order.
std::vector<TSharedVector> SharedVectors();
// Text as a test name: every character but letters and digits becomes "_".
std::string TestName(std::string Text);

// What an extracted tree holds: each path with "dir", the SHA-256 of a file, or "link "
// and a link's target.
using TTree = std::map<std::string, std::string>;
TTree ReadTree(const std::string& Root);
// One line per path, for a failing test's message.
std::string DescribeTree(const TTree& Tree);

// The programs whose extracted trees ours are judged against.
enum class TPeer { Unzip, Bsdtar, SevenZip };
const char* PeerName(TPeer Peer);
// Extracts Archive into Dest with Peer in C.UTF-8, whatever the caller's locale (without a
// UTF-8 locale unzip writes names outside ASCII as #Uxxxx escapes and bsdtar refuses
// them); the peer's status does not matter. Charset: the code page of names without the
// UTF-8 flag, which bsdtar alone of the peers converts from.
void PeerExtract(TPeer Peer, const std::string& Archive, const std::string& Dest,
                 const std::string& Password = "", const char* Charset = nullptr);
// The same into a folder of its own, and what the peer wrote there.
TTree PeerTree(TPeer Peer, const std::string& Archive, const std::string& Password = "",
               const char* Charset = nullptr);

}  // namespace vl::test
