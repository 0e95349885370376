#pragma once
// Local RTP ports for the UDP transport: even ports from 4,588 to 34,586, handed out in
// turn and then from the start again (15,000 of them). Any thread may ask.

#include <cstdint>

namespace rv {

inline constexpr int32_t kFirstRtpPort = 4588;
inline constexpr int32_t kRtpPortEnd = 34588;  // first port past the range
inline constexpr int32_t kRtpPortCount = (kRtpPortEnd - kFirstRtpPort) / 2;

int32_t allocateRtpPort();

}  // namespace rv
