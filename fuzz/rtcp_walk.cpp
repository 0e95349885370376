// The walk over an RTCP compound datagram: it ends, every part lies inside the datagram and
// follows the one before, and each part copied into a pooled packet reads back its length.
#include <cstdint>
#include <cstdlib>

#include "media/rtcp_packet.h"
#include "media/rtcp_packet_pool.h"
#include "media/rtp_datagram.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t next = 0;
  const size_t parts = rv::walkRtcpCompound({data, size}, [&](size_t at, size_t bytes) {
    check(at == next);
    check(bytes >= 4 && bytes <= size - at);
    next = at + bytes;
    rv::CRTCPPacket* p = rv::CRTCPPacketPool::getInstance()->get();
    p->AddRef();
    p->setData(data + at, static_cast<int32_t>(size - at));
    check(p->dataLength() <= p->size());
    check(static_cast<size_t>(p->lengthField() + 1) * 4 == bytes);
    p->Release();
  });
  check(parts <= size / 4);
  return 0;
}
