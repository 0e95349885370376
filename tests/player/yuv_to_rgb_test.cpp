#include "player/yuv_to_rgb.h"

#include <gtest/gtest.h>
#include <libyuv/convert_argb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player/yuv_tables.h"

namespace rv {
namespace {

// Measured against libyuv on all combinations; see CloseToLibyuvI420ToRgb24.
constexpr int kLibyuvLargest = 3;     // measured 3
constexpr double kLibyuvMean = 0.35;  // measured 0.3426

struct Rgb {
  int r, g, b;
  bool operator==(const Rgb&) const = default;
};

// One width x 2 picture of a single colour, converted by `convert`; every pixel must come out
// as the first one.
template <typename F>
Rgb convertFlat(F convert, int width, uint8_t y, uint8_t u, uint8_t v) {
  const size_t w = static_cast<size_t>(width);
  std::vector<uint8_t> yp(2 * w, y), up(w / 2, u), vp(w / 2, v), out(size_t{3} * 2 * w, 0x5A);
  convert(yp.data(), up.data(), vp.data(), out.data(), width, 2);
  for (size_t i = 3; i < out.size(); i += 3)
    EXPECT_EQ(std::memcmp(out.data(), out.data() + i, 3), 0) << "pixel " << (i / 3) % w << " of " << width;
  return {out[2], out[1], out[0]};
}

// Every path this processor has, beside the table reference.
struct Path {
  const char* name;
  void (*convert)(const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, int, int);
};

std::vector<Path> vectorPaths() {
  std::vector<Path> paths = {{"fastest", i420ToRgb24Simd}};
  if (yuvHasAvx2()) paths.push_back({"AVX2", i420ToRgb24Avx2});
  if (yuvHasAvx512()) paths.push_back({"AVX-512", i420ToRgb24Avx512});
  return paths;
}

// 4 pixels wide is all tail for AVX2 and a masked step for AVX-512; 34 is one 32-pixel step
// and a tail of 2, 130 two 64-pixel steps and a tail of 2.
TEST(YuvToRgbTest, KnownColours) {
  struct Case {
    uint8_t y, u, v;
    Rgb rgb;
  };
  const Case cases[] = {{16, 128, 128, {0, 0, 0}},        {235, 128, 128, {254, 254, 254}},
                        {255, 128, 128, {255, 255, 255}}, {81, 90, 240, {254, 0, 0}},
                        {145, 54, 34, {0, 255, 0}},       {0, 0, 0, {0, 135, 0}},
                        {255, 255, 255, {255, 125, 255}}, {41, 240, 110, {0, 0, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.y) + "," + std::to_string(c.u) + "," + std::to_string(c.v));
    for (int width : {4, 34, 130}) {
      EXPECT_EQ(convertFlat(i420ToRgb24, width, c.y, c.u, c.v), c.rgb) << "reference, width " << width;
      for (const Path& path : vectorPaths())
        EXPECT_EQ(convertFlat(path.convert, width, c.y, c.u, c.v), c.rgb) << path.name << ", width " << width;
    }
  }
}

TEST(YuvToRgbTest, TablesHoldTheFixedPointFormula) {
  const YuvTables& t = buildYuvTables();
  EXPECT_EQ(t.y[16], 0);
  EXPECT_EQ(t.y[255], 76309 * 239);
  EXPECT_EQ(t.crToR[0], -104597 * 128);
  EXPECT_EQ(t.crToG[255], 53279 * 127);
  EXPECT_EQ(t.cbToG[0], -25675 * 128);
  EXPECT_EQ(t.cbToB[255], 132201 * 127);
  EXPECT_EQ(t.clip(-384), 0);
  EXPECT_EQ(t.clip(-1), 0);
  EXPECT_EQ(t.clip(0), 0);
  EXPECT_EQ(t.clip(200), 200);
  EXPECT_EQ(t.clip(255), 255);
  EXPECT_EQ(t.clip(639), 255);
  // The extreme sums stay inside the clip table.
  EXPECT_GE((t.y[0] + t.cbToB[0]) >> 16, kClipLow);
  EXPECT_LE((t.y[255] + t.cbToB[255]) >> 16, kClipHigh);
  EXPECT_GE((t.y[0] - t.crToG[255] - t.cbToG[255]) >> 16, kClipLow);
  EXPECT_LE((t.y[255] - t.crToG[0] - t.cbToG[0]) >> 16, kClipHigh);
}

// A 4096 x 4096 picture in which the 2 x 2 blocks of chroma sample (u, v) run through all
// 256 Y values: every (Y, U, V) combination appears exactly once.
struct AllCombinations {
  static constexpr int kSize = 4096;
  std::vector<uint8_t> y, u, v;
  AllCombinations() : y(size_t{kSize} * kSize), u(size_t{kSize} * kSize / 4), v(size_t{kSize} * kSize / 4) {
    // Block (bx, by): chroma index c = by * 2048 + bx; 64 blocks per (U, V) pair.
    for (int by = 0; by < kSize / 2; ++by)
      for (int bx = 0; bx < kSize / 2; ++bx) {
        const uint32_t c = static_cast<uint32_t>(by) * (kSize / 2) + static_cast<uint32_t>(bx);
        const uint32_t pair = c / 64;
        const uint32_t ybase = (c % 64) * 4;
        u[c] = static_cast<uint8_t>(pair >> 8);
        v[c] = static_cast<uint8_t>(pair & 0xff);
        const size_t x0 = 2 * static_cast<size_t>(bx), y0 = 2 * static_cast<size_t>(by);
        y[y0 * kSize + x0] = static_cast<uint8_t>(ybase);
        y[y0 * kSize + x0 + 1] = static_cast<uint8_t>(ybase + 1);
        y[(y0 + 1) * kSize + x0] = static_cast<uint8_t>(ybase + 2);
        y[(y0 + 1) * kSize + x0 + 1] = static_cast<uint8_t>(ybase + 3);
      }
  }
};

const AllCombinations& allCombinations() {
  static const AllCombinations pic;
  return pic;
}

uint8_t formulaClip(int32_t v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

TEST(YuvToRgbTest, ReferenceFollowsTheFormulaForAllCombinations) {
  const auto& p = allCombinations();
  const int n = AllCombinations::kSize;
  std::vector<uint8_t> out(size_t{3} * n * n);
  i420ToRgb24(p.y.data(), p.u.data(), p.v.data(), out.data(), n, n);
  std::vector<bool> seen(size_t{1} << 24);
  for (int row = 0; row < n; ++row)
    for (int x = 0; x < n; ++x) {
      const int32_t Y = p.y[size_t(row) * n + x], U = p.u[size_t(row / 2) * (n / 2) + x / 2],
                    V = p.v[size_t(row / 2) * (n / 2) + x / 2];
      seen[(size_t(Y) << 16) | (size_t(U) << 8) | size_t(V)] = true;
      const int32_t yy = 76309 * (Y - 16);
      const uint8_t* px = out.data() + (size_t(n - 1 - row) * n + x) * 3;  // bottom-up rows
      ASSERT_EQ(px[0], formulaClip((yy + 132201 * (U - 128)) >> 16));
      ASSERT_EQ(px[1], formulaClip((yy - 53279 * (V - 128) - 25675 * (U - 128)) >> 16));
      ASSERT_EQ(px[2], formulaClip((yy + 104597 * (V - 128)) >> 16));
    }
  for (bool s : seen) ASSERT_TRUE(s);
}

TEST(YuvToRgbTest, SimdMatchesReferenceForAllCombinations) {
  const auto& p = allCombinations();
  const int n = AllCombinations::kSize;
  std::vector<uint8_t> ref(size_t{3} * n * n), fast(ref.size(), 0x77);
  i420ToRgb24(p.y.data(), p.u.data(), p.v.data(), ref.data(), n, n);
  i420ToRgb24Simd(p.y.data(), p.u.data(), p.v.data(), fast.data(), n, n);
  EXPECT_TRUE(ref == fast);
  if (!yuvHasAvx2()) GTEST_SKIP() << "no AVX2 on this processor; the plain path was compared";
  std::fill(fast.begin(), fast.end(), 0x77);
  i420ToRgb24Avx2(p.y.data(), p.u.data(), p.v.data(), fast.data(), n, n);
  EXPECT_TRUE(ref == fast);
  if (!yuvHasAvx512()) GTEST_SKIP() << "no AVX-512 on this processor; the AVX2 path was compared";
  std::fill(fast.begin(), fast.end(), 0x77);
  i420ToRgb24Avx512(p.y.data(), p.u.data(), p.v.data(), fast.data(), n, n);
  EXPECT_TRUE(ref == fast);
}

// Widths that leave tails after the 32- and 64-pixel steps (every even tail of the AVX-512
// step from 2 to 62 pixels), and an odd width and height whose last column and row have no
// chroma: every path agrees with the reference, leaves those bytes alone and writes nothing
// outside the picture (guard bytes on both sides).
TEST(YuvToRgbTest, SimdMatchesReferenceOnTailsAndOddSizes) {
  std::vector<std::array<int, 2>> sizes = {{2, 2},   {4, 2},  {6, 4},   {18, 6},  {30, 2},  {34, 8},    {66, 4},
                                           {94, 6},  {98, 2}, {126, 4}, {128, 2}, {190, 2}, {176, 144}, {352, 288},
                                           {704, 4}, {37, 9}, {1, 1},   {65, 5},  {127, 3}};
  for (int w = 2; w < 64; w += 2) sizes.push_back({64 + w, 2});
  constexpr size_t kGuard = 192;
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2) + 1), v(u.size());
    uint32_t r = 7;
    for (auto* plane : {&y, &u, &v})
      for (auto& b : *plane) b = static_cast<uint8_t>((r = r * 1664525 + 1013904223) >> 24);
    const size_t bytes = size_t(3) * w * h;
    std::vector<uint8_t> ref(bytes, 0x5A);
    i420ToRgb24(y.data(), u.data(), v.data(), ref.data(), w, h);
    if (w % 2 == 1) {
      EXPECT_EQ(ref[size_t(3) * w * (h - 1) + size_t(3) * (w - 1)], 0x5A) << "last column untouched";
    }
    if (h % 2 == 1) {
      EXPECT_EQ(ref[0], 0x5A) << "last picture row (first output row) untouched";
    }
    for (const Path& path : vectorPaths()) {
      std::vector<uint8_t> fast(bytes + 2 * kGuard, 0x5A);
      path.convert(y.data(), u.data(), v.data(), fast.data() + kGuard, w, h);
      EXPECT_TRUE(std::equal(ref.begin(), ref.end(), fast.begin() + kGuard)) << path.name << ", " << w << "x" << h;
      EXPECT_TRUE(std::all_of(fast.begin(), fast.begin() + kGuard, [](uint8_t b) { return b == 0x5A; }) &&
                  std::all_of(fast.end() - kGuard, fast.end(), [](uint8_t b) { return b == 0x5A; }))
          << path.name << " wrote outside the picture, " << w << "x" << h;
    }
  }
}

