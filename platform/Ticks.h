// A 32-bit millisecond tick counter on the monotonic clock; it wraps modulo 2^32.
#pragma once

#include <cstdint>

namespace vl {

std::uint32_t GetTickCount32();

}  // namespace vl
