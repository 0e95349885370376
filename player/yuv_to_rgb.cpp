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

// --- The vector paths' arithmetic -------------------------------------------------------
//
// Each channel is floor((76309 Y + C) / 2^16), clamped, where C holds the chroma product
// and the luma offset (-76309 x 16). Split both terms at bit 16, A = 76309 Y = Ah 2^16 + Al
// and C = Ch 2^16 + Cl with Al, Cl in [0, 2^16):
//   floor((A + C) / 2^16) = Ah + Ch + (Al + Cl >= 2^16) = Ah + Ch + (Al > 65535 - Cl)
// Every part fits a 16-bit lane (Ah <= 296, |Ch| <= 277), so the pixels run 16 bits wide
// and bit for bit as the tables: Ah = Y + (10773 Y >> 16) and Al = 10773 Y mod 2^16 come
// from one high and one low 16-bit multiply per pixel, Ch and 65535 - Cl once per chroma
// sample from exact 32-bit products. The saturating pack to bytes clamps as the clip table
// does for its range.

inline constexpr int32_t kLumaOffset = kYuvYScale * 16;
inline constexpr int32_t kYuvYScaleLow = kYuvYScale - 65536;  // 10773
static_assert(kYuvYScaleLow > 0 && kYuvYScaleLow < 65536);

// C = factor x sample + bias for each channel, the sample taken as 0..255.
inline constexpr int32_t kBiasB = -kYuvCbToB * 128 - kLumaOffset;
inline constexpr int32_t kBiasR = -kYuvCrToR * 128 - kLumaOffset;
inline constexpr int32_t kBiasG = (kYuvCrToG + kYuvCbToG) * 128 - kLumaOffset;

// --- AVX2: 32 pixels of both rows per step ------------------------------------------
//
// The Y bytes, read as 16-bit words, hold an even pixel in the low byte and the odd pixel
// beside it in the high byte: both belong to chroma sample j of word j. So the even and the
// odd pixels are converted apart, each against the chroma terms in sample order, and no
// chroma term needs doubling; the byte shuffles that interleave B, G and R put the pixels
// back in order.

// The chroma bytes in the order that makes the 32- to 16-bit packs give sample order: the
// packs take four samples from each source per lane.
alignas(16) constexpr uint8_t kChromaPackOrder[16] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7, 12, 13, 14, 15};

// Ch and the carry threshold of one channel for 16 chroma samples, in sample order. The
// threshold's sign bit is flipped, so that a signed compare decides the unsigned
// Al > 65535 - Cl.
struct ChannelTerms {
  __m256i high;
  __m256i threshold;
};

__attribute__((target("avx2"))) inline ChannelTerms channelTerms(__m256i c0, __m256i c1) {
  const __m256i low16 = _mm256_set1_epi32(0xFFFF);
  return {_mm256_packs_epi32(_mm256_srai_epi32(c0, 16), _mm256_srai_epi32(c1, 16)),
          _mm256_xor_si256(_mm256_packus_epi32(_mm256_andnot_si256(c0, low16), _mm256_andnot_si256(c1, low16)),
                           _mm256_set1_epi16(static_cast<int16_t>(0x8000)))};
}

struct ChromaTerms {
  ChannelTerms b, g, r;
};

__attribute__((target("avx2"))) inline ChromaTerms chromaTerms16(const uint8_t* u, const uint8_t* v) {
  const __m128i order = _mm_load_si128(reinterpret_cast<const __m128i*>(kChromaPackOrder));
  const __m128i u8 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)), order);
  const __m128i v8 = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)), order);
  const __m256i cb[2] = {_mm256_cvtepu8_epi32(u8), _mm256_cvtepu8_epi32(_mm_srli_si128(u8, 8))};
  const __m256i cr[2] = {_mm256_cvtepu8_epi32(v8), _mm256_cvtepu8_epi32(_mm_srli_si128(v8, 8))};
  __m256i b[2], g[2], r[2];
  for (int h = 0; h < 2; ++h) {
    b[h] = _mm256_add_epi32(_mm256_mullo_epi32(cb[h], _mm256_set1_epi32(kYuvCbToB)), _mm256_set1_epi32(kBiasB));
    r[h] = _mm256_add_epi32(_mm256_mullo_epi32(cr[h], _mm256_set1_epi32(kYuvCrToR)), _mm256_set1_epi32(kBiasR));
    g[h] = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(cr[h], _mm256_set1_epi32(-kYuvCrToG)),
                                             _mm256_mullo_epi32(cb[h], _mm256_set1_epi32(-kYuvCbToG))),
                            _mm256_set1_epi32(kBiasG));
  }
  return {channelTerms(b[0], b[1]), channelTerms(g[0], g[1]), channelTerms(r[0], r[1])};
}

