/*
 * Reads the steady clock as whole units since an arbitrary start, so only differences between two
 * readings carry meaning.
 */
#include "platform/clock.h"

#include <chrono>

namespace rv::platform {

uint64_t steadyMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

uint64_t steadyNs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace rv::platform
