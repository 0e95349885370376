#pragma once
// An event that releases one waiter per set and then resets itself.
// A set with nobody waiting is remembered until the next wait.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rv::platform {

class AutoResetEvent {
 public:
  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;

  void set();
  void reset();
  // True when the event was set within the time-out (consuming it); false on time-out.
  [[nodiscard]] bool wait(uint32_t timeoutMs);
  void waitForever();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool signalled_ = false;  // guarded by mutex_
};

}  // namespace rv::platform
