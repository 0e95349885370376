#include "platform/video_surface.h"

#include <cstring>

namespace rv::platform {

VideoSurface::~VideoSurface() = default;

SurfaceSize VideoSurface::clientSize() const { return {clientWidth_.load(), clientHeight_.load()}; }

void VideoSurface::setClientSize(SurfaceSize size) {
  std::lock_guard lock(imageMutex_);
  clientWidth_.store(size.width > 0 ? size.width : 0);
  clientHeight_.store(size.height > 0 ? size.height : 0);
}

void VideoSurface::callAfterNextPicture(std::function<void()> presented) {
  std::lock_guard lock(imageMutex_);
  afterNextPicture_ = std::move(presented);
}

int32_t VideoSurface::present(const Bgr24Picture& picture, const Overlay& overlay) {
  std::function<void()> presented;
  if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0 ||
      picture.rowBytes < static_cast<size_t>(picture.width) * 3)
    return kSurfaceBadPicture;
  {
    std::lock_guard lock(imageMutex_);
    // Read under the lock so the canvas and the size it was made for agree.
    const SurfaceSize size = clientSize();
    if (size.width <= 0 || size.height <= 0) return kSurfaceNoArea;
    SurfaceCanvas canvas = canvasLocked(size);
    if (canvas.pixels == nullptr) return kSurfaceNoArea;
    stretchPicture(picture, canvas, columnMap_);
    if (overlay) overlay(canvas);
    presented.swap(afterNextPicture_);
  }
  show();
  if (presented) presented();
  return kSurfaceOk;
}

namespace {

// A B, G, R source pixel as a 4-byte canvas pixel: one 32-bit store.
inline void putWidePixel(const uint8_t* s, uint8_t* d) {
  const uint32_t word =
      0xff000000u | static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[0]);
  std::memcpy(d, &word, sizeof word);
}

// One canvas row of `width` pixels of kPixelBytes bytes; `columnMap` holds the byte offset
// of each one's source pixel, or is null when the row is not stretched.
template <int32_t kPixelBytes>
void fillRow(const uint8_t* src, uint8_t* dst, int32_t width, const int32_t* columnMap) {
  if (kPixelBytes == 3 && columnMap == nullptr) {
    std::memcpy(dst, src, static_cast<size_t>(width) * 3);
    return;
  }
  for (int32_t x = 0; x < width; ++x, dst += kPixelBytes) {
    const uint8_t* s = src + (columnMap == nullptr ? 3 * static_cast<size_t>(x) : static_cast<size_t>(columnMap[x]));
    if constexpr (kPixelBytes == 4) {
      putWidePixel(s, dst);
    } else {
      dst[0] = s[0];
      dst[1] = s[1];
      dst[2] = s[2];
    }
  }
}

}  // namespace

void stretchPicture(const Bgr24Picture& picture, SurfaceCanvas& canvas, std::vector<int32_t>& columnMap) {
  if (canvas.pixels == nullptr || canvas.width <= 0 || canvas.height <= 0) return;
  if (canvas.pixelBytes != 3 && canvas.pixelBytes != 4) return;
  const int64_t sw = picture.width;
  const int64_t sh = picture.height;
  columnMap.resize(static_cast<size_t>(canvas.width));
  for (int32_t x = 0; x < canvas.width; ++x)
    columnMap[static_cast<size_t>(x)] = static_cast<int32_t>(x * sw / canvas.width) * 3;
  const int32_t* map = canvas.width == picture.width ? nullptr : columnMap.data();
  for (int32_t y = 0; y < canvas.height; ++y) {
    int64_t sy = y * sh / canvas.height;
    if (picture.bottomUp) sy = sh - 1 - sy;
    const uint8_t* src = picture.pixels + static_cast<size_t>(sy) * picture.rowBytes;
    uint8_t* dst = canvas.pixels + static_cast<size_t>(y) * canvas.rowBytes;
    if (canvas.pixelBytes == 4)
      fillRow<4>(src, dst, canvas.width, map);
    else
      fillRow<3>(src, dst, canvas.width, map);
  }
}

}  // namespace rv::platform
