#pragma once
// One device of the platform (292 bytes on the wire; texts zero-terminated, system code page):
//   0 deviceId text(64) | 64 userName text(64) | 128 password text(64)
//   192 cameraIdBase text(32) | 224 deviceAddress text(64), dotted IPv4 | 288 devicePort int32le
// The device's user name and password are secrets: never print them.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace rv {

struct DeviceRecord {
  static constexpr size_t kBytes = 292;

  std::string deviceId;  // key of the catalogue, body of the channels request
  std::string userName;
  std::string password;
  std::string cameraIdBase;  // channel keys are "%s$%d" of this and the channel number
  std::string deviceAddress;
  int32_t devicePort = 0;

  static DeviceRecord decode(std::span<const uint8_t, kBytes> in);
};

}  // namespace rv
