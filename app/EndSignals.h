// The requests by which a session ends a program (SIGTERM, SIGINT, SIGHUP) close the window
// as its close box does, so that they never cut an update in its swap: before the swap the
// run stops and changes nothing; during it, the window closes once the swap has ended.
#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/EndSignals.h"

class TEndSignals {
 public:
  // OnEnd runs on the window's thread, from its event loop, once per request.
  explicit TEndSignals(std::function<void()> OnEnd);
  TEndSignals(const TEndSignals&) = delete;
  TEndSignals& operator=(const TEndSignals&) = delete;

 private:
  vl::TEndRequests FRequests;
  std::unique_ptr<QSocketNotifier> FNotifier;
  std::function<void()> FOnEnd;
};
