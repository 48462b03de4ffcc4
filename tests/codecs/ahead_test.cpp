// Decoding ahead on worker threads gives the caller exactly what decoding on its own thread
// gives: the same calls to its host in the same order, the same bytes, the same result,
// also when the caller answers otherwise than the worker assumed (a cancel, a write that
// falls short, a password the worker did not have) and when the decoder raises; with the
// workers' output in memory, in unnamed files copied out or named as the caller's file,
// and in files whose writes fail.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "codecs/EntryAhead.h"
#include "tests/support/TestSupport.h"

namespace vl {
namespace {

struct TCase {
  const char* Name;
  int CancelAt = -1;               // the progress report the caller answers with a cancel
  std::int64_t FullAt = -1;        // the caller's output takes this many bytes, no more
  int ThrowAt = -1;                // the decoder raises before this piece
  bool Locked = false;             // the entry needs the password "right"
  std::string Key = "right";       // what the workers are given as the password
  std::string Password = "right";  // what the caller holds
};

// A decoder of ten pieces of 700 bytes, reporting progress before each.
TDecodeResult FakeDecode(int Entry, const TCase& Case, TStream& Out, IDecodeHost& Host,
                         TDecodeTally& Tally) {
  Host.SetProgressTotal(7000);
  if (Case.Locked &&
      !Host.VerifyPassword([](const std::string& Password) { return Password == "right"; })) {
    return TDecodeResult::Skipped;
  }
  for (int piece = 0; piece < 10; ++piece) {
    if (!Host.Progress(piece * 700)) return TDecodeResult::Failed;
    if (piece == Case.ThrowAt) throw std::runtime_error("damaged at " + std::to_string(piece));
    const std::string data(700, static_cast<char>('a' + Entry + piece));
    const std::int64_t n = Out.Write(data.data(), 700);
    Tally.Size += n;
    if (n != 700) return TDecodeResult::Failed;
  }
  Tally.Crc = static_cast<std::uint32_t>(Entry);
  return TDecodeResult::Ok;
}

// The caller's side: every call logged, with the caller's answers.
class TLogHost final : public IDecodeHost {
 public:
  TLogHost(std::vector<std::string>& Log, const TCase& Case)
      : log_(Log), case_(Case), password_(Case.Password) {}
  void SetProgressTotal(long double Total) override {
    log_.push_back("total " + std::to_string(static_cast<long long>(Total)));
  }
  bool Progress(std::int64_t Done) override {
    const bool go = progress_++ != case_.CancelAt;
    log_.push_back("progress " + std::to_string(Done) + (go ? "" : " cancel"));
    return go;
  }
  bool VerifyPassword(const std::function<bool(const std::string&)>& Check) override {
    for (;;) {
      if (Check(password_)) return true;
      log_.push_back("asked with " + password_);
      password_ = "right";
    }
  }
  const std::string& Password() const override { return password_; }

 private:
  std::vector<std::string>& log_;
  const TCase& case_;
  int progress_ = 0;
  std::string password_;
};

class TLogOut final : public TStream {
 public:
  explicit TLogOut(std::int64_t Room) : room_(Room) {}
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* Buffer, std::int64_t Count) override {
    const std::int64_t n = room_ < 0 ? Count : std::clamp<std::int64_t>(room_ - pos_, 0, Count);
    if (data_.size() < static_cast<std::size_t>(pos_ + n)) data_.resize(pos_ + n);
    data_.replace(static_cast<std::size_t>(pos_), static_cast<std::size_t>(n),
                  static_cast<const char*>(Buffer), static_cast<std::size_t>(n));
    pos_ += n;
    return n;
  }
  std::int64_t Seek(std::int64_t Offset, TSeekOrigin Origin) override {
    const auto size = static_cast<std::int64_t>(data_.size());
    pos_ = (Origin == TSeekOrigin::soBeginning ? 0
            : Origin == TSeekOrigin::soCurrent ? pos_
                                               : size) +
           Offset;
    return pos_;
  }
  void SetSize(std::int64_t) override {}
  const std::string& Data() const { return data_; }

