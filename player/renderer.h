#pragma once
// A renderer turns decoded I420 pictures into what a video surface shows.

#include <cstdint>
#include <memory>

#include "platform/video_surface.h"

namespace rv {

// Called after each picture has been put on the surface, on the drawing thread, so the
// owner can draw over it. `user` is the value given at initialisation.
using OverlayCallback = void (*)(void* user, platform::SurfaceCanvas& canvas);

inline constexpr int32_t kRenderOk = 0;
inline constexpr int32_t kRenderFailed = -1;

class CRenderer {
 public:
  virtual ~CRenderer() = default;
  // `window` is where pictures go; once it is gone, draws fail and nothing is drawn.
  virtual int32_t init(void* user, std::weak_ptr<platform::VideoSurface> window, int32_t width, int32_t height,
                       OverlayCallback overlay) = 0;
  // Y plane width x height, U and V planes width / 2 x height / 2, tightly packed.
  virtual int32_t draw(int32_t rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                       int32_t height) = 0;
};

}  // namespace rv
