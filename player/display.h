#pragma once
// The player's display: owns at most one renderer and forwards pictures to it.
//
// init and release run on the owner's thread; draw on the drawing thread. A draw that
// races a release either finishes on the old renderer or finds none: the renderer is
// guarded by mutex_.

#include <cstdint>
#include <memory>
#include <mutex>

#include "player/renderer.h"

namespace rv {

inline constexpr int32_t kDisplayOk = 0;
inline constexpr int32_t kDisplayFailed = -1;

class CDisplay {
 public:
  CDisplay() = default;
  ~CDisplay();
  CDisplay(const CDisplay&) = delete;
  CDisplay& operator=(const CDisplay&) = delete;

  // A new GDI renderer for `window`, no overlay. 0, or -1 when it could not be initialised.
  int32_t init(void* user, std::weak_ptr<platform::VideoSurface> window, int32_t width, int32_t height);
  // Takes a renderer that is initialised already (another output, or a test's). 0, or -1
  // for none.
  int32_t attach(std::unique_ptr<CRenderer> renderer);
  // -1 when there is no renderer, else 0 (what the renderer made of it is not passed on).
  int32_t draw(int32_t rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width, int32_t height);
  // Deletes the renderer, if any. 0.
  int32_t release();

 private:
  std::mutex mutex_;
  std::unique_ptr<CRenderer> renderer_;  // guarded by mutex_
};

}  // namespace rv
