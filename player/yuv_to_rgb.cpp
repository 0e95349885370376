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

// `kTopDown`: picture row r into output row r; else into output row height - 1 - r.
template <bool kTopDown>
inline RowPair rowPair(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height,
                       int pair) {
  const size_t w = static_cast<size_t>(width);
  const size_t outRow = 3 * w;
  const size_t r0 = 2 * static_cast<size_t>(pair);
  const size_t cw = w / 2;
  const size_t o0 = kTopDown ? r0 : static_cast<size_t>(height) - 1 - r0;
  const size_t o1 = kTopDown ? r0 + 1 : static_cast<size_t>(height) - 2 - r0;
  return {y + r0 * w,        y + (r0 + 1) * w, u + static_cast<size_t>(pair) * cw, v + static_cast<size_t>(pair) * cw,
          out + o0 * outRow, out + o1 * outRow};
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
// sample the same way: a factor splits into q 2^16 + r (0 <= r < 2^16), so
//   factor x c = (q c + (r c >> 16)) 2^16 + (r c mod 2^16)
// from one high and one low 16-bit multiply, and the low halves' sums carry into Ch as the
// pixels' do. The saturating pack to bytes clamps as the clip table does for its range.

inline constexpr int32_t kLumaOffset = kYuvYScale * 16;
inline constexpr int32_t kYuvYScaleLow = kYuvYScale - 65536;  // 10773
static_assert(kYuvYScaleLow > 0 && kYuvYScaleLow < 65536);

// C = factor x sample + bias for each channel, the sample taken as 0..255.
inline constexpr int32_t kBiasB = -kYuvCbToB * 128 - kLumaOffset;
inline constexpr int32_t kBiasR = -kYuvCrToR * 128 - kLumaOffset;
inline constexpr int32_t kBiasG = (kYuvCrToG + kYuvCbToG) * 128 - kLumaOffset;

// The 16-bit parts of factor = q 2^16 + r.
struct Factor16 {
  int32_t q;
  uint16_t r;
};

constexpr Factor16 factor16(int32_t factor) { return {factor >> 16, static_cast<uint16_t>(factor & 0xFFFF)}; }

// bias = bh 2^16 + bl: Ch gets bh, and a low sum s carries when s > 65535 - bl, which is
// also the threshold's constant: 65535 - (s + bl) = (65535 - bl) - s modulo 2^16.
struct Bias16 {
  int16_t bh;
  uint16_t limit;  // 65535 - bl
};

constexpr Bias16 bias16(int32_t bias) {
  return {static_cast<int16_t>(bias >> 16), static_cast<uint16_t>(65535 - (bias & 0xFFFF))};
}

static_assert(factor16(kYuvCbToB).q == 2 && factor16(kYuvCrToR).q == 1);
static_assert(factor16(-kYuvCrToG).q == -1 && factor16(-kYuvCbToG).q == -1);

// --- AVX2: 32 pixels of both rows per step ------------------------------------------
//
// The Y bytes, read as 16-bit words, hold an even pixel in the low byte and the odd pixel
// beside it in the high byte: both belong to chroma sample j of word j. So the even and the
// odd pixels are converted apart, each against the chroma terms in sample order, and no
// chroma term needs doubling; the byte shuffles that interleave B, G and R put the pixels
// back in order.

// Ch and the carry threshold of one channel for 16 chroma samples, in sample order. The
// threshold's sign bit is flipped, so that a signed compare decides the unsigned
// Al > 65535 - Cl.
struct ChannelTerms {
  __m256i high;
  __m256i threshold;
};

__attribute__((target("avx2"))) inline __m256i splat16x16(int32_t value) {
  return _mm256_set1_epi16(static_cast<int16_t>(value));
}

// x with its sign bit flipped: a signed compare of flipped words is the unsigned compare.
__attribute__((target("avx2"))) inline __m256i flipped(__m256i x) { return _mm256_xor_si256(x, splat16x16(0x8000)); }

// Ch and the threshold of C = q c 2^16 + (r c + bias): `qc` is q c, `low` the low halves of
// the products summed (modulo 2^16), `high` their high halves summed with the carries so far.
__attribute__((target("avx2"))) inline ChannelTerms finishTerms16(__m256i qc, __m256i high, __m256i low, Bias16 bias) {
  const __m256i carry = _mm256_cmpgt_epi16(flipped(low), splat16x16(bias.limit ^ 0x8000));  // all ones
  const __m256i sum = _mm256_add_epi16(_mm256_add_epi16(qc, high), splat16x16(bias.bh));
  return {_mm256_sub_epi16(sum, carry), flipped(_mm256_sub_epi16(splat16x16(bias.limit), low))};
}

// A channel of one chroma plane: C = factor x c + bias (q of 1 or 2).
__attribute__((target("avx2"))) inline ChannelTerms planeTerms16(__m256i c, Factor16 f, Bias16 bias) {
  const __m256i r = splat16x16(f.r);
  const __m256i qc = f.q == 2 ? _mm256_add_epi16(c, c) : c;
  return finishTerms16(qc, _mm256_mulhi_epu16(c, r), _mm256_mullo_epi16(c, r), bias);
}

struct ChromaTerms {
  ChannelTerms b, g, r;
};

__attribute__((target("avx2"))) inline ChromaTerms chromaTerms16(const uint8_t* u, const uint8_t* v) {
  const __m256i cb = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u)));
  const __m256i cr = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v)));
  // G: C = -53279 cr - 25675 cb + bias, both factors -2^16 + r; the two low halves may
  // carry once between them and once more with the bias.
  constexpr Factor16 fr = factor16(-kYuvCrToG), fb = factor16(-kYuvCbToG);
  const __m256i lowR = _mm256_mullo_epi16(cr, splat16x16(fr.r));
  const __m256i low = _mm256_add_epi16(lowR, _mm256_mullo_epi16(cb, splat16x16(fb.r)));
  const __m256i high =
      _mm256_add_epi16(_mm256_mulhi_epu16(cr, splat16x16(fr.r)), _mm256_mulhi_epu16(cb, splat16x16(fb.r)));
  const __m256i carried = _mm256_cmpgt_epi16(flipped(lowR), flipped(low));  // low < lowR: all ones
  const __m256i qc = _mm256_sub_epi16(_mm256_setzero_si256(), _mm256_add_epi16(cr, cb));
  return {planeTerms16(cb, factor16(kYuvCbToB), bias16(kBiasB)),
          finishTerms16(qc, _mm256_sub_epi16(high, carried), low, bias16(kBiasG)),
          planeTerms16(cr, factor16(kYuvCrToR), bias16(kBiasR))};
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + ptrdiff_t{16} * k), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 48 + ptrdiff_t{16} * k), _mm256_extracti128_si256(v, 1));
  }
}