// One channel of 16 pixels (the even or the odd ones): Ah + Ch, plus one where the carry
// threshold is passed.
__attribute__((target("avx2"))) inline __m256i channel16(__m256i ah, __m256i alFlipped, const ChannelTerms& c) {
  const __m256i carry = _mm256_cmpgt_epi16(alFlipped, c.threshold);  // all ones where it carries
  return _mm256_sub_epi16(_mm256_add_epi16(ah, c.high), carry);
}

// pshufb masks that interleave the B, G and R bytes of 32 pixels into 96 bytes. After the
// pack of the even and odd results, each 128-bit lane holds 16 pixels: pixel q of the lane
// (0..15) at q / 2 when even, at 8 + q / 2 when odd. Both lanes make 48 bytes the same way,
// so shuffle k gives the k-th 16 bytes of the low lane's pixels in the low lane and those
// of the high lane's pixels in the high lane: no byte crosses a lane.
struct BgrShuffles {
  alignas(32) uint8_t m[3][3][32];  // [16-byte piece][channel B, G, R][byte]
};

constexpr BgrShuffles makeBgrShuffles() {
  BgrShuffles t{};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 32; ++i) {
      const int o = 16 * k + i % 16, q = o / 3;
      for (int ch = 0; ch < 3; ++ch)
        t.m[k][ch][i] = o % 3 == ch ? static_cast<uint8_t>(q % 2 == 0 ? q / 2 : 8 + q / 2) : 0x80;
    }
  return t;
}

constexpr BgrShuffles kBgrShuffles = makeBgrShuffles();

__attribute__((target("avx2"))) inline __m256i shuffleMask(int k, int ch) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(kBgrShuffles.m[k][ch]));
}

// 32 pixels of one row: Y bytes at `y`, 96 bytes out.
__attribute__((target("avx2"))) inline void convertRow32(const uint8_t* y, const ChromaTerms& c, uint8_t* out) {
  const __m256i y8 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
  const __m256i scale = _mm256_set1_epi16(static_cast<int16_t>(kYuvYScaleLow));
  const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i pixels[2] = {_mm256_and_si256(y8, _mm256_set1_epi16(0x00FF)), _mm256_srli_epi16(y8, 8)};
  __m256i b[2], g[2], r[2];  // [even, odd]
  for (int h = 0; h < 2; ++h) {
    const __m256i ah = _mm256_add_epi16(pixels[h], _mm256_mulhi_epu16(pixels[h], scale));
    const __m256i al = _mm256_xor_si256(_mm256_mullo_epi16(pixels[h], scale), flip);
    b[h] = channel16(ah, al, c.b);
    g[h] = channel16(ah, al, c.g);
    r[h] = channel16(ah, al, c.r);
  }
  const __m256i bgr[3] = {_mm256_packus_epi16(b[0], b[1]), _mm256_packus_epi16(g[0], g[1]),
                          _mm256_packus_epi16(r[0], r[1])};
  for (int k = 0; k < 3; ++k) {
    const __m256i v = _mm256_or_si256(
        _mm256_or_si256(_mm256_shuffle_epi8(bgr[0], shuffleMask(k, 0)), _mm256_shuffle_epi8(bgr[1], shuffleMask(k, 1))),
        _mm256_shuffle_epi8(bgr[2], shuffleMask(k, 2)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * k), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48 + 16 * k), _mm256_extracti128_si256(v, 1));
  }
}

// GCC 12's AVX-512 intrinsics start some results from an undefined vector, which its
// flow analysis reports as uninitialised (clang has no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// ---- AVX-512 (F, BW, VL, VBMI): 64 pixels of both rows per step, the row's tail through
// masked loads and stores, and the bytes interleaved by two-table byte permutes.

#define RV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

struct ChannelTerms64 {
  __m512i high[2];  // [pixels 0..31, pixels 32..63]
  __m512i threshold[2];
};

RV_AVX512 inline ChannelTerms64 channelTerms64(__m512i c0, __m512i c1) {
  const __m512i low16 = _mm512_set1_epi32(0xFFFF);
  const __m512i high = _mm512_packs_epi32(_mm512_srai_epi32(c0, 16), _mm512_srai_epi32(c1, 16));
  const __m512i threshold = _mm512_packus_epi32(_mm512_andnot_si512(c0, low16), _mm512_andnot_si512(c1, low16));
  // Lane i of the packs holds samples 4i..4i+3 and 16+4i..16+4i+3; doubling each word puts
  // pixels 0..31 and 32..63 in order.
  return {{_mm512_unpacklo_epi16(high, high), _mm512_unpackhi_epi16(high, high)},
          {_mm512_unpacklo_epi16(threshold, threshold), _mm512_unpackhi_epi16(threshold, threshold)}};
}

