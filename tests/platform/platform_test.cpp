#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <utility>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "platform/CodePage.h"
#include "platform/Destination.h"
#include "platform/FileSystem.h"
#include "platform/Locale.h"
#include "platform/Stream.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

TEST(CodePage, OemToAnsiAndBack) {
  // 437: 0x84 a-diaeresis, 0x94 o-diaeresis, 0x86 a-ring, 0xE1 sharp s, 0xC4 a box line.
  EXPECT_EQ(OemToAnsi("\x84\x94\x86\xE1 x"), "\xE4\xF6\xE5\xDF x");
  EXPECT_EQ(OemToAnsi("\xC4"), "_");
  EXPECT_EQ(AnsiToOem("\xE4\xF6\xE5\xDF x"), "\x84\x94\x86\xE1 x");
  EXPECT_EQ(AnsiToOem("\x80"), "_");  // the euro sign has no place in 437
}

TEST(CodePage, AnsiAndUtf8) {
  EXPECT_EQ(AnsiToUtf8("St\xE4ng \x80"), "Stäng €");
  EXPECT_EQ(Utf8ToAnsi("Stäng €"), "St\xE4ng \x80");
  EXPECT_EQ(Utf8ToAnsi("日本"), "__");      // not in 1252
  EXPECT_EQ(Utf8ToAnsi("a\xC3"), "a_");     // cut sequence
  EXPECT_EQ(Utf8ToAnsi("\xFF\xFE"), "__");  // not UTF-8 at all
  for (int c = 0; c < 256; ++c) {
    const std::string one(1, static_cast<char>(c));
    EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(one)), one) << c;
  }
}

TEST(CodePage, OemStraightToUtf8) {
  // Characters that 1252 lacks keep their own: box lines, Greek letters, the peseta.
  EXPECT_EQ(OemToUtf8("\x84\xC4\xE0\xE1\x9E x"), "ä─αß₧ x");
  std::set<std::string> seen;
  for (int c = 0; c < 256; ++c) {
    const std::string utf8 = OemToUtf8(std::string(1, static_cast<char>(c)));
    EXPECT_TRUE(IsValidUtf8(utf8)) << c;
    seen.insert(utf8);
  }
  EXPECT_EQ(seen.size(), 256u);  // no two bytes become one character
}

TEST(CodePage, StrictUtf8) {
  struct TCase {
    const char* Text;
    bool Valid;
  };
  for (const TCase& c : {TCase{"plain", true}, TCase{"smörgås 日本 \xF0\x9F\x98\x80", true},
                         TCase{"\xC3", false},              // cut short
                         TCase{"\xC0\xAF", false},          // overlong "/"
                         TCase{"\xE0\x80\xAF", false},      // overlong, three bytes
                         TCase{"\xED\xA0\x80", false},      // a UTF-16 surrogate
                         TCase{"\xF4\x90\x80\x80", false},  // past U+10FFFF
                         TCase{"\x81", false},              // a stray continuation byte
                         TCase{"a\xE4"
                               "b",
                               false}}) {  // Windows-1252 text
    EXPECT_EQ(IsValidUtf8(c.Text), c.Valid) << c.Text;
  }
}

