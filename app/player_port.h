#pragma once
// What the video control object needs of the process's video player. Results: 0 success,
// 1 refusal.
//
// Threads: inputData on the receiver's thread; everything else on the user-interface
// thread or the video-request worker.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/video_surface.h"

namespace rv {

class IPlayerPort {
 public:
  virtual ~IPlayerPort() = default;
  virtual int32_t open() = 0;
  virtual int32_t close() = 0;
  virtual int32_t start(std::weak_ptr<platform::VideoSurface> window, int32_t fps) = 0;
  virtual int32_t stop() = 0;
  virtual int32_t inputData(const uint8_t* data, size_t length) = 0;
  virtual int32_t frameRate() = 0;
  virtual int32_t setRotate(int32_t on) = 0;
  virtual int32_t enableDraw(int32_t on) = 0;
};

// The process's one player through its function interface.
std::unique_ptr<IPlayerPort> makeProcessPlayer();

}  // namespace rv
