// update.log: the lines the update run says, kept beside the program for a person to read
// after the window has closed. A desktop program has no terminal; this file is where a user
// or a support person finds why an update failed.
//
// Each run begins with a line of its own ("---- update 2024-06-01 10:00:00 ----") and each
// line carries its time. The file keeps the last few runs and stays within a bounded size;
// it is cut when a run starts, by the run that holds the program folder, so that a second
// updater started meanwhile only adds its lines.
#pragma once

#include <cstddef>
#include <string>

#include "platform/FileOps.h"

namespace vl {

class TUpdateLog {
 public:
  static constexpr const char* FileName = "update.log";
  static constexpr std::size_t KeepRuns = 5;  // this run and the four before it
  static constexpr std::size_t MaxBytes = 64 * 1024;

  // Opens the log in Folder (ending in "/") and begins this run in it. With Trim, the runs
  // before this one are first cut to what the log keeps. A log that cannot be written is
  // left out: the run does not depend on it.
  void Open(const std::string& Folder, bool Trim);
  void Write(const std::string& Line);

  // The text of the log after adding a run to Old: the runs kept, within the size.
  static std::string Trimmed(const std::string& Old);

 private:
  TAppendFile FFile;
};

// Line with any password of an address ("scheme://user:password@host") replaced by "***",
// so that no secret reaches the log or the terminal.
std::string WithoutSecrets(const std::string& Line);

}  // namespace vl
