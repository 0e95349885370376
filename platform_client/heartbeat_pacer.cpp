/*
 * Sleeps between heartbeat passes on a condition variable, not a plain sleep, so stop() can end a
 * wait early.
 */
#include "platform_client/heartbeat_pacer.h"

#include <chrono>

namespace rv {

bool CIntervalPacer::waitNextPass() {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, std::chrono::milliseconds(passMs_), [&] { return stopped_; });
  return !stopped_;
}

void CIntervalPacer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  cv_.notify_all();
}

}  // namespace rv
