/*
 * Turns planes by writing the destination strictly in order and computing, for the chosen
 * direction, which source byte comes next. A picture is three such turns, with the chroma planes
 * at half size.
 */
#include "player/rotate_planes.h"

#include <algorithm>
#include <cstddef>

namespace rv {

void rotatePlane(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t direction) {
  if (src == nullptr || dst == nullptr || w <= 0 || h <= 0) return;
  const size_t width = static_cast<size_t>(w);
  const size_t height = static_cast<size_t>(h);
  switch (static_cast<RotateDirection>(direction)) {
    case RotateDirection::kClockwise:
      // A 3 x 2 plane abc/def becomes da/eb/fc: each column is read from the bottom row up.
      for (size_t i = 0; i < width; ++i)
        for (size_t r = 0; r < height; ++r) *dst++ = src[(height - 1 - r) * width + i];
      break;
    case RotateDirection::kHalfTurn:
      std::reverse_copy(src, src + width * height, dst);
      break;
    case RotateDirection::kCounterClockwise:
      // The same abc/def becomes cf/be/ad, starting from the last column.
      for (size_t k = 0; k < width; ++k)
        for (size_t r = 0; r < height; ++r) *dst++ = src[r * width + (width - 1 - k)];
      break;
    default:
      break;
  }
}

int32_t rotatePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* yOut, uint8_t* uOut, uint8_t* vOut,
                     int32_t w, int32_t h, int32_t direction) {
  // All six pointers are checked before any plane is written, so a null one leaves every output
  // untouched.
  if (y == nullptr || u == nullptr || v == nullptr || yOut == nullptr || uOut == nullptr || vOut == nullptr)
    return kRotateNullPlane;
  rotatePlane(y, yOut, w, h, direction);
  // Odd sizes round down: w = 5 gives chroma planes 2 columns wide.
  rotatePlane(u, uOut, w / 2, h / 2, direction);
  rotatePlane(v, vOut, w / 2, h / 2, direction);
  return kRotateOk;
}

}  // namespace rv
