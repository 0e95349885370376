#include "player/gdi_renderer.h"

#include <algorithm>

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
  if (width == rgbWidth_ && height == rgbHeight_ && !rgb_.empty()) return;
  rgb_.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 3, 0);
  rgbWidth_ = width;
  rgbHeight_ = height;
  ++rgbAllocations_;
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
    ensureRgb(height, width);
    i420ToRgb24Simd(ty, tu, tv, rgb_.data(), height, width);
  } else {
    ensureRgb(width, height);
    i420ToRgb24Simd(y, u, v, rgb_.data(), width, height);
  }

  const std::shared_ptr<platform::VideoSurface> surface = window_.lock();
  if (!surface) return kRenderFailed;
  const platform::Bgr24Picture picture{rgb_.data(), rgbWidth_, rgbHeight_, static_cast<size_t>(rgbWidth_) * 3, true};
  platform::VideoSurface::Overlay overlay;
  if (overlay_ != nullptr) overlay = [this](platform::SurfaceCanvas& canvas) { overlay_(user_, canvas); };
  return surface->present(picture, overlay) == platform::kSurfaceOk ? kRenderOk : kRenderFailed;
}

}  // namespace rv
