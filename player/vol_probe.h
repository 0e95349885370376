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

// The picture size XviD takes from the layer header whose start code (00 00 01 20-2F)
// begins at data: the fields the probe reads, but for every object type, since XviD does not
// check it, and with the bits after length read as zero, as XviD reads its zero-padded
// input. 0 with the size for a rectangular layer; -1 for a layer of another shape (which
// carries no size) or when data does not begin with a layer start code.
[[nodiscard]] int32_t readMpeg4LayerSize(const uint8_t* data, size_t length, VolInfo& out);

}  // namespace rv
