#pragma once
// Quarter and half turns of 8-bit planes and of whole I420 pictures.

#include <cstdint>

namespace rv {

enum class RotateDirection : int32_t {
  kClockwise = 1,         // destination is h wide and w high
  kHalfTurn = 2,          // destination is w wide and h high
  kCounterClockwise = 3,  // destination is h wide and w high
};

inline constexpr int32_t kRotateOk = 0;
inline constexpr int32_t kRotateNullPlane = -1;

// Turns a plane of w columns and h rows into `dst` (w x h bytes, not overlapping `src`).
// Clockwise: destination row i is source column i from the bottom row up. Half turn: the
// bytes in reverse order. Counter-clockwise: destination row k is source column
// w - 1 - k from the top row down. Any other direction writes nothing.
void rotatePlane(const uint8_t* src, uint8_t* dst, int32_t w, int32_t h, int32_t direction);

// Turns the Y plane (w x h) and the U and V planes (w / 2 x h / 2).
[[nodiscard]] int32_t rotatePlanes(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* yOut, uint8_t* uOut,
                                   uint8_t* vOut, int32_t w, int32_t h, int32_t direction);

}  // namespace rv
