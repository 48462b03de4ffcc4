#include "codecs/Ppmd.h"

namespace vl {

// Placeholder until the model and its allocator land.
std::int32_t DecodePpmdBlock(const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t) {
  return 0;
}

}  // namespace vl
