#pragma once
// The address of one platform service (72 bytes on the wire):
//   0 a b c d (IPv4, unsigned bytes) | 4 port int32le | 8 reserved (64), not read
// The service-addresses reply carries two: the media service, then the device-control service.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rv {

struct ServiceAddress {
  static constexpr size_t kBytes = 72;
  // Only both addresses and both ports of the reply matter: 72 + 8 bytes.
  static constexpr size_t kPairBytes = kBytes + 8;

  std::array<uint8_t, 4> addressBytes{};
  int32_t port = 0;

  // "%d.%d.%d.%d"
  std::string addressText() const;
  // The 8 bytes that matter of one entry.
  static ServiceAddress decode(std::span<const uint8_t, 8> in);
};

}  // namespace rv
