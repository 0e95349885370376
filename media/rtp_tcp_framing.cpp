/*
 * Judges whether the bytes at the front of a stream can be a packet head, keeping no state, so a
 * caller may move on by one byte and ask again.
 */
#include "media/rtp_tcp_framing.h"

#include "foundation/byte_reader.h"

namespace rv {

RtpTcpHead parseRtpTcpHead(std::span<const uint8_t> unread, RtpTcpMarkerOrder order) {
  RtpTcpHead r;
  if (unread.size() < kRtpTcpMinHead) return r;
  const uint8_t* h = unread.data();
  const size_t cc = h[0] & 0x0F;
  const size_t headerBytes = kRtpTcpMinHead + 4 * cc;
  // The first byte alone decides this, so it is tested before waiting for the CSRC list.
  if ((h[0] & 0x10) == 0) {
    r.kind = RtpTcpHead::Kind::kBad;
    return r;
  }
  if (unread.size() < headerBytes) return r;
  const uint8_t* ext = h + 12 + 4 * cc;
  const bool markers = order == RtpTcpMarkerOrder::kNetwork
                           ? (ext[0] == 0 && ext[1] == 1 && ext[2] == 0 && ext[3] == 1)
                           : (ext[0] == 1 && ext[1] == 0 && ext[2] == 1 && ext[3] == 0);
  // Bytes 78 05 (hex) read as 0x0578, a packet of 1400 bytes.
  const size_t length = le16(ext + 4);
  if (!markers || length < headerBytes) {
    r.kind = RtpTcpHead::Kind::kBad;
    return r;
  }
  r.kind = RtpTcpHead::Kind::kGood;
  r.packetBytes = length;
  r.headerBytes = headerBytes;
  return r;
}

}  // namespace rv
