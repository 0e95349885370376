/*
 * Draws synthetic I420 pictures through CGdiRenderer and CDisplay onto in-memory surfaces and
 * checks the pixels that arrive there. GreyPicture supplies the planes, grey() predicts the level
 * a luma value turns into, and pixelAt() reads a surface snapshot. The tests cover scaling,
 * turning, buffer reuse, direct conversion into the surface's image, the overlay callback and
 * failing draws. The last one draws on one thread while another drops the surface and releases the
 * display. A surface is owned by the test through a shared_ptr, and dropping that pointer stands
 * for the window going away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/memory_video_surface.h"
#include "player/display.h"
#include "player/gdi_renderer.h"
#include "player/yuv_to_rgb.h"

namespace rv {
namespace {

using platform::MemoryVideoSurface;
using platform::SurfaceSize;

// An I420 picture with U = V = 128 whose Y is `lumaAt(x, y)`.
struct GreyPicture {
  // The constructor's initialisers depend on this order: w and h size the planes, and v takes its
  // size from u. Halving rounds down, so a 17 x 9 picture has 8 x 4 chroma samples.
  int w, h;
  std::vector<uint8_t> y, u, v;
  template <typename F>
  GreyPicture(int width, int height, F lumaAt)
      : w(width), h(height), y(size_t(w) * h), u(size_t(w / 2) * (h / 2), 128), v(u.size(), 128) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[size_t(r) * w + c] = lumaAt(c, r);
  }
};

// Grey level of luma Y with neutral chroma, by the conversion's formula.
uint8_t grey(int luma) {
  // 76309 / 65536 is about 1.164, which stretches luma 16..235 over nearly the full range: 16
  // gives 0, 40 gives 27 and 235 gives 254. Values outside 0..255 are clamped.
  const int v = (76309 * (luma - 16)) >> 16;
  return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

// Snapshot rows run from the top down with three bytes per pixel and no padding between them.
const uint8_t* pixelAt(const MemoryVideoSurface::Snapshot& s, int x, int y) {
  return s.bgr.data() + (size_t(y) * s.width + x) * 3;
}

TEST(RendererTest, PictureIsSqueezedIntoTheClientArea) {
  auto surface = std::make_shared<MemoryVideoSurface>(SurfaceSize{240, 180});
  CGdiRenderer renderer;
  ASSERT_EQ(renderer.init(nullptr, surface, 320, 240, nullptr), 0);
  // Left half dark, right half bright; top and bottom differ too.
  const GreyPicture pic(352, 288, [](int x, int y) { return uint8_t((x < 176 ? 40 : 200) + (y < 144 ? 0 : 20)); });
  ASSERT_EQ(renderer.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 352, 288), 0);
  const auto snap = surface->snapshot();
  ASSERT_EQ(snap.width, 240);
  ASSERT_EQ(snap.height, 180);
  EXPECT_EQ(pixelAt(snap, 10, 10)[0], grey(40));
  EXPECT_EQ(pixelAt(snap, 230, 10)[0], grey(200));
  EXPECT_EQ(pixelAt(snap, 10, 170)[0], grey(60));
  EXPECT_EQ(pixelAt(snap, 230, 170)[0], grey(220));
  // These two pixels touch the middle from both sides. Column 120 maps to 120 * 352 / 240 = 176
  // and row 90 to 144, the first bright column and lower row; column 119 and row 89 still fall in
  // the dark upper left quarter.
  EXPECT_EQ(pixelAt(snap, 119, 89)[0], grey(40));
  EXPECT_EQ(pixelAt(snap, 120, 90)[0], grey(220));
}

// The counter-clockwise turn: the picture's top row becomes the left column, read from
// right to left going down.
TEST(RendererTest, RotatedPictureIsTurnedCounterClockwise) {
  // The surface has exactly the turned picture's size, so no scaling blurs the comparison of
  // single pixels.
  auto surface = std::make_shared<MemoryVideoSurface>(SurfaceSize{288, 352});
  CGdiRenderer renderer;
  ASSERT_EQ(renderer.init(nullptr, surface, 320, 240, nullptr), 0);
  // Luma 16..235 across the width, a bright top row marker.
  auto luma = [](int x, int y) { return uint8_t(y == 0 ? 235 - (x * 200) / 351 : 16 + (x * 200) / 351 / 2); };
  const GreyPicture pic(352, 288, luma);
  ASSERT_EQ(renderer.draw(1, pic.y.data(), pic.u.data(), pic.v.data(), 352, 288), 0);
  EXPECT_EQ(renderer.rgbWidth(), 288);
  EXPECT_EQ(renderer.rgbHeight(), 352);
  const auto snap = surface->snapshot();
  ASSERT_EQ(snap.width, 288);
  // Down the left column luma rises from 35 (source x = 351) to 235 (x = 0), while down the right
  // one it falls from 116 to 16. A turn the other way or a mirrored picture would fail.
  for (int k = 0; k < 352; ++k) {
    // Turned row k, column 0 is source (x = 351 - k, y = 0); column 287 is source (351 - k, 287).
    ASSERT_EQ(pixelAt(snap, 0, k)[1], grey(luma(351 - k, 0))) << k;
    ASSERT_EQ(pixelAt(snap, 287, k)[1], grey(luma(351 - k, 287))) << k;
  }
}

TEST(RendererTest, RgbBufferIsReallocatedOnlyWhenTheSizeChanges) {
  // The surface matches neither picture's size, so each draw goes through the whole-picture RGB
  // buffer.
  auto surface = std::make_shared<MemoryVideoSurface>(SurfaceSize{240, 180});
  CGdiRenderer renderer;
  ASSERT_EQ(renderer.init(nullptr, surface, 320, 240, nullptr), 0);
  const GreyPicture big(352, 288, [](int, int) { return uint8_t(100); });
  const GreyPicture small(176, 144, [](int, int) { return uint8_t(100); });
  for (int i = 0; i < 3; ++i) ASSERT_EQ(renderer.draw(0, big.y.data(), big.u.data(), big.v.data(), 352, 288), 0);
  EXPECT_EQ(renderer.rgbAllocations(), 1u);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(renderer.draw(0, small.y.data(), small.u.data(), small.v.data(), 176, 144), 0);
  // A smaller picture also gets a new buffer: the size follows the picture exactly, 176 * 144 * 3
  // = 76032 bytes.
  EXPECT_EQ(renderer.rgbAllocations(), 2u);
  EXPECT_EQ(renderer.rgbBuffer().size(), size_t(176) * 144 * 3);
}

// A surface whose image has 4-byte pixels and rows padded past them, as a window's has.
class WideSurface final : public platform::VideoSurface {
 public:
  explicit WideSurface(SurfaceSize size) { setClientSize(size); }
  std::vector<uint8_t> image;
  size_t rowBytes = 0;

 protected:
  platform::SurfaceCanvas canvasLocked(SurfaceSize size) override {
    // The image is kept while the size stays the same, so a second picture is drawn over the
    // first. A new image is filled with 0x5A, which lets the test tell padding that was never
    // written.
    if (rowBytes != size_t(4) * size.width + 8 || image.size() != rowBytes * size.height) {
      rowBytes = size_t(4) * size.width + 8;
      image.assign(rowBytes * size.height, 0x5A);
    }
    return {image.data(), size.width, size.height, rowBytes, 4};
  }
  void show() override {}
};

// A picture of the image's size goes straight into it, with no whole-picture buffer, and
// reads exactly as the whole-picture conversion (flipped to top-down) makes it: odd sizes,
// whose last column and row have no chroma and stay black, over a white picture drawn first.
TEST(RendererTest, PictureOfTheImagesSizeIsConvertedStraightIntoItAsTheWholePictureConversionMakesIt) {
  // 17 x 9 is odd both ways and 30 x 7 in height only; the even sizes have chroma for every pixel.
  const SurfaceSize sizes[] = {{64, 48}, {17, 9}, {30, 7}, {640, 480}};
  for (const SurfaceSize size : sizes) {
    const int w = size.width;
    const int h = size.height;
    uint32_t seed = 12345;
    // A fixed seed makes the noise the same on each run, so a failure can be repeated.
    const auto next = [&seed] { return uint8_t((seed = seed * 1103515245u + 12345u) >> 16); };
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
    for (auto* plane : {&y, &u, &v})
      for (auto& b : *plane) b = next();
    // Zero-filled, so pixels the conversion leaves alone are expected to be black.
    std::vector<uint8_t> bottomUp(size_t(3) * w * h, 0);
    i420ToRgb24(y.data(), u.data(), v.data(), bottomUp.data(), w, h);
    // The conversion writes the bottom row first, so top-down row 0 is found at buffer row h - 1.
    const auto want = [&](int x, int row) { return bottomUp.data() + (size_t(h - 1 - row) * w + x) * 3; };
    const GreyPicture white(w, h, [](int, int) { return uint8_t(235); });

    auto narrow = std::make_shared<MemoryVideoSurface>(size);
    auto wide = std::make_shared<WideSurface>(size);
    CGdiRenderer toNarrow;
    CGdiRenderer toWide;
    ASSERT_EQ(toNarrow.init(nullptr, narrow, w, h, nullptr), 0);
    ASSERT_EQ(toWide.init(nullptr, wide, w, h, nullptr), 0);
    for (CGdiRenderer* r : {&toNarrow, &toWide}) {
      // With white underneath, a last column or row that the second draw skipped would show level
      // 254 instead of black.
      ASSERT_EQ(r->draw(0, white.y.data(), white.u.data(), white.v.data(), w, h), 0);
      ASSERT_EQ(r->draw(0, y.data(), u.data(), v.data(), w, h), 0);
      // No allocation proves that the direct path was taken; otherwise the comparison below would
      // not be testing it.
      EXPECT_EQ(r->rgbAllocations(), 0u) << w << "x" << h;
    }
    const auto snap = narrow->snapshot();
    ASSERT_EQ(snap.width, w);
    for (int row = 0; row < h; ++row)
      for (int x = 0; x < w; ++x) {
        const uint8_t* px = want(x, row);
        const uint8_t* n = pixelAt(snap, x, row);
        const uint8_t* q = wide->image.data() + size_t(row) * wide->rowBytes + size_t(4) * x;
        for (int c = 0; c < 3; ++c) {
          ASSERT_EQ(n[c], px[c]) << w << "x" << h << " at " << x << "," << row;
          ASSERT_EQ(q[c], px[c]) << w << "x" << h << " at " << x << "," << row << " (4-byte pixels)";
        }
        // The fourth byte of each pixel must be written too, as 0xff.
        ASSERT_EQ(q[3], 0xff) << w << "x" << h << " at " << x << "," << row;
      }
    // The 8 bytes past each row's pixels belong to no pixel and must keep their fill value.
    for (int row = 0; row < h; ++row)
      for (size_t i = size_t(4) * w; i < wide->rowBytes; ++i)
        ASSERT_EQ(wide->image[size_t(row) * wide->rowBytes + i], 0x5A) << "padding of row " << row;
  }
}

struct OverlayLog {
  std::thread::id thread;
  int calls = 0;
  int width = 0;
};

// `user` is the first argument given to init(). The canvas is that of the surface, so the width
// seen here is the surface's 100 and not the picture's 64.
void markOverlay(void* user, platform::SurfaceCanvas& canvas) {
  auto* log = static_cast<OverlayLog*>(user);
  log->thread = std::this_thread::get_id();
  ++log->calls;
  log->width = canvas.width;
  canvas.pixels[0] = 0xEE;
}

TEST(RendererTest, OverlayRunsAfterEachPictureOnTheDrawingThread) {
  auto surface = std::make_shared<MemoryVideoSurface>(SurfaceSize{100, 80});
  CGdiRenderer renderer;
  OverlayLog log;
  ASSERT_EQ(renderer.init(&log, surface, 320, 240, markOverlay), 0);
  // Luma 16 converts to 0, so 0xEE in the first byte can only come from the overlay, run after the
  // picture was written.
  const GreyPicture pic(64, 48, [](int, int) { return uint8_t(16); });
  std::thread drawer([&] {
    for (int i = 0; i < 3; ++i) ASSERT_EQ(renderer.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 64, 48), 0);
  });
  // The id has to be taken before join(), after which the thread object no longer has one. The
  // join also makes the plain fields of `log` readable here without a lock.
  const auto drawerId = drawer.get_id();
  drawer.join();
  EXPECT_EQ(log.calls, 3);
  EXPECT_EQ(log.thread, drawerId);
  EXPECT_EQ(log.width, 100);
  EXPECT_EQ(surface->snapshot().bgr[0], 0xEE);
}

TEST(RendererTest, UnusablePicturesAndMissingSurfaceFail) {
  auto surface = std::make_shared<MemoryVideoSurface>(SurfaceSize{100, 80});
  CGdiRenderer renderer;
  ASSERT_EQ(renderer.init(nullptr, surface, 320, 240, nullptr), 0);
  const GreyPicture pic(64, 48, [](int, int) { return uint8_t(16); });
  EXPECT_EQ(renderer.draw(0, nullptr, pic.u.data(), pic.v.data(), 64, 48), -1);
  EXPECT_EQ(renderer.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 0, 48), -1);
  // The planes hold only 48 rows, so this height has to be refused before any of them is read.
  EXPECT_EQ(renderer.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 64, kMaxRenderHeight + 2), -1);
  // An empty client area fails the draw but does not disable the renderer: after the next resize
  // it draws again.
  surface->resize({0, 0});
  EXPECT_EQ(renderer.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 64, 48), -1);
  surface->resize({10, 10});
  EXPECT_EQ(renderer.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 64, 48), 0);
  // The draw fails once the test drops its pointer, so the renderer must not keep the surface
  // alive itself.
  surface.reset();  // the window is gone
  EXPECT_EQ(renderer.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 64, 48), -1);
}

TEST(RendererTest, DisplayDrawsOnlyWithARenderer) {
  auto surface = std::make_shared<MemoryVideoSurface>(SurfaceSize{100, 80});
  CDisplay display;
  const GreyPicture pic(64, 48, [](int, int) { return uint8_t(16); });
  EXPECT_EQ(display.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 64, 48), -1);
  ASSERT_EQ(display.init(nullptr, surface, 320, 240), 0);
  EXPECT_EQ(display.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 64, 48), 0);
  // Only the successful draw was shown. The count is checked again at the end, after the failing
  // draws and the two releases.
  EXPECT_EQ(surface->shownCount(), 1u);
  // The renderer's failure is not passed on.
  EXPECT_EQ(display.draw(0, nullptr, nullptr, nullptr, 64, 48), 0);
  EXPECT_EQ(display.release(), 0);
  EXPECT_EQ(display.draw(0, pic.y.data(), pic.u.data(), pic.v.data(), 64, 48), -1);
  EXPECT_EQ(display.release(), 0);
  EXPECT_EQ(surface->shownCount(), 1u);
}

// The drawing thread keeps drawing while the owner lets the window go and then releases
// the renderer: every draw either lands or fails cleanly.
TEST(RendererConcurrencyTest, SurfaceDestroyedAndRendererReleasedWhileDrawing) {
  for (int round = 0; round < 20; ++round) {
    auto surface = std::make_shared<MemoryVideoSurface>(SurfaceSize{120, 90});
    CDisplay display;
    ASSERT_EQ(display.init(nullptr, surface, 320, 240), 0);
    const GreyPicture pic(176, 144, [](int x, int) { return uint8_t(x); });
    std::atomic<bool> stop{false};
    // CDisplay::draw() returns 0 even when its renderer fails, so losing the surface adds nothing
    // here. Failures start once release() has taken the renderer away.
    std::atomic<int> failures{0};
    std::atomic<int> draws{0};
    std::thread drawer([&] {
      while (!stop.load()) {
        // Odd rounds draw turned pictures and even rounds upright ones, so both paths meet the
        // teardown.
        if (display.draw(round % 2, pic.y.data(), pic.u.data(), pic.v.data(), 176, 144) != 0) failures.fetch_add(1);
        draws.fetch_add(1);
      }
    });
    while (draws.load() < 3) std::this_thread::yield();
    // At least three draws have finished by now and the drawer is still running, so the surface
    // goes away amid drawing. Waiting for six draws then lets some run without it before the
    // release.
    surface.reset();
    while (draws.load() < 6) std::this_thread::yield();
    EXPECT_EQ(display.release(), 0);
    while (failures.load() == 0) std::this_thread::yield();
    // Set only after a draw has reported the missing renderer, so each round is sure to draw past
    // the release. The join must come before `pic` and `display` go out of scope, as the thread
    // uses both.
    stop.store(true);
    drawer.join();
  }
}

}  // namespace
}  // namespace rv
