// The destination's rules that hold on every platform: which names stay under the root,
// which names Windows would change, where an entry goes, and what the overwrite rules
// make of a name that is taken.
#include <string_view>

#include "platform/Destination.h"
#include "platform/DestinationParts.h"
#include "platform/FileSystem.h"

namespace vl {
namespace {

bool IsSeparator(char C) {
  return C == '\\' || C == '/';
}

bool EqualNoCase(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (std::size_t i = 0; i < A.size(); ++i) {
    const auto a = static_cast<unsigned char>(A[i]), b = static_cast<unsigned char>(B[i]);
    if ((a >= 'a' && a <= 'z' ? a - 0x20 : a) != (b >= 'a' && b <= 'z' ? b - 0x20 : b)) {
      return false;
    }
  }
  return true;
}

// The device names of MS-DOS, which Windows still opens as devices whatever extension
// follows. COM and LPT take a digit, or one of the superscript digits 1 to 3 that Windows
// counts as digits too.
bool IsDeviceName(std::string_view Component) {
  std::string_view base = Component.substr(0, Component.find('.'));
  // "NUL .txt" is the device too: spaces before the extension do not count.
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (EqualNoCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  const std::string_view stem = base.substr(0, 3), number = base.substr(3);
  if (!EqualNoCase(stem, "COM") && !EqualNoCase(stem, "LPT")) return false;
  if (number.size() == 1) return number[0] >= '0' && number[0] <= '9';
  return number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
}

// "Component" followed by Rest, the form in which a problem names the component.
std::string QuotedThen(std::string_view Component, std::string_view Rest) {
  std::string text;
  text.reserve(Component.size() + Rest.size() + 2);
  text += '"';
  text += Component;
  text += '"';
  text += Rest;
  return text;
}

// Why Windows would not store one component of a name as it stands; empty when it would.
std::string ComponentProblem(std::string_view Component) {
  for (const char c : Component) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20) return "it holds a control character";
    if (c == ':') return "\":\" names a drive or an alternate data stream";
    if (std::string_view("<>\"|?*").find(c) != std::string_view::npos) {
      return std::string("Windows does not allow \"") + c + "\" in names";
    }
  }
  if (Component == "." || Component == "..") return {};
  if (Component.back() == '.' || Component.back() == ' ') {
    return QuotedThen(Component, " ends in a dot or a space, which Windows drops");
  }
  if (IsDeviceName(Component)) {
    return QuotedThen(Component, " is a device name on Windows");
  }
  return {};
}

}  // namespace

namespace destination {

TDestinationResult Result(TDestinationStatus Status, std::string Argument, int Errno) {
  TDestinationResult r;
  r.Status = Status;
  r.Argument = std::move(Argument);
  r.Errno = Errno;
  return r;
}

TDestinationResult Opened(const TSharedFolder& Folder, const std::string& Leaf,
                          const std::string& Path, TNativeHandle Handle) {
  TDestinationResult r;
  r.Status = TDestinationStatus::Opened;
  r.Argument = Path;
  r.File = std::make_unique<TDestinationFile>(Folder, Leaf, Path, Handle);
  return r;
}

}  // namespace destination

TDestinationFile::TDestinationFile(TSharedFolder Folder, std::string Leaf, std::string Path,
                                   TNativeHandle Fd)
    : folder_(std::move(Folder)), leaf_(std::move(Leaf)), path_(Path), stream_(Fd, Path) {}

int TDestinationFile::Finish(const TEntryTime& Time, std::optional<std::uint32_t> Attributes) {
  if (!IsHandle(stream_.Handle())) return 0;
  FileSetTimeFd(stream_.Handle(), Time);
  if (Attributes) FileSetAttrFd(stream_.Handle(), *Attributes);
  return stream_.Close();
}

TDestination::TDestination(std::string Root) : root_(std::move(Root)) {}

bool TDestination::Escapes(const std::string& Name) {
  if (Name.empty()) return false;
  if (IsSeparator(Name[0])) return true;
  if (Name.size() >= 2 && Name[1] == ':') return true;
  size_t start = 0;
  for (;;) {
    size_t end = start;
    while (end < Name.size() && !IsSeparator(Name[end])) ++end;
    if (Name.compare(start, end - start, "..") == 0) return true;
    if (end == Name.size()) return false;
    start = end + 1;
  }
}

