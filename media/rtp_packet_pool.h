#pragma once
// The process-wide pool of RTP packets. Packets circulate between the pool and their users
// for the life of the process; the free list keeps at most kLimit of them, the oldest
// returned is handed out first. The pool's lock guards the free list.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "foundation/lock.h"
#include "media/rtp_packet.h"

namespace rv {

class CRTPPacketPool {
 public:
  static constexpr size_t kLimit = 10000;

  // Created on first use and never destroyed (packets may still be on their way back at exit).
  static CRTPPacketPool* getInstance();

  CRTPPacketPool() = default;
  CRTPPacketPool(const CRTPPacketPool&) = delete;
  CRTPPacketPool& operator=(const CRTPPacketPool&) = delete;
  ~CRTPPacketPool();

  // A free packet or a new one bound to this pool, count 0: the caller takes its reference.
  RTPPacket* get();
  // Keeps the packet for reuse, or deletes it when the free list is full.
  void put(RTPPacket* packet);
  size_t freeCount();

 private:
  CCriticalSectionLock lock_;
  std::deque<std::unique_ptr<RTPPacket>> free_;  // guarded by lock_
};

}  // namespace rv
