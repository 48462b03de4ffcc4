// What the destination and the file services do on Windows alone: names that Windows would
// change, links and junctions on the way, the files' own attributes, local-time dates,
// paths beyond the classic limit, and names that differ only in case.
#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Destination.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

std::wstring Wide(const std::string& Text) {
  const std::u16string text = Utf8ToUtf16(Text);
  return {text.begin(), text.end()};
}

std::string Narrow(const std::wstring& Text) {
  return Utf16ToUtf8(std::u16string(Text.begin(), Text.end()));
}

// 2021-06-15 10:30:20, local time.
constexpr std::int32_t kSummer = static_cast<std::int32_t>(
    (((2021u - 1980) << 9 | 6u << 5 | 15u) << 16) | (10u << 11 | 30u << 5 | 10u));
// 2021-01-15 10:30:20, local time.
constexpr std::int32_t kWinter = static_cast<std::int32_t>(
    (((2021u - 1980) << 9 | 1u << 5 | 15u) << 16) | (10u << 11 | 30u << 5 | 10u));

// The names in a folder, as its listing shows them.
std::set<std::string> Listing(const std::string& Folder) {
  std::set<std::string> names;
  WIN32_FIND_DATAW entry{};
  const HANDLE find = ::FindFirstFileW(Wide(Folder + "\\*").c_str(), &entry);
  if (find == INVALID_HANDLE_VALUE) return names;
  do {
    const std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names.insert(Narrow(name));
  } while (::FindNextFileW(find, &entry));
  ::FindClose(find);
  return names;
}

// A file's contents, read through the platform's stream (the test support's reader takes
// its path in the ANSI code page).
std::string Contents(const std::string& Path) {
  TFileStream file(Path, fmOpenReadDenyNone);
  std::string data(static_cast<std::size_t>(file.Size()), '\0');
  file.ReadBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  return data;
}

DWORD Attributes(const std::string& Path) {
  return ::GetFileAttributesW(Wide(Path).c_str());
}

struct TPut {
  std::string Name;
  std::string Data = "data";
  TOverwriteRule Rule = TOverwriteRule::Always;
  std::uint32_t Attributes = faArchive;
  std::int32_t Date = kSummer;
  bool ReplaceReadOnly = true;
};

// One entry through the destination: opened, written, given its date and attributes.
TDestinationResult Put(TDestination& Destination, const TPut& Entry) {
  TDestinationRequest request;
  request.Name = Entry.Name;
  request.DateTime = Entry.Date;
  request.Overwrite = Entry.Rule;
  request.ReplaceReadOnly = Entry.ReplaceReadOnly;
  TDestinationResult result = Destination.Open(request);
  if (result.Status == TDestinationStatus::Opened) {
    result.File->Stream().WriteBuffer(Entry.Data.data(),
                                      static_cast<std::int64_t>(Entry.Data.size()));
    EXPECT_EQ(result.File->Finish({Entry.Date, std::nullopt}, Entry.Attributes), 0);
  }
  return result;
}

std::string Root(const test::TTempDir& Dir) {
  return Dir.Path() + "\\";
}

// ---------------------------------------------------------------------------

struct TNameCase {
  const char* Name;
  TDestinationStatus Status;
};

