#pragma once
// A worker thread that calls step() in a loop until a stop is asked or step() returns
// a negative value. Derived classes that own what step() uses call stop() in their own
// destructor first, so the worker never runs on a half-destroyed object.
//
// start/stop/kill may be called from the owning threads and from inside step(). From inside,
// stop() only asks (the loop ends when step returns) and start() withdraws that request, so
// the same worker carries on: there is never more than one worker per object. The worker's
// handle is kept until a later start, stop or the destructor joins it, so the object never
// goes while its thread is still inside it. Destroying the object from inside step() is
// not allowed (nothing could wait for the worker then).

#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/thread.h"

namespace rv {

// Results of CWorkThread's start, stop and kill, and of createThread.
namespace work_thread_result {
inline constexpr int32_t kStarted = 1;     // start: the thread runs, already or now
inline constexpr int32_t kNotStarted = 0;  // start: no thread could be made, or an owner is stopping it
inline constexpr int32_t kStopAsked = 1;   // stop and kill, always
inline constexpr int32_t kThreadCreated = 0;
inline constexpr int32_t kThreadNotCreated = -1;
}  // namespace work_thread_result

class CWorkThread {
 public:
  explicit CWorkThread(int32_t stackSize = 0) : stackSize_(stackSize) {}
  virtual ~CWorkThread();
  CWorkThread(const CWorkThread&) = delete;
  CWorkThread& operator=(const CWorkThread&) = delete;

  // work_thread_result::kStarted or kNotStarted.
  [[nodiscard]] virtual int32_t start();
  // Asks the worker to stop and joins it (after its current step). Always kStopAsked.
  virtual int32_t stop();
  // A thread cannot be terminated safely here: this asks the worker to stop and returns
  // at once; the worker ends after its current step. Always kStopAsked.
  virtual int32_t kill();

  bool isRunning() const { return running_.load(); }
  bool stopRequested() const { return stopState_.load() != kRunning; }
  uint32_t threadId() const { return threadId_.load(); }

 protected:
  // One unit of work; a negative result ends the thread. Sleep inside when idle.
  virtual int32_t step() = 0;

 private:
  // kStopAsked comes from kill, a stop inside step, or a negative step, and a start from
  // inside step may withdraw it; kOwnerStopping is a stop that joins, which nothing withdraws.
  enum StopState : int { kRunning = 0, kStopAsked = 1, kOwnerStopping = 2 };

  void threadProc();
  // True on the worker thread itself, which must never join or replace its own handle.
  bool onWorker() const { return workerTid_.load() == platform::currentThreadId(); }

  const int32_t stackSize_;
  std::atomic<bool> running_{false};
  std::atomic<int> stopState_{kStopAsked};
  std::atomic<uint32_t> threadId_{0};
  std::atomic<uint32_t> workerTid_{0};  // the worker's id while threadProc runs, else 0
  std::mutex threadMutex_;              // guards thread_ against start/stop from different owners
  platform::Thread thread_;
};

// The one place threads are made with a stack size; work_thread_result::kThreadCreated or
// kThreadNotCreated. Priority 127 leaves the platform's priority as it is (the only value
// used).
[[nodiscard]] int32_t createThread(platform::Thread& out, std::function<void()> entry, int32_t stackSize,
                                   int32_t priority = 127);

}  // namespace rv
