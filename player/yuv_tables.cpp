/*
 * Precomputes the colour products and the clamp, so converting a pixel takes only lookups,
 * additions and shifts.
 */
#include "player/yuv_tables.h"

namespace rv {

namespace {

YuvTables makeTables() {
  YuvTables t{};
  for (int32_t i = 0; i < 256; ++i) {
    t.y[i] = kYuvYScale * (i - 16);
    t.crToR[i] = kYuvCrToR * (i - 128);
    t.crToG[i] = kYuvCrToG * (i - 128);
    t.cbToG[i] = kYuvCbToG * (i - 128);
    t.cbToB[i] = kYuvCbToB * (i - 128);
  }
  // Shifted by 384: -384 lands at index 0, 255 at 639, 639 at 1023.
  for (int32_t i = kClipLow; i <= kClipHigh; ++i)
    t.clipTable[static_cast<size_t>(i - kClipLow)] = static_cast<uint8_t>(i < 0 ? 0 : (i > 255 ? 255 : i));
  return t;
}

}  // namespace

const YuvTables& buildYuvTables() {
  static const YuvTables tables = makeTables();
  return tables;
}

}  // namespace rv
