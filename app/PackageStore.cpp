/*
 * Turns a TPackageRecord into a short line-based text and back, rejecting any text that is not a
 * complete record. It also wraps the few platform file calls the update run needs, turning their
 * error numbers into the forms its header promises.
 */
#include "app/PackageStore.h"

#include <sstream>

#include "platform/FileOps.h"

namespace vl {

namespace {

constexpr const char* kRecordHead = "vl-update-package 1";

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
      // A record needs url, length and state before "end". A repeated name keeps its last value,
      // and lines after "end" are not read.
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
      // At most 18 digits, so std::stoll cannot overflow; a sign, a space or an empty value
      // rejects the whole record.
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
  TPathInfo info;
  if (QueryPath(Path, info) != 0 || info.Kind != TPathKind::File) return -1;
  return static_cast<std::int64_t>(info.Size);
}

int MakeFolder(const std::string& Path) {
  const int error = vl::MakeFolder(Path, true);
  // Only an Exists error is looked into. A folder already there counts as success; anything else
  // at the path returns the original error, and a failed query returns its own.
  if (KindOfError(error) != TErrorKind::Exists) return error;
  TPathInfo info;
  if (const int query = QueryPath(Path, info); query != 0) return query;
  return info.Kind == TPathKind::Folder ? 0 : error;
}

int Rename(const std::string& From, const std::string& To) {
  return MoveReplacing(From, To);
}

bool Remove(const std::string& Path) {
  const TErrorKind kind = KindOfError(RemoveFile(Path));
  // A missing file counts as removed.
  return kind == TErrorKind::None || kind == TErrorKind::NotFound;
}

bool RemoveEmptyFolder(const std::string& Path) {
  TPathInfo info;
  // The removal's own result is ignored; the answer comes from querying the path again, true only
  // when that query reports nothing there.
  if (QueryPath(Path, info) == 0 && info.Kind == TPathKind::Folder) RemoveFolder(Path);
  return QueryPath(Path, info) == 0 && info.Kind == TPathKind::None;
}

std::optional<std::string> Read(const std::string& Path, std::size_t MaxBytes) {
  std::string text;
  if (ReadWholeFile(Path, text, MaxBytes) != 0) return {};
  return text;
}

bool Write(const std::string& Path, const std::string& Text) {
  return WriteWholeFile(Path, Text, false) == 0;
}

}  // namespace package_files

}  // namespace vl
