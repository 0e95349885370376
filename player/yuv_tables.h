#pragma once
// Fixed-point BT.601 tables for YUV 4:2:0 to RGB, 16.16 fixed point:
//   R = clip[(Y' + CrR) >> 16]
//   G = clip[(Y' - CrG - CbG) >> 16]
//   B = clip[(Y' + CbB) >> 16]
// with Y' = 76309 (Y - 16), CrR = 104597 (Cr - 128), CrG = 53279 (Cr - 128),
// CbG = 25675 (Cb - 128), CbB = 132201 (Cb - 128) and an arithmetic shift. Every sum
// lands in [-384, 639], the range of the clip table.

#include <array>
#include <cstddef>
#include <cstdint>

namespace rv {

inline constexpr int32_t kYuvYScale = 76309;
inline constexpr int32_t kYuvCrToR = 104597;
inline constexpr int32_t kYuvCrToG = 53279;
inline constexpr int32_t kYuvCbToG = 25675;
inline constexpr int32_t kYuvCbToB = 132201;
inline constexpr int32_t kClipLow = -384;
inline constexpr int32_t kClipHigh = 639;

struct YuvTables {
  std::array<int32_t, 256> y;
  std::array<int32_t, 256> crToR;
  std::array<int32_t, 256> crToG;
  std::array<int32_t, 256> cbToG;
  std::array<int32_t, 256> cbToB;
  std::array<uint8_t, kClipHigh - kClipLow + 1> clipTable;  // entry i - kClipLow for i

  uint8_t clip(int32_t i) const { return clipTable[static_cast<size_t>(i - kClipLow)]; }
};

// The process-wide tables. They are built once, on the first call (from any thread), and
// never change afterwards, so every renderer may read them while others initialise.
const YuvTables& buildYuvTables();

}  // namespace rv
