/*
 * Bounds checks on received lengths, made before anything indexes by them. One function measures
 * an RTP header, the other steps through an RTCP compound.
 */
#include "media/rtp_datagram.h"

#include "foundation/byte_reader.h"

namespace rv {

int32_t rtpDatagramHeaderLength(std::span<const uint8_t> d) {
  constexpr size_t kFixed = 12;
  if (d.size() < kFixed) return kRtpHeaderOutside;
  size_t header = kFixed + 4 * static_cast<size_t>(d[0] & 0x0F);
  if ((d[0] & 0x10) != 0) {
    if (d.size() < header + 4) return kRtpHeaderOutside;
    // With two CSRC words and an extension of 3 words, 20 grows by 16 to 36.
    header += 4 * (static_cast<size_t>(be16(d, header + 2)) + 1);
  }
  if (d.size() < header) return kRtpHeaderOutside;
  return static_cast<int32_t>(header);
}

size_t walkRtcpCompound(std::span<const uint8_t> d, const std::function<void(size_t, size_t)>& part, bool* overrun) {
  constexpr size_t kHeader = 4;
  if (overrun != nullptr) *overrun = false;
  size_t at = 0;
  size_t parts = 0;
  // at never passes the size, so the subtraction cannot wrap; 1 to 3 trailing bytes end the walk
  // without an overrun.
  while (d.size() - at >= kHeader) {
    const size_t bytes = (static_cast<size_t>(be16(d, at + 2)) + 1) * 4;
    if (bytes > d.size() - at) {
      if (overrun != nullptr) *overrun = true;
      break;
    }
    part(at, bytes);
    ++parts;
    at += bytes;
  }
  return parts;
}

}  // namespace rv
