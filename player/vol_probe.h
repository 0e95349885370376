#pragma once
// Reads a video-object-layer header (MPEG-4 Part 2) for the picture size.

#include <cstddef>
#include <cstdint>

namespace rv {

struct VolInfo {
  int32_t width = 0;
  int32_t height = 0;
  int32_t timeIncrementResolution = 0;
};

constexpr int32_t kVolFound = 0;
constexpr int32_t kVolNotFound = -1;

// 0 with the picture size when a rectangular layer header was read within length bytes;
// -1 when none was found or the headers are of a kind it does not handle. Never reads
// outside [data, data + length).
[[nodiscard]] int32_t probeMpeg4Vol(const uint8_t* data, size_t length, VolInfo& out);

}  // namespace rv