 private:
  std::int64_t room_;
  std::string data_;
  std::int64_t pos_ = 0;
};

// Where the entries are decoded, and where the workers' output goes.
enum class TMode {
  Here,     // on the caller's thread alone
  Memory,   // ahead, into memory
  Files,    // ahead, into unnamed files that are copied to the caller's output
  Named,    // ahead, into unnamed files that become the caller's output
  Failing,  // ahead, into files that take no write
  Dropped,  // ahead, into unnamed files, let go of after the first entry
};

// The workers' files for Mode, made in Dir.
std::function<std::unique_ptr<TUnnamedFile>()> WorkerFiles(TMode Mode, const TUnnamedFiles& Dir) {
  if (Mode == TMode::Files || Mode == TMode::Named || Mode == TMode::Dropped) {
    return [&Dir] { return Dir.Make(); };
  }
  if (Mode != TMode::Failing) return {};
  return []() -> std::unique_ptr<TUnnamedFile> {
#if defined(_WIN32)
    return nullptr;
#else
    // Positioned writes to a pipe fail.
    int ends[2];
    if (::pipe(ends) != 0) return nullptr;
    ::close(ends[0]);
    return std::make_unique<TUnnamedFile>(ends[1]);
#endif
  };
}

// The caller's file when the caller names entry Entry's unnamed file: a handle of its own
// on it, as the destination opens one; null when there is none to name.
std::unique_ptr<TFileStream> NameContent(TDecodeAhead& Ahead, std::int32_t Entry,
                                         const std::string& Key) {
#if defined(_WIN32)
  (void)Ahead, (void)Entry, (void)Key;
  return nullptr;
#else
  TUnnamedFile* content = Ahead.Content(Entry, Key);
  if (content == nullptr) return nullptr;
  return std::make_unique<TFileStream>(::dup(content->Stream().Handle()));
#endif
}

std::string Digest(const std::string& Data) {
  return "bytes " + std::to_string(Data.size()) + " " +
         std::to_string(std::hash<std::string>{}(Data));
}

// What the caller sees of entries 0..2, decoded as Mode says; entry 1 gets the case's
// answers.
std::vector<std::string> Observe(const TCase& Case, TMode Mode) {
  const test::TTempDir dir;
  const TUnnamedFiles files(dir.Path() + "/", 16);
  std::vector<std::string> log;
  std::array<std::atomic<bool>, 3> started{};
  auto job = [&Case, &started](std::int32_t Entry) -> TDecodeJob {
    return [&Case, &started, Entry](TStream& Out, IDecodeHost& Host, TDecodeTally& Tally) {
      static const TCase plain{"plain"};
      started[static_cast<std::size_t>(Entry)] = true;
      return FakeDecode(Entry, Entry == 1 ? Case : plain, Out, Host, Tally);
    };
  };
  TDecodeAhead::TSettings settings;
  settings.Threads = 2;
  settings.Window = 2;
  settings.Buffer = 1000;  // a worker waits after two pieces
  settings.Budget = 1500;
  settings.Unnamed = WorkerFiles(Mode, files);
  settings.FileBudget = 1500;
  std::optional<TDecodeAhead> ahead;
  if (Mode != TMode::Here)
    ahead.emplace(
        std::vector<std::int32_t>{0, 1, 2}, job, [&] { return Case.Key; }, settings);
  for (std::int32_t entry = 0; entry < 3; ++entry) {
    static const TCase plain{"plain"};
    const TCase& answers = entry == 1 ? Case : plain;
    TLogHost host(log, answers);
    TLogOut memory(answers.FullAt);
    // The entries after the first are handed out again, into memory.
    if (Mode == TMode::Dropped && entry == 1) ahead->DropFiles(0);
    if (Mode == TMode::Named) {
      // An entry that no worker has taken yet is left to this thread: give the workers
      // the time to take it, so that the named file is what is tested.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (!started[static_cast<std::size_t>(entry)] &&
             std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
      }
    }
    const std::unique_ptr<TFileStream> named =
        Mode == TMode::Named ? NameContent(*ahead, entry, host.Password()) : nullptr;
    TStream& out = named ? static_cast<TStream&>(*named) : memory;
    TDecodeTally tally;
    try {
      const TDecodeResult result = ahead ? ahead->Decode(entry, host.Password(), out, host, tally,
                                                         job(entry), named != nullptr)
                                         : job(entry)(out, host, tally);
      log.push_back("result " + std::to_string(static_cast<int>(result)) + " size " +
                    std::to_string(tally.Size) + " crc " + std::to_string(tally.Crc));
    } catch (const std::exception& e) {
      log.push_back(std::string("raised ") + e.what());
    }
    if (named) {
      std::string data(static_cast<std::size_t>(named->Size()), '\0');
      named->ReadAt(data.data(), named->Size(), 0);
      log.push_back(Digest(data));
    } else {
      log.push_back(Digest(memory.Data()));
    }
  }
  return log;
}