// GCC 12's AVX-512 intrinsics start some results from an undefined vector, which its
// flow analysis reports as uninitialised (clang has no such warning).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// ---- AVX-512 (F, BW, VL, VBMI): 64 pixels of both rows per step, the row's tail through
// masked loads and stores, and the bytes interleaved by two-table byte permutes. As in the
// AVX2 path, the even and the odd pixels go apart against chroma terms in sample order, 32
// samples a vector; the carries come from unsigned compares.

#define RV_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

struct ChannelTerms64 {
  __m512i high;       // Ch for samples 0..31
  __m512i threshold;  // 65535 - Cl
};

RV_AVX512 inline __m512i splat16(int32_t value) { return _mm512_set1_epi16(static_cast<int16_t>(value)); }

// Ch and the threshold of C = q c 2^16 + (r c + bias) for samples c: `qc` is q c, `low` the
// low halves of the products summed (modulo 2^16), `high` their high halves summed with
// the carries so far.
RV_AVX512 inline ChannelTerms64 finishTerms(__m512i qc, __m512i high, __m512i low, Bias16 bias) {
  const __mmask32 carry = _mm512_cmpgt_epu16_mask(low, splat16(bias.limit));
  const __m512i sum = _mm512_add_epi16(_mm512_add_epi16(qc, high), splat16(bias.bh));
  return {_mm512_mask_add_epi16(sum, carry, sum, splat16(1)), _mm512_sub_epi16(splat16(bias.limit), low)};
}

// A channel of one chroma plane: C = factor x c + bias (q of 1 or 2).
RV_AVX512 inline ChannelTerms64 planeTerms(__m512i c, Factor16 f, Bias16 bias) {
  const __m512i r = splat16(f.r);
  const __m512i qc = f.q == 2 ? _mm512_add_epi16(c, c) : c;
  return finishTerms(qc, _mm512_mulhi_epu16(c, r), _mm512_mullo_epi16(c, r), bias);
}

struct ChromaTerms64 {
  ChannelTerms64 b, g, r;
};

