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
  if (picture.pixels == nullptr || picture.width <= 0 || picture.height <= 0 ||
      picture.rowBytes < static_cast<size_t>(picture.width) * 3)
    return kSurfaceBadPicture;
  return draw(
      nullptr, [&](SurfaceCanvas& canvas) { stretchPicture(picture, canvas, columnMap_); }, overlay);
}

int32_t VideoSurface::presentExact(SurfaceSize size, const Fill& fill, const Overlay& overlay) {
  if (size.width <= 0 || size.height <= 0 || !fill) return kSurfaceBadPicture;
  return draw(&size, fill, overlay);
}

int32_t VideoSurface::draw(const SurfaceSize* exact, const Fill& fill, const Overlay& overlay) {
  std::function<void()> presented;
  {
    std::lock_guard lock(imageMutex_);
    // Read under the lock so the canvas and the size it was made for agree.
    const SurfaceSize size = clientSize();
    if (size.width <= 0 || size.height <= 0) return kSurfaceNoArea;
    if (exact != nullptr && (exact->width != size.width || exact->height != size.height)) return kSurfaceNotExact;
    SurfaceCanvas canvas = canvasLocked(size);
    if (canvas.pixels == nullptr) return kSurfaceNoArea;
    fill(canvas);
    if (overlay) overlay(canvas);
    presented.swap(afterNextPicture_);
  }
  show();
  if (presented) presented();
  return kSurfaceOk;
}

namespace {

// A canvas row of 4-byte pixels: `columnMap` holds each one's source byte offset. Source
// pixels are read four bytes at a time, their fourth byte replaced by 255; from
// `wideEnd` on they are the picture's last column, whose fourth byte may lie past the end
// of the picture's memory, and are read byte by byte.
void fillWideRow(const uint8_t* src, uint8_t* dst, const int32_t* columnMap, int32_t width, int32_t wideEnd) {
  for (int32_t x = 0; x < wideEnd; ++x, dst += 4) {
    uint32_t word = 0;
    std::memcpy(&word, src + columnMap[x], sizeof word);
    word |= 0xff000000u;  // little-endian: the fourth byte
    std::memcpy(dst, &word, sizeof word);
  }
  for (int32_t x = wideEnd; x < width; ++x, dst += 4) {
    const uint8_t* s = src + columnMap[x];
    dst[0] = s[0];
    dst[1] = s[1];
    dst[2] = s[2];
    dst[3] = 0xff;
  }
}

void fillNarrowRow(const uint8_t* src, uint8_t* dst, const int32_t* columnMap, int32_t width, bool stretched) {
  if (!stretched) {
    std::memcpy(dst, src, static_cast<size_t>(width) * 3);
    return;
  }
  for (int32_t x = 0; x < width; ++x, dst += 3) {
    const uint8_t* s = src + columnMap[x];
    dst[0] = s[0];
    dst[1] = s[1];
    dst[2] = s[2];
  }
}

}  // namespace

void stretchPicture(const Bgr24Picture& picture, SurfaceCanvas& canvas, std::vector<int32_t>& columnMap) {
  if (canvas.pixels == nullptr || canvas.width <= 0 || canvas.height <= 0) return;
  if (canvas.pixelBytes != 3 && canvas.pixelBytes != 4) return;
  const int64_t sw = picture.width;
  const int64_t sh = picture.height;
  // Byte offsets into a source row, so the inner loops do no division.
  columnMap.resize(static_cast<size_t>(canvas.width));
  for (int32_t x = 0; x < canvas.width; ++x)
    columnMap[static_cast<size_t>(x)] = static_cast<int32_t>(x * sw / canvas.width) * 3;
  const int32_t lastColumn = static_cast<int32_t>(sw - 1) * 3;
  int32_t wideEnd = canvas.width;
  while (wideEnd > 0 && columnMap[static_cast<size_t>(wideEnd - 1)] == lastColumn) --wideEnd;
  const size_t rowLength = static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.pixelBytes);
  int64_t previous = -1;
  for (int32_t y = 0; y < canvas.height; ++y) {
    int64_t sy = y * sh / canvas.height;
    if (picture.bottomUp) sy = sh - 1 - sy;
    uint8_t* dst = canvas.pixels + static_cast<size_t>(y) * canvas.rowBytes;
    // Stretched taller, neighbouring rows come from the same source row: copy the one made.
    if (sy == previous) {
      std::memcpy(dst, dst - canvas.rowBytes, rowLength);
      continue;
    }
    previous = sy;
    const uint8_t* src = picture.pixels + static_cast<size_t>(sy) * picture.rowBytes;
    if (canvas.pixelBytes == 4)
      fillWideRow(src, dst, columnMap.data(), canvas.width, wideEnd);
    else
      fillNarrowRow(src, dst, columnMap.data(), canvas.width, canvas.width != picture.width);
  }
}

}  // namespace rv::platform