// Names that Windows would store as another name, open as a device or read as a stream
// are refused before anything is made; look-alikes that Windows keeps as they are come out
// under their own names.
TEST(WindowsNames, RefusedUnlessWindowsKeepsThemAsTheyAre) {
  using enum TDestinationStatus;
  const TNameCase cases[] = {
      {"CON", Refused},
      {"con.txt", Refused},
      {"Nul.tar.gz", Refused},
      {"AUX", Refused},
      {"prn.log", Refused},
      {"COM1", Refused},
      {"com9.txt", Refused},
      {"COM0", Refused},
      {"LPT1", Refused},
      {"lpt9.doc", Refused},
      {"COM\xC2\xB9.txt", Refused},  // superscript one: a digit to Windows
      {"LPT\xC2\xB3", Refused},
      {"NUL .txt", Refused},
      {"dir/CON/x.txt", Refused},
      {"aux/x.txt", Refused},
      {"x.", Refused},
      {"x ", Refused},
      {"x. ", Refused},
      {"dir./x.txt", Refused},
      {"dir /x.txt", Refused},
      {"ab:c", Refused},
      {"x.txt:stream", Refused},
      {"x.txt::$DATA", Refused},
      {"a<b", Refused},
      {"a>b", Refused},
      {"a\"b", Refused},
      {"a|b", Refused},
      {"a?b", Refused},
      {"a*b", Refused},
      {"a\x01z", Refused},
      {"a\x1Fz", Refused},
      {"C:x", Outside},
      {"a:b", Outside},  // the current folder of drive A
      {"c:/x", Outside},
      {"\\\\server\\share\\x", Outside},
      {"\\\\?\\C:\\x", Outside},
      {"//server/share/x", Outside},
      {"/x", Outside},
      {"..\\x", Outside},
      {"a/../../x", Outside},
      {"CONSOLE.txt", Opened},
      {"COM10", Opened},
      {"LPT", Opened},
      {"con-x.txt", Opened},
      {"x.con", Opened},
      {"nul_", Opened},
      {"a b", Opened},
      {".hidden", Opened},
      {"..x", Opened},
      {"x..y", Opened},
      {" lead", Opened},
      {"sm\xC3\xB6rg\xC3\xA5s.txt", Opened},
      {"\xE6\x97\xA5\xE6\x9C\xAC/\xE8\xAA\x9E.txt", Opened},
  };
  for (const TNameCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::TTempDir dir;
    TDestination destination(Root(dir));
    const TDestinationResult result = Put(destination, {c.Name});
    EXPECT_EQ(result.Status, c.Status);
    if (c.Status == Refused) {
      EXPECT_FALSE(result.Reason.empty());
    }
    if (c.Status != Opened) {
      EXPECT_EQ(result.Argument, c.Name);
      EXPECT_TRUE(Listing(dir.Path()).empty()) << "something was made";
      continue;
    }
    // The file stands under exactly its name, folders included.
    std::string name = c.Name;
    const auto slash = name.find('/');
    if (slash != std::string::npos) {
      EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{name.substr(0, slash)});
      name.replace(slash, 1, "\\");
    } else {
      EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{name});
    }
    EXPECT_EQ(Contents(dir.Path() + "\\" + name), "data");
  }
}

// ---------------------------------------------------------------------------

// Links on the way. A cross build's host makes them as windows_links.sh says (in
// VL_WINDOWS_LINKS_DIR, afresh before each run); elsewhere they are made here with the
// system's calls.
#if defined(VL_WINDOWS_LINKS_DIR)
constexpr const char* kHostLinks = VL_WINDOWS_LINKS_DIR;
#else
constexpr const char* kHostLinks = nullptr;
#endif

struct TLinkCase {
  const char* Layout;  // a folder holding dest/ and outside/
  const char* Entry;
  TDestinationStatus Status;
};

