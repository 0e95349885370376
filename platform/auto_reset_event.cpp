/*
 * Keeps one flag under a mutex, which a successful wait clears before unlocking, so two sets
 * before a wait release one waiter.
 */
#include "platform/auto_reset_event.h"

#include <chrono>

namespace rv::platform {

void AutoResetEvent::set() {
  {
    std::lock_guard lock(mutex_);
    signalled_ = true;
  }
  cv_.notify_one();
}

void AutoResetEvent::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

bool AutoResetEvent::wait(uint32_t timeoutMs) {
  std::unique_lock lock(mutex_);
  // The predicate catches an earlier set and ignores spurious wake-ups.
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return signalled_; })) return false;
  signalled_ = false;
  return true;
}

void AutoResetEvent::waitForever() {
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

}  // namespace rv::platform
