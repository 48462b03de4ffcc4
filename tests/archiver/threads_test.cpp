// Extraction and testing with worker threads that decode entries ahead of their turn: the
// same files, and the same events in the same order with the same answers, as a run on the
// caller's thread alone. Every archive of the shared vectors, of libarchive's test suite
// and of the peer-made fixtures runs both ways, with the questions a caller can answer:
// passwords (a wrong one first), overwrites, refusing entries, cancelling mid-entry.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <thread>

#include "archiver/ZipArchiver.h"
#include "tests/archiver/Fixtures.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

namespace fs = std::filesystem;

enum class TMode { Extract, Test, Overwrite, Refuse, Cancel };

const char* ModeName(TMode Mode) {
  switch (Mode) {
    case TMode::Extract:
      return "extract";
    case TMode::Test:
      return "test";
    case TMode::Overwrite:
      return "overwrite";
    case TMode::Refuse:
      return "refuse";
    case TMode::Cancel:
      return "cancel";
  }
  return "?";
}

struct TRun {
  std::vector<std::string> Log;
  std::map<std::string, std::string> Tree;  // path: content, time and permissions
};

// The tree with each path's time and permissions beside what ReadTree says of it.
std::map<std::string, std::string> ReadFullTree(const std::string& Root) {
  std::map<std::string, std::string> tree;
  for (const auto& [path, what] : test::ReadTree(Root)) {
    const fs::path p = fs::path(Root) / path;
    std::error_code ec;
    // A folder that the archive does not date gets the time of its making.
    static const auto started = fs::file_time_type::clock::now() - std::chrono::minutes(1);
    const auto written = fs::last_write_time(p, ec);
    const std::string time =
        written >= started ? "now" : std::to_string(written.time_since_epoch().count());
    const auto perms = static_cast<unsigned>(fs::symlink_status(p, ec).permissions());
    tree[path] = what + " " + time + " " + std::to_string(perms);
  }
  return tree;
}

struct TCase {
  std::string Name;
  std::string Archive;
  // The answers to the password question, in turn; the run starts with a wrong one.
  std::vector<std::string> Passwords = {"password", "sesame"};
  bool Questions = true;  // run the modes with questions too
};

void PrintTo(const TCase& Case, std::ostream* Os) {
  *Os << Case.Archive;
}

TRun RunArchiver(const TCase& Case, TMode Mode, unsigned Threads, const std::string& Dest) {
  const std::string& Archive = Case.Archive;
  TRun run;
  auto log = [&](std::string Line) {
    // Paths are logged below the destination, which differs between the runs.
    for (std::size_t at; (at = Line.find(Dest)) != std::string::npos;) {
      Line.replace(at, Dest.size(), "<dest>");
    }
    run.Log.push_back(std::move(Line));
  };
  auto fmt = [](double Value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", Value);
    return std::string(text);
  };
  if (Mode == TMode::Overwrite) {
    // What the first extraction leaves is what the second one asks about.
    TZipArchiver first;
    first.FileName = Archive;
    first.Password = Case.Passwords.front();
    first.BaseDir = Dest;
    first.OnProcessFileFailure = [](TZABaseArchiver*, const std::string&, TZAProcessOperation,
                                    std::int32_t, std::int32_t, const std::string&) {};
    try {
      first.OpenArchive(fmOpenReadDenyNone);
      first.ExtractFiles("*.*", faAnyFile, "");
    } catch (const std::exception&) {
    }
  }
  TZipArchiver a;
  a.FileName = Archive;
  a.Threads = Threads;
  a.Password = "wrong";
  a.Options.SymbolicLinks = true;
  a.Options.OverwriteMode = Mode == TMode::Overwrite ? omPrompt : omAlways;
  a.BaseDir = Dest;
  int confirms = 0, processes = 0, overwrites = 0;
  std::map<std::string, std::size_t> tried;  // password answers given per entry
  a.OnConfirmProcessFile = [&](TZABaseArchiver*, const std::string& Name, TZAProcessOperation Op,
                               bool& Confirm) {
    Confirm = Mode != TMode::Refuse || ++confirms % 3 != 0;
    log("confirm " + Name + " " + std::to_string(Op) + " " + std::to_string(Confirm));
  };
  a.OnFileProgress = [&](TZABaseArchiver* Sender, const std::string& Name, double Progress,
                         TZAProcessOperation Op, TZAProgressPhase Phase, bool& Cancel) {
    Cancel = Mode == TMode::Cancel && Phase == ppProcess && ++processes == 4;
    log("file " + Name + " " + std::to_string(Op) + " " + std::to_string(Phase) + " " +
        fmt(Progress) + " dest=" + Sender->DestinationFile() +
        " left=" + std::to_string(Sender->FileLeftOut()) +
        " link=" + std::to_string(Sender->LinkWrittenAsFile()) + " skip=" +
        std::to_string(Sender->SkipFile()) + " error=" + std::to_string(Sender->LastSystemError()) +
        " cancel=" + std::to_string(Cancel));
  };
  a.OnOverallProgress = [&](TZABaseArchiver*, double Progress, TZAProcessOperation,
                            TZAProgressPhase Phase, bool& Cancel) {
    Cancel = false;
    log("overall " + std::to_string(Phase) + " " + fmt(Progress));
  };
  a.OnConfirmOverwrite = [&](TZABaseArchiver*, const std::string& Source, std::string& DestName,
                             bool& Confirm) {
    Confirm = ++overwrites % 2 == 0;
    log("overwrite " + Source + " " + DestName + " " + std::to_string(Confirm));
  };
  a.OnPassword = [&](TZABaseArchiver*, const std::string& Name, std::string& NewPassword,
                     bool& Skip) {
    const std::size_t n = tried[Name]++;
    Skip = n >= Case.Passwords.size();
    if (!Skip) NewPassword = Case.Passwords[n];
    log("password " + Name + " " + std::to_string(n));
  };
  a.OnProcessFileFailure = [&](TZABaseArchiver* Sender, const std::string& Name,
                               TZAProcessOperation Op, std::int32_t Native, std::int32_t Code,
                               const std::string& Message) {
    const EZAException* cause = Sender->ProcessFileFailure();
    log("failure " + Name + " " + std::to_string(Op) + " " + std::to_string(Native) + " " +
        std::to_string(Code) + " " + Message +
        " system=" + std::to_string(cause != nullptr ? cause->SystemError : -1) + " check=" +
        (cause != nullptr && cause->Check ? std::to_string(cause->Check->ActualSize) + "/" +
                                                std::to_string(cause->Check->ActualCrc) + "/" +
                                                std::to_string(cause->Check->Refused)
                                          : "-"));
  };
  try {
    a.OpenArchive(fmOpenReadDenyNone);
    if (Mode == TMode::Test) {
      a.TestFiles(std::vector<std::string>{"*.*"}, faAnyFile);
    } else {
      a.ExtractFiles("*.*", faAnyFile, "");
    }
  } catch (const std::exception& e) {
    log(std::string("raised ") + e.what());
  }
  run.Tree = ReadFullTree(Dest);
  return run;
}

