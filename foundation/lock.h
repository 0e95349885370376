#pragma once
// Lock objects that a socket holds by reference: CNullLock for objects driven by one
// thread, CCriticalSectionLock for objects shared between threads. One lock object may
// serve several sockets and their owner.

#include <cstdint>

#include "foundation/ref_object.h"

namespace rv {

class CLock : public CRefObject {
 public:
  virtual int32_t lock() = 0;
  virtual int32_t unlock() = 0;
};

class CNullLock final : public CLock {
 public:
  int32_t lock() override { return 0; }
  int32_t unlock() override { return 0; }
};

class CCriticalSectionLock final : public CLock {
 public:
  int32_t lock() override {
    section_.enter();
    return 0;
  }
  int32_t unlock() override {
    section_.leave();
    return 0;
  }

 private:
  CriticalSection section_;
};

// Scope guard over a CLock.
class LockGuard {
 public:
  explicit LockGuard(CLock& l) : lock_(l) { lock_.lock(); }
  ~LockGuard() { lock_.unlock(); }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

 private:
  CLock& lock_;
};

}  // namespace rv
