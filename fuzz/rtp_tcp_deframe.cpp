// RTP-over-TCP de-framing over arbitrary bytes cut into arbitrary chunks. The first bytes
// choose the chunk sizes. Below the stream buffer's size the chunking must not change which
// packets come out nor their payloads, and every payload lies inside its packet.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/rtp_packet.h"
#include "media/rtp_packet_sink.h"
#include "media/rtp_session.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

class Sink : public rv::RTPPacketSink {
 public:
  std::vector<uint8_t> seen;
  int32_t onRTPPacket(int32_t, int32_t, rv::RTPPacket* p) override {
    const auto pl = p->payload();
    check(pl.size() == static_cast<size_t>(p->payloadLength()) || pl.empty());
    check(p->payloadOffset() + p->payloadLength() <= p->capacity());
    seen.push_back(static_cast<uint8_t>(pl.size()));
    seen.insert(seen.end(), pl.begin(), pl.end());
    return 0;
  }
  int32_t onPeerAddress(int32_t, int32_t, const char*, uint16_t) override { return 0; }
  int32_t onConnectionClosed(int32_t, int32_t) override { return 0; }
};

std::vector<uint8_t> run(const uint8_t* data, size_t size, const uint8_t* cuts, size_t ncuts, int32_t socket) {
  Sink sink;
  rv::CRTPSession session(1, rv::CRTPSession::kReceiverReports, nullptr, rv::CRTPSession::Transport::kTcp);
  session.setPacketSink(&sink);
  size_t at = 0, c = 0;
  while (at < size) {
    size_t n = ncuts == 0 ? size : 1 + cuts[c++ % ncuts] * 37u;
    if (n > size - at) n = size - at;
    session.onData(socket, 0, data + at, static_cast<int32_t>(n));
    at += n;
  }
  return sink.seen;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t ncuts = data[0] % 8;
  const int32_t socket = (data[1] & 1) ? rv::CRTPSession::kLocalRtp : rv::CRTPSession::kRemoteRtp;
  if (size < 2 + ncuts) return 0;
  const uint8_t* cuts = data + 2;
  const uint8_t* body = data + 2 + ncuts;
  const size_t n = size - 2 - ncuts;
  const auto whole = run(body, n, nullptr, 0, socket);
  const auto chunked = run(body, n, cuts, ncuts, socket);
  check(whole == chunked);
  return 0;
}
