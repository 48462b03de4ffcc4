// Code that may crash, hang or use up memory, run apart from the test where the system can
// fork, and the memory it takes at its peak.
#pragma once

#include <cstdint>
#include <functional>

namespace vl::test {

struct TChildRun {
  bool Exited = false;         // false: ended by a signal (a crash, or the alarm of a hang)
  int Code = -1;               // what Body returned; 101 when it threw, 128 + signal when killed
  int Signal = 0;              // the signal that ended it
  std::int64_t PeakBytes = 0;  // how far the resident set rose above its level before Body
};

// Runs Body and returns how it ended. On POSIX systems Body runs in a forked child, ended
// by SIGALRM after AlarmSeconds (0: no alarm). On Windows, which cannot fork, Body runs in
// this process: a crash ends the test program, and a hang meets the test's time-out.
TChildRun RunInChild(const std::function<int()>& Body, unsigned AlarmSeconds = 0);

// Runs Body as RunInChild does and measures the peak of the resident set (the working set
// on Windows) that it adds. On POSIX systems the child's peak is read from the kernel when
// it ends, less that of an idle child. On Windows the system's peak counts where Body
// raised it, and a thread samples the working set every millisecond for peaks below
// earlier ones.
TChildRun RunMeasuringPeak(const std::function<int()>& Body);

}  // namespace vl::test
