#include "media/rtp_packet_pool.h"

#include "media/rtp_packet.h"

namespace rv {

CRTPPacketPool* CRTPPacketPool::getInstance() {
  // A function-local static: its first use may come from any thread.
  static CRTPPacketPool* pool = new CRTPPacketPool();
  return pool;
}

CRTPPacketPool::~CRTPPacketPool() {
  for (RTPPacket* p : free_) delete p;
}

RTPPacket* CRTPPacketPool::get() {
  {
    LockGuard guard(lock_);
    if (!free_.empty()) {
      RTPPacket* p = free_.front();
      free_.pop_front();
      return p;
    }
  }
  auto* p = new RTPPacket();
  p->setPool(this);
  return p;
}

void CRTPPacketPool::put(RTPPacket* packet) {
  {
    LockGuard guard(lock_);
    if (free_.size() < kLimit) {
      free_.push_back(packet);
      return;
    }
  }
  delete packet;
}

size_t CRTPPacketPool::freeCount() {
  LockGuard guard(lock_);
  return free_.size();
}

}  // namespace rv
