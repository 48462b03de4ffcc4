// A Windows program with a window hears of the session's end through its window messages:
// nothing is caught here.
#include "platform/EndSignals.h"

namespace vl {

TEndRequests::TEndRequests() = default;
TEndRequests::~TEndRequests() = default;
void TEndRequests::Drain() {}

}  // namespace vl
