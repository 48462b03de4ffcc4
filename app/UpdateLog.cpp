#include "app/UpdateLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <vector>

#include "app/PackageStore.h"
#include "platform/Stream.h"

namespace vl {

namespace {

constexpr const char* kRunMark = "---- update ";

// The local time, "2024-06-01 10:00:00" and, with Millis, ".123".
std::string Now(bool Millis) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // One thread writes the log: the C library's shared result is safe here.
  const std::tm* local = std::localtime(&seconds);
  char text[40] = "";
  if (local != nullptr) std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", local);
  std::string out = text;
  if (Millis) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    char part[8];
    std::snprintf(part, sizeof part, ".%03d", static_cast<int>(ms));
    out += part;
  }
  return out;
}

}  // namespace

std::string TUpdateLog::Trimmed(const std::string& Old) {
  // The runs, each from its first line.
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < Old.size();) {
    if (Old.compare(at, std::char_traits<char>::length(kRunMark), kRunMark) == 0)
      starts.push_back(at);
    const std::size_t eol = Old.find('\n', at);
    if (eol == std::string::npos) break;
    at = eol + 1;
  }
  if (starts.empty()) return {};  // no run of ours: not a log to keep
  // The runs before this one that are kept, in a part of the size so that this run has
  // room too.
  const std::size_t budget = MaxBytes * 3 / 4;
  std::size_t first = starts.size() > KeepRuns - 1 ? starts.size() - (KeepRuns - 1) : 0;
  while (first + 1 < starts.size() && Old.size() - starts[first] > budget) ++first;
  std::string kept = Old.substr(starts[first]);
  if (kept.size() > budget) {
    // One run alone is too long: its last lines stay.
    const std::size_t cut = kept.find('\n', kept.size() - budget);
    kept = cut == std::string::npos ? std::string() : kept.substr(cut + 1);
  }
  if (!kept.empty() && kept.back() != '\n') kept += '\n';
  return kept;
}

void TUpdateLog::Open(const std::string& Folder, bool Trim) {
  const std::string path = Folder + FileName;
  if (Trim) {
    // Only the end of an overlong file is read; what is before it would be cut anyway.
    std::string old;
    try {
      TFileStream in(path, fmOpenReadDenyNone);
      const std::int64_t size = in.Size();
      const auto most = static_cast<std::int64_t>(4 * MaxBytes);
      in.SetPosition(size > most ? size - most : 0);
      old.resize(static_cast<std::size_t>(size - in.Position()));
      old.resize(
          static_cast<std::size_t>(in.Read(old.data(), static_cast<std::int64_t>(old.size()))));
    } catch (const EStreamError&) {
      // No log yet, or one that cannot be read: it is begun anew.
    }
    if (!old.empty()) package_files::Write(path, Trimmed(old));
  }
  if (FFile.Open(path) == 0) FFile.Write(kRunMark + Now(false) + " ----\n");
}

void TUpdateLog::Write(const std::string& Line) {
  if (!FFile.IsOpen()) return;
  // One write per line, so that a line from a second updater never lands inside it.
  FFile.Write(Now(true) + " update: " + WithoutSecrets(Line) + "\n");
}

std::string WithoutSecrets(const std::string& Line) {
  std::string out = Line;
  for (std::size_t at = out.find("://"); at != std::string::npos; at = out.find("://", at + 3)) {
    const std::size_t start = at + 3;
    const std::size_t end = out.find_first_of("/?# \t", start);
    const std::size_t stop = end == std::string::npos ? out.size() : end;
    const std::size_t atSign = out.rfind('@', stop);
    if (atSign == std::string::npos || atSign < start) continue;
    const std::size_t colon = out.find(':', start);
    if (colon == std::string::npos || colon > atSign) continue;
    out.replace(colon + 1, atSign - colon - 1, "***");
  }
  return out;
}

}  // namespace vl
