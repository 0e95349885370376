#pragma once
// One piece of blocking work (a login road, a video request, camera commands) on its own
// thread, which its owner on the user-interface thread can abandon at once instead of
// waiting for it: a window never waits for the network.
//
// The work holds what it uses by shared ownership, so it may outlive its owner. Its
// changes reach the user-interface thread through post(); once the owner has abandoned
// it, no later change runs. Whatever the work opened after it was abandoned it closes
// itself (it checks abandoned() between its steps). The end of the program gives an
// abandoned work a short grace time through waitFinished().
//
// Threads: start, abandon and the posted changes on the user-interface thread; the body
// on the work's own thread; abandoned, finished and waitFinished on any thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace rv {

class CBackgroundWork : public std::enable_shared_from_this<CBackgroundWork> {
 public:
  using Body = std::function<void(CBackgroundWork& work)>;

  // Runs `body` on a new thread; null when no thread could be made.
  static std::shared_ptr<CBackgroundWork> start(Body body);

  CBackgroundWork(const CBackgroundWork&) = delete;
  CBackgroundWork& operator=(const CBackgroundWork&) = delete;
  ~CBackgroundWork() = default;

  // The work's thread: runs `change` on the user-interface thread, unless the owner has
  // abandoned the work by the time it would run.
  void post(std::function<void()> change);

  // The owner no longer wants the work's changes nor waits for it.
  void abandon() { abandoned_.store(true); }
  bool abandoned() const { return abandoned_.load(); }

  bool finished() const;
  // True when the body has returned within `timeout`.
  bool waitFinished(std::chrono::milliseconds timeout) const;

 private:
  CBackgroundWork() = default;
  void run(Body body);
  // The user-interface thread: the oldest posted change, unless the work was abandoned.
  void runNextPosted();

  std::atomic<bool> abandoned_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable finishedChanged_;
  bool finished_ = false;                     // guarded by mutex_
  std::deque<std::function<void()>> posted_;  // guarded by mutex_; one queued call each
};

}  // namespace rv
