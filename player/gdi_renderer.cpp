#include "player/gdi_renderer.h"

#include <immintrin.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "player/rotate_planes.h"
#include "player/yuv_tables.h"
#include "player/yuv_to_rgb.h"

namespace rv {

int32_t CGdiRenderer::init(void* user, std::weak_ptr<platform::VideoSurface> window, int32_t /*width*/,
                           int32_t /*height*/, OverlayCallback overlay) {
  user_ = user;
  window_ = std::move(window);
  overlay_ = overlay;
  (void)buildYuvTables();
  return kRenderOk;
}

void CGdiRenderer::ensureRgb(int32_t width, int32_t height) {
  if (width == bufferWidth_ && height == bufferHeight_ && !rgb_.empty()) return;
  rgb_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  bufferWidth_ = width;
  bufferHeight_ = height;
  ++rgbAllocations_;
}

namespace {

// 3-byte pixels from `x` on to 4-byte ones. A pixel is read four bytes at a time, its
// fourth byte replaced by 255: the pair buffer has a spare byte past its last pixel.
void widenPixels(const uint8_t* src, uint8_t* dst, int32_t x, int32_t width) {
  src += static_cast<ptrdiff_t>(x) * 3;
  dst += static_cast<ptrdiff_t>(x) * 4;
  for (; x < width; ++x, src += 3, dst += 4) {
    uint32_t word = 0;
    std::memcpy(&word, src, sizeof word);
    word |= 0xff000000u;  // little-endian: the fourth byte
    std::memcpy(dst, &word, sizeof word);
  }
}

// Four pixels a step by one byte shuffle: a third of the time of the pixel-by-pixel loop,
// which cost as much as the conversion itself on a window's 4-byte image. A step reads 16
// bytes for the 12 it uses, so the steps stop two pixels short of the row's end and the
// rest goes pixel by pixel.
__attribute__((target("ssse3"))) void widenRowSsse3(const uint8_t* src, uint8_t* dst, int32_t width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xff000000u));
  int32_t x = 0;
  for (; x + 6 <= width; x += 4) {
    const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + static_cast<ptrdiff_t>(x) * 3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + static_cast<ptrdiff_t>(x) * 4),
                     _mm_or_si128(_mm_shuffle_epi8(in, spread), opaque));
  }
  widenPixels(src, dst, x, width);
}

bool hasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// One converted row into a canvas row.
void putRow(const uint8_t* src, uint8_t* dst, int32_t width, int32_t pixelBytes) {
  if (pixelBytes == 3) {
    std::memcpy(dst, src, static_cast<size_t>(width) * 3);
    return;
  }
  if (hasSsse3())
    widenRowSsse3(src, dst, width);
  else
    widenPixels(src, dst, 0, width);
}

}  // namespace

// Two rows at a time, as the conversion pairs rows over one chroma row: the pair's buffer
// stays in the first-level cache, so each picture crosses memory once, into the image,
// instead of into a whole-picture buffer that present() then copies.
void CGdiRenderer::convertInto(platform::SurfaceCanvas& canvas, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                               int32_t width, int32_t height) {
  if (canvas.pixelBytes != 3 && canvas.pixelBytes != 4) return;
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  const size_t chromaWidth = static_cast<size_t>(width / 2);
  // An odd last column has no chroma of its own and is not written: it stays black.
  if (canvas.pixelBytes == 3 && canvas.rowBytes == rowBytes) {
    convertIntoPacked(canvas.pixels, y, u, v, width, height);
    return;
  }
  if (pair_.size() != 2 * rowBytes + 1) pair_.assign(2 * rowBytes + 1, 0);
  for (int32_t r = 0; r + 1 < height; r += 2) {
    const size_t chromaRow = static_cast<size_t>(r / 2) * chromaWidth;
    i420ToRgb24Simd(y + static_cast<size_t>(r) * static_cast<size_t>(width), u + chromaRow, v + chromaRow, pair_.data(),
                    width, 2);
    // Bottom-up: the pair's first row is its last.
    uint8_t* dst = canvas.pixels + static_cast<size_t>(r) * canvas.rowBytes;
    putRow(pair_.data() + rowBytes, dst, width, canvas.pixelBytes);
    putRow(pair_.data(), dst + canvas.rowBytes, width, canvas.pixelBytes);
  }
  if (height % 2 != 0) {
    // Nor has an odd last row: black, as the whole-picture buffer leaves it.
    std::fill(pair_.begin(), pair_.end(), uint8_t{0});
    putRow(pair_.data(), canvas.pixels + static_cast<size_t>(height - 1) * canvas.rowBytes, width, canvas.pixelBytes);
  }
}

// An image of packed 3-byte rows is the conversion's own output layout, top-down: the
// picture is converted straight into it in one pass, each row read once and written once.
void CGdiRenderer::convertIntoPacked(uint8_t* image, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                     int32_t width, int32_t height) {
  const size_t rowBytes = static_cast<size_t>(width) * 3;
  i420ToRgb24TopDownSimd(y, u, v, image, width, height);
  // An odd last column or row has no chroma of its own and is not written: black, as the
  // whole-picture buffer leaves it (the image holds the previous picture).
  if (width % 2 != 0)
    for (int32_t r = 0; r < height; ++r) std::memset(image + static_cast<size_t>(r) * rowBytes + rowBytes - 3, 0, 3);
  if (height % 2 != 0) std::memset(image + static_cast<size_t>(height - 1) * rowBytes, 0, rowBytes);
}

int32_t CGdiRenderer::draw(int32_t rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                           int32_t height) {
  if (y == nullptr || u == nullptr || v == nullptr || width < 2 || height < 2 || width > kMaxRenderWidth ||
      height > kMaxRenderHeight)
    return kRenderFailed;
  if (rotate != 0) {
    const size_t ySize = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t cSize = ySize / 4;
    turned_.assign(ySize + 2 * cSize, 0);
    uint8_t* ty = turned_.data();
    uint8_t* tu = ty + ySize;
    uint8_t* tv = tu + cSize;
    if (rotatePlanes(y, u, v, ty, tu, tv, width, height, static_cast<int32_t>(RotateDirection::kCounterClockwise)) !=
        kRotateOk)
      return kRenderFailed;
    y = ty;
    u = tu;
    v = tv;
    std::swap(width, height);
  }
  rgbWidth_ = width;
  rgbHeight_ = height;

  const std::shared_ptr<platform::VideoSurface> surface = window_.lock();
  if (!surface) return kRenderFailed;
  platform::VideoSurface::Overlay overlay;
  if (overlay_ != nullptr) overlay = [this](platform::SurfaceCanvas& canvas) { overlay_(user_, canvas); };
  // A picture the size of the image is converted straight into it.
  const int32_t exact = surface->presentExact(
      {width, height}, [&](platform::SurfaceCanvas& canvas) { convertInto(canvas, y, u, v, width, height); }, overlay);
  if (exact != platform::kSurfaceNotExact) return exact == platform::kSurfaceOk ? kRenderOk : kRenderFailed;

  ensureRgb(width, height);
  i420ToRgb24Simd(y, u, v, rgb_.data(), width, height);
  const platform::Bgr24Picture picture{rgb_.data(), width, height, static_cast<size_t>(width) * 3, true};
  return surface->present(picture, overlay) == platform::kSurfaceOk ? kRenderOk : kRenderFailed;
}

}  // namespace rv
