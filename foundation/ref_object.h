#pragma once
// Reference-counted base of shared objects. A new object has count 0: its owner takes the
// first reference with AddRef, and the Release that brings the count to 0 or below
// destroys it, so an object never given a reference goes with a single Release.
// Objects must be made with new. Releasing more often than referenced is the caller's
// fault; it ends in a use after free, which the sanitizer builds report.

#include <concepts>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "foundation/critical_section.h"

namespace rv {

class CRefObject {
 public:
  CRefObject() = default;
  CRefObject(const CRefObject&) = delete;
  CRefObject& operator=(const CRefObject&) = delete;

  virtual int32_t AddRef();
  virtual int32_t Release();
  int32_t refCount();
  // Public so a lock object can be held by value; shared objects are still ended by Release.
  virtual ~CRefObject() = default;

 protected:
  // Called by Release when the count reaches 0; the default deletes the object.
  virtual void onLastRelease();

  CriticalSection refSection_;

 private:
  int32_t count_ = 0;  // guarded by refSection_
};

// Holds one reference for its lifetime.
template <class T>
class RefPtr {
 public:
  RefPtr() = default;
  explicit RefPtr(T* p) : p_(p) {
    if (p_) p_->AddRef();
  }
  // Takes an object made with a count of 0 out of its single owner into the count.
  template <class U>
  requires std::convertible_to<U*, T*>
  explicit RefPtr(std::unique_ptr<U>&& made) : RefPtr(static_cast<T*>(made.get())) {
    (void)made.release();  // the reference taken above owns it now
  }
  // Another reference to the same object, held as one of its bases.
  template <class U>
  requires(std::convertible_to<U*, T*> && !std::same_as<U, T>) RefPtr(const RefPtr<U>& o)
      : RefPtr(static_cast<T*>(o.get())) {}
  RefPtr(const RefPtr& o) : RefPtr(o.p_) {}
  RefPtr(RefPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~RefPtr() { reset(); }
  RefPtr& operator=(RefPtr o) noexcept {
    T* t = p_;
    p_ = o.p_;
    o.p_ = t;
    return *this;
  }
  void reset() {
    if (p_) {
      T* t = p_;
      p_ = nullptr;
      t->Release();
    }
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T& operator*() const { return *p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const RefPtr& r, std::nullptr_t) { return r.p_ == nullptr; }

 private:
  T* p_ = nullptr;
};

// A new reference-counted object, made from `args`, held by its first reference (as
// `Base`, one of its bases); null when memory ran out, so a caller on a worker thread
// answers a failure rather than throw.
template <class T, class Base = T, class... Args>
RefPtr<Base> makeRef(Args&&... args) {
  return RefPtr<Base>(new (std::nothrow) T(std::forward<Args>(args)...));
}

}  // namespace rv
