/*
 * Watches the end requests' handle from the event loop, calling OnEnd whenever a request becomes
 * readable.
 */
#include "app/EndSignals.h"

TEndSignals::TEndSignals(std::function<void()> OnEnd) : FOnEnd(std::move(OnEnd)) {
  // Without a usable handle, no notifier is made and OnEnd is never called.
  if (!vl::IsHandle(FRequests.Handle())) return;
  FNotifier = std::make_unique<QSocketNotifier>(FRequests.Handle(), QSocketNotifier::Read);
  QObject::connect(FNotifier.get(), &QSocketNotifier::activated, [this] {
    FRequests.Drain();
    if (FOnEnd) FOnEnd();
  });
}
