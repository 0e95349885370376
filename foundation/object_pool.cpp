/*
 * Routes the last release of a pooled object back to its pool, whose locked queue hands it out
 * again from the front.
 */
#include "foundation/object_pool.h"

namespace rv {

void CPooledObject::onLastRelease() {
  if (pool_ == nullptr) {
    delete this;
    return;
  }
  // Must come before put: once listed, the object can be taken by another thread.
  resetForReuse();
  pool_->put(this);
}

CObjectPool::~CObjectPool() {
  std::deque<CPooledObject*> doomed;
  {
    LockGuard guard(lock_);
    doomed.swap(free_);
  }
  // Deleted after the lock is released, so no destructor runs under it.
  for (CPooledObject* o : doomed) delete o;
}

int32_t CObjectPool::put(CPooledObject* object) {
  LockGuard guard(lock_);
  free_.push_back(object);
  return 0;
}

CPooledObject* CObjectPool::takeFree() {
  LockGuard guard(lock_);
  if (free_.empty()) return nullptr;
  CPooledObject* o = free_.front();
  free_.pop_front();
  return o;
}

size_t CObjectPool::freeCount() {
  LockGuard guard(lock_);
  return free_.size();
}

}  // namespace rv
