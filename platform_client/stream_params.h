#pragma once
// The stream parameters of a channel (32 bytes on the wire, little-endian), later sent as
// the query of the stream request:
//   0 TC_bTCode u8 | 1..3 not read | 4 TC_StreamType | 8 TC_ECBitRate | 12 TC_ECWidth
//   16 TC_ECHeight | 20 TC_ECFRate (fps) | 24 TC_ECKeyInter | 28 TC_ECQuality   (int32 each)

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace rv {

struct StreamParams {
  static constexpr size_t kBytes = 32;

  uint8_t TC_bTCode = 0;
  int32_t TC_StreamType = 0;
  int32_t TC_ECBitRate = 0;
  int32_t TC_ECWidth = 0;
  int32_t TC_ECHeight = 0;
  int32_t TC_ECFRate = 0;
  int32_t TC_ECKeyInter = 0;
  int32_t TC_ECQuality = 0;

  static StreamParams decode(std::span<const uint8_t, kBytes> in);
  bool operator==(const StreamParams&) const = default;
};

// The query of the stream request that asks the media service for these parameters:
//   "?TC_bTCode=%d&TC_StreamType=%d&TC_ECBitRate=%d&TC_ECWidth=%d&TC_ECHeight=%d&TC_ECFRate=%d
//    &TC_ECKeyInter=%d&TC_ECQuality=%d"   (no line break)
std::string streamQuery(const StreamParams& p);

// The key that names one channel of a device to the media service and the platform: "%s$%d"
// of the device's camera id base (or device id) and the channel number. Not cut here: a
// receiver with a fixed-width field cuts the whole key to that field.
std::string channelKey(std::string_view cameraIdBase, int32_t channelNumber);

}  // namespace rv
