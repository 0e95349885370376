#include "foundation/work_thread.h"

#include "platform/debug_log.h"

namespace rv {

int32_t createThread(platform::Thread& out, std::function<void()> entry, int32_t stackSize, int32_t /*priority*/) {
  size_t stack = stackSize > 0 ? static_cast<size_t>(stackSize) : 0;
  return out.start(std::move(entry), stack) ? 0 : -1;
}

CWorkThread::~CWorkThread() { CWorkThread::stop(); }

int32_t CWorkThread::start() {
  std::lock_guard lock(threadMutex_);
  if (!stopRequested_.load()) return 1;
  // A worker that ended by itself, or was killed and is finishing its last step, is
  // reaped before a new one starts, so there is never more than one.
  if (thread_.joinable()) {
    if (thread_.isCurrent()) return 1;
    thread_.join();
  }
  stopRequested_.store(false);
  running_.store(true);
  if (createThread(
          thread_, [this] { threadProc(); }, stackSize_) != 0) {
    stopRequested_.store(true);
    running_.store(false);
    return 0;
  }
  return 1;
}

int32_t CWorkThread::stop() {
  std::lock_guard lock(threadMutex_);
  stopRequested_.store(true);
  if (thread_.joinable()) {
    if (thread_.isCurrent())
      thread_.detach();  // stop from inside step: the loop ends when step returns
    else
      thread_.join();
  }
  return 1;
}

int32_t CWorkThread::kill() {
  std::lock_guard lock(threadMutex_);
  // The handle is kept: a later start, stop or the destructor reaps the thread, so the
  // object never goes while its worker still runs.
  stopRequested_.store(true);
  return 1;
}

void CWorkThread::threadProc() {
  threadId_.store(platform::currentThreadId());
  while (!stopRequested_.load()) {
    if (step() < 0) {
      platform::debugPrint("thread=%d exit because of return value!\n", static_cast<int>(threadId_.load()));
      break;
    }
  }
  stopRequested_.store(true);
  platform::debugPrint("thread exit: %d\n", static_cast<int>(threadId_.load()));
  running_.store(false);
}

}  // namespace rv
