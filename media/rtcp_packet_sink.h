#pragma once
// Where an RTP session hands the RTCP packets it receives, one per compound part. Called
// on the thread that polls the session, with its lock held; the packet is valid only
// during the call.

#include <cstdint>

namespace rv {

class CRTCPPacket;

class RTCPPacketSink {
 public:
  virtual ~RTCPPacketSink() = default;
  virtual int32_t onRTCPPacket(int32_t sessionId, int32_t socketId, CRTCPPacket* packet) = 0;
  virtual int32_t onPeerAddress(int32_t sessionId, int32_t socketId, const char* address, uint16_t port) = 0;
};

}  // namespace rv
