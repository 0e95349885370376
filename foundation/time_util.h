#pragma once

#include <cstdint>

namespace rv {

// Milliseconds on the monotonic clock.
uint64_t nowMs();

// The socket library start and stop that each module pairs around its sockets.
void socketStartup();
void socketCleanup();

}  // namespace rv
