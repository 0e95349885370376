#pragma once
// Draws I420 pictures into a video surface: turns them a quarter counter-clockwise when
// asked, converts them to 24-bit RGB with the fixed-point BT.601 tables and lets the
// surface stretch the result over its whole client area (the aspect ratio is not kept).
// A picture of the client area's size is converted straight into the surface's image,
// under its lock, with no whole-picture buffer between.
//
// init runs on the owner's thread before the first draw; draw runs on one drawing thread
// (the player's timer thread) at a time. The RGB buffer and the work planes belong to
// the drawing thread.

#include <cstdint>
#include <memory>
#include <vector>

#include "player/renderer.h"

namespace rv {

// Pictures larger than this are refused rather than allocated for.
inline constexpr int32_t kMaxRenderWidth = 4096;
inline constexpr int32_t kMaxRenderHeight = 4096;

class CGdiRenderer final : public CRenderer {
 public:
  CGdiRenderer() = default;

  // Always 0. Width and height are not used: the buffer follows the pictures drawn.
  int32_t init(void* user, std::weak_ptr<platform::VideoSurface> window, int32_t width, int32_t height,
               OverlayCallback overlay) override;
  // 0 when drawn; -1 when the picture is unusable or the surface is gone or has no area.
  int32_t draw(int32_t rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
               int32_t height) override;

  // The last picture converted to be stretched: bottom-up rows of B, G, R (drawing
  // thread only).
  const std::vector<uint8_t>& rgbBuffer() const { return rgb_; }
  // The size of the last picture drawn, after any turn.
  int32_t rgbWidth() const { return rgbWidth_; }
  int32_t rgbHeight() const { return rgbHeight_; }
  uint32_t rgbAllocations() const { return rgbAllocations_; }

 private:
  void ensureRgb(int32_t width, int32_t height);
  void convertInto(platform::SurfaceCanvas& canvas, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                   int32_t height);
  void convertIntoPacked(uint8_t* image, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                         int32_t height);

  void* user_ = nullptr;
  std::weak_ptr<platform::VideoSurface> window_;
  OverlayCallback overlay_ = nullptr;

  std::vector<uint8_t> rgb_;
  int32_t rgbWidth_ = 0;
  int32_t rgbHeight_ = 0;
  int32_t bufferWidth_ = 0;  // of rgb_
  int32_t bufferHeight_ = 0;
  uint32_t rgbAllocations_ = 0;
  std::vector<uint8_t> pair_;    // two converted rows on their way into the image
  std::vector<uint8_t> turned_;  // work planes of the quarter turn, Y then U then V
};

}  // namespace rv