// `chromaMask` selects the chroma bytes that exist (a row's tail has fewer than 32).
template <bool kWhole>
RV_AVX512 inline ChromaTerms64 chromaTerms64(const uint8_t* u, const uint8_t* v, __mmask32 chromaMask) {
  const auto load = [chromaMask](const uint8_t* p) RV_AVX512 {
    return kWhole ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)) : _mm256_maskz_loadu_epi8(chromaMask, p);
  };
  const __m512i cb = _mm512_cvtepu8_epi16(load(u));
  const __m512i cr = _mm512_cvtepu8_epi16(load(v));
  // G: C = -53279 cr - 25675 cb + bias, both factors -2^16 + r; the two low halves may
  // carry once between them and once more with the bias.
  constexpr Factor16 fr = factor16(-kYuvCrToG), fb = factor16(-kYuvCbToG);
  const __m512i lowR = _mm512_mullo_epi16(cr, splat16(fr.r));
  const __m512i low = _mm512_add_epi16(lowR, _mm512_mullo_epi16(cb, splat16(fb.r)));
  const __m512i high = _mm512_add_epi16(_mm512_mulhi_epu16(cr, splat16(fr.r)), _mm512_mulhi_epu16(cb, splat16(fb.r)));
  const __m512i highCarried = _mm512_mask_add_epi16(high, _mm512_cmplt_epu16_mask(low, lowR), high, splat16(1));
  const __m512i qc = _mm512_sub_epi16(_mm512_setzero_si512(), _mm512_add_epi16(cr, cb));
  return {planeTerms(cb, factor16(kYuvCbToB), bias16(kBiasB)), finishTerms(qc, highCarried, low, bias16(kBiasG)),
          planeTerms(cr, factor16(kYuvCrToR), bias16(kBiasR))};
}

// One channel of 32 pixels (the even or the odd ones): Ah + Ch, plus one where it carries.
RV_AVX512 inline __m512i channel32(__m512i ah, __m512i al, const ChannelTerms64& c) {
  const __m512i sum = _mm512_add_epi16(ah, c.high);
  return _mm512_mask_add_epi16(sum, _mm512_cmpgt_epu16_mask(al, c.threshold), sum, splat16(1));
}

// Byte permutes that turn the packed channels into 192 bytes B G R B G R ... After the pack
// of the even and odd results, pixel p sits in lane p / 16 at q / 2 when q = p % 16 is even,
// at 8 + q / 2 when odd. Output vector k first takes B from the B vector and G from the G
// vector (an index's bit 6 picks the second), then R from the R vector where kRed says.
struct BgrPermutes {
  alignas(64) uint8_t blueGreen[3][64];
  alignas(64) uint8_t red[3][64];
};

constexpr uint8_t packedAt(int p) {
  const int q = p % 16;
  return static_cast<uint8_t>(16 * (p / 16) + (q % 2 == 0 ? q / 2 : 8 + q / 2));
}

constexpr BgrPermutes makeBgrPermutes() {
  BgrPermutes t{};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i) {
      const int o = 64 * k + i, p = o / 3, ch = o % 3;
      t.blueGreen[k][i] = ch == 2 ? 0 : static_cast<uint8_t>(packedAt(p) | (ch == 1 ? 64 : 0));
      t.red[k][i] = ch == 2 ? packedAt(p) : 0;
    }
  return t;
}

constexpr BgrPermutes kBgrPermutes = makeBgrPermutes();

// Output vector k's R bytes.
struct RedBytes {
  uint64_t m[3];
};

constexpr RedBytes makeRedBytes() {
  RedBytes t{};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 64; ++i)
      if ((64 * k + i) % 3 == 2) t.m[k] |= uint64_t{1} << i;
  return t;
}

