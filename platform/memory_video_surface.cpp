/*
 * Keeps the drawn picture in a plain memory buffer that snapshot copies out under the image mutex,
 * and counts each show call instead of presenting anything.
 */
#include "platform/memory_video_surface.h"

#include <mutex>

namespace rv::platform {

MemoryVideoSurface::MemoryVideoSurface(SurfaceSize clientSize) { setClientSize(clientSize); }

void MemoryVideoSurface::resize(SurfaceSize clientSize) { setClientSize(clientSize); }

MemoryVideoSurface::Snapshot MemoryVideoSurface::snapshot() const {
  std::lock_guard lock(imageMutex());
  return image_;
}

SurfaceCanvas MemoryVideoSurface::canvasLocked(SurfaceSize size) {
  // Only a size change zeroes the image; at an unchanged size the earlier pixels stay. No lock is
  // taken here, so the caller must hold imageMutex().
  if (image_.width != size.width || image_.height != size.height) {
    image_.width = size.width;
    image_.height = size.height;
    image_.bgr.assign(static_cast<size_t>(size.width) * static_cast<size_t>(size.height) * 3, 0);
  }
  return {image_.bgr.data(), image_.width, image_.height, static_cast<size_t>(image_.width) * 3};
}

void MemoryVideoSurface::show() { shown_.fetch_add(1); }

}  // namespace rv::platform
