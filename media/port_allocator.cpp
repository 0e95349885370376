/*
 * Hands out the ports under one lock. The cursor steps by 2 and wraps at the end: 34,586 is
 * followed by 4,588 again.
 */
#include "media/port_allocator.h"

#include "foundation/critical_section.h"

namespace rv {

namespace {

struct PortAllocator {
  CriticalSection section;
  int32_t next = kFirstRtpPort;  // guarded by section
};

PortAllocator& allocator() {
  static PortAllocator a;
  return a;
}

}  // namespace

int32_t allocateRtpPort() {
  PortAllocator& a = allocator();
  ScopedLock lock(a.section);
  const int32_t port = a.next;
  a.next += 2;
  if (a.next >= kRtpPortEnd) a.next = kFirstRtpPort;
  return port;
}

}  // namespace rv
