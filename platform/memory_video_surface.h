#pragma once
// A video surface in memory, for tests and headless runs: its off-screen image can be
// read back, and every picture it was asked to show is counted.

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/video_surface.h"

namespace rv::platform {

class MemoryVideoSurface final : public VideoSurface {
 public:
  explicit MemoryVideoSurface(SurfaceSize clientSize);

  // Any thread.
  void resize(SurfaceSize clientSize);

  struct Snapshot {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bgr;  // top-down rows of 3 x width bytes
  };
  // Any thread: a copy of the off-screen image as last drawn (empty before the first).
  Snapshot snapshot() const;
  // Pictures passed on to be shown so far.
  uint64_t shownCount() const { return shown_.load(); }

 protected:
  SurfaceCanvas canvasLocked(SurfaceSize size) override;
  void show() override;

 private:
  Snapshot image_;  // guarded by imageMutex()
  std::atomic<uint64_t> shown_{0};
};

}  // namespace rv::platform
