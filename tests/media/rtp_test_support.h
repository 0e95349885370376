#pragma once
// Pieces shared by the RTP tests: packets framed as the media service sends them over TCP,
// and a sink that records what a session delivers.

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/rtcp_packet.h"
#include "media/rtcp_packet_sink.h"
#include "media/rtp_packet.h"
#include "media/rtp_packet_sink.h"

namespace rv::test {

// One RTP packet framed for TCP: header with `cc` CSRCs, the one-word extension whose
// words read 1 and 1 (network order, or low byte first for the local side), the whole
// length low byte first, then the payload. `lengthOverride` >= 0 writes that length instead.
inline std::vector<uint8_t> tcpFramed(const std::vector<uint8_t>& payload, uint16_t sequence, int cc = 0,
                                      bool lowByteFirst = false, int32_t lengthOverride = -1) {
  std::vector<uint8_t> p(20 + 4 * static_cast<size_t>(cc), 0);
  p[0] = static_cast<uint8_t>(0x90 | cc);
  p[1] = 96;
  p[2] = static_cast<uint8_t>(sequence >> 8);
  p[3] = static_cast<uint8_t>(sequence);
  for (int i = 0; i < cc; ++i) p[12 + 4 * i + 3] = static_cast<uint8_t>(0xC0 + i);
  uint8_t* ext = p.data() + 12 + 4 * cc;
  if (lowByteFirst) {
    ext[0] = 1;
    ext[2] = 1;
  } else {
    ext[1] = 1;
    ext[3] = 1;
  }
  const size_t length = lengthOverride >= 0 ? static_cast<size_t>(lengthOverride) : p.size() + payload.size();
  ext[4] = static_cast<uint8_t>(length);
  ext[5] = static_cast<uint8_t>(length >> 8);
  ext[6] = 0xEE;  // not read
  ext[7] = 0xEE;
  if (!payload.empty()) {
    const size_t header = p.size();
    p.resize(header + payload.size());
    std::copy(payload.begin(), payload.end(), p.begin() + static_cast<std::ptrdiff_t>(header));
  }
  return p;
}

inline std::vector<uint8_t> patterned(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

class RecordingSink : public RTPPacketSink, public RTCPPacketSink {
 public:
  struct Rtp {
    int32_t socketId;
    uint16_t sequence;
    std::vector<uint8_t> payload;
  };
  struct Rtcp {
    int32_t socketId;
    uint8_t type;
    uint16_t length;
    int32_t dataLength;
    std::vector<uint8_t> bytes;
  };

  int32_t onRTPPacket(int32_t, int32_t socketId, RTPPacket* p) override {
    std::lock_guard lock(mutex_);
    const auto pl = p->payload();
    rtp_.push_back({socketId, p->sequenceNumber(), {pl.begin(), pl.end()}});
    return 0;
  }
  int32_t onPeerAddress(int32_t, int32_t socketId, const char* address, uint16_t port) override {
    std::lock_guard lock(mutex_);
    peers_.push_back(std::to_string(socketId) + " " + address + ":" + std::to_string(port));
    return 0;
  }
  int32_t onConnectionClosed(int32_t, int32_t socketId) override {
    std::lock_guard lock(mutex_);
    closes_.push_back(socketId);
    return 0;
  }
  int32_t onRTCPPacket(int32_t, int32_t socketId, CRTCPPacket* p) override {
    std::lock_guard lock(mutex_);
    rtcp_.push_back(
        {socketId, p->packetType(), p->getLength(), p->dataLength(), {p->data(), p->data() + p->dataLength()}});
    return 0;
  }

  std::vector<Rtp> rtp() {
    std::lock_guard lock(mutex_);
    return rtp_;
  }
  std::vector<Rtcp> rtcp() {
    std::lock_guard lock(mutex_);
    return rtcp_;
  }
  std::vector<std::string> peers() {
    std::lock_guard lock(mutex_);
    return peers_;
  }
  std::vector<int32_t> closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  std::vector<uint8_t> allPayload() {
    std::lock_guard lock(mutex_);
    std::vector<uint8_t> all;
    for (const auto& r : rtp_) all.insert(all.end(), r.payload.begin(), r.payload.end());
    return all;
  }

 private:
  std::mutex mutex_;
  std::vector<Rtp> rtp_;
  std::vector<Rtcp> rtcp_;
  std::vector<std::string> peers_;
  std::vector<int32_t> closes_;
};

}  // namespace rv::test
