#pragma once
// The millisecond clock: monotonic, never goes back, unaffected by wall-clock changes.

#include <cstdint>

namespace rv::platform {

uint64_t steadyMs();

}  // namespace rv::platform
