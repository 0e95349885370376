#pragma once
// RTP over TCP as the media service frames it: packets back to back, each carrying its
// own length in a header extension of one word.
//
//   0        1        ...   12+4CC    14+4CC    16+4CC      18+4CC   20+4CC
//   |V P X CC| M PT |  ...  | 00 01   | 00 01   | len (LE)  | 2 bytes | payload ...
//              fixed header, CSRCs   profile   ext words   whole packet length
//
// X must be set; the profile and extension-length words must both read 1 (network order
// from the media service; low byte first on the local server side); `len` counts the
// whole packet from its first header byte, read low byte first. The two bytes after it
// are not read.

#include <cstddef>
#include <cstdint>
#include <span>

namespace rv {

enum class RtpTcpMarkerOrder { kNetwork, kLowByteFirst };

struct RtpTcpHead {
  enum class Kind { kNeedMore, kBad, kGood };
  Kind kind = Kind::kNeedMore;
  size_t packetBytes = 0;  // kGood: the whole packet
  size_t headerBytes = 0;  // kGood: 20 + 4*CC, where the payload starts
};

inline constexpr size_t kRtpTcpMinHead = 20;

// Looks at the head of `unread`; reads no byte beyond what it has. kNeedMore when the head
// (20 + 4*CC bytes) has not all arrived; the whole packet may still be short of packetBytes.
RtpTcpHead parseRtpTcpHead(std::span<const uint8_t> unread, RtpTcpMarkerOrder order);

}  // namespace rv
