/*
 * Runs a test body apart from the test and reports how it ended and the memory it added at its
 * peak. On POSIX systems the body runs in a forked child under Guarded, and the parent takes the
 * exit status, signal and peak resident size from wait4. RunMeasuringPeak there subtracts an idle
 * child's peak. On Windows the body runs in this process, and a sampling thread plus the system's
 * peak counter give the figure.
 */
#include "tests/support/ChildRun.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, whose types it uses.
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#else
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#endif

namespace vl::test {

namespace {

// Any exception becomes 101, so a throw in a forked child still ends through _exit with a known
// code.
int Guarded(const std::function<int()>& Body) {
  try {
    return Body();
  } catch (...) {
    return 101;
  }
}

#ifdef _WIN32
struct TWorkingSet {
  std::int64_t Now = 0;
  std::int64_t Peak = 0;
};

TWorkingSet ReadWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return {};
  return {static_cast<std::int64_t>(counters.WorkingSetSize),
          static_cast<std::int64_t>(counters.PeakWorkingSetSize)};
}
#endif

}  // namespace

#ifdef _WIN32
TChildRun RunInChild(const std::function<int()>& Body, unsigned) {
  TChildRun run;
  run.Code = Guarded(Body);
  run.Exited = true;
  return run;
}

TChildRun RunMeasuringPeak(const std::function<int()>& Body) {
  const TWorkingSet before = ReadWorkingSet();
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> sampled{before.Now};
  std::thread sampler([&] {
    while (!done.load()) {
      const std::int64_t now = ReadWorkingSet().Now;
      if (now > sampled.load()) sampled.store(now);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  TChildRun run = RunInChild(Body);
  done.store(true);
  sampler.join();
  const TWorkingSet after = ReadWorkingSet();
  // The system peak counts only if Body raised it: with before.Peak at 300 MB and Body going from
  // 100 MB to 150 MB, it stays at 300 and the sampled 150 gives 50 MB.
  const std::int64_t peak =
      std::max({sampled.load(), after.Now, after.Peak > before.Peak ? after.Peak : 0});
  run.PeakBytes = peak - before.Now;
  return run;
}
#else
TChildRun RunInChild(const std::function<int()>& Body, unsigned AlarmSeconds) {
  // Flushes output still buffered here, so the child does not inherit a copy of it and write it a
  // second time.
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (AlarmSeconds > 0) ::alarm(AlarmSeconds);
    ::_exit(Guarded(Body));
  }
  TChildRun run;
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) return run;
  run.Exited = WIFEXITED(status);
  run.Signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  run.Code = run.Exited ? WEXITSTATUS(status) : 128 + run.Signal;
  // Treats ru_maxrss as kilobytes.
  run.PeakBytes = static_cast<std::int64_t>(usage.ru_maxrss) * 1024;
  return run;
}

TChildRun RunMeasuringPeak(const std::function<int()>& Body) {
  const TChildRun idle = RunInChild([] { return 0; });
  TChildRun run = RunInChild(Body);
  run.PeakBytes -= idle.PeakBytes;
  return run;
}
#endif

}  // namespace vl::test