struct ChromaTerms64 {
  ChannelTerms64 b, g, r;
};

// `chromaMask` selects the chroma bytes that exist (a row's tail has fewer than 32).
RV_AVX512 inline ChromaTerms64 chromaTerms64(const uint8_t* u, const uint8_t* v, __mmask32 chromaMask) {
  const __m256i u8 = _mm256_maskz_loadu_epi8(chromaMask, u);
  const __m256i v8 = _mm256_maskz_loadu_epi8(chromaMask, v);
  const __m512i cb[2] = {_mm512_cvtepu8_epi32(_mm256_castsi256_si128(u8)),
                         _mm512_cvtepu8_epi32(_mm256_extracti128_si256(u8, 1))};
  const __m512i cr[2] = {_mm512_cvtepu8_epi32(_mm256_castsi256_si128(v8)),
                         _mm512_cvtepu8_epi32(_mm256_extracti128_si256(v8, 1))};
  __m512i b[2], g[2], r[2];
  for (int h = 0; h < 2; ++h) {
    b[h] = _mm512_add_epi32(_mm512_mullo_epi32(cb[h], _mm512_set1_epi32(kYuvCbToB)), _mm512_set1_epi32(kBiasB));
    r[h] = _mm512_add_epi32(_mm512_mullo_epi32(cr[h], _mm512_set1_epi32(kYuvCrToR)), _mm512_set1_epi32(kBiasR));
    g[h] = _mm512_add_epi32(_mm512_add_epi32(_mm512_mullo_epi32(cr[h], _mm512_set1_epi32(-kYuvCrToG)),
                                             _mm512_mullo_epi32(cb[h], _mm512_set1_epi32(-kYuvCbToG))),
                            _mm512_set1_epi32(kBiasG));
  }
  return {channelTerms64(b[0], b[1]), channelTerms64(g[0], g[1]), channelTerms64(r[0], r[1])};
}

RV_AVX512 inline __m512i channel32(__m512i ah, __m512i al, const ChannelTerms64& c, int h) {
  const __m512i sum = _mm512_add_epi16(ah, c.high[h]);
  return _mm512_mask_add_epi16(sum, _mm512_cmpgt_epu16_mask(al, c.threshold[h]), sum, _mm512_set1_epi16(1));
}

// Byte permutes that turn the packed channels into 192 bytes B G R B G R ... After the packs,
// for pixel p = 8 k + j (j < 8):
//   bgLow (p < 32):  B at 16 k + j, G at 16 k + 8 + j;  bgHigh (p >= 32): the same for p - 32
//   red: p < 32 at 16 k + j, p >= 32 at 16 (k - 4) + 8 + j
// An index's bit 6 picks the second table.
struct BgrPermutes {
  alignas(64) uint8_t first[3][64];  // output vector 0: bgLow | red; 1: bgLow | bgHigh; 2: bgHigh | red
  alignas(64) uint8_t red1[64];      // output vector 1's red bytes, from red alone
};

constexpr uint8_t bgIndex(int p, int ch) {
  return static_cast<uint8_t>(16 * ((p % 32) / 8) + (ch == 1 ? 8 : 0) + p % 8);
}
constexpr uint8_t redIndex(int p) {
  return static_cast<uint8_t>(p < 32 ? 16 * (p / 8) + p % 8 : 16 * ((p - 32) / 8) + 8 + p % 8);
}

constexpr BgrPermutes makeBgrPermutes() {
  BgrPermutes t{};
  for (int vec = 0; vec < 3; ++vec)
    for (int i = 0; i < 64; ++i) {
      const int o = 64 * vec + i, p = o / 3, ch = o % 3;
      uint8_t& f = t.first[vec][i];
      if (vec == 1) {
        f = ch == 2 ? 0 : static_cast<uint8_t>(bgIndex(p, ch) | (p >= 32 ? 64 : 0));
        t.red1[i] = ch == 2 ? redIndex(p) : 0;
      } else {
        f = ch == 2 ? static_cast<uint8_t>(64 | redIndex(p)) : bgIndex(p, ch);
      }
    }
  return t;
}

constexpr BgrPermutes kBgrPermutes = makeBgrPermutes();

constexpr uint64_t kRedOfVector1 = [] {
  uint64_t m = 0;
  for (int i = 0; i < 64; ++i)
    if ((64 + i) % 3 == 2) m |= uint64_t{1} << i;
  return m;
}();

// Which bytes of a 64-pixel step exist: all of them, or a row's tail of `pixels` (even).
struct StepMasks {
  __mmask64 luma;
  __mmask32 chroma;
  __mmask64 out[3];
};