class AheadTest : public ::testing::TestWithParam<TCase> {};

TEST_P(AheadTest, CallerSeesWhatItsOwnThreadWouldGive) {
  const std::vector<std::string> serial = Observe(GetParam(), TMode::Here);
  // A named file is the caller's own file, which takes every byte.
  TCase roomy = GetParam();
  roomy.FullAt = -1;
  const std::vector<std::string> serialRoomy = Observe(roomy, TMode::Here);
  for (int round = 0; round < 20; ++round) {
    for (const TMode mode : {TMode::Memory, TMode::Files, TMode::Failing, TMode::Dropped}) {
      ASSERT_EQ(serial, Observe(GetParam(), mode))
          << "round " << round << " mode " << static_cast<int>(mode);
    }
    ASSERT_EQ(serialRoomy, Observe(roomy, TMode::Named)) << "round " << round << " named";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, AheadTest,
    ::testing::Values(TCase{"plain"}, TCase{"cancel_first", 0}, TCase{"cancel_mid", 4},
                      TCase{"short_write", -1, 2500}, TCase{"no_room", -1, 0},
                      TCase{"raises", -1, -1, 6}, TCase{"raises_first", -1, -1, 0},
                      TCase{"password_asked", -1, -1, -1, true, "wrong", "wrong"},
                      TCase{"password_given", -1, -1, -1, true, "right"},
                      TCase{"password_changed", -1, -1, -1, true, "old", "right"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

// Entries the caller passes by are given up, whether their workers ran, wait for room or
// never started, with their output in memory or in unnamed files; the rest still come out
// right.
class AheadGiveUp : public ::testing::TestWithParam<TMode> {};

TEST_P(AheadGiveUp, SkippedEntriesCostNothingAndBlockNothing) {
  const test::TTempDir dir;
  const TUnnamedFiles files(dir.Path() + "/", 16);
  TDecodeAhead::TSettings settings;
  settings.Threads = 2;
  settings.Window = 3;
  settings.Buffer = 700;
  settings.Budget = 700;
  settings.Unnamed = WorkerFiles(GetParam(), files);
  settings.FileBudget = 700;
  const TCase plain{"plain"};
  auto job = [&](std::int32_t Entry) -> TDecodeJob {
    return [&, Entry](TStream& Out, IDecodeHost& Host, TDecodeTally& Tally) {
      return FakeDecode(Entry, plain, Out, Host, Tally);
    };
  };
  std::vector<std::int32_t> order;
  for (std::int32_t i = 0; i < 40; ++i) order.push_back(i);
  TDecodeAhead ahead(
      order, job, [] { return std::string(); }, settings);
  for (std::int32_t entry : {3, 4, 10, 11, 39}) {
    std::vector<std::string> log;
    TLogHost host(log, plain);
    TLogOut out(-1);
    TDecodeTally tally;
    EXPECT_EQ(ahead.Decode(entry, "", out, host, tally, job(entry)), TDecodeResult::Ok);
    EXPECT_EQ(out.Data().size(), 7000u);
    EXPECT_EQ(out.Data()[6999], static_cast<char>('a' + entry + 9));
    EXPECT_EQ(log.size(), 11u);
  }
}

INSTANTIATE_TEST_SUITE_P(Output, AheadGiveUp, ::testing::Values(TMode::Memory, TMode::Files),
                         [](const auto& Info) {
                           return std::string(Info.param == TMode::Memory ? "memory" : "files");
                         });

}  // namespace
}  // namespace vl
