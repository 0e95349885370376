/*
 * Hands the clock read and the socket library's start and stop to the platform layer, ignoring the
 * start result.
 */
#include "foundation/time_util.h"

#include "platform/clock.h"
#include "platform/socket_library.h"

namespace rv {

uint64_t nowMs() { return platform::steadyMs(); }

void socketStartup() { (void)platform::socketLibraryStartup(); }

void socketCleanup() { platform::socketLibraryCleanup(); }

}  // namespace rv
