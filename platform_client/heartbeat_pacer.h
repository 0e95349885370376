#pragma once
// The heartbeat thread's clock: one call per pass. The client's own pacer waits one second;
// tests hand in a pacer they step by hand.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace rv {

class IHeartbeatPacer {
 public:
  virtual ~IHeartbeatPacer() = default;
  // Blocks until the next pass is due; false once stop() was called (the thread ends).
  virtual bool waitNextPass() = 0;
  // Wakes waitNextPass for good; from any thread.
  virtual void stop() = 0;
};

class CIntervalPacer : public IHeartbeatPacer {
 public:
  static constexpr uint32_t kDefaultPassMs = 1000;

  explicit CIntervalPacer(uint32_t passMs = kDefaultPassMs) : passMs_(passMs) {}
  bool waitNextPass() override;
  void stop() override;

 private:
  const uint32_t passMs_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopped_ = false;  // guarded by mutex_
};

}  // namespace rv
