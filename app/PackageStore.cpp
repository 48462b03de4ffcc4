#include "app/PackageStore.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vl {

namespace {

constexpr const char* kRecordHead = "vl-update-package 1";

namespace fs = std::filesystem;

}  // namespace

std::string TPackageRecord::RangeValidator() const {
  // A weak ETag does not vouch for every byte, so a range cannot rest on it.
  if (!ETag.empty() && ETag.rfind("W/", 0) != 0) return ETag;
  return LastModified;
}

std::string TPackageRecord::Text() const {
  std::string text = std::string(kRecordHead) + "\n";
  text += "url " + Url + "\n";
  if (!ETag.empty()) text += "etag " + ETag + "\n";
  if (!LastModified.empty()) text += "last-modified " + LastModified + "\n";
  text += "length " + std::to_string(Length) + "\n";
  text += std::string("state ") + (Verified ? "verified" : "partial") + "\n";
  return text + "end\n";
}

std::optional<TPackageRecord> TPackageRecord::Parse(const std::string& Text) {
  std::istringstream lines(Text);
  std::string line;
  if (!std::getline(lines, line) || line != kRecordHead) return {};
  TPackageRecord record;
  bool length = false, state = false;
  while (std::getline(lines, line)) {
    if (line == "end") {
      if (!length || !state || record.Url.empty()) return {};
      return record;
    }
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) return {};
    const std::string name = line.substr(0, space), value = line.substr(space + 1);
    if (name == "url") {
      record.Url = value;
    } else if (name == "etag") {
      record.ETag = value;
    } else if (name == "last-modified") {
      record.LastModified = value;
    } else if (name == "length") {
      if (value.empty() || value.size() > 18 ||
          value.find_first_not_of("0123456789") != std::string::npos)
        return {};
      record.Length = std::stoll(value);
      length = true;
    } else if (name == "state") {
      if (value != "verified" && value != "partial") return {};
      record.Verified = value == "verified";
      state = true;
    } else {
      return {};
    }
  }
  return {};  // cut short before its end
}

namespace package_files {

std::int64_t Length(const std::string& Path) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(Path, error);
  if (error || !fs::is_regular_file(status)) return -1;
  const std::uintmax_t size = fs::file_size(Path, error);
  return error ? -1 : static_cast<std::int64_t>(size);
}

int MakeFolder(const std::string& Path) {
  std::error_code error;
  fs::create_directory(Path, error);
  if (error) return error.value();
  return fs::is_directory(fs::symlink_status(Path, error)) ? 0 : ENOTDIR;
}

int Rename(const std::string& From, const std::string& To) {
  std::error_code error;
  fs::rename(From, To, error);
  return error.value();
}

bool Remove(const std::string& Path) {
  std::error_code error;
  fs::remove(Path, error);
  return !error;
}

bool RemoveEmptyFolder(const std::string& Path) {
  std::error_code error;
  if (fs::is_directory(fs::symlink_status(Path, error)) && fs::is_empty(Path, error))
    fs::remove(Path, error);
  return !fs::exists(fs::symlink_status(Path, error));
}

std::optional<std::string> Read(const std::string& Path, std::size_t MaxBytes) {
  std::ifstream in(Path, std::ios::binary);
  if (!in) return {};
  std::string text(MaxBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > MaxBytes || in.bad()) return {};
  text.resize(got);
  return text;
}

bool Write(const std::string& Path, const std::string& Text) {
  const std::string temporary = Path + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(Text.data(), static_cast<std::streamsize>(Text.size()));
    out.close();
    if (!out) {
      Remove(temporary);
      return false;
    }
  }
  if (Rename(temporary, Path) != 0) {
    Remove(temporary);
    return false;
  }
  return true;
}

}  // namespace package_files

}  // namespace vl
