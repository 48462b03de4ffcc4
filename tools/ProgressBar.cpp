/*
 * Draws and erases one progress line on standard error. Update throttles calls and hands each
 * frame to Draw, which builds the percentage, a 20-cell bar, the byte counts, the rate and the
 * entry's name cut to the terminal width. Clear erases whatever Draw left, and the destructor
 * calls it, so the line is gone once the object is.
 */
#include "tools/ProgressBar.h"

#include <algorithm>
#include <cstdio>

#include "tools/ToolText.h"

namespace vl {
namespace {

// 100 ms between frames: at most ten a second.
constexpr auto kMinRedraw = std::chrono::milliseconds(100);

std::size_t TerminalWidth() {
  const std::size_t columns = TerminalColumns(TStdStream::Error);
  // Any width under 20 columns, such as 0, falls back to 80.
  return columns >= 20 ? columns : 80;
}

}  // namespace

TProgressBar::TProgressBar(bool Enabled, std::int64_t TotalBytes)
    : enabled_(Enabled && sequences_.Enabled()),
      total_(TotalBytes),
      start_(std::chrono::steady_clock::now()) {}

TProgressBar::~TProgressBar() {
  Clear();
}

void TProgressBar::Update(std::int64_t Done, const std::string& Name) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call always draws; any later call within 100 ms of the last frame is dropped.
  if (drawn_ && now - lastDraw_ < kMinRedraw) return;
  lastDraw_ = now;
  drawn_ = true;
  Draw(Done, Name);
}

void TProgressBar::Draw(std::int64_t Done, const std::string& Name) {
  // Done is clamped into 0..total, and a negative total counts as 0, so share stays in 0..1. With
  // total 1000 and done 250, share is 0.25, filled is 5 and the line starts "25%
  // [#####...............] ".
  const std::int64_t done = std::clamp<std::int64_t>(Done, 0, std::max<std::int64_t>(total_, 0));
  const double share = total_ > 0 ? static_cast<double>(done) / static_cast<double>(total_) : 0;
  constexpr int kBar = 20;
  const int filled = std::clamp(static_cast<int>(share * kBar), 0, kBar);
  std::string line(64, '\0');
  const int n =
      std::snprintf(line.data(), line.size(), "%3d%% [%s%s] ", static_cast<int>(share * 100),
                    std::string(static_cast<size_t>(filled), '#').c_str(),
                    std::string(static_cast<size_t>(kBar - filled), '.').c_str());
  // The 64-byte buffer outsizes this prefix; the resize drops the unused NULs after snprintf's
  // length.
  line.resize(static_cast<size_t>(std::max(n, 0)));
  line += FormatBytes(done) + " of " + FormatBytes(total_);
  // Every frame after the first comes at least one redraw interval after the start, so
  // each of them has a rate to show.
  const double seconds = std::chrono::duration<double>(lastDraw_ - start_).count();
  if (lastDraw_ - start_ >= kMinRedraw) {
    line +=
        ", " + FormatBytes(static_cast<std::int64_t>(static_cast<double>(done) / seconds)) + "/s";
  }
  line += "  ";
  // One column stays free: writing the last column makes some terminals wrap.
  const std::size_t width = TerminalWidth() - 1;
  const std::size_t used = DisplayWidth(line);
  if (used < width) {
    // The name gets the columns left over, keeping its tail so the file name stays visible.
    line += FitTail(EscapeControls(Name), width - used);
  } else {
    line.resize(width);  // the text before the name is ASCII
  }
  WriteText(TStdStream::Error, "\r" + line + "\x1b[K");
  FlushText(TStdStream::Error);
  shown_ = true;
}

void TProgressBar::Clear() {
  if (!shown_) return;
  WriteText(TStdStream::Error, "\r\x1b[K");
  FlushText(TStdStream::Error);
  shown_ = false;
}

}  // namespace vl
