// Helpers shared by the test programs: temporary folders, files, commands, digests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vl::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TTempDir {
 public:
  TTempDir();
  ~TTempDir();
  TTempDir(const TTempDir&) = delete;
  TTempDir& operator=(const TTempDir&) = delete;
  const std::string& Path() const { return path_; }
  // Path + "/" + Name.
  std::string operator/(const std::string& Name) const { return path_ + "/" + Name; }

 private:
  std::string path_;
};

std::string ReadFile(const std::string& Path);
void WriteFile(const std::string& Path, const std::string& Data);
bool Exists(const std::string& Path);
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

// Folder of the shared reference vectors and of the test fixture scripts.
std::string VectorsDir();
std::string FixturesDir();

}  // namespace vl::test
