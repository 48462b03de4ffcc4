// What the updater shows and how a run ends, apart from the run itself: the texts of each
// language, the ends of a run with their window texts and exit statuses, and the phases a
// progress display follows. A window needs only these to show a run.
#pragma once

#include <exception>
#include <string>

namespace vl {

// The texts of one language, UTF-8.
struct TUpdateTexts {
  std::string Caption;
  std::string Label;  // the start text
  std::string Button;
  std::string DownloadFailure;
  std::string UnpackFailure;
};

// "NO" gives Norwegian, every other code Swedish.
bool IsNorwegian(const std::string& Language);
const TUpdateTexts& TextsFor(const std::string& Language);
// The maker's address for a language.
std::string LanguageDownloadUrl(const std::string& Language);

// How a run ended. Each end is one class of failure as a user meets it: the window shows
// the text that is true for it (FailureTextOf) and the program exits with its status
// (ExitStatusOf); the precise cause is in the run's log.
enum class TRunEnd {
  Done,               // the new version is in place and VL.exe was started
  NotStarted,         // the new version is in place, but VL.exe could not be started
  DownloadFailed,     // the package could not be fetched whole
  NotGenuine,         // what came is not the maker's package: its signature is missing or wrong
  UnpackFailed,       // the genuine package cannot be put in place; the folder is unchanged
  Busy,               // another update is running in the program folder
  FolderNotWritable,  // the updater cannot write to the program folder
  FolderNotWhole,     // an update could not be put back; the next start finishes that
  Cancelled,          // the user ended the run before the swap; the folder is unchanged
};

// Which of the window's two failure texts an end shows; None: the window closes.
enum class TFailureText { None, Download, Unpack };
TFailureText FailureTextOf(TRunEnd End);
// The text an end leaves in the window for a language; empty when the window closes.
std::string WindowTextFor(TRunEnd End, const std::string& Language);
// The exit status of the program: 0 only for Done.
int ExitStatusOf(TRunEnd End);

// Where the run stands, for a progress display. The swap must not be cut: while it runs,
// the display offers no way to end the run.
enum class TRunPhase { Download, Unpack, Swap };

// Thrown by the owner's ProcessEvents when the user ends the run. It ends the download and
// the unpacking at once; during the swap the run goes on to its end.
class ERunCancelled : public std::exception {
 public:
  const char* what() const noexcept override { return "cancelled by the user"; }
};

}  // namespace vl
