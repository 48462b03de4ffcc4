// Extraction into destinations that already hold things: links, files where folders go,
// folders where files go, read-only files, folders that go away during a run, and a
// destination file that refuses its data. Whatever stands there, nothing outside the
// destination folder changes, and nothing inside it is lost unless the rules replace it.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "archiver/ZipArchiver.h"
#include "platform/FileSystem.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

using test::Exists;
using test::ReadFile;
using test::TTempDir;
using test::WriteFile;

namespace fs = std::filesystem;

// Everything under Dir that a change could touch: names, kinds, link targets,
// permissions, sizes and the contents of files.
std::string Snapshot(const std::string& Dir) {
  // Each line is the path relative to Dir with forward slashes, the file type and permission bits
  // as integers, then the link's target text for a link or a SHA-256 of the contents for a regular
  // file. Tests compare two snapshots as whole strings.
  std::string lines;
  // By default the iterator does not descend into linked folders, so a link inside Dir is recorded
  // by its target text and what it points at is not read.
  for (const auto& e : fs::recursive_directory_iterator(Dir)) {
    // symlink_status describes the link itself, so a link to a file is recorded as a link and not
    // as the file it reaches.
    const fs::file_status st = e.symlink_status();
    lines += fs::relative(e.path(), Dir).generic_string() + " " +
             std::to_string(static_cast<int>(st.type())) + " " +
             std::to_string(static_cast<unsigned>(st.permissions() & fs::perms::mask));
    if (fs::is_symlink(st)) {
      lines += " -> " + fs::read_symlink(e.path()).generic_string();
    } else if (fs::is_regular_file(st)) {
      // Hashing the contents lets a changed file of the same size show up in the comparison.
      lines += " " + test::Sha256Hex(ReadFile(e.path().string()));
    }
    lines += "\n";
  }
  return lines;
}

// With the error_code overload, a missing path gives a not_found status instead of throwing, so
// IsLink and IsRegular return false for names that do not exist.
bool IsLink(const std::string& Path) {
  std::error_code ec;
  return fs::is_symlink(fs::symlink_status(Path, ec));
}

// A link to a regular file does not count as regular here, which lets the cases tell a replaced
// link from one that was written through.
bool IsRegular(const std::string& Path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(Path, ec));
}

// Returns the link's stored target text, not a resolved path; on error, such as a path that is not
// a link, the result is empty.
std::string LinkTarget(const std::string& Path) {
  std::error_code ec;
  return fs::read_symlink(Path, ec).string();
}

// The link stores Target as given, so a relative Target like "../outside" is resolved later from
// the link's own folder. A failure to create it is reported with the path and the system message
// and fails the test.
void Link(const std::string& Target, const std::string& Path) {
  std::error_code ec;
  fs::create_symlink(Target, Path, ec);
  ASSERT_FALSE(ec) << Path << ": " << ec.message();
}

