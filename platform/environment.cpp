/*
 * Reads environment variables afresh on each call and treats an unset one like an empty one, so
 * the display check needs only emptiness tests.
 */
#include "platform/environment.h"

#include <cstdlib>

namespace rv::platform {

std::string environmentValue(const char* name) {
  const char* value = std::getenv(name);  // NOLINT(concurrency-mt-unsafe): nothing sets variables
  return value ? std::string(value) : std::string();
}

bool environmentNamesADisplay() {
  return !environmentValue("QT_QPA_PLATFORM").empty() || !environmentValue("DISPLAY").empty() ||
         !environmentValue("WAYLAND_DISPLAY").empty();
}

}  // namespace rv::platform
