/*
 * Guards the one renderer with a mutex that draw holds for the whole picture, so attach or release
 * on another thread cannot destroy a renderer in use.
 */
#include "player/display.h"

#include <utility>

#include "player/gdi_renderer.h"

namespace rv {

CDisplay::~CDisplay() { (void)release(); }

int32_t CDisplay::init(void* user, std::weak_ptr<platform::VideoSurface> window, int32_t width, int32_t height) {
  auto renderer = std::make_unique<CGdiRenderer>();
  // The new renderer is initialised before attach, so a failure leaves the current one in place.
  if (renderer->init(user, std::move(window), width, height, nullptr) != kRenderOk) return kDisplayFailed;
  return attach(std::move(renderer));
}

int32_t CDisplay::attach(std::unique_ptr<CRenderer> renderer) {
  if (!renderer) return kDisplayFailed;
  // Declared outside the locked block, so the old renderer is destroyed after the mutex is
  // released.
  std::unique_ptr<CRenderer> old;
  {
    std::lock_guard lock(mutex_);
    old = std::exchange(renderer_, std::move(renderer));
  }
  return kDisplayOk;
}

int32_t CDisplay::draw(int32_t rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
                       int32_t height) {
  std::lock_guard lock(mutex_);
  if (!renderer_) return kDisplayFailed;
  (void)renderer_->draw(rotate, y, u, v, width, height);
  return kDisplayOk;
}

int32_t CDisplay::release() {
  std::unique_ptr<CRenderer> old;
  {
    std::lock_guard lock(mutex_);
    old = std::move(renderer_);
  }
  return kDisplayOk;
}

}  // namespace rv
