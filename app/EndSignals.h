// The signals by which a session ends a program (SIGTERM, SIGINT, SIGHUP) close the window
// as its close box does, so that they never cut an update in its swap: before the swap the
// run stops and changes nothing; during it, the window closes once the swap has ended.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/FileHandle.h"

class TEndSignals {
 public:
  // OnEnd runs on the window's thread, from its event loop, once per signal.
  explicit TEndSignals(std::function<void()> OnEnd);
  // The signals' default actions come back.
  ~TEndSignals();
  TEndSignals(const TEndSignals&) = delete;
  TEndSignals& operator=(const TEndSignals&) = delete;

 private:
  vl::TFileHandle FRead, FWrite;  // a pipe the handler writes a byte to
  std::unique_ptr<QSocketNotifier> FNotifier;
  std::function<void()> FOnEnd;
};
