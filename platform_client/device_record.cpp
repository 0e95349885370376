/*
 * Unpacks one 292-byte device record: five text fields of 64, 64, 64, 32 and 64 bytes fill the
 * first 288, and the little-endian port takes the last four.
 */
#include "platform_client/device_record.h"

#include "foundation/byte_reader.h"
#include "platform_client/platform_pdu.h"

namespace rv {

DeviceRecord DeviceRecord::decode(std::span<const uint8_t, kBytes> in) {
  DeviceRecord d;
  d.deviceId = readFieldText(in.subspan(0, 64));
  d.userName = readFieldText(in.subspan(64, 64));
  d.password = readFieldText(in.subspan(128, 64));
  d.cameraIdBase = readFieldText(in.subspan(192, 32));
  d.deviceAddress = readFieldText(in.subspan(224, 64));
  d.devicePort = static_cast<int32_t>(le32(in, 288));
  return d;
}

}  // namespace rv