constexpr RedBytes kRedBytes = makeRedBytes();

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
// A whole step stores unmasked: a masked store is many times slower on some processors
// (AMD Zen 4) even when its mask is all ones.
template <bool kWhole>
RV_AVX512 inline void convertRow64(const uint8_t* y, const ChromaTerms64& c, const StepMasks& m, uint8_t* out) {
  const __m512i y8 = kWhole ? _mm512_loadu_si512(y) : _mm512_maskz_loadu_epi8(m.luma, y);
  const __m512i scale = splat16(kYuvYScaleLow);
  const __m512i pixels[2] = {_mm512_and_si512(y8, splat16(0x00FF)), _mm512_srli_epi16(y8, 8)};
  __m512i b[2], g[2], r[2];  // [even, odd]
  for (int h = 0; h < 2; ++h) {
    const __m512i ah = _mm512_add_epi16(pixels[h], _mm512_mulhi_epu16(pixels[h], scale));
    const __m512i al = _mm512_mullo_epi16(pixels[h], scale);
    b[h] = channel32(ah, al, c.b);
    g[h] = channel32(ah, al, c.g);
    r[h] = channel32(ah, al, c.r);
  }
  const __m512i blue = _mm512_packus_epi16(b[0], b[1]);
  const __m512i green = _mm512_packus_epi16(g[0], g[1]);
  const __m512i red = _mm512_packus_epi16(r[0], r[1]);
  for (int k = 0; k < 3; ++k) {
    const __m512i bg = _mm512_permutex2var_epi8(blue, _mm512_load_si512(kBgrPermutes.blueGreen[k]), green);
    const __m512i v = _mm512_mask_permutexvar_epi8(bg, kRedBytes.m[k], _mm512_load_si512(kBgrPermutes.red[k]), red);
    if (kWhole)
      _mm512_storeu_si512(out + ptrdiff_t{64} * k, v);
    else
      _mm512_mask_storeu_epi8(out + ptrdiff_t{64} * k, m.out[k], v);
  }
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

namespace {

template <bool kTopDown>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi"))) void convertAvx512(const uint8_t* y, const uint8_t* u,
                                                                                   const uint8_t* v, uint8_t* out,
                                                                                   int width, int height) {
  if (!validSize(y, u, v, out, width, height)) return;
  const int evenWidth = width & ~1;
  const int wideWidth = evenWidth & ~63;
  const StepMasks whole = stepMasks(64);
  const StepMasks tail = stepMasks(evenWidth - wideWidth);
  for (int pair = 0; pair < height / 2; ++pair) {
    const RowPair p = rowPair<kTopDown>(y, u, v, out, width, height, pair);
    int x = 0;
    for (; x < wideWidth; x += 64) {
      const ChromaTerms64 c = chromaTerms64<true>(p.u + x / 2, p.v + x / 2, whole.chroma);
      convertRow64<true>(p.y0 + x, c, whole, p.o0 + 3 * static_cast<ptrdiff_t>(x));
      convertRow64<true>(p.y1 + x, c, whole, p.o1 + 3 * static_cast<ptrdiff_t>(x));
    }
    if (x < evenWidth) {
      const ChromaTerms64 c = chromaTerms64<false>(p.u + x / 2, p.v + x / 2, tail.chroma);
      convertRow64<false>(p.y0 + x, c, tail, p.o0 + 3 * static_cast<ptrdiff_t>(x));
      convertRow64<false>(p.y1 + x, c, tail, p.o1 + 3 * static_cast<ptrdiff_t>(x));
    }
  }
}

template <bool kTopDown>
void convertTables(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  if (!validSize(y, u, v, out, width, height)) return;
  const YuvTables& t = buildYuvTables();
  const int evenWidth = width & ~1;
  const int quadWidth = width & ~3;
  for (int pair = 0; pair < height / 2; ++pair) {
    const RowPair p = rowPair<kTopDown>(y, u, v, out, width, height, pair);
    int x = 0;
    for (; x < quadWidth; x += 4) {
      putBlock(t, p.y0, p.y1, p.u[x / 2], p.v[x / 2], p.o0, p.o1, x);
      putBlock(t, p.y0, p.y1, p.u[x / 2 + 1], p.v[x / 2 + 1], p.o0, p.o1, x + 2);
    }
    tailBlocks(t, p, x, evenWidth);
  }
}

template <bool kTopDown>
__attribute__((target("avx2"))) void convertAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
                                                 int width, int height) {
  if (!validSize(y, u, v, out, width, height)) return;
  const YuvTables& t = buildYuvTables();
  const int evenWidth = width & ~1;
  const int wideWidth = width & ~31;
  for (int pair = 0; pair < height / 2; ++pair) {
    const RowPair p = rowPair<kTopDown>(y, u, v, out, width, height, pair);
    int x = 0;
    for (; x < wideWidth; x += 32) {
      const ChromaTerms c = chromaTerms16(p.u + x / 2, p.v + x / 2);
      convertRow32(p.y0 + x, c, p.o0 + 3 * static_cast<ptrdiff_t>(x));
      convertRow32(p.y1 + x, c, p.o1 + 3 * static_cast<ptrdiff_t>(x));
    }
    tailBlocks(t, p, x, evenWidth);
  }
}

template <bool kTopDown>
void convertFastest(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  if (yuvHasAvx512())
    convertAvx512<kTopDown>(y, u, v, out, width, height);
  else if (yuvHasAvx2())
    convertAvx2<kTopDown>(y, u, v, out, width, height);
  else
    convertTables<kTopDown>(y, u, v, out, width, height);
}

}  // namespace

void i420ToRgb24Avx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  convertAvx512<false>(y, u, v, out, width, height);
}

void i420ToRgb24(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  convertTables<false>(y, u, v, out, width, height);
}

bool yuvHasAvx2() {
  static const bool has = __builtin_cpu_supports("avx2");
  return has;
}

void i420ToRgb24Avx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  convertAvx2<false>(y, u, v, out, width, height);
}

void i420ToRgb24Simd(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  convertFastest<false>(y, u, v, out, width, height);
}

void i420ToRgb24TopDown(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  convertTables<true>(y, u, v, out, width, height);
}

void i420ToRgb24TopDownAvx2(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  convertAvx2<true>(y, u, v, out, width, height);
}

void i420ToRgb24TopDownAvx512(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width,
                              int height) {
  convertAvx512<true>(y, u, v, out, width, height);
}

void i420ToRgb24TopDownSimd(const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out, int width, int height) {
  convertFastest<true>(y, u, v, out, width, height);
}

}  // namespace rv
