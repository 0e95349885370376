#include "player/yuv_to_rgb.h"

#include <immintrin.h>

#include <array>
#include <cstddef>

#include "player/yuv_tables.h"

namespace rv {

namespace {

struct BlockChroma {
  int32_t r;  // added to Y' for red
  int32_t g;  // subtracted from Y' for green
  int32_t b;  // added to Y' for blue
};

inline BlockChroma chromaOf(const YuvTables& t, uint8_t u, uint8_t v) {
  return {t.crToR[v], t.crToG[v] + t.cbToG[u], t.cbToB[u]};
}

inline void putPixel(const YuvTables& t, uint8_t y, const BlockChroma& c, uint8_t* px) {
  const int32_t yy = t.y[y];
  px[0] = t.clip((yy + c.b) >> 16);
  px[1] = t.clip((yy - c.g) >> 16);
  px[2] = t.clip((yy + c.r) >> 16);
}

// One 2 x 2 block: columns x, x + 1 of both rows of a pair.
inline void putBlock(const YuvTables& t, const uint8_t* y0, const uint8_t* y1, uint8_t u, uint8_t v, uint8_t* o0,
                     uint8_t* o1, int x) {
  const BlockChroma c = chromaOf(t, u, v);
  putPixel(t, y0[x], c, o0 + 3 * static_cast<ptrdiff_t>(x));
  putPixel(t, y0[x + 1], c, o0 + 3 * static_cast<ptrdiff_t>(x) + 3);
  putPixel(t, y1[x], c, o1 + 3 * static_cast<ptrdiff_t>(x));
  putPixel(t, y1[x + 1], c, o1 + 3 * static_cast<ptrdiff_t>(x) + 3);
}

struct RowPair {
  const uint8_t* y0;
  const uint8_t* y1;
  const uint8_t* u;
  const uint8_t* v;
  uint8_t* o0;
  uint8_t* o1;
};

inline RowPair rowPair(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height,
                       int pair) {
  const size_t w = static_cast<size_t>(width);
  const size_t outRow = 3 * w;
  const size_t r0 = 2 * static_cast<size_t>(pair);
  const size_t cw = w / 2;
  return {y + r0 * w,
          y + (r0 + 1) * w,
          u + static_cast<size_t>(pair) * cw,
          v + static_cast<size_t>(pair) * cw,
          out + (static_cast<size_t>(height) - 1 - r0) * outRow,
          out + (static_cast<size_t>(height) - 2 - r0) * outRow};
}

// Blocks from column `x` to the even width, by the table formula.
inline void tailBlocks(const YuvTables& t, const RowPair& p, int x, int evenWidth) {
  for (; x < evenWidth; x += 2) putBlock(t, p.y0, p.y1, p.u[x / 2], p.v[x / 2], p.o0, p.o1, x);
}

bool validSize(const uint8_t* y, const uint8_t* u, const uint8_t* v, const uint8_t* out, int width, int height) {
  return y != nullptr && u != nullptr && v != nullptr && out != nullptr && width >= 2 && height >= 2;
}

// --- AVX2: sixteen pixels of both rows per step --------------------------------------

// pshufb masks that interleave 16 B, 16 G and 16 R bytes into 48 bytes B G R B G R ...
struct InterleaveMasks {
  alignas(16) uint8_t m[3][3][16];  // [output chunk][channel B, G, R][byte]
};

constexpr InterleaveMasks makeInterleaveMasks() {
  InterleaveMasks masks{};
  for (int chunk = 0; chunk < 3; ++chunk)
    for (int k = 0; k < 16; ++k) {
      const int j = 16 * chunk + k;
      for (int ch = 0; ch < 3; ++ch) masks.m[chunk][ch][k] = (j % 3 == ch) ? static_cast<uint8_t>(j / 3) : 0x80;
    }
  return masks;
}

constexpr InterleaveMasks kInterleave = makeInterleaveMasks();

__attribute__((target("avx2"))) inline __m128i packToBytes16(__m256i lo, __m256i hi) {
  // Saturating packs clamp to 0..255 exactly as the clip table does for its range.
  __m256i w16 = _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
  __m256i b8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(w16, w16), 0xD8);
  return _mm256_castsi256_si128(b8);
}

__attribute__((target("avx2"))) inline void storeBgr(uint8_t* out, __m128i b, __m128i g, __m128i r) {
  for (int chunk = 0; chunk < 3; ++chunk) {
    const __m128i mb = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[chunk][0]));
    const __m128i mg = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[chunk][1]));
    const __m128i mr = _mm_load_si128(reinterpret_cast<const __m128i*>(kInterleave.m[chunk][2]));
    const __m128i v =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(b, mb), _mm_shuffle_epi8(g, mg)), _mm_shuffle_epi8(r, mr));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * static_cast<ptrdiff_t>(chunk)), v);
  }
}

