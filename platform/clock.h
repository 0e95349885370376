#pragma once
// The millisecond clock: monotonic, never goes back, unaffected by wall-clock changes.

#include <cstdint>

namespace rv::platform {

uint64_t steadyMs();
// The same clock in nanoseconds, for waits finer than a millisecond.
uint64_t steadyNs();

}  // namespace rv::platform