constexpr uint64_t lowBits(int n) { return n >= 64 ? ~uint64_t{0} : n <= 0 ? 0 : (uint64_t{1} << n) - 1; }

inline StepMasks stepMasks(int pixels) {
  return {lowBits(pixels),
          static_cast<__mmask32>(lowBits(pixels / 2)),
          {lowBits(3 * pixels), lowBits(3 * pixels - 64), lowBits(3 * pixels - 128)}};
}

// 64 pixels of one row (fewer where the masks say so): Y bytes at `y`, BGR bytes to `out`.
RV_AVX512 inline void convertRow64(const uint8_t* y, const ChromaTerms64& c, const StepMasks& m, uint8_t* out) {
  const __m512i y8 = _mm512_maskz_loadu_epi8(m.luma, y);
  const __m512i scale = _mm512_set1_epi16(static_cast<int16_t>(kYuvYScaleLow));
  const __m256i halves[2] = {_mm512_castsi512_si256(y8), _mm512_extracti64x4_epi64(y8, 1)};
  __m512i b[2], g[2], r[2];
  for (int h = 0; h < 2; ++h) {
    const __m512i yw = _mm512_cvtepu8_epi16(halves[h]);
    const __m512i ah = _mm512_add_epi16(yw, _mm512_mulhi_epu16(yw, scale));
    const __m512i al = _mm512_mullo_epi16(yw, scale);
    b[h] = channel32(ah, al, c.b, h);
    g[h] = channel32(ah, al, c.g, h);
    r[h] = channel32(ah, al, c.r, h);
  }
  const __m512i bgLow = _mm512_packus_epi16(b[0], g[0]);
  const __m512i bgHigh = _mm512_packus_epi16(b[1], g[1]);
  const __m512i red = _mm512_packus_epi16(r[0], r[1]);
  const __m512i v0 = _mm512_permutex2var_epi8(bgLow, _mm512_load_si512(kBgrPermutes.first[0]), red);
  const __m512i bg1 = _mm512_permutex2var_epi8(bgLow, _mm512_load_si512(kBgrPermutes.first[1]), bgHigh);
  const __m512i v1 = _mm512_mask_permutexvar_epi8(bg1, kRedOfVector1, _mm512_load_si512(kBgrPermutes.red1), red);
  const __m512i v2 = _mm512_permutex2var_epi8(bgHigh, _mm512_load_si512(kBgrPermutes.first[2]), red);
  _mm512_mask_storeu_epi8(out, m.out[0], v0);
  _mm512_mask_storeu_epi8(out + 64, m.out[1], v1);
  _mm512_mask_storeu_epi8(out + 128, m.out[2], v2);
}

#undef RV_AVX512

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace

bool yuvHasAvx512() {
  static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                          __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
  return has;
}

__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void i420ToRgb24Avx512(const uint8_t* y,
                                                                                       const uint8_t* u,
                                                                                       const uint8_t* v, uint8_t* out,
                                                                                       int width, int height) {
  if (!validSize(y, u, v, out, width, height)) return;
  const int evenWidth = width & ~1;
  const int wideWidth = evenWidth & ~63;
  const StepMasks whole = stepMasks(64);
  const StepMasks tail = stepMasks(evenWidth - wideWidth);
  for (int pair = 0; pair < height / 2; ++pair) {
    const RowPair p = rowPair(y, u, v, out, width, height, pair);
    int x = 0;
    for (; x < wideWidth; x += 64) {
      const ChromaTerms64 c = chromaTerms64(p.u + x / 2, p.v + x / 2, whole.chroma);
      convertRow64(p.y0 + x, c, whole, p.o0 + 3 * static_cast<ptrdiff_t>(x));
      convertRow64(p.y1 + x, c, whole, p.o1 + 3 * static_cast<ptrdiff_t>(x));
    }
    if (x < evenWidth) {
      const ChromaTerms64 c = chromaTerms64(p.u + x / 2, p.v + x / 2, tail.chroma);
      convertRow64(p.y0 + x, c, tail, p.o0 + 3 * static_cast<ptrdiff_t>(x));
      convertRow64(p.y1 + x, c, tail, p.o1 + 3 * static_cast<ptrdiff_t>(x));
    }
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
  const int wideWidth = width & ~31;
  for (int pair = 0; pair < height / 2; ++pair) {
    const RowPair p = rowPair(y, u, v, out, width, height, pair);
    int x = 0;
    for (; x < wideWidth; x += 32) {
      const ChromaTerms c = chromaTerms16(p.u + x / 2, p.v + x / 2);
      convertRow32(p.y0 + x, c, p.o0 + 3 * static_cast<ptrdiff_t>(x));
      convertRow32(p.y1 + x, c, p.o1 + 3 * static_cast<ptrdiff_t>(x));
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
