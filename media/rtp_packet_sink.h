#pragma once
// Where an RTP session hands what it receives. Called on the thread that polls the
// session, with the session's lock held; the packet is valid only during the call (take a
// reference to keep it).

#include <cstdint>

namespace rv {

class RTPPacket;

class RTPPacketSink {
 public:
  virtual ~RTPPacketSink() = default;
  virtual int32_t onRTPPacket(int32_t sessionId, int32_t socketId, RTPPacket* packet) = 0;
  virtual int32_t onPeerAddress(int32_t sessionId, int32_t socketId, const char* address, uint16_t port) = 0;
  virtual int32_t onConnectionClosed(int32_t sessionId, int32_t socketId) = 0;
};

}  // namespace rv
