#include "media/rtp_packet_pool.h"

#include "media/rtp_packet.h"

namespace rv {

CRTPPacketPool* CRTPPacketPool::getInstance() {
  // A function-local static: its first use may come from any thread.
  static CRTPPacketPool* pool = new CRTPPacketPool();
  return pool;
}

CRTPPacketPool::~CRTPPacketPool() = default;

RTPPacket* CRTPPacketPool::get() {
  {
    LockGuard guard(lock_);
    if (!free_.empty()) {
      std::unique_ptr<RTPPacket> p = std::move(free_.front());
      free_.pop_front();
      return p.release();  // its reference count owns it from here
    }
  }
  auto p = std::make_unique<RTPPacket>();
  p->setPool(this);
  return p.release();
}

void CRTPPacketPool::put(RTPPacket* packet) {
  std::unique_ptr<RTPPacket> owned(packet);
  LockGuard guard(lock_);
  if (free_.size() < kLimit) free_.push_back(std::move(owned));
}

size_t CRTPPacketPool::freeCount() {
  LockGuard guard(lock_);
  return free_.size();
}

}  // namespace rv
