#pragma once
// Recycles reference-counted objects: a pooled object whose last reference goes returns
// to its pool's free list (oldest first out) instead of being destroyed. The pool
// destroys only the objects lying on its free list when it goes; objects still in use
// then must not outlive it.

#include <cstdint>
#include <deque>

#include "foundation/lock.h"
#include "foundation/ref_object.h"

namespace rv {

class CObjectPool;

class CPooledObject : public CRefObject {
 public:
  CObjectPool* pool() const { return pool_; }

 protected:
  explicit CPooledObject(CObjectPool* pool) : pool_(pool) {}
  // Clears the per-use state before the object goes back on the free list.
  virtual void resetForReuse() {}
  void onLastRelease() override;

 private:
  friend class CObjectPool;
  CObjectPool* const pool_;
};

class CObjectPool {
 public:
  CObjectPool() = default;
  ~CObjectPool();
  CObjectPool(const CObjectPool&) = delete;
  CObjectPool& operator=(const CObjectPool&) = delete;

  int32_t put(CPooledObject* object);
  // The oldest free object (count 0), or null when the free list is empty.
  CPooledObject* takeFree();
  size_t freeCount();

  // The pool get of one pooled type: a recycled object or a new one bound to this pool.
  template <class T, class... Args>
  T* get(Args&&... args) {
    if (CPooledObject* o = takeFree()) return static_cast<T*>(o);
    return new T(this, std::forward<Args>(args)...);
  }

 private:
  CCriticalSectionLock lock_;
  std::deque<CPooledObject*> free_;  // guarded by lock_
};

}  // namespace rv