// UTF-16 is the form of text that Windows' calls take; every path and console line passes
// through these two conversions there.
TEST(CodePage, Utf16BothWays) {
  struct TCase {
    std::string Utf8;
    std::u16string Utf16;
  };
  const TCase valid[] = {
      {"plain", u"plain"},
      {"sm\xC3\xB6rg\xC3\xA5s", u"sm\u00F6rg\u00E5s"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
      {"\xF0\x9F\x98\x80!", u"\xD83D\xDE00!"},  // beyond the BMP: a surrogate pair
      {"\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},    // U+10FFFF
      {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const TCase& c : valid) {
    EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Utf16) << c.Utf8;
    EXPECT_EQ(Utf16ToUtf8(c.Utf16), c.Utf8) << c.Utf8;
  }
  // Every byte that starts no character becomes one U+FFFD; what follows is read again.
  EXPECT_EQ(Utf8ToUtf16("a\xC3z"), u"a\uFFFDz");
  EXPECT_EQ(Utf8ToUtf16("\xC0\xAF"), u"\uFFFD\uFFFD");              // overlong
  EXPECT_EQ(Utf8ToUtf16("\xED\xA0\x80x"), u"\uFFFD\uFFFD\uFFFDx");  // a surrogate
  EXPECT_EQ(Utf8ToUtf16("\xE6\x97"), u"\uFFFD\uFFFD");              // cut short
  // An unpaired surrogate becomes U+FFFD.
  EXPECT_EQ(Utf16ToUtf8(u"a\xD800z"), "a\xEF\xBF\xBDz");
  EXPECT_EQ(Utf16ToUtf8(u"\xDC00"), "\xEF\xBF\xBD");
  EXPECT_EQ(Utf16ToUtf8(u"\xD83D"), "\xEF\xBF\xBD");
}

// Local time is UTC here: the suite runs every test with TZ=UTC.
TEST(DosTime, RoundTripsAndRejectsInvalid) {
  const std::int32_t dos = static_cast<std::int32_t>((((2021u - 1980) << 9 | 6u << 5 | 15u) << 16) |
                                                     (10u << 11 | 30u << 5 | 10u));
  std::int64_t t = 0;
  ASSERT_TRUE(DosDateTimeToUnix(dos, t));
  EXPECT_EQ(t, 1623753020);
  EXPECT_EQ(UnixToDosDateTime(t), dos);
  EXPECT_EQ(UnixToDosDateTime(t + 1), dos);  // two-second steps
  EXPECT_FALSE(DosDateTimeToUnix(0, t));     // month 0
  EXPECT_EQ(UnixToDosDateTime(0), -1);       // 1970 lies before the MS-DOS range
}

struct TDosDateCase {
  int Year, Month, Day, Hour, Minute, Second;
  bool Valid;
};

// A field out of range, including a day that its month does not have, leaves the file's
// time alone instead of rolling into the next month or day.
TEST(DosTime, InvalidFieldsAreRefused) {
  const TDosDateCase cases[] = {
      {2021, 2, 28, 12, 0, 0, true},   {2021, 2, 29, 12, 0, 0, false},
      {2020, 2, 29, 12, 0, 0, true},   {2020, 2, 30, 12, 0, 0, false},
      {2100, 2, 29, 12, 0, 0, false},  {2000, 2, 29, 12, 0, 0, true},
      {2021, 4, 30, 12, 0, 0, true},   {2021, 4, 31, 12, 0, 0, false},
      {2021, 6, 31, 12, 0, 0, false},  {2021, 9, 31, 12, 0, 0, false},
      {2021, 11, 31, 12, 0, 0, false}, {2021, 12, 31, 23, 59, 58, true},
      {2021, 1, 31, 0, 0, 0, true},    {2021, 13, 1, 12, 0, 0, false},
      {2021, 0, 1, 12, 0, 0, false},   {2021, 5, 0, 12, 0, 0, false},
      {2021, 5, 5, 24, 0, 0, false},   {2021, 5, 5, 12, 60, 0, false},
      {2021, 5, 5, 12, 0, 60, false},
  };
  for (const TDosDateCase& c : cases) {
    const auto date = static_cast<std::uint32_t>((c.Year - 1980) << 9 | c.Month << 5 | c.Day);
    const auto time = static_cast<std::uint32_t>(c.Hour << 11 | c.Minute << 5 | c.Second / 2);
    const auto dos = static_cast<std::int32_t>(date << 16 | time);
    std::int64_t t = -1;
    EXPECT_EQ(DosDateTimeToUnix(dos, t), c.Valid) << c.Year << "-" << c.Month << "-" << c.Day << " "
                                                  << c.Hour << ":" << c.Minute << ":" << c.Second;
    if (c.Valid) {
      EXPECT_EQ(UnixToDosDateTime(t), dos);
    }

    test::TTempDir dir;
    const std::string path = dir / "f";
    {
      TFileStream file(path, fmCreate);
      const std::int32_t before = FileAge(path);
      EXPECT_EQ(FileSetDateFd(file.Handle(), dos), c.Valid);
      file.Close();
      EXPECT_EQ(FileAge(path), c.Valid ? dos : before);
    }
  }
}

TEST(Files, AttributesOnAnOpenFile) {
  namespace fs = std::filesystem;
  test::TTempDir dir;
  const std::string path = dir / "f";
  TFileStream file(path, fmCreate);
  const auto fd = file.Handle();
  auto mode = [&] {
    return static_cast<unsigned>(fs::status(path).permissions() & fs::perms::mask);
  };
  EXPECT_TRUE(FileSetAttrFd(fd, 0100755u << 16));
  EXPECT_EQ(mode(), 0755u);
  EXPECT_TRUE(FileSetAttrFd(fd, (0100755u << 16) | faReadOnly));
  EXPECT_EQ(mode(), 0555u);
  EXPECT_TRUE(FileIsReadOnly(path));
  EXPECT_EQ(FileGetAttr(path), static_cast<std::int32_t>(faReadOnly));
  EXPECT_TRUE(FileSetAttrFd(fd, (0104777u << 16)));  // set-id and sticky bits are dropped
  EXPECT_EQ(mode(), 0777u);
  EXPECT_TRUE(FileSetAttrFd(fd, faArchive));  // no Unix mode: permissions stay
  EXPECT_EQ(mode(), 0777u);
  fs::permissions(path, static_cast<fs::perms>(0644));
  // A symbolic link's entry comes out as a file holding the target: the link's 0777 is
  // no permission for that file.
  EXPECT_TRUE(FileSetAttrFd(fd, 0120777u << 16));
  EXPECT_EQ(mode(), 0644u);
  file.Close();
  EXPECT_EQ(FileGetAttr(dir / "missing"), -1);
  EXPECT_EQ(FileGetAttr(dir.Path()), static_cast<std::int32_t>(faDirectory));
}

TEST(Files, FoldersAndDeletion) {
  test::TTempDir dir;
  EXPECT_TRUE(ForceDirectories(dir / "a/b/c/"));
  EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
  EXPECT_FALSE(FileExists(dir / "a/b"));
  test::WriteFile(dir / "a/file", "x");
  EXPECT_TRUE(FileExists(dir / "a/file"));
  EXPECT_FALSE(ForceDirectories(dir / "a/file/sub"));
  EXPECT_FALSE(DeleteFile(dir / "a"));  // a folder is no file
  EXPECT_TRUE(DirectoryExists(dir / "a"));
  EXPECT_TRUE(DeleteFile(dir / "a/file"));
  EXPECT_FALSE(test::Exists(dir / "a/file"));
  EXPECT_FALSE(DeleteFile(dir / "a/file"));
}

TEST(Files, DeletingALinkKeepsItsTarget) {
  test::TTempDir dir;
  test::WriteFile(dir / "a/file", "x");
  std::filesystem::create_symlink(dir / "a/file", dir / "link");
  EXPECT_TRUE(DeleteFile(dir / "link"));  // the link goes, its target stays
  EXPECT_FALSE(test::Exists(dir / "link"));
  EXPECT_TRUE(FileExists(dir / "a/file"));
}

TEST(Streams, MemoryStreamAndShortReads) {
  TMemoryStream m;
  m.WriteBuffer("hello", 5);
  EXPECT_EQ(m.Size(), 5);
  m.SetPosition(1);
  char buf[8] = {};
  m.ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "ell");
  EXPECT_THROW(m.ReadBuffer(buf, 2), EReadError);
  m.SetSize(2);
  EXPECT_EQ(m.Position(), 2);
  EXPECT_EQ(m.Read(buf, 8), 0);

  test::TTempDir dir;
  EXPECT_THROW(TFileStream(dir / "missing", fmOpenReadDenyNone), EFOpenError);
  EXPECT_THROW(TFileStream(dir.Path(), fmOpenReadDenyNone), EFOpenError);
  {
    TFileStream f(dir / "new", fmCreate);
    f.WriteBuffer("abc", 3);
    EXPECT_EQ(f.Size(), 3);
  }
  TFileStream r(dir / "new", fmOpenReadDenyNone);
  EXPECT_EQ(r.Write("x", 1), 0);  // read-only access is binding
}

// The buffered view reads what its source holds, wherever reads and seeks fall against its
// pieces: within one, across two, larger than one, back, and past the end.
TEST(Streams, BufferedViewReadsWhatItsSourceHolds) {
  TMemoryStream source;
  std::string bytes;
  for (int i = 0; i < 1000; ++i) bytes.push_back(static_cast<char>(i * 7 + i / 13));
  source.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  source.SetPosition(5);
  TBufferedView view(source, 64);
  EXPECT_EQ(view.Position(), 5);
  const std::pair<std::int64_t, std::int64_t> reads[] = {
      {5, 10}, {15, 60}, {75, 200}, {20, 3}, {990, 30}, {1000, 5}, {0, 1000}, {63, 2},
  };
  for (const auto& [at, count] : reads) {
    SCOPED_TRACE(at);
    view.SetPosition(at);
    std::string got(static_cast<std::size_t>(count), '\0');
    const std::int64_t n = view.Read(got.data(), count);
    const std::int64_t expected = std::clamp<std::int64_t>(1000 - at, 0, count);
    ASSERT_EQ(n, expected);
    EXPECT_EQ(got.substr(0, static_cast<std::size_t>(n)),
              bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(n)));
    EXPECT_EQ(view.Position(), at + n);
  }
  EXPECT_EQ(view.Size(), 1000);
}

