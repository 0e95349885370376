#pragma once
// "Bring the network up" for a handset-style caller: returns once a network interface
// other than loopback is up and carries an address, or after `timeoutMs`. Nothing is
// configured here; the call only waits for the system to have a data connection.

#include <cstdint>

namespace rv::platform {

inline constexpr int32_t kNetworkUp = 0;
inline constexpr int32_t kNetworkDown = -1;  // no such interface within the time

[[nodiscard]] int32_t bringNetworkUp(int32_t timeoutMs);

// True when an interface other than loopback is up with an IPv4 or IPv6 address now.
bool hasNonLoopbackInterface();

}  // namespace rv::platform
