#pragma once
// The checks a received RTP datagram and a received RTCP compound datagram must pass
// before their lengths are used.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

namespace rv {

inline constexpr int32_t kRtpHeaderOutside = -1;

// The RTP header length (fixed header, CSRC list, extension) when it lies inside the
// datagram, else kRtpHeaderOutside.
[[nodiscard]] int32_t rtpDatagramHeaderLength(std::span<const uint8_t> datagram);

// Walks the parts of an RTCP compound datagram by their length fields, calling `part` with
// each part's offset and its length in bytes. Every part moves the walk on by at least its
// 4-byte header; a part that runs past the datagram ends the walk and is not handed on.
// Returns the number of parts handed on; `overrun` says whether a part ran past.
size_t walkRtcpCompound(std::span<const uint8_t> datagram, const std::function<void(size_t, size_t)>& part,
                        bool* overrun = nullptr);

}  // namespace rv