// The top-down conversions write the very image the bottom-up reference makes, its rows in
// the other order, on the sizes that leave tails and odd columns and rows: the rows without
// chroma are the ones left alone (the last output row for an odd height, not the first), and
// nothing outside the picture is written.
TEST(YuvToRgbTest, TopDownIsTheReferenceImageRowsReversed) {
  std::vector<Path> paths = {{"tables", i420ToRgb24TopDown}, {"fastest", i420ToRgb24TopDownSimd}};
  if (yuvHasAvx2()) paths.push_back({"AVX2", i420ToRgb24TopDownAvx2});
  if (yuvHasAvx512()) paths.push_back({"AVX-512", i420ToRgb24TopDownAvx512});
  const std::array<int, 2> sizes[] = {{2, 2},   {6, 4},  {34, 8}, {94, 6},  {126, 4}, {176, 144},
                                      {640, 6}, {37, 9}, {65, 5}, {127, 3}, {1, 1},   {3, 3}};
  constexpr size_t kGuard = 192;
  for (const auto& s : sizes) {
    const int w = s[0], h = s[1];
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2) + 1), v(u.size());
    uint32_t r = 11;
    for (auto* plane : {&y, &u, &v})
      for (auto& b : *plane) b = static_cast<uint8_t>((r = r * 1664525 + 1013904223) >> 24);
    const size_t rowBytes = size_t(3) * w;
    std::vector<uint8_t> bottomUp(rowBytes * h, 0x5A);
    i420ToRgb24(y.data(), u.data(), v.data(), bottomUp.data(), w, h);
    std::vector<uint8_t> want(bottomUp.size());
    for (int row = 0; row < h; ++row)
      std::memcpy(want.data() + size_t(row) * rowBytes, bottomUp.data() + size_t(h - 1 - row) * rowBytes, rowBytes);
    for (const Path& path : paths) {
      std::vector<uint8_t> out(want.size() + 2 * kGuard, 0x5A);
      path.convert(y.data(), u.data(), v.data(), out.data() + kGuard, w, h);
      EXPECT_TRUE(std::equal(want.begin(), want.end(), out.begin() + kGuard)) << path.name << ", " << w << "x" << h;
      EXPECT_TRUE(std::all_of(out.begin(), out.begin() + kGuard, [](uint8_t b) { return b == 0x5A; }) &&
                  std::all_of(out.end() - kGuard, out.end(), [](uint8_t b) { return b == 0x5A; }))
          << path.name << " wrote outside the picture, " << w << "x" << h;
      if (h % 2 == 1 && h > 1) {
        EXPECT_EQ(out[kGuard + size_t(h - 1) * rowBytes], 0x5A) << path.name << ": last row has no chroma";
      }
    }
  }
}