// Replaces all permission bits with read for owner, group and others, removing every write bit;
// the read-only cases then let ReplaceReadOnly decide whether such a file is overwritten.
void MakeReadOnly(const std::string& Path) {
  fs::permissions(Path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// One call of OnProcessFileFailure: the entry name, the native code passed to the handler, the
// archiver's system error at that moment, and the message.
struct TFailure {
  std::string Name;
  std::int32_t Native;
  // Read from Sender->LastSystemError() inside the handler, not from the handler's own integer
  // argument, which it ignores.
  std::int32_t SystemError;
  std::string Message;
};

// One archive for the whole suite, and per test a folder holding the destination
// "dest" beside a folder "outside" that no extraction may change.
class DestinationTest : public testing::Test {
 protected:
  // Runs before each test, so the destination starts empty and outside holds victim.txt for every
  // case to guard. The fixture is opened for reading with fmOpenReadDenyNone.
  void SetUp() override {
    ASSERT_TRUE(ForceDirectories(dest));
    ASSERT_TRUE(ForceDirectories(outside));
    WriteFile(outside + "/victim.txt", "victim");
    a.FileName = test::Fixture("hostile.zip");
    a.OpenArchive(fmOpenReadDenyNone);
    a.BaseDir = dest;
    // Every reported failure is appended in order; tests then compare the count and each native
    // code.
    a.OnProcessFileFailure = [this](TZABaseArchiver* Sender, const std::string& Name,
                                    TZAProcessOperation, std::int32_t Native, std::int32_t,
                                    const std::string& Message) {
      failures.push_back({Name, Native, Sender->LastSystemError(), Message});
    };
  }

  // Declared before dest and outside because members are initialised in declaration order, and
  // both paths are built from root.
  TTempDir root;
  const std::string dest = root / "dest";
  const std::string outside = root / "outside";
  TZipArchiver a;
  std::vector<TFailure> failures;
};

// One hostile destination. Prepare builds it inside dest, possibly pointing into outside; the
// archiver extracts the entries matching Mask; Check then inspects dest.
struct THostileCase {
  const char* Label;
  const char* Mask;  // the entries extracted
  std::function<void(const std::string& Dest, const std::string& Outside)> Prepare;
  std::int32_t Native;  // of the one failure; 0: no failure
  int SystemError;      // LastSystemError at that failure
  std::function<void(const std::string& Dest)> Check;
  // When false, a read-only file at the leaf stays as it is, and this does not count as a failure.
  bool ReplaceReadOnly = true;
  // With omNever an existing name, even a link, is left out.
  TZAOverwriteMode Mode = omAlways;
};

// Lets gtest print a case by its label instead of dumping the struct's bytes and function objects.
void PrintTo(const THostileCase& Case, std::ostream* Out) {
  *Out << Case.Label;
}

class HostileDestinationTest : public DestinationTest,
                               public testing::WithParamInterface<THostileCase> {};

// Prepare runs before the snapshot, so only changes made by the extraction itself count against
// outside.
TEST_P(HostileDestinationTest, NothingOutsideChangesAndNothingIsLostUnlessReplaced) {
  const THostileCase& c = GetParam();
  c.Prepare(dest, outside);
  const std::string before = Snapshot(outside);
  a.Options.ReplaceReadOnly = c.ReplaceReadOnly;
  a.Options.OverwriteMode = c.Mode;
  a.ExtractFiles(c.Mask, 63, "");
  EXPECT_EQ(Snapshot(outside), before);
  if (c.Native == 0) {
    // gtest evaluates the streamed message only when the expectation fails, so front() is read
    // only when the vector is not empty.
    EXPECT_TRUE(failures.empty()) << failures.front().Message;
  } else {
    // ASSERT, so the checks below run only when exactly one failure was reported.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].Native, c.Native) << failures[0].Message;
    EXPECT_EQ(failures[0].SystemError, c.SystemError) << failures[0].Message;
  }
  // Check runs last and sees dest as the extraction left it.
  c.Check(dest);
}

// Every case extracts from hostile.zip into dest. A case whose Native is 0 must finish with no
// failure, and any other case with exactly one.
const THostileCase kHostileCases[] = {
    {"LinkAtTheLeafIsReplacedNotFollowed", "file.txt",
     [](const std::string& D, const std::string& O) { Link(O + "/victim.txt", D + "/file.txt"); },
     0, 0,
     [](const std::string& D) {
       // A regular file shows the link was removed and replaced rather than written through; the
       // snapshot shows that victim.txt is unchanged.
       EXPECT_TRUE(IsRegular(D + "/file.txt"));
       EXPECT_EQ(ReadFile(D + "/file.txt"), "new file");
     }},
    {"LinkAtTheLeafLeftOutStaysALink", "file.txt",
     [](const std::string& D, const std::string& O) { Link(O + "/victim.txt", D + "/file.txt"); },
     0, 0,
     [](const std::string& D) {
       // With omNever the existing name is left out, link included, so reading through it still
       // reaches victim.txt.
       EXPECT_TRUE(IsLink(D + "/file.txt"));
       EXPECT_EQ(ReadFile(D + "/file.txt"), "victim");
     },
     true, omNever},
    {"LinkToAFolderAtTheLeafIsReplaced", "file.txt",
     [](const std::string& D, const std::string& O) { Link(O, D + "/file.txt"); }, 0, 0,
     [](const std::string& D) { EXPECT_EQ(ReadFile(D + "/file.txt"), "new file"); }},
    {"DanglingLinkAtTheLeafIsReplaced", "file.txt",
     [](const std::string& D, const std::string& O) { Link(O + "/new.txt", D + "/file.txt"); }, 0,
     0,
     [](const std::string& D) {
       // The link points at outside/new.txt, which does not exist. Following it would create that
       // file, and the snapshot of outside would show it.
       EXPECT_TRUE(IsRegular(D + "/file.txt"));
       EXPECT_EQ(ReadFile(D + "/file.txt"), "new file");
     }},
    {"LinkedParentIsRefused", "data/x.txt",
     [](const std::string& D, const std::string& O) { Link(O, D + "/data"); }, 33, 0,
     [](const std::string& D) { EXPECT_TRUE(IsLink(D + "/data")); }},
    {"RelativeLinkedParentIsRefused", "data/x.txt",
     [](const std::string& D, const std::string&) { Link("../outside", D + "/data"); }, 33, 0,
     [](const std::string& D) { EXPECT_EQ(LinkTarget(D + "/data"), "../outside"); }},
    {"LinkedParentOfAFolderEntryIsRefused", "data/",
     [](const std::string& D, const std::string& O) { Link(O, D + "/data"); }, 33, 0,
     [](const std::string& D) { EXPECT_TRUE(IsLink(D + "/data")); }},
    {"LinkDeepInThePathIsRefused", "a/b/c/x.txt",
     [](const std::string& D, const std::string& O) {
       // Only a is a real folder. The link stands one level below it, so the check must look past
       // the first component.
       ASSERT_TRUE(ForceDirectories(D + "/a"));
       Link(O, D + "/a/b");
     },
     33, 0, [](const std::string& D) { EXPECT_TRUE(IsLink(D + "/a/b")); }},
    {"DanglingLinkedParentIsRefused", "data/x.txt",
     [](const std::string& D, const std::string& O) { Link(O + "/newdir", D + "/data"); }, 33, 0,
     [](const std::string& D) { EXPECT_TRUE(IsLink(D + "/data")); }},
    {"FileWhereAFolderGoesStays", "data/x.txt",
     [](const std::string& D, const std::string&) { WriteFile(D + "/data", "mine"); }, 20,
     test::kErrorNotAFolder,
     [](const std::string& D) { EXPECT_EQ(ReadFile(D + "/data"), "mine"); }},
    {"FolderWhereAFileGoesStays", "file.txt",
     [](const std::string& D, const std::string&) {
       // A folder stands where file.txt goes and holds a file of its own, whose contents must
       // survive.
       ASSERT_TRUE(ForceDirectories(D + "/file.txt"));
       WriteFile(D + "/file.txt/inner", "mine");
     },
     19, test::kErrorFolderAtAFile,
     [](const std::string& D) { EXPECT_EQ(ReadFile(D + "/file.txt/inner"), "mine"); }},
    {"ReadOnlyFileIsReplacedWhenAllowed", "file.txt",
     [](const std::string& D, const std::string&) {
       WriteFile(D + "/file.txt", "mine");
       MakeReadOnly(D + "/file.txt");
     },
     0, 0, [](const std::string& D) { EXPECT_EQ(ReadFile(D + "/file.txt"), "new file"); }},
    {"ReadOnlyFileStaysWhenNotAllowed", "file.txt",
     [](const std::string& D, const std::string&) {
       WriteFile(D + "/file.txt", "mine");
       MakeReadOnly(D + "/file.txt");
     },
     0, 0,
     [](const std::string& D) {
       // With ReplaceReadOnly false the old contents and the read-only mode both remain, and the
       // case expects no failure.
       EXPECT_EQ(ReadFile(D + "/file.txt"), "mine");
       EXPECT_TRUE(FileIsReadOnly(D + "/file.txt"));
     },
     false},
    {"PipeAtTheLeafIsReplacedWithoutOpeningIt", "file.txt",
     [](const std::string& D, const std::string&) { ASSERT_TRUE(test::MakeFifo(D + "/file.txt")); },
     0, 0, [](const std::string& D) { EXPECT_EQ(ReadFile(D + "/file.txt"), "new file"); }},
};

// Each case is named by its Label, so labels must be unique and hold only letters, digits and
// underscores, as gtest requires of test names.
INSTANTIATE_TEST_SUITE_P(Cases, HostileDestinationTest, testing::ValuesIn(kHostileCases),
                         [](const testing::TestParamInfo<THostileCase>& Info) {
                           return std::string(Info.param.Label);
                         });

// Something happens to the destination between two entries of one run, before the
// entry At: a folder entry (which must look past the folder cache) or a file entry
// (which finds out from its own creation).
struct TMidRunCase {
  const char* Label;
  // Name of the entry at whose ppStart Change runs.
  const char* At;
  std::function<void(const std::string& Dest, const std::string& Outside)> Change;
  std::int32_t Native;   // of At and the entries after it; 0: they are written
  std::size_t Failures;  // how many entries fail
};

void PrintTo(const TMidRunCase& Case, std::ostream* Out) {
  *Out << Case.Label;
}

class MidRunTest : public DestinationTest, public testing::WithParamInterface<TMidRunCase> {};

// two.zip replaces the fixture opened in SetUp. Change runs once, at the start of entry At, and
// the rest of the run meets the changed destination.
TEST_P(MidRunTest, LaterEntriesOfAFolderMeetTheChange) {
  a.FileName = test::Fixture("two.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  const std::string before = Snapshot(outside);
  // Set when the data/ entry ends. A folder removed before that entry must therefore have been
  // made again.
  bool folderAfterItsEntry = false;
  a.OnFileProgress = [&](TZABaseArchiver*, const std::string& Name, double, TZAProcessOperation,
                         TZAProgressPhase Phase, bool&) {
    if (Name == GetParam().At && Phase == ppStart) GetParam().Change(dest, outside);
    if (Name == "data/" && Phase == ppEnd) folderAfterItsEntry = DirectoryExists(dest + "/data");
  };
  a.ExtractFiles("*.*", 63, "");
  EXPECT_EQ(Snapshot(outside), before);
  // Swapping data/ for a link before the folder entry fails that entry and the two files below it
  // (3). Swapping it before data/two.txt fails only the two files (2), because the folder entry
  // has already run.
  ASSERT_EQ(failures.size(), GetParam().Failures);
  for (const TFailure& f : failures) EXPECT_EQ(f.Native, GetParam().Native) << f.Message;
  // When nothing fails, the removed folder, or even the removed destination, must have been
  // recreated so both files land in place.
  if (GetParam().Native == 0) {
    EXPECT_TRUE(folderAfterItsEntry);
    EXPECT_EQ(ReadFile(dest + "/data/two.txt"), "two");
    EXPECT_EQ(ReadFile(dest + "/data/sub/three.txt"), "3");
  }
}

// remove_all returns how many entries it removed. Requiring more than zero proves the folder
// existed, so the case really changes something.
void RemoveFolder(const std::string& Dest, const std::string&) {
  ASSERT_GT(fs::remove_all(Dest + "/data"), 0u);
}
// Removing dest itself requires the extractor to make the destination again for the entries that
// follow.
void RemoveDestination(const std::string& Dest, const std::string&) {
  ASSERT_GT(fs::remove_all(Dest), 0u);
}
// Replaces dest/data with a link to outside: the mid-run form of LinkedParentIsRefused.
void SwapFolderForALink(const std::string& Dest, const std::string& Outside) {
  RemoveFolder(Dest, Outside);
  Link(Outside, Dest + "/data");
}

INSTANTIATE_TEST_SUITE_P(
    Changes, MidRunTest,
    testing::Values(TMidRunCase{"FolderRemovedBeforeAFolderEntry", "data/", RemoveFolder, 0, 0},
                    TMidRunCase{"FolderRemovedBeforeAFile", "data/two.txt", RemoveFolder, 0, 0},
                    TMidRunCase{"DestinationRemovedBeforeAFile", "data/two.txt", RemoveDestination,
                                0, 0},
                    TMidRunCase{"LinkBeforeAFolderEntry", "data/", SwapFolderForALink, 33, 3},
                    TMidRunCase{"LinkBeforeAFile", "data/two.txt", SwapFolderForALink, 33, 2}),
    [](const testing::TestParamInfo<TMidRunCase>& Info) { return std::string(Info.param.Label); });

// A link as BaseDir itself is accepted, because only links below the root are refused, so
// data/x.txt arrives in dest through root/chosen.
TEST_F(DestinationTest, TheRootMayBeALinkTheUserChose) {
  Link(dest, root / "chosen");
  a.BaseDir = root / "chosen";
  a.ExtractFiles("data/x.txt", 63, "");
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(ReadFile(dest + "/data/x.txt"), "new x");
}

// With CreateDirs off and the root missing, no file has a folder to go into. Each file fails with
// the same native code and system error, and the root is not made.
TEST_F(DestinationTest, FlatExtractionMakesNoFolderNotEvenTheRoot) {
  a.BaseDir = root / "missing";
  a.Options.CreateDirs = false;
  a.ExtractFiles("*.*", 63, "");
  ASSERT_EQ(failures.size(), 3u);  // every file; the folder entry has nothing to do
  for (const TFailure& f : failures) {
    EXPECT_EQ(f.Native, 19) << f.Name;
    EXPECT_EQ(f.SystemError, test::kErrorNoFile) << f.Name;
  }
  EXPECT_FALSE(Exists(root / "missing"));
}

// The prompt handler sends the entry to elsewhere.txt, itself a link to victim.txt. That link is
// replaced by a regular file, so victim.txt and the original dest/file.txt both keep their
// contents.
TEST_F(DestinationTest, RedirectedDestinationIsNotFollowedAtItsLeaf) {
  WriteFile(dest + "/file.txt", "mine");
  Link(outside + "/victim.txt", root / "elsewhere.txt");
  a.Options.OverwriteMode = omPrompt;
  a.OnConfirmOverwrite = [&](TZABaseArchiver*, const std::string&, std::string& Dest,
                             bool& Confirm) {
    Dest = root / "elsewhere.txt";
    Confirm = true;
  };
  a.ExtractFiles("file.txt", 63, "");
  EXPECT_TRUE(failures.empty());
  EXPECT_EQ(ReadFile(dest + "/file.txt"), "mine");
  EXPECT_TRUE(IsRegular(root / "elsewhere.txt"));
  EXPECT_EQ(ReadFile(root / "elsewhere.txt"), "new file");
  EXPECT_EQ(ReadFile(outside + "/victim.txt"), "victim");
}

TEST_F(DestinationTest, SystemErrorBelongsToItsEntry) {
  WriteFile(dest + "/data", "mine");  // data/ and data/x.txt fail, the others not
  // Records the LastSystemError seen at each ppEnd. The expected list holds only the two entries
  // that succeed, so failing entries must not report ppEnd, and each must show 0 although failures
  // happen in the same run.
  std::vector<std::pair<std::string, std::int32_t>> atEnd;
  a.OnFileProgress = [&](TZABaseArchiver* Sender, const std::string& Name, double,
                         TZAProcessOperation, TZAProgressPhase Phase, bool&) {
    if (Phase == ppEnd) atEnd.emplace_back(Name, Sender->LastSystemError());
  };
  a.ExtractFiles("*.*", 63, "");
  ASSERT_EQ(failures.size(), 2u);
  EXPECT_EQ(failures[0].SystemError, test::kErrorNotAFolder);
  EXPECT_EQ(failures[1].SystemError, test::kErrorNotAFolder);
  EXPECT_EQ(atEnd, (std::vector<std::pair<std::string, std::int32_t>>{{"file.txt", 0},
                                                                      {"a/b/c/x.txt", 0}}));
  // After the run the archiver keeps no system error from the failures either.
  EXPECT_EQ(a.LastSystemError(), 0);
}

// A file size limit makes the kernel refuse writes past it with EFBIG, as a full disk
// refuses them with ENOSPC. It binds the process that sets it, so the extraction runs in
// a child. The child's exit status is the number of its failed checks.
int ExtractUnderSizeLimit(TZipArchiver& A, const std::string& Big) {
  // 100 marks that the limit itself could not be set, apart from the small counts of failed
  // checks. The limit is 1 << 20 = 1048576 bytes, the size the parent expects the file to reach.
  if (!test::LimitFileSize(1 << 20)) return 100;
  // The Name appears at the start of the exception text checked below.
  A.Name = "ZipArchiver1";
  // With no failure handler, the write failure is raised as EZAException, which the try below
  // expects.
  A.OnProcessFileFailure = nullptr;
  std::string during;
  A.OnFileProgress = [&](TZABaseArchiver* Sender, const std::string&, double, TZAProcessOperation,
                         TZAProgressPhase Phase, bool&) {
    // Captures the destination path while data is being written, to compare with the file named in
    // the exception.
    if (Phase == ppProcess) during = Sender->DestinationFile();
  };
  int fails = 0;
  // Prints each failed check to stderr, so the death test output shows it, and counts it for the
  // exit status.
  auto check = [&](bool Ok, const std::string& What) {
    if (!Ok) {
      std::fprintf(stderr, "failed: %s\n", What.c_str());
      ++fails;
    }
  };
  try {
    A.ExtractFiles("data/big.txt", 63, "");
    // Reached only if extraction returned without raising.
    check(false, "no exception");
  } catch (const EZAException& e) {
    check(e.NativeError == 35, "native " + std::to_string(e.NativeError));
    check(e.ErrorCode == -1, "code " + std::to_string(e.ErrorCode));
    check(e.SystemError == EFBIG, "cause " + std::to_string(e.SystemError));
    check(e.Argument == Big, "argument " + e.Argument);
    check(std::string(e.what()) ==
              "ZipArchiver1: Cannot write file \"" + Big + "\" - Native error: 00035",
          e.what());
  }
  check(A.LastSystemError() == EFBIG, "errno " + std::to_string(A.LastSystemError()));
  // The destination file is closed after the failure, so DestinationFile is empty.
  check(A.DestinationFile().empty(), "still open: " + A.DestinationFile());
  check(during == Big, "during: " + during);
  return fails;
}

TEST_F(DestinationTest, FailedWriteIsItsOwnFailure) {
  a.FileName = test::Fixture("izip-deflate.zip");
  a.OpenArchive(fmOpenReadDenyNone);
  const std::string big = dest + "/data/big.txt";
  // EXPECT_EXIT runs the statement in a child process, so the size limit binds only the child.
  // std::_Exit ends the child with its count of failed checks without running destructors, and
  // exit code 0 means every check passed.
  EXPECT_EXIT(std::_Exit(ExtractUnderSizeLimit(a, big)), testing::ExitedWithCode(0), "");
  // The file stays as written, with the entry's date, as after a failed check.
  ASSERT_TRUE(IsRegular(big));
  // The file holds exactly the bytes written before the limit: 1 << 20 = 1048576.
  EXPECT_EQ(ReadFile(big).size(), 1u << 20);
  EXPECT_EQ(FileAge(big), FileAge(test::SourceTree() + "/data/big.txt"));
}

// A link is made only where it and its target stay below the root: every ".." of its
// target climbs out of a real folder below the root, which the destination never
// replaces. Otherwise nothing is made, and the caller writes the entry as a file.
TEST(DestinationLinks, MadeOnlyWhereTheTargetStaysInside) {
  struct TCase {
    const char* Label;
    const char* Name;
    std::string Target;
    std::function<void(const std::string& Root)> Prepare;
    TDestinationStatus Status;
    TOverwriteRule Rule = TOverwriteRule::Always;
  };
  const auto none = [](const std::string&) {};
  const auto folderD = [](const std::string& Root) { ASSERT_TRUE(ForceDirectories(Root + "d")); };
  // For d/l, "../file.txt" climbs from d, a real folder made for the entry, back to the root, so
  // the link is made. "../../x" climbs once more, out of the root. "here/../x" climbs from the
  // link here, whose target is the root itself, so its ".." leaves the root and is refused.
  const std::vector<TCase> cases = {
      {"beside its target", "l", "file.txt", none, TDestinationStatus::Linked},
      {"to a name that comes later", "l", "later/x.txt", none, TDestinationStatus::Linked},
      {"up out of its own folder", "d/l", "../file.txt", none, TDestinationStatus::Linked},
      {"up out of the root", "d/l", "../../x", none, TDestinationStatus::TargetOutside},
      {"to the root's parent", "l", "..", none, TDestinationStatus::TargetOutside},
      {"absolute", "l", "/etc/passwd", none, TDestinationStatus::TargetOutside},
      {"through a real folder", "l", "d/../file.txt", folderD, TDestinationStatus::Linked},
      {"through a folder not made yet", "l", "d/../file.txt", none,
       TDestinationStatus::TargetOutside},
      {"through a link to the root", "l", "here/../x",
       [](const std::string& Root) { Link(".", Root + "here"); },
       TDestinationStatus::TargetOutside},
      {"through a file", "l", "f/../x", [](const std::string& Root) { WriteFile(Root + "f", "f"); },
       TDestinationStatus::TargetOutside},
      {"empty", "l", "", none, TDestinationStatus::TargetOutside},
      {"holding a NUL", "l", std::string("a\0/../../x", 10), none,
       TDestinationStatus::TargetOutside},
      {"a file stands at the name", "l", "file.txt",
       [](const std::string& Root) { WriteFile(Root + "l", "old"); }, TDestinationStatus::Linked},
      {"a file stands at the name, never replace", "l", "file.txt",
       [](const std::string& Root) { WriteFile(Root + "l", "old"); }, TDestinationStatus::LeftOut,
       TOverwriteRule::Never},
      {"a folder stands at the name", "d", "file.txt", folderD, TDestinationStatus::FileFailed},
  };
  // Each case gets its own temporary root, so a link or folder made by one case cannot steer the
  // next.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Label);
    TTempDir dir;
    const std::string root = dir.Folder();
    c.Prepare(root);
    TDestination destination(root);
    TDestinationRequest request;
    request.Name = c.Name;
    request.LinkTarget = c.Target;
    request.Overwrite = c.Rule;
    request.DateTime = (41 << 25) | (6 << 21) | (15 << 16);  // 2021-06-15
    // The status is compared first, then what stands at the name.
    const TDestinationResult result = destination.Open(request);
    EXPECT_EQ(result.Status, c.Status);
    if (c.Status == TDestinationStatus::Linked) {
      // ASSERT ends the test here, so LinkTarget is never read from something that is not a link.
      ASSERT_TRUE(IsLink(root + c.Name));
      EXPECT_EQ(LinkTarget(root + c.Name), c.Target);
      // The link's own modified time, converted to the DOS form, must equal the request's
      // DateTime.
      EXPECT_EQ(UnixToDosDateTime(test::ModifiedTime(root + c.Name).Seconds), request.DateTime);
    } else {
      // No link: the name holds what stood there before, or nothing (the entry's folders
      // are made all the same; the entry is written as a file in them).
      EXPECT_FALSE(IsLink(root + c.Name) && LinkTarget(root + c.Name) == c.Target);
      // In the TargetOutside cases nothing stood at the name before, so nothing may stand there
      // now.
      if (c.Status == TDestinationStatus::TargetOutside) {
        EXPECT_FALSE(Exists(root + c.Name));
      }
    }
  }
}

// A folder's time is set where the folder entry made it: never through a link that stands
// where the folder or one of its parents goes, and never on the root or outside it.
TEST(DestinationFolderTime, SetOnlyOnTheEntrysOwnFolder) {
  TTempDir dir;
  const std::string root = dir / "root";
  ASSERT_TRUE(ForceDirectories(root + "/real/sub"));
  ASSERT_TRUE(ForceDirectories(dir / "outside"));
  Link(dir / "outside", root + "/link");
  const auto mtime = [](const std::string& Path) { return test::ModifiedTime(Path).Seconds; };
  // Both times are read after the link is made inside root, so only a later change by
  // SetFolderTime would show.
  const long long outsideBefore = mtime(dir / "outside");
  const long long rootBefore = mtime(root);
  TDestination destination(root + "/");
  const TEntryTime time{0, UnixToFileTime(1000000000, 5)};
  struct TCase {
    const char* Name;
    bool Set;
  };
  // Backslashes count as separators, so "real\\sub\\" names root/real/sub. Names that pass through
  // a link, leave the root, name the root or do not exist return false.
  for (const TCase& c : {TCase{"real\\sub\\", true}, TCase{"real/", true}, TCase{"link/", false},
                         TCase{"link/x/", false}, TCase{"../outside/", false}, TCase{"./", false},
                         TCase{"missing/", false}}) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(destination.SetFolderTime(c.Name, time), c.Set);
  }
  // Both real folders got the time 1000000000 seconds that was passed to UnixToFileTime.
  EXPECT_EQ(mtime(root + "/real/sub"), 1000000000);
  EXPECT_EQ(mtime(root + "/real"), 1000000000);
  EXPECT_EQ(mtime(dir / "outside"), outsideBefore);
  EXPECT_EQ(mtime(root), rootBefore);
  // SetFolderTime does not create a missing folder.
  EXPECT_FALSE(Exists(root + "/missing"));
}

}  // namespace
}  // namespace vl