std::string TDestination::WindowsNameProblem(const std::string& Name) {
  std::size_t start = 0;
  while (start <= Name.size()) {
    std::size_t end = start;
    while (end < Name.size() && !IsSeparator(Name[end])) ++end;
    if (end > start) {
      std::string problem = ComponentProblem(std::string_view(Name).substr(start, end - start));
      if (!problem.empty()) return problem;
    }
    start = end + 1;
  }
  return {};
}

bool TDestination::Place(const TDestinationRequest& Request, TPlace& Where) const {
  std::string name = Request.Name;
  if (!Request.CreateDirs) {
    size_t cut = name.size();
    while (cut > 0 && !IsSeparator(name[cut - 1])) --cut;
    name.erase(0, cut);
  }
  Where.Name = name;
  // Entry names come from outside: one that would place a file anywhere but under the
  // root is refused before anything is created.
  if (Escapes(name)) return false;

  std::string relative = std::move(name);
  for (char& c : relative) {
    if (IsSeparator(c)) c = PathDelim;
  }
  // A folder entry names the folder itself, with or without the trailing separator
  // (MS-DOS writers mark folders by the attribute alone).
  if (Request.IsDirectory && !relative.empty() && relative.back() != PathDelim) {
    relative.push_back(PathDelim);
  }
  const size_t cut = relative.rfind(PathDelim);
  Where.Folder = cut == std::string::npos ? std::string() : relative.substr(0, cut);
  Where.Leaf = cut == std::string::npos ? relative : relative.substr(cut + 1);
  Where.FolderPath =
      root_ + (cut == std::string::npos ? std::string() : relative.substr(0, cut + 1));
  Where.Path = root_ + relative;
  return true;
}

TSharedFolder TDestination::WalkStart(const std::string& Relative, std::size_t& Start) const {
  if (lastFolderHandle_ && Relative.size() > lastFolder_.size() &&
      Relative.compare(0, lastFolder_.size(), lastFolder_) == 0 &&
      Relative[lastFolder_.size()] == PathDelim) {
    Start = lastFolder_.size() + 1;
    return lastFolderHandle_;
  }
  Start = 0;
  return rootFolder_;
}

bool TDestination::NextPart(const std::string& Relative, std::size_t& Start, std::string& Part) {
  while (Start < Relative.size()) {
    std::size_t end = Relative.find(PathDelim, Start);
    if (end == std::string::npos) end = Relative.size();
    Part = Relative.substr(Start, end - Start);
    Start = end + 1;
    if (!Part.empty() && Part != ".") return true;
  }
  return false;
}

void TDestination::Remember(const std::string& Relative, const TSharedFolder& Folder) {
  if (Folder == rootFolder_) return;
  lastFolderHandle_ = Folder;
  lastFolder_ = Relative;
}

bool TDestination::FolderParts(const std::string& Name, std::vector<std::string>& Parts) {
  if (Escapes(Name)) return false;
  Parts.clear();
  std::size_t start = 0;
  while (start <= Name.size()) {
    std::size_t end = start;
    while (end < Name.size() && !IsSeparator(Name[end])) ++end;
    std::string part = Name.substr(start, end - start);
    if (!part.empty() && part != ".") Parts.push_back(std::move(part));
    start = end + 1;
  }
  return !Parts.empty();  // the root is the user's, not the entry's
}

void TDestination::Forget() {
  lastFolderHandle_.reset();
  lastFolder_.clear();
  rootFolder_.reset();
}

TDestination::TVerdict TDestination::Settle(const TDestinationRequest& Request, const TPlace& Where,
                                            bool ReadOnly, std::int32_t Age, std::string& Dest) {
  if (!Request.ReplaceReadOnly && ReadOnly) return TVerdict::LeftOut;
  switch (Request.Overwrite) {
    case TOverwriteRule::Prompt:
      Dest = Where.Path;
      if (!Request.Confirm || !Request.Confirm(Where.Name, Dest)) return TVerdict::LeftOut;
      return Dest != Where.Path ? TVerdict::Moved : TVerdict::Replace;
    case TOverwriteRule::Always:
      break;
    case TOverwriteRule::Never:
      return TVerdict::LeftOut;
    case TOverwriteRule::IfNewer:
      if (Age >= Request.DateTime) return TVerdict::LeftOut;
      break;
    case TOverwriteRule::IfOlder:
      if (Age <= Request.DateTime) return TVerdict::LeftOut;
      break;
  }
  return TVerdict::Replace;
}

}  // namespace vl
