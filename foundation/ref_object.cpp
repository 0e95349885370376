/*
 * Counts references under refSection_; Release leaves the lock's scope before onLastRelease,
 * because deleting the object destroys the section the lock still uses.
 */
#include "foundation/ref_object.h"

namespace rv {

int32_t CRefObject::AddRef() {
  ScopedLock lock(refSection_);
  return ++count_;
}

int32_t CRefObject::Release() {
  int32_t now;
  {
    ScopedLock lock(refSection_);
    now = --count_;
  }
  if (now > 0) return now;
  onLastRelease();
  return 0;
}

int32_t CRefObject::refCount() {
  ScopedLock lock(refSection_);
  return count_;
}

void CRefObject::onLastRelease() { delete this; }

}  // namespace rv