static_assert(19530 + 19531 + 65536 == kYuvCrToR);
static_assert(20511 + 32768 == kYuvCrToG);
static_assert(1129 + 131072 == kYuvCbToB);
static_assert(10773 + 65536 == kYuvYScale);

// Every 32-bit lane holds the 16-bit factors (low, high) for _mm256_madd_epi16.
__attribute__((target("avx2"))) inline __m256i pair16(int32_t low, int32_t high) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(high) << 16) | static_cast<uint32_t>(low)));
}

// 76309 (Y - 16) = ((Y - 16) << 16) + 10773 (Y - 16). The lane's high half (0 or all
// ones) meets a zero factor.
__attribute__((target("avx2"))) inline __m256i scaleLuma(__m256i y) {
  return _mm256_add_epi32(_mm256_slli_epi32(y, 16), _mm256_madd_epi16(y, pair16(10773, 0)));
}

struct ChromaTerms {
  __m256i r[2];  // [pixels 0..7, pixels 8..15]
  __m256i g[2];
  __m256i b[2];
};

__attribute__((target("avx2"))) inline void convertRow16(const uint8_t* y, const ChromaTerms& c, uint8_t* out) {
  const __m128i y8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
  const __m256i k16 = _mm256_set1_epi32(16);
  const __m256i y0 = _mm256_sub_epi32(_mm256_cvtepu8_epi32(y8), k16);
  const __m256i y1 = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(y8, 8)), k16);
  __m256i yy[2] = {scaleLuma(y0), scaleLuma(y1)};
  __m256i r[2], g[2], b[2];
  for (int h = 0; h < 2; ++h) {
    r[h] = _mm256_srai_epi32(_mm256_add_epi32(yy[h], c.r[h]), 16);
    g[h] = _mm256_srai_epi32(_mm256_sub_epi32(yy[h], c.g[h]), 16);
    b[h] = _mm256_srai_epi32(_mm256_add_epi32(yy[h], c.b[h]), 16);
  }
  storeBgr(out, packToBytes16(b[0], b[1]), packToBytes16(g[0], g[1]), packToBytes16(r[0], r[1]));
}