std::vector<TCase> Cases() {
  std::vector<TCase> cases;
  for (const test::TSharedVector& v : test::SharedVectors()) {
    TCase c{"vector_" + test::TestName(v.Case["archive"]), v.Archive()};
    for (const char* key : {"password", "passwords"}) {
      if (!v.Case.contains(key)) continue;
      if (v.Case[key].is_string()) c.Passwords = {v.Case[key].get<std::string>()};
      if (v.Case[key].is_array()) c.Passwords = v.Case[key].get<std::vector<std::string>>();
    }
    cases.push_back(c);
  }
  auto folder = [&](const std::string& Prefix, const std::string& Dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir)) {
      const std::string name = e.path().filename().string();
      const std::string ext = e.path().extension().string();
      if (e.is_regular_file() && name != "README.md" && ext != ".json") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      cases.push_back({Prefix + test::TestName(name), Dir + "/" + name});
    }
  };
  folder("peer_", test::VectorsDir() + "/peer-zips");
  folder("fixture_", test::FixtureDir());
  for (TCase& c : cases) {
    // Seventy thousand entries, and the block ciphers' slow key set-up (a quarter of a
    // second per password tried): extracted and tested both ways, without the further
    // questions, save one archive with two passwords.
    if (c.Name == "fixture_many_zip" ||
        (c.Name.rfind("vector_crypto_", 0) == 0 && c.Name != "vector_crypto_two_passwords_zip")) {
      c.Questions = false;
    }
  }
  return cases;
}

class ThreadsTest : public ::testing::TestWithParam<TCase> {};

TEST_P(ThreadsTest, SameFilesAndEventsAsOneThread) {
  for (TMode mode : {TMode::Extract, TMode::Test, TMode::Overwrite, TMode::Refuse, TMode::Cancel}) {
    if (!GetParam().Questions && mode != TMode::Extract && mode != TMode::Test) continue;
    SCOPED_TRACE(ModeName(mode));
    test::TTempDir one, many;
    const TRun serial = RunArchiver(GetParam(), mode, 1, one.Path());
    const TRun ahead = RunArchiver(GetParam(), mode, 4, many.Path());
    ASSERT_EQ(serial.Log, ahead.Log);
    EXPECT_EQ(serial.Tree, ahead.Tree);
  }
}

INSTANTIATE_TEST_SUITE_P(All, ThreadsTest, ::testing::ValuesIn(Cases()),
                         [](const auto& Info) { return Info.param.Name; });

}  // namespace
}  // namespace vl
