#include "app/background_work.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <system_error>
#include <thread>

namespace rv {

std::shared_ptr<CBackgroundWork> CBackgroundWork::start(Body body) {
  std::shared_ptr<CBackgroundWork> work(new CBackgroundWork());
  try {
    // The thread owns the work as much as the owner does; nobody joins it, so no one waits.
    std::thread([work, body = std::move(body)]() mutable { work->run(std::move(body)); }).detach();
  } catch (const std::system_error&) {
    return nullptr;
  }
  return work;
}

void CBackgroundWork::run(Body body) {
  body(*this);
  // What the body holds (an abandoned video request's share of the video control object)
  // ends before the work counts as finished, so that a wait for the end covers it.
  body = nullptr;
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
  }
  finishedChanged_.notify_all();
}

void CBackgroundWork::post(std::function<void()> change) {
  // An abandoned work queues nothing: near the program's end the application object
  // itself may be going.
  if (abandoned()) return;
  // The change itself travels through our own locked queue, so the hand-over from this
  // thread to the user-interface thread is ordered by a lock both sides take (Qt's event
  // queue orders it too, but its locks are invisible to the thread checker).
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(change));
  }
  // The application object outlives every window, so the change is queued to it, not to
  // the owner, which may be going away on the other thread right now. The abandoned mark
  // is set and read on the user-interface thread, so the check below cannot race the owner.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [self = shared_from_this()] { self->runNextPosted(); }, Qt::QueuedConnection);
}

void CBackgroundWork::runNextPosted() {
  std::function<void()> change;
  {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) return;
    change = std::move(posted_.front());
    posted_.pop_front();
  }
  if (!abandoned()) change();
}

bool CBackgroundWork::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool CBackgroundWork::waitFinished(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return finishedChanged_.wait_for(lock, timeout, [this] { return finished_; });
}

}  // namespace rv