__attribute__((target("avx2"))) inline ChromaTerms chromaTerms8(const uint8_t* u, const uint8_t* v) {
  const __m256i k128 = _mm256_set1_epi32(128);
  const __m256i cb = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(u))), k128);
  const __m256i cr = _mm256_sub_epi32(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v))), k128);
  // The products, exact in 32 bits, from shifts and 16-bit multiply-adds (the factors
  // split into a power of two and parts below 2^15):
  //   104597 c = (c << 16) + 19530 c + 19531 c
  //   53279 cr + 25675 cb = (cr << 15) + 20511 cr + 25675 cb
  //   132201 c = (c << 17) + 1129 c
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  const __m256i crPair = _mm256_or_si256(_mm256_and_si256(cr, low16), _mm256_slli_epi32(cr, 16));
  const __m256i crCb = _mm256_or_si256(_mm256_and_si256(cr, low16), _mm256_slli_epi32(cb, 16));
  const __m256i r = _mm256_add_epi32(_mm256_slli_epi32(cr, 16), _mm256_madd_epi16(crPair, pair16(19530, 19531)));
  const __m256i g = _mm256_add_epi32(_mm256_slli_epi32(cr, 15), _mm256_madd_epi16(crCb, pair16(20511, kYuvCbToG)));
  const __m256i b = _mm256_add_epi32(_mm256_slli_epi32(cb, 17), _mm256_madd_epi16(cb, pair16(1129, 0)));
  // Each chroma sample serves two neighbouring pixels.
  const __m256i lo = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  const __m256i hi = _mm256_setr_epi32(4, 4, 5, 5, 6, 6, 7, 7);
  return {{_mm256_permutevar8x32_epi32(r, lo), _mm256_permutevar8x32_epi32(r, hi)},
          {_mm256_permutevar8x32_epi32(g, lo), _mm256_permutevar8x32_epi32(g, hi)},
          {_mm256_permutevar8x32_epi32(b, lo), _mm256_permutevar8x32_epi32(b, hi)}};
}

// GCC 12's AVX-512 intrinsics start some results from an undefined vector, which its
// flow analysis reports as uninitialised (clang has no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// ---- AVX-512: 16 pixels a vector, each pixel's B, G, R gathered in one 32-bit lane and
// the lanes squeezed to 3 bytes, so the bytes leave in one masked store per 16 pixels.
// The products are exact in 32 bits (|76309 x 239|, |132201 x 128| < 2^31), so plain
// 32-bit multiplies give the reference's sums bit for bit.

struct ChromaTerms16 {
  __m512i r[2];  // [pixels 0..15, pixels 16..31]
  __m512i g[2];
  __m512i b[2];
};

__attribute__((target("avx512f,avx512bw"))) inline ChromaTerms16 chromaTerms16(const uint8_t* u, const uint8_t* v) {
  const __m512i k128 = _mm512_set1_epi32(128);
  const __m512i cb = _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u))), k128);
  const __m512i cr = _mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v))), k128);
  const __m512i r = _mm512_mullo_epi32(cr, _mm512_set1_epi32(kYuvCrToR));
  const __m512i g = _mm512_add_epi32(_mm512_mullo_epi32(cr, _mm512_set1_epi32(kYuvCrToG)),
                                     _mm512_mullo_epi32(cb, _mm512_set1_epi32(kYuvCbToG)));
  const __m512i b = _mm512_mullo_epi32(cb, _mm512_set1_epi32(kYuvCbToB));
  // Each chroma sample serves two neighbouring pixels.
  const __m512i lo = _mm512_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7);
  const __m512i hi = _mm512_setr_epi32(8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15);
  return {{_mm512_permutexvar_epi32(lo, r), _mm512_permutexvar_epi32(hi, r)},
          {_mm512_permutexvar_epi32(lo, g), _mm512_permutexvar_epi32(hi, g)},
          {_mm512_permutexvar_epi32(lo, b), _mm512_permutexvar_epi32(hi, b)}};
}

// Clamps as the clip table does for its range.
__attribute__((target("avx512f,avx512bw"))) inline __m512i clampByte(__m512i x) {
  return _mm512_min_epi32(_mm512_max_epi32(x, _mm512_setzero_si512()), _mm512_set1_epi32(255));
}

