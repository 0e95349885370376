#pragma once
// The process-wide pool of RTCP packets for received reports: 200-byte packets bound to
// the pool, recycled as they come back. Created on first use, never destroyed.

#include "foundation/object_pool.h"

namespace rv {

class CRTCPPacket;

class CRTCPPacketPool {
 public:
  static CRTCPPacketPool* getInstance();
  // A free packet or a new one, count 0.
  CRTCPPacket* get();
  size_t freeCount() { return pool_.freeCount(); }

 private:
  CObjectPool pool_;
};

}  // namespace rv
