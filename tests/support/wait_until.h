#pragma once
// Waiting in tests for something another thread or process does: poll a condition until it
// holds or a deadline passes. A test that counts what a peer did waits for it this way
// first; a retry waits on the condition that makes it worth retrying. The limits are
// generous because a loaded machine is slow, never because the event may not come.

#include <chrono>
#include <thread>

namespace rv::test {

inline constexpr std::chrono::milliseconds kEventLimit{10000};

// True as soon as pred() holds; false when it still does not at the deadline.
template <class Pred>
bool waitUntil(Pred pred, std::chrono::milliseconds limit = kEventLimit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace rv::test
