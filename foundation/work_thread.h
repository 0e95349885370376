#pragma once
// A worker thread that calls step() in a loop until a stop is asked or step() returns
// a negative value. Derived classes that own what step() uses call stop() in their own
// destructor first, so the worker never runs on a half-destroyed object.
//
// start/stop/kill are called from the owning thread; the worker reads the stop request
// before every step.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/thread.h"

namespace rv {

class CWorkThread {
 public:
  explicit CWorkThread(int32_t stackSize = 0) : stackSize_(stackSize) {}
  virtual ~CWorkThread();
  CWorkThread(const CWorkThread&) = delete;
  CWorkThread& operator=(const CWorkThread&) = delete;

  // 1 when the thread runs (already or now), 0 when it could not be created.
  virtual int32_t start();
  // Asks the worker to stop and joins it (after its current step). Always 1.
  virtual int32_t stop();
  // A thread cannot be terminated safely here: this asks the worker to stop and returns
  // at once; the worker ends after its current step. Always 1.
  virtual int32_t kill();

  bool isRunning() const { return running_.load(); }
  bool stopRequested() const { return stopRequested_.load(); }
  uint32_t threadId() const { return threadId_.load(); }

 protected:
  // One unit of work; a negative result ends the thread. Sleep inside when idle.
  virtual int32_t step() = 0;

 private:
  void threadProc();

  const int32_t stackSize_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopRequested_{true};
  std::atomic<uint32_t> threadId_{0};
  std::mutex threadMutex_;  // guards thread_ against start/stop/kill from different owners
  platform::Thread thread_;
};

// The one place threads are made with a stack size; 0 on success, -1 when no thread was
// created. Priority 127 leaves the platform's priority as it is (the only value used).
int32_t createThread(platform::Thread& out, std::function<void()> entry, int32_t stackSize, int32_t priority = 127);

}  // namespace rv
