#include "foundation/work_thread.h"

#include "platform/debug_log.h"

namespace rv {

int32_t createThread(platform::Thread& out, std::function<void()> entry, int32_t stackSize, int32_t /*priority*/) {
  size_t stack = stackSize > 0 ? static_cast<size_t>(stackSize) : 0;
  return out.start(std::move(entry), stack) ? work_thread_result::kThreadCreated
                                            : work_thread_result::kThreadNotCreated;
}

CWorkThread::~CWorkThread() {
  if (onWorker()) platform::debugPrint("work thread %u destroyed from inside its own step", threadId_.load());
  CWorkThread::stop();
}

int32_t CWorkThread::start() {
  if (onWorker()) {
    // From inside step: withdraw a stop this worker or kill asked for; the loop goes on.
    int expected = kStopAsked;
    if (stopState_.compare_exchange_strong(expected, kRunning) || expected == kRunning) {
      running_.store(true);
      return work_thread_result::kStarted;
    }
    return work_thread_result::kNotStarted;  // an owner is stopping the worker and waits for it
  }
  std::lock_guard lock(threadMutex_);
  if (stopState_.load() == kRunning) return work_thread_result::kStarted;
  // A worker that ended by itself, or was asked to stop and is finishing its last step, is
  // reaped before a new one starts, so there is never more than one; from here on its own
  // start cannot withdraw the stop.
  if (thread_.joinable()) {
    stopState_.store(kOwnerStopping);
    thread_.join();
  }
  stopState_.store(kRunning);
  running_.store(true);
  if (createThread(
          thread_, [this] { threadProc(); }, stackSize_) != work_thread_result::kThreadCreated) {
    stopState_.store(kStopAsked);
    running_.store(false);
    return work_thread_result::kNotStarted;
  }
  return work_thread_result::kStarted;
}

int32_t CWorkThread::stop() {
  if (onWorker()) {
    // From inside step: the loop ends when step returns; the handle stays for the reaper.
    int expected = kRunning;
    stopState_.compare_exchange_strong(expected, kStopAsked);
    return work_thread_result::kStopAsked;
  }
  std::lock_guard lock(threadMutex_);
  if (!thread_.joinable()) {
    stopState_.store(kStopAsked);
    return work_thread_result::kStopAsked;
  }
  stopState_.store(kOwnerStopping);
  thread_.join();
  stopState_.store(kStopAsked);
  return work_thread_result::kStopAsked;
}

int32_t CWorkThread::kill() {
  // The handle is kept: a later start, stop or the destructor reaps the thread, so the
  // object never goes while its worker still runs.
  int expected = kRunning;
  stopState_.compare_exchange_strong(expected, kStopAsked);
  return work_thread_result::kStopAsked;
}

void CWorkThread::threadProc() {
  threadId_.store(platform::currentThreadId());
  workerTid_.store(threadId_.load());
  while (stopState_.load() == kRunning) {
    if (step() < 0) {
      platform::debugPrint("thread=%d exit because of return value!\n", static_cast<int>(threadId_.load()));
      break;
    }
  }
  int expected = kRunning;
  stopState_.compare_exchange_strong(expected, kStopAsked);
  platform::debugPrint("thread exit: %d\n", static_cast<int>(threadId_.load()));
  running_.store(false);
  workerTid_.store(0);
}

}  // namespace rv
