#pragma once
// Planar YUV 4:2:0 (I420: Y plane of width x height, then U and V planes of
// width / 2 x height / 2, all tightly packed) to a bottom-up 24-bit image: rows of
// 3 x width bytes, B, G, R per pixel, picture row 0 in the last output row. The
// colours follow the fixed-point tables of yuv_tables.h.
//
// The conversion works on 2 x 2 blocks that share one U and one V sample. With an odd
// width or height the last column or row has no chroma of its own and is left as the
// output buffer held it.

#include <cstdint>

namespace rv {

// The table-driven reference: two rows and four pixels per step.
void i420ToRgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height);

// The same result, bit for bit, through the fastest path this processor has.
void i420ToRgb24Simd(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height);

// The AVX2 path itself; call it only when yuvHasAvx2() says so.
bool yuvHasAvx2();
void i420ToRgb24Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height);
// The AVX-512 path (F, BW, VL and VBMI); call it only when yuvHasAvx512() says so.
bool yuvHasAvx512();
void i420ToRgb24Avx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height);

// The same conversions into a top-down image (picture row 0 in the first output row), the
// layout of a surface's off-screen image: written straight into it, the rows need no
// reordering on the way. The AVX2 and AVX-512 forms only where yuvHasAvx2() and
// yuvHasAvx512() say so, as above.
void i420ToRgb24TopDown(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height);
void i420ToRgb24TopDownSimd(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height);
void i420ToRgb24TopDownAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height);
void i420ToRgb24TopDownAvx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                              int height);

}  // namespace rv