TEST(YuvToRgbTest, RowsAreBottomUp) {
  // 4 x 4: top two rows black, bottom two rows white.
  std::vector<uint8_t> y = {16, 16, 16, 16, 16, 16, 16, 16, 255, 255, 255, 255, 255, 255, 255, 255};
  std::vector<uint8_t> u(4, 128), v(4, 128), out(48);
  i420ToRgb24(y.data(), u.data(), v.data(), out.data(), 4, 4);
  EXPECT_EQ(out[0], 255);   // first output row: last picture row
  EXPECT_EQ(out[47], 0);    // last output row: first picture row
  EXPECT_EQ(out[23], 255);  // output row 1: picture row 2
  EXPECT_EQ(out[24], 0);    // output row 2: picture row 1
}

// libyuv rounds its own way; the differences first measured on all combinations are kept
// as the bound, per channel value.
TEST(YuvToRgbTest, CloseToLibyuvI420ToRgb24) {
  const auto& p = allCombinations();
  const int n = AllCombinations::kSize;
  std::vector<uint8_t> ours(size_t{3} * n * n), theirs(ours.size());
  i420ToRgb24Simd(p.y.data(), p.u.data(), p.v.data(), ours.data(), n, n);
  ASSERT_EQ(libyuv::I420ToRGB24(p.y.data(), n, p.u.data(), n / 2, p.v.data(), n / 2, theirs.data(), 3 * n, n, n), 0);
  int largest = 0;
  uint64_t sum = 0;
  const size_t rowBytes = size_t{3} * n;
  for (int row = 0; row < n; ++row) {
    const uint8_t* a = ours.data() + size_t(n - 1 - row) * rowBytes;  // ours is bottom-up
    const uint8_t* b = theirs.data() + size_t(row) * rowBytes;
    for (size_t i = 0; i < rowBytes; ++i) {
      const int d = std::abs(int(a[i]) - int(b[i]));
      largest = std::max(largest, d);
      sum += static_cast<uint64_t>(d);
    }
  }
  const double mean = static_cast<double>(sum) / static_cast<double>(ours.size());
  RecordProperty("largest", largest);
  RecordProperty("mean_x1000", static_cast<int>(mean * 1000));
  std::printf("libyuv I420ToRGB24: largest difference %d, mean %.4f\n", largest, mean);
  EXPECT_LE(largest, kLibyuvLargest);
  EXPECT_LE(mean, kLibyuvMean);
}

}  // namespace
}  // namespace rv