TEST(Streams, FileStreamKeepsTheCauseOfAFailedWrite) {
  // /dev/full refuses every write with ENOSPC, as a full disk does.
  TFileStream full("/dev/full", fmOpenReadWriteDenyWrite);
  EXPECT_EQ(full.WriteError(), 0);
  EXPECT_EQ(full.Write("abc", 3), 0);
  EXPECT_EQ(full.WriteError(), ENOSPC);
  EXPECT_THROW(full.WriteBuffer("abc", 3), EWriteError);
  EXPECT_EQ(full.Close(), 0);
}

TEST(Destination, NamesThatEscape) {
  const std::pair<const char*, bool> cases[] = {
      {"a.txt", false}, {"a/b/c.txt", false}, {"a\\b.txt", false}, {"..x/y", false},
      {"x..", false},   {"./a", false},       {"", false},         {"..", true},
      {"../a", true},   {"a/../b", true},     {"a\\..\\b", true},  {"a/..", true},
      {"/a", true},     {"\\a", true},        {"C:a", true},       {"c:\\a", true},
  };
  for (const auto& [name, escapes] : cases) {
    EXPECT_EQ(TDestination::Escapes(name), escapes) << name;
  }
}

// An entry's data, written ahead into an unnamed file, takes the entry's name wherever a
// new file would be created, under every overwrite rule; where it cannot (another file
// system), an empty file is created as without it, and nothing is named.
TEST(Destination, UnnamedFileTakesTheEntrysName) {
  struct TCase {
    const char* Name;
    const char* Taken;  // what stands at the name before, or null
    TOverwriteRule Rule;
    bool OtherFileSystem;
    TDestinationStatus Status;
    bool Named;
    const char* Where;  // the file that holds the data afterwards
  };
  const TCase cases[] = {
      {"new", nullptr, TOverwriteRule::Never, false, TDestinationStatus::Opened, true, "f"},
      {"replaced", "old", TOverwriteRule::Always, false, TDestinationStatus::Opened, true, "f"},
      {"left", "old", TOverwriteRule::Never, false, TDestinationStatus::LeftOut, false, nullptr},
      {"moved", "old", TOverwriteRule::Prompt, false, TDestinationStatus::Opened, true, "g"},
      {"elsewhere", nullptr, TOverwriteRule::Always, true, TDestinationStatus::Opened, false,
       nullptr},
  };
#if defined(_WIN32)
  // Windows has none.
  const test::TTempDir dir;
  EXPECT_EQ(TUnnamedFiles(dir.Path() + "/", 16).Make(), nullptr);
  return;
#endif
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const test::TTempDir dir("unnamed");
    const TUnnamedFiles files(c.OtherFileSystem ? "/dev/shm/" : dir.Path() + "/", 16);
    std::unique_ptr<TUnnamedFile> content = files.Make();
    ASSERT_NE(content, nullptr);
    content->Stream().WriteBuffer("data", 4);
    if (c.Taken != nullptr) test::WriteFile(dir / "f", c.Taken);
    TDestination destination(dir.Path() + "/");
    TDestinationRequest request;
    request.Name = "f";
    request.Overwrite = c.Rule;
    request.Confirm = [&](const std::string&, std::string& Dest) {
      Dest = dir / "g";
      return true;
    };
    request.Content = content.get();
    const TDestinationResult result = destination.Open(request);
    EXPECT_EQ(result.Status, c.Status);
    EXPECT_EQ(result.Named, c.Named);
    if (result.File) {
      EXPECT_EQ(result.File->Finish({}, std::nullopt), 0);
    }
    content.reset();
    if (c.Where != nullptr) {
      EXPECT_EQ(test::ReadFile(dir / c.Where), "data");
    }
    if (c.Taken != nullptr && c.Status == TDestinationStatus::LeftOut) {
      EXPECT_EQ(test::ReadFile(dir / "f"), c.Taken);
    }
    if (c.OtherFileSystem) {
      EXPECT_EQ(test::ReadFile(dir / "f"), "");
    }
  }
}

