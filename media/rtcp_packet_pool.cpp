#include "media/rtcp_packet_pool.h"

#include <memory>

#include "media/rtcp_packet.h"

namespace rv {

CRTCPPacketPool* CRTCPPacketPool::getInstance() {
  static CRTCPPacketPool* pool = new CRTCPPacketPool();
  return pool;
}

CRTCPPacket* CRTCPPacketPool::get() {
  if (CPooledObject* o = pool_.takeFree()) return static_cast<CRTCPPacket*>(o);
  // Its reference count owns it from here.
  return std::make_unique<CRTCPPacket>(CRTCPPacket::kDefaultBytes, &pool_).release();
}

}  // namespace rv
