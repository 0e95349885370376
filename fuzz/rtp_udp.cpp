// One received RTP datagram: the header check, then the packet as the session builds it.
// A datagram that passes has its payload inside itself; one that fails is never used.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/rtp_datagram.h"
#include "media/rtp_packet.h"
#include "media/rtp_packet_pool.h"

namespace {
void check(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t header = rv::rtpDatagramHeaderLength({data, size});
  if (header < 0 || size > static_cast<size_t>(rv::RTPPacket::kMaxCapacity)) return 0;
  check(static_cast<size_t>(header) <= size);
  rv::RTPPacket* p = rv::CRTPPacketPool::getInstance()->get();
  p->AddRef();
  check(p->reserve(static_cast<int32_t>(size)));
  if (size > 0) std::memcpy(p->data(), data, size);
  p->setPayloadLength(static_cast<int32_t>(size) - header);
  check(p->headerLength() == header);
  const auto pl = p->payload();
  check(pl.size() == size - static_cast<size_t>(header));
  if (!pl.empty()) check(std::memcmp(pl.data(), data + header, pl.size()) == 0);
  p->Release();
  return 0;
}