bool MakeJunction(const std::string& Link, const std::string& Target) {
  if (!::CreateDirectoryW(Wide(Link).c_str(), nullptr)) return false;
  const HANDLE folder =
      ::CreateFileW(Wide(Link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  wchar_t full[MAX_PATH];
  ::GetFullPathNameW(Wide(Target).c_str(), MAX_PATH, full, nullptr);
  // The mount point's reparse data, as documented for REPARSE_DATA_BUFFER: the target
  // in the NT form, then the form to print, each followed by a null.
  const std::wstring substitute = L"\\??\\" + std::wstring(full), print = full;
  std::vector<WORD> data;
  auto put = [&](WORD Value) { data.push_back(Value); };
  put(0);  // substitute name offset
  put(static_cast<WORD>(substitute.size() * 2));
  put(static_cast<WORD>(substitute.size() * 2 + 2));  // print name offset
  put(static_cast<WORD>(print.size() * 2));
  for (wchar_t c : substitute + L'\0' + print + L'\0') put(static_cast<WORD>(c));
  std::vector<char> buffer(8 + data.size() * 2);
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  const auto length = static_cast<WORD>(data.size() * 2);
  std::memcpy(buffer.data(), &tag, 4);
  std::memcpy(buffer.data() + 4, &length, 2);
  std::memcpy(buffer.data() + 8, data.data(), data.size() * 2);
  DWORD returned = 0;
  const BOOL ok =
      ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, buffer.data(),
                        static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr);
  ::CloseHandle(folder);
  return ok != 0;
}

bool IsReparsePoint(const std::string& Path) {
  const DWORD attributes = Attributes(Path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

// The layouts of windows_links.sh, made with the system's calls: a junction and a
// symbolic link where folders go, and a symbolic link where a file goes.
void MakeLayouts(const std::string& Base) {
  for (const char* layout : {"junction", "deep-junction", "folder-link", "file-link", "root"}) {
    test::WriteFile(Base + "\\" + layout + "\\outside\\kept.txt", "kept");
    ForceDirectories(Base + "\\" + layout + "\\dest");
  }
  ASSERT_TRUE(MakeJunction(Base + "\\junction\\dest\\j", Base + "\\junction\\outside"));
  ForceDirectories(Base + "\\deep-junction\\dest\\a");
  ASSERT_TRUE(
      MakeJunction(Base + "\\deep-junction\\dest\\a\\j", Base + "\\deep-junction\\outside"));
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  ASSERT_TRUE(::CreateSymbolicLinkW(Wide(Base + "\\folder-link\\dest\\s").c_str(),
                                    Wide(Base + "\\folder-link\\outside").c_str(),
                                    SYMBOLIC_LINK_FLAG_DIRECTORY | kUnprivileged));
  ASSERT_TRUE(::CreateSymbolicLinkW(Wide(Base + "\\file-link\\dest\\kept.txt").c_str(),
                                    Wide(Base + "\\file-link\\outside\\kept.txt").c_str(),
                                    kUnprivileged));
  ::RemoveDirectoryW(Wide(Base + "\\root\\dest").c_str());
  ASSERT_TRUE(MakeJunction(Base + "\\root\\dest", Base + "\\root\\outside"));
}

TEST(WindowsLinks, NothingIsWrittenThroughALinkBelowTheRoot) {
  const TLinkCase cases[] = {
      // A link where a folder goes refuses the entry.
      {"junction", "j/x.txt", TDestinationStatus::Outside},
      {"junction", "j/kept.txt", TDestinationStatus::Outside},
      {"deep-junction", "a/j/x.txt", TDestinationStatus::Outside},
      {"folder-link", "s/x.txt", TDestinationStatus::Outside},
      {"folder-link", "s/kept.txt", TDestinationStatus::Outside},
      // A link where a file goes is replaced by the file; its target stays.
      {"file-link", "kept.txt", TDestinationStatus::Opened},
      // The root is the user's choice: a link there is followed.
      {"root", "x.txt", TDestinationStatus::Opened},
  };
  test::TTempDir made;
  const std::string base = kHostLinks != nullptr ? kHostLinks : made.Path();
  if (kHostLinks == nullptr) MakeLayouts(base);
  for (const TLinkCase& c : cases) {
    SCOPED_TRACE(std::string(c.Layout) + ": " + c.Entry);
    const std::string layout = base + "\\" + c.Layout;
    const std::set<std::string> before = Listing(layout + "\\outside");
    TDestination destination(layout + "\\dest\\");
    const TDestinationResult result = Put(destination, {c.Entry, "new"});
    EXPECT_EQ(result.Status, c.Status);
    EXPECT_EQ(Contents(layout + "\\outside\\kept.txt"), "kept");
    if (std::string(c.Layout) == "root") {
      EXPECT_EQ(Contents(layout + "\\outside\\x.txt"), "new");
      continue;
    }
    EXPECT_EQ(Listing(layout + "\\outside"), before);
    if (c.Status == TDestinationStatus::Opened) {
      EXPECT_FALSE(IsReparsePoint(layout + "\\dest\\" + c.Entry));
      EXPECT_EQ(Contents(layout + "\\dest\\" + c.Entry), "new");
    }
  }
}

// ---------------------------------------------------------------------------

struct TAttributeCase {
  std::uint32_t Entry;  // the entry's external attributes
  DWORD File;           // the file's MS-DOS attributes afterwards
};

TEST(WindowsAttributes, TheArchivesBitsAreTheFilesOwn) {
  const TAttributeCase cases[] = {
      {faReadOnly, FILE_ATTRIBUTE_READONLY},
      {faHidden, FILE_ATTRIBUTE_HIDDEN},
      {faSysFile, FILE_ATTRIBUTE_SYSTEM},
      {faArchive, FILE_ATTRIBUTE_ARCHIVE},
      {faReadOnly | faHidden | faArchive,
       FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE},
      {0, 0},
      // A Unix mode in the high bits and the folder bit are nothing a file takes on.
      {(0100444u << 16) | faReadOnly, FILE_ATTRIBUTE_READONLY},
      {faDirectory | faHidden, FILE_ATTRIBUTE_HIDDEN},
  };
  // Windows gives a new file the archive bit; whether a file whose entry lacks it keeps
  // that bit is left open (wine keeps it on every file).
  constexpr DWORD kDos = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                         FILE_ATTRIBUTE_DIRECTORY;
  for (const TAttributeCase& c : cases) {
    SCOPED_TRACE(c.Entry);
    test::TTempDir dir;
    TDestination destination(Root(dir));
    ASSERT_EQ(Put(destination, {"f.txt", "one", TOverwriteRule::Always, c.Entry}).Status,
              TDestinationStatus::Opened);
    const std::string path = dir.Path() + "\\f.txt";
    EXPECT_EQ(Attributes(path) & kDos, c.File & kDos);
    EXPECT_EQ(FileGetAttr(path) & kDos, c.File & kDos);
    if ((c.File & FILE_ATTRIBUTE_ARCHIVE) != 0) {
      EXPECT_NE(FileGetAttr(path) & FILE_ATTRIBUTE_ARCHIVE, 0u);
    }
    EXPECT_EQ(FileIsReadOnly(path), (c.File & FILE_ATTRIBUTE_READONLY) != 0);
    // A file that stands there, read-only, hidden or system, is replaced by the next
    // entry of that name, which brings its own attributes.
    ASSERT_EQ(Put(destination, {"f.txt", "two", TOverwriteRule::Always, faArchive}).Status,
              TDestinationStatus::Opened);
    EXPECT_EQ(Contents(path), "two");
    EXPECT_EQ(Attributes(path) & kDos, 0u);
    EXPECT_NE(Attributes(path) & FILE_ATTRIBUTE_ARCHIVE, 0u);
  }
}

TEST(WindowsAttributes, ReadOnlyFilesAreKeptOrRemovedAsAsked) {
  test::TTempDir dir;
  const std::string path = dir.Path() + "\\f.txt";
  TDestination destination(Root(dir));
  ASSERT_EQ(Put(destination, {"f.txt", "one", TOverwriteRule::Always, faReadOnly}).Status,
            TDestinationStatus::Opened);
  TPut keep{"f.txt", "two"};
  keep.ReplaceReadOnly = false;
  EXPECT_EQ(Put(destination, keep).Status, TDestinationStatus::LeftOut);
  EXPECT_EQ(Contents(path), "one");
  // A file whose entry is given up goes, read-only or not.
  TDestinationRequest request;
  request.Name = "g.txt";
  TDestinationResult result = destination.Open(request);
  ASSERT_EQ(result.Status, TDestinationStatus::Opened);
  result.File->Finish({kSummer, std::nullopt}, faReadOnly);
  EXPECT_TRUE(result.File->Remove());
  EXPECT_FALSE(FileExists(dir.Path() + "\\g.txt"));
  EXPECT_TRUE(DeleteFile(path));
  EXPECT_FALSE(FileExists(path));
  EXPECT_FALSE(DeleteFile(dir.Path()));  // a folder is no file
}

// ---------------------------------------------------------------------------

// The MS-DOS date-time is local time, and the zone's daylight saving rule for that date
// decides the offset. Registered to run with TZ=Europe/Stockholm: one hour east of UTC in
// winter, two in summer.
TEST(WindowsDates, LocalTimeWithTheDaylightSavingRuleOfTheDate) {
  TIME_ZONE_INFORMATION zone{};
  ::GetTimeZoneInformation(&zone);
  ASSERT_EQ(zone.Bias, -60) << "this test runs in Central European Time";
  ASSERT_EQ(zone.DaylightBias, -60);
  const struct {
    std::int32_t Date;
    WORD UtcHour;
  } cases[] = {{kSummer, 8}, {kWinter, 9}};
  for (const auto& c : cases) {
    test::TTempDir dir;
    TDestination destination(Root(dir));
    ASSERT_EQ(Put(destination, {"f.txt", "x", TOverwriteRule::Always, faArchive, c.Date}).Status,
              TDestinationStatus::Opened);
    const std::string path = dir.Path() + "\\f.txt";
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(::GetFileAttributesExW(Wide(path).c_str(), GetFileExInfoStandard, &data));
    SYSTEMTIME utc{};
    ASSERT_TRUE(::FileTimeToSystemTime(&data.ftLastWriteTime, &utc));
    EXPECT_EQ(utc.wHour, c.UtcHour);
    EXPECT_EQ(utc.wMinute, 30);
    EXPECT_EQ(utc.wSecond, 20);
    EXPECT_EQ(FileAge(path), c.Date);
    std::int64_t seconds = 0;
    ASSERT_TRUE(DosDateTimeToUnix(c.Date, seconds));
    EXPECT_EQ(UnixToDosDateTime(seconds), c.Date);
  }
  EXPECT_EQ(UnixToDosDateTime(1623745820), kSummer);  // 2021-06-15 08:30:20 UTC
}

// ---------------------------------------------------------------------------

TEST(WindowsPaths, LongerThanTheClassicLimit) {
  test::TTempDir dir;
  const std::string part(60, 'p');
  // The root itself is long, and so is the name below it.
  std::string root = dir.Path();
  for (int i = 0; i < 3; ++i) root += "\\" + part + std::to_string(i);
  std::string name;
  for (int i = 0; i < 3; ++i) name += part + std::to_string(i) + "/";
  name += "file.txt";
  const std::string path = root + "\\" + name.substr(0, name.size() - 8) + "file.txt";
  ASSERT_GT(root.size() + name.size(), 400u);
  TDestination destination(root + "\\");
  const TDestinationResult result = Put(destination, {name, "long"});
  ASSERT_EQ(result.Status, TDestinationStatus::Opened);
  std::string native = path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  EXPECT_TRUE(FileExists(native));
  EXPECT_EQ(FileAge(native), kSummer);
  EXPECT_EQ(Contents(native), "long");
  EXPECT_TRUE(ForceDirectories(root + "\\more\\" + part + "\\" + part));
  EXPECT_TRUE(DirectoryExists(root + "\\more\\" + part + "\\" + part));
  EXPECT_TRUE(DeleteFile(native));
  EXPECT_FALSE(FileExists(native));
}

// ---------------------------------------------------------------------------

struct TCaseCase {
  const char* First;
  const char* Second;
  TOverwriteRule Rule;
  std::int32_t SecondDate;
  const char* Kept;  // the contents afterwards: "1" or "2"
  TDestinationStatus Status;
};

// Windows' names do not heed case: an entry that differs from an earlier one only in case
// meets that file as taken, and the overwrite rules decide, as for a repeated name.
TEST(WindowsCase, NamesThatDifferOnlyInCaseAreOneFile) {
  const TCaseCase cases[] = {
      {"Readme.TXT", "README.txt", TOverwriteRule::Always, kSummer, "2",
       TDestinationStatus::Opened},
      {"Readme.TXT", "readme.txt", TOverwriteRule::Never, kSummer, "1",
       TDestinationStatus::LeftOut},
      {"Readme.TXT", "README.TXT", TOverwriteRule::IfNewer, kSummer, "1",
       TDestinationStatus::LeftOut},
      {"Readme.TXT", "README.TXT", TOverwriteRule::IfOlder, kWinter, "2",
       TDestinationStatus::Opened},
      {"Dir/a.txt", "DIR/a.TXT", TOverwriteRule::Always, kSummer, "2", TDestinationStatus::Opened},
  };
  for (const TCaseCase& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " then " + c.Second);
    test::TTempDir dir;
    TDestination destination(Root(dir));
    ASSERT_EQ(Put(destination, {c.First, "1", c.Rule}).Status, TDestinationStatus::Opened);
    EXPECT_EQ(Put(destination, {c.Second, "2", c.Rule, faArchive, c.SecondDate}).Status, c.Status);
    // One name in the root, one file below a folder.
    const std::set<std::string> top = Listing(dir.Path());
    ASSERT_EQ(top.size(), 1u);
    std::string file = dir.Path() + "\\" + *top.begin();
    if (DirectoryExists(file)) {
      const std::set<std::string> inner = Listing(file);
      ASSERT_EQ(inner.size(), 1u);
      file += "\\" + *inner.begin();
    }
    EXPECT_EQ(Contents(file), c.Kept);
  }
}

TEST(WindowsCase, FoldersThatDifferOnlyInCaseAreOneFolder) {
  test::TTempDir dir;
  TDestination destination(Root(dir));
  ASSERT_EQ(Put(destination, {"Dir/a.txt", "a"}).Status, TDestinationStatus::Opened);
  ASSERT_EQ(Put(destination, {"DIR/b.txt", "b"}).Status, TDestinationStatus::Opened);
  ASSERT_EQ(Put(destination, {"dir/sub/c.txt", "c"}).Status, TDestinationStatus::Opened);
  EXPECT_EQ(Listing(dir.Path()), std::set<std::string>{"Dir"});
  EXPECT_EQ(Listing(dir.Path() + "\\Dir"), (std::set<std::string>{"a.txt", "b.txt", "sub"}));
}

}  // namespace
}  // namespace vl
