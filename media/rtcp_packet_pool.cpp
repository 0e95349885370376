#include "media/rtcp_packet_pool.h"

#include "media/rtcp_packet.h"

namespace rv {

CRTCPPacketPool* CRTCPPacketPool::getInstance() {
  static CRTCPPacketPool* pool = new CRTCPPacketPool();
  return pool;
}

CRTCPPacket* CRTCPPacketPool::get() {
  if (CPooledObject* o = pool_.takeFree()) return static_cast<CRTCPPacket*>(o);
  return new CRTCPPacket(CRTCPPacket::kDefaultBytes, &pool_);
}

}  // namespace rv