// 16 pixels of one row: Y bytes at `y`, chroma terms for them, 48 bytes out.
__attribute__((target("avx512f,avx512bw"))) inline void convert16(const uint8_t* y, __m512i cr, __m512i cg, __m512i cb,
                                                                  uint8_t* out) {
  const __m512i yy =
      _mm512_mullo_epi32(_mm512_sub_epi32(_mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(y))),
                                          _mm512_set1_epi32(16)),
                         _mm512_set1_epi32(kYuvYScale));
  const __m512i r = clampByte(_mm512_srai_epi32(_mm512_add_epi32(yy, cr), 16));
  const __m512i g = clampByte(_mm512_srai_epi32(_mm512_sub_epi32(yy, cg), 16));
  const __m512i b = clampByte(_mm512_srai_epi32(_mm512_add_epi32(yy, cb), 16));
  const __m512i bgr0 = _mm512_or_si512(_mm512_or_si512(b, _mm512_slli_epi32(g, 8)), _mm512_slli_epi32(r, 16));
  // In each 128-bit lane: four B G R 0 pixels to twelve bytes, then the four lanes' twelve
  // bytes side by side.
  const __m512i squeeze = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1));
  const __m512i packed = _mm512_shuffle_epi8(bgr0, squeeze);
  const __m512i gather = _mm512_setr_epi32(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, 3, 7, 11, 15);
  _mm512_mask_storeu_epi8(out, 0x0000FFFFFFFFFFFFull, _mm512_permutexvar_epi32(gather, packed));
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

bool yuvHasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
  return has;
}

__attribute__((target("avx512f,avx512bw"))) void i420ToRgb24Avx512(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                                                   uint8_t* out, int width, int height) {
  if (!validSize(y, u, v, out, width, height)) return;
  const YuvTables& t = buildYuvTables();
  const int evenWidth = width & ~1;
  const int wideWidth = width & ~31;
  for (int pair = 0; pair < height / 2; ++pair) {
    const RowPair p = rowPair(y, u, v, out, width, height, pair);
    int x = 0;
    for (; x < wideWidth; x += 32) {
      const ChromaTerms16 c = chromaTerms16(p.u + x / 2, p.v + x / 2);
      for (int h = 0; h < 2; ++h) {
        const ptrdiff_t at = x + ptrdiff_t{16} * h;
        convert16(p.y0 + at, c.r[h], c.g[h], c.b[h], p.o0 + 3 * at);
        convert16(p.y1 + at, c.r[h], c.g[h], c.b[h], p.o1 + 3 * at);
      }
    }
    tailBlocks(t, p, x, evenWidth);
  }
}

void i420ToRgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  if (!validSize(y, u, v, out, width, height)) return;
  const YuvTables& t = buildYuvTables();
  const int evenWidth = width & ~1;
  const int quadWidth = width & ~3;
  for (int pair = 0; pair < height / 2; ++pair) {
    const RowPair p = rowPair(y, u, v, out, width, height, pair);
    int x = 0;
    for (; x < quadWidth; x += 4) {
      putBlock(t, p.y0, p.y1, p.u[x / 2], p.v[x / 2], p.o0, p.o1, x);
      putBlock(t, p.y0, p.y1, p.u[x / 2 + 1], p.v[x / 2 + 1], p.o0, p.o1, x + 2);
    }
    tailBlocks(t, p, x, evenWidth);
  }
}

bool yuvHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

__attribute__((target("avx2"))) void i420ToRgb24Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                                     int width, int height) {
  if (!validSize(y, u, v, out, width, height)) return;
  const YuvTables& t = buildYuvTables();
  const int evenWidth = width & ~1;
  const int wideWidth = width & ~15;
  for (int pair = 0; pair < height / 2; ++pair) {
    const RowPair p = rowPair(y, u, v, out, width, height, pair);
    int x = 0;
    for (; x < wideWidth; x += 16) {
      const ChromaTerms c = chromaTerms8(p.u + x / 2, p.v + x / 2);
      convertRow16(p.y0 + x, c, p.o0 + 3 * static_cast<ptrdiff_t>(x));
      convertRow16(p.y1 + x, c, p.o1 + 3 * static_cast<ptrdiff_t>(x));
    }
    tailBlocks(t, p, x, evenWidth);
  }
}

void i420ToRgb24Simd(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  if (yuvHasAvx512())
    i420ToRgb24Avx512(y, u, v, out, width, height);
  else if (yuvHasAvx2())
    i420ToRgb24Avx2(y, u, v, out, width, height);
  else
    i420ToRgb24(y, u, v, out, width, height);
}

}  // namespace rv