#if !defined(_WIN32)
// An unnamed file is made in the root, so it has the root's group and no ACL; where a file
// created in the entry's folder would have another group (a folder with the set-group-ID
// bit) or a default ACL, a new file is created there instead, and the entry's file has
// what the folder gives.
TEST(Destination, UnnamedFileIsNamedOnlyWhereItIsWhatACreateGives) {
  const test::TTempDir dir("unnamed");
  const std::string shared = dir / "shared";
  const std::string acl = dir / "acl";
  std::filesystem::create_directory(shared);
  std::filesystem::create_directory(acl);
  // Another group where the process may give one (as root); its own elsewhere.
  if (::chown(shared.c_str(), static_cast<uid_t>(-1), 4242) != 0) {
    ASSERT_EQ(errno, EPERM);
  }
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  // The smallest default ACL: the owner, the group and the others, no more.
  const std::uint32_t blob[] = {2,          0x0007'0001, 0xFFFFFFFF, 0x0005'0004,
                                0xFFFFFFFF, 0x0005'0020, 0xFFFFFFFF};
  const bool aclSet =
      ::setxattr(acl.c_str(), "system.posix_acl_default", blob, sizeof blob, 0) == 0;
  if (!aclSet) {
    ASSERT_EQ(errno, ENOTSUP);  // a file system without ACLs
  }

  struct stat folder {};
  ASSERT_EQ(::stat(shared.c_str(), &folder), 0);
  const std::pair<const char*, bool> cases[] = {
      {"shared/f", folder.st_gid == ::getegid()},
      {"acl/f", !aclSet},
  };
  const TUnnamedFiles files(dir.Path() + "/", 16);
  for (const auto& [name, named] : cases) {
    SCOPED_TRACE(name);
    std::unique_ptr<TUnnamedFile> content = files.Make();
    ASSERT_NE(content, nullptr);
    TDestination destination(dir.Path() + "/");
    TDestinationRequest request;
    request.Name = name;
    request.Content = content.get();
    const TDestinationResult result = destination.Open(request);
    ASSERT_EQ(result.Status, TDestinationStatus::Opened);
    EXPECT_EQ(result.Named, named);
    EXPECT_EQ(result.File->Finish({}, std::nullopt), 0);
  }
  struct stat file {};
  ASSERT_EQ(::stat((dir / "shared/f").c_str(), &file), 0);
  EXPECT_EQ(file.st_gid, folder.st_gid);
}

// The descriptor table is grown for the unnamed files when they are set up: grown later,
// with workers running, every growth stalls every thread that opens a file.
TEST(Destination, UnnamedFilesMakeRoomForTheirDescriptorsFirst) {
  const auto tableSize = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("FDSize:", 0) == 0) return std::stoul(line.substr(7));
    return 0ul;
  };
  struct rlimit limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  const test::TTempDir dir;
  const std::size_t before = tableSize();
  const TUnnamedFiles files(dir.Path() + "/", before + 600);
  // Never beyond half the limit: no unnamed file is made there.
  EXPECT_GE(tableSize(), std::min<std::size_t>(before + 600, limit.rlim_cur / 2));
}
#endif

