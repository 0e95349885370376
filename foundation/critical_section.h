#pragma once
// Mutual exclusion for shared data. The section is re-entrant for its owner, as the
// callers rely on (a listener called under a socket's lock may call back into it).

#include <mutex>

namespace rv {

class CriticalSection {
 public:
  CriticalSection() = default;
  CriticalSection(const CriticalSection&) = delete;
  CriticalSection& operator=(const CriticalSection&) = delete;

  void enter() { mutex_.lock(); }
  void leave() { mutex_.unlock(); }
  bool tryEnter() { return mutex_.try_lock(); }

  // Lockable, so std::unique_lock and std::condition_variable_any accept it.
  void lock() { enter(); }
  void unlock() { leave(); }

 private:
  std::recursive_mutex mutex_;
};

// Enters on construction; leaves exactly once, early by unlock() or at the end of scope.
class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& section) : section_(&section) { section_->enter(); }
  ~ScopedLock() { unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

  void unlock() {
    if (state_ != kReleased) {
      state_ = kReleased;
      section_->leave();
    }
  }

 private:
  static constexpr int kHeld = 0;
  static constexpr int kReleased = -1;
  CriticalSection* section_;
  int state_ = kHeld;
};

}  // namespace rv
