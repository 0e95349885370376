#pragma once
// One camera channel of a device (104 bytes on the wire):
//   0 channelNumber int32le | 4 channelName text(68), zero-terminated | 72 streamParams (32)

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform_client/stream_params.h"

namespace rv {

struct ChannelRecord {
  static constexpr size_t kBytes = 104;
  static constexpr size_t kNameOffset = 4;
  static constexpr size_t kNameBytes = 68;
  static constexpr size_t kStreamParamsOffset = 72;

  int32_t channelNumber = 0;
  std::string channelName;  // system code page
  StreamParams streamParams;

  static ChannelRecord decode(std::span<const uint8_t, kBytes> in);
};

}  // namespace rv
