/*
 * Decodes a service's IPv4 address and port from the wire and formats the address as dotted text.
 */
#include "platform_client/service_address.h"

#include <cstdio>

#include "foundation/byte_reader.h"
#include "platform_client/platform_pdu.h"

namespace rv {

std::string ServiceAddress::addressText() const {
  char text[16];
  std::snprintf(text, sizeof text, "%d.%d.%d.%d", addressBytes[0], addressBytes[1], addressBytes[2], addressBytes[3]);
  return text;
}

ServiceAddress ServiceAddress::decode(std::span<const uint8_t, 8> in) {
  ServiceAddress a;
  for (size_t i = 0; i < 4; ++i) a.addressBytes[i] = in[i];
  a.port = static_cast<int32_t>(le32(in, 4));
  return a;
}

}  // namespace rv
