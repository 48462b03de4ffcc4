// The progress line that vlzip draws on stderr while it works.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "platform/Console.h"

namespace vl {

// One line on stderr, drawn only when stderr is a terminal that takes the control
// sequences (on Windows, a console with virtual-terminal processing): the share of the
// selection's bytes done, a bar, the bytes done and in all, the rate and the current
// entry's name, cut to the terminal's width. It is redrawn at most ten times a second.
class TProgressBar {
 public:
  TProgressBar(bool Enabled, std::int64_t TotalBytes);
  ~TProgressBar();
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  // Done bytes of the selection are finished; Name (shown escaped) is being worked on.
  void Update(std::int64_t Done, const std::string& Name);
  // Removes the line so that a message or a question starts on a clean line.
  void Clear();

 private:
  void Draw(std::int64_t Done, const std::string& Name);

  TTerminalSequences sequences_;  // declared first: enabled_ asks it
  bool enabled_;
  bool shown_ = false;
  std::int64_t total_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_{};
  bool drawn_ = false;
};

}  // namespace vl