TEST(Locale, TurkishIsTheFirstSetVariable) {
  struct TEnv {
    const char* All;
    const char* Ctype;
    const char* Lang;
    bool Turkish;
  };
  for (const TEnv& e :
       {TEnv{nullptr, nullptr, "tr_TR.UTF-8", true}, TEnv{"C", nullptr, "tr_TR.UTF-8", false},
        TEnv{nullptr, "tr_TR", "sv_SE", true}, TEnv{nullptr, "", "tr", true},
        TEnv{nullptr, nullptr, "sv_SE.UTF-8", false}}) {
    test::SetEnvironment("LC_ALL", e.All);
    test::SetEnvironment("LC_CTYPE", e.Ctype);
    test::SetEnvironment("LANG", e.Lang);
    EXPECT_EQ(UserLocaleIsTurkish(), e.Turkish);
  }
}

TEST(Locale, Cp1252UpperCase) {
  EXPECT_EQ(Cp1252Upper('a'), 'A');
  EXPECT_EQ(Cp1252Upper(0xE4), 0xC4);
  EXPECT_EQ(Cp1252Upper(0xFF), 0x9F);
  EXPECT_EQ(Cp1252Upper(0xF7), 0xF7);  // the division sign
  EXPECT_EQ(Cp1252Upper(0xDF), 0xDF);  // sharp s
  EXPECT_EQ(Cp1252Upper('1'), '1');
}

}  // namespace
}  // namespace vl
