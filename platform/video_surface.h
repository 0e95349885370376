#pragma once
// The place a video picture is shown: a window's client area, or memory in tests.
//
// A picture may be presented from any thread (the player's timer thread). present()
// stretches it to the current client size into an off-screen image held under the
// surface's lock, lets the caller draw over that image while the lock is held, and then
// asks the owner to show it. The owner's thread reads the off-screen image under the same
// lock when it paints.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace rv::platform {

struct SurfaceSize {
  int32_t width = 0;
  int32_t height = 0;
};

// A 24-bit picture handed to the surface: B, G, R bytes per pixel.
struct Bgr24Picture {
  const uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t rowBytes = 0;
  bool bottomUp = false;  // true: the first row in memory is the picture's last row
};

// The off-screen image during a present: top-down rows of pixels that begin with their
// B, G, R bytes. A 4-byte pixel's fourth byte is 255: the 0xffRRGGBB words of a 32-bit
// image on a little-endian machine, which a window's backing store copies as they are.
struct SurfaceCanvas {
  uint8_t* pixels = nullptr;
  int32_t width = 0;
  int32_t height = 0;
  size_t rowBytes = 0;
  int32_t pixelBytes = 3;  // 3 or 4
};

inline constexpr int32_t kSurfaceOk = 0;
inline constexpr int32_t kSurfaceNoArea = -1;  // no client area to draw into
inline constexpr int32_t kSurfaceBadPicture = -2;
inline constexpr int32_t kSurfaceNotExact = -3;  // the off-screen image is not the picture's size

class VideoSurface {
 public:
  // Runs on the presenting thread with the surface's lock held, after the picture is in
  // the off-screen image: draws over it.
  using Overlay = std::function<void(SurfaceCanvas& canvas)>;

  VideoSurface() = default;
  virtual ~VideoSurface();
  VideoSurface(const VideoSurface&) = delete;
  VideoSurface& operator=(const VideoSurface&) = delete;

  // Any thread. kSurfaceOk when the picture is in the off-screen image and was passed on
  // to be shown.
  [[nodiscard]] int32_t present(const Bgr24Picture& picture, const Overlay& overlay = {});

  // Writes the picture into the off-screen image.
  using Fill = std::function<void(SurfaceCanvas& canvas)>;

  // Any thread. A picture of exactly `size` is written by `fill` straight into the
  // off-screen image, under the lock, then overlaid and passed on to be shown as by
  // present(): kSurfaceOk. Nothing is drawn and kSurfaceNotExact is returned when the
  // image is another size (the caller presents a picture to be stretched instead), or
  // kSurfaceNoArea.
  [[nodiscard]] int32_t presentExact(SurfaceSize size, const Fill& fill, const Overlay& overlay = {});

  // Any thread.
  SurfaceSize clientSize() const;

  // Any thread: `presented` runs once, on the presenting thread, right after the next
  // picture was passed on to be shown (replacing one waiting; empty: none waits).
  void callAfterNextPicture(std::function<void()> presented);

 protected:
  // The owner's thread: the client area changed (0 x 0: nothing to draw into).
  void setClientSize(SurfaceSize size);

  // Called with the lock held: the off-screen image, made exactly `size` large.
  virtual SurfaceCanvas canvasLocked(SurfaceSize size) = 0;
  // Called after the lock has been released: ask for the off-screen image to be shown.
  virtual void show() = 0;

  // Guards the off-screen image of the derived surface.
  std::mutex& imageMutex() const { return imageMutex_; }

 private:
  // `exact`: the size the image must have for `fill`, or null for any size.
  int32_t draw(const SurfaceSize* exact, const Fill& fill, const Overlay& overlay);

  std::atomic<int32_t> clientWidth_{0};
  std::atomic<int32_t> clientHeight_{0};
  mutable std::mutex imageMutex_;
  std::vector<int32_t> columnMap_;          // guarded by imageMutex_: source column of each client column
  std::function<void()> afterNextPicture_;  // guarded by imageMutex_
};

// Nearest-neighbour stretch of `picture` onto the whole canvas (aspect ratio not kept), in
// the canvas's pixel size. `columnMap` is scratch space reused between calls.
void stretchPicture(const Bgr24Picture& picture, SurfaceCanvas& canvas, std::vector<int32_t>& columnMap);

}  // namespace rv::platform
