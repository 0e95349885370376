/*
 * Presents pictures to an in-memory surface and reads the result back as bytes. The pixels encode
 * their own coordinates, so a pixel taken from the wrong place shows up as a wrong value. The
 * single-threaded tests check return codes, the snapshot, the shown count, and when the overlay
 * and after-next-picture callbacks run. The four-byte canvas is filled by stretchPicture directly
 * and compared with the surface's own image. The last test presents on a second thread against
 * resizes and reads.
 */
#include "platform/video_surface.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/memory_video_surface.h"

namespace rv::platform {
namespace {

// A picture whose pixel (x, y) holds B = x, G = y, R = 7, stored top-down or bottom-up.
struct CoordPicture {
  int w, h;
  bool bottomUp;
  std::vector<uint8_t> bytes;
  // Members are initialised in declaration order, so bytes, declared last, can take its size from
  // w and h.
  CoordPicture(int width, int height, bool up) : w(width), h(height), bottomUp(up), bytes(size_t(3) * w * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Bottom-up storage puts the top line last: with h = 160, y = 0 goes to row 159.
        const int row = bottomUp ? h - 1 - y : y;
        uint8_t* p = bytes.data() + (size_t(row) * w + x) * 3;
        // A byte holds a coordinate up to 255; the widest picture used here is 250, so the tests
        // compare without a modulo.
        p[0] = uint8_t(x);
        p[1] = uint8_t(y);
        p[2] = 7;
      }
  }
  // The view points into bytes, so the picture must outlive every use of it.
  Bgr24Picture view() const { return {bytes.data(), w, h, size_t(3) * w, bottomUp}; }
};

// Snapshot rows run top-down without padding, whichever way the picture was stored. The pointer
// reaches into the snapshot, which must outlive it.
const uint8_t* pixelAt(const MemoryVideoSurface::Snapshot& s, int x, int y) {
  return s.bgr.data() + (size_t(y) * s.width + x) * 3;
}

TEST(VideoSurfaceTest, PictureIsStretchedOverTheClientArea) {
  struct Case {
    int pw, ph, cw, ch;
    bool bottomUp;
  };
  const Case cases[] = {{200, 160, 240, 180, false},
                        {200, 160, 240, 180, true},
                        {250, 200, 100, 50, true},
                        {120, 90, 120, 90, false},
                        {100, 80, 250, 250, true}};
  for (const Case& c : cases) {
    MemoryVideoSurface surface({c.cw, c.ch});
    const CoordPicture pic(c.pw, c.ph, c.bottomUp);
    ASSERT_EQ(surface.present(pic.view()), kSurfaceOk);
    const auto snap = surface.snapshot();
    ASSERT_EQ(snap.width, c.cw);
    ASSERT_EQ(snap.height, c.ch);
    for (int y = 0; y < c.ch; ++y)
      for (int x = 0; x < c.cw; ++x) {
        const uint8_t* p = pixelAt(snap, x, y);
        // Integer division picks the source column. From 200 to 240, x = 1 still takes column 0,
        // and x = 239 takes 47800 / 240 = 199, the last one.
        ASSERT_EQ(p[0], x * c.pw / c.cw) << x << "," << y;
        ASSERT_EQ(p[1], y * c.ph / c.ch) << x << "," << y;
        ASSERT_EQ(p[2], 7);
      }
  }
}

// A 32-bit image's words, as a window shows them: each pixel's B, G, R bytes as a 24-bit
// canvas gets them, then 255; the bytes that pad a row stay as they were.
TEST(VideoSurfaceTest, FourBytePixelsHoldTheSamePictureAndAnOpaqueFourthByte) {
  struct Case {
    int pw, ph, cw, ch;
    bool bottomUp;
  };
  const Case cases[] = {
      {200, 160, 240, 180, false}, {250, 200, 100, 50, true}, {120, 90, 120, 90, false}, {120, 90, 120, 90, true}};
  for (const Case& c : cases) {
    const CoordPicture pic(c.pw, c.ph, c.bottomUp);
    MemoryVideoSurface reference({c.cw, c.ch});
    ASSERT_EQ(reference.present(pic.view()), kSurfaceOk);
    const auto expected = reference.snapshot();
    // Eight bytes more than the pixels need, 968 for a width of 240. They are prefilled with 0x5A,
    // so a write past the last pixel of a row is noticed.
    const size_t rowBytes = size_t(4) * c.cw + 8;
    std::vector<uint8_t> image(rowBytes * c.ch, 0x5A);
    SurfaceCanvas canvas{image.data(), c.cw, c.ch, rowBytes, 4};
    std::vector<int32_t> columnMap;
    stretchPicture(pic.view(), canvas, columnMap);
    for (int y = 0; y < c.ch; ++y) {
      const uint8_t* row = image.data() + size_t(y) * rowBytes;
      for (int x = 0; x < c.cw; ++x) {
        const uint8_t* want = pixelAt(expected, x, y);
        ASSERT_EQ(row[4 * x + 0], want[0]) << c.pw << " to " << c.cw << ": " << x << "," << y;
        ASSERT_EQ(row[4 * x + 1], want[1]) << c.pw << " to " << c.cw << ": " << x << "," << y;
        ASSERT_EQ(row[4 * x + 2], want[2]) << c.pw << " to " << c.cw << ": " << x << "," << y;
        ASSERT_EQ(row[4 * x + 3], 0xff) << c.pw << " to " << c.cw << ": " << x << "," << y;
      }
      for (size_t i = size_t(4) * c.cw; i < rowBytes; ++i) ASSERT_EQ(row[i], 0x5A) << "padding of row " << y;
    }
  }
}

TEST(VideoSurfaceTest, NoClientAreaOrBadPictureIsRefused) {
  // One zero dimension is enough to leave no area.
  MemoryVideoSurface surface({0, 100});
  const CoordPicture pic(16, 16, false);
  EXPECT_EQ(surface.present(pic.view()), kSurfaceNoArea);
  surface.resize({100, 100});
  Bgr24Picture bad = pic.view();
  // A row of 16 pixels takes 48 bytes, so 10 cannot hold one.
  bad.rowBytes = 10;
  EXPECT_EQ(surface.present(bad), kSurfaceBadPicture);
  bad = pic.view();
  bad.pixels = nullptr;
  EXPECT_EQ(surface.present(bad), kSurfaceBadPicture);
  EXPECT_EQ(surface.shownCount(), 0u);
  EXPECT_EQ(surface.present(pic.view()), kSurfaceOk);
  EXPECT_EQ(surface.shownCount(), 1u);
}

TEST(VideoSurfaceTest, OverlayDrawsOverThePictureOnThePresentingThread) {
  MemoryVideoSurface surface({64, 48});
  const CoordPicture pic(64, 48, false);
  // A default id matches no running thread, so the comparison below also fails if the overlay
  // never ran.
  std::thread::id overlayThread;
  const auto drawer = std::this_thread::get_id();
  ASSERT_EQ(surface.present(pic.view(),
                            [&](SurfaceCanvas& canvas) {
                              overlayThread = std::this_thread::get_id();
                              EXPECT_EQ(canvas.width, 64);
                              // Picture and canvas have the same size, so the blue byte of x = 5
                              // in the top row is 5.
                              EXPECT_EQ(canvas.pixels[3 * 5 + 0], 5);  // the picture is already there
                              canvas.pixels[0] = 200;
                            }),
            kSurfaceOk);
  EXPECT_EQ(overlayThread, drawer);
  EXPECT_EQ(surface.snapshot().bgr[0], 200);
}

TEST(VideoSurfaceTest, AfterNextPictureRunsOnceAfterAPictureWasShown) {
  MemoryVideoSurface surface({0, 0});
  const CoordPicture pic(16, 16, false);
  std::vector<uint64_t> shownWhenCalled;
  // Records the count at the moment of the call: 1 means the picture already counted as shown. A
  // second call would append another entry.
  surface.callAfterNextPicture([&] { shownWhenCalled.push_back(surface.shownCount()); });
  // A picture with nowhere to go is not the first one drawn.
  EXPECT_EQ(surface.present(pic.view()), kSurfaceNoArea);
  EXPECT_TRUE(shownWhenCalled.empty());
  surface.resize({16, 16});
  ASSERT_EQ(surface.present(pic.view()), kSurfaceOk);
  ASSERT_EQ(surface.present(pic.view()), kSurfaceOk);
  EXPECT_EQ(shownWhenCalled, std::vector<uint64_t>{1u});
  // Armed again (the next stream), then disarmed: nothing more runs.
  surface.callAfterNextPicture([&] { shownWhenCalled.push_back(surface.shownCount()); });
  // An empty function disarms the call.
  surface.callAfterNextPicture({});
  ASSERT_EQ(surface.present(pic.view()), kSurfaceOk);
  EXPECT_EQ(shownWhenCalled.size(), 1u);
}

// A picture written in place is shown only into an image of its own size; any other size,
// or none, draws nothing, shows nothing and leaves the after-next-picture call armed.
TEST(VideoSurfaceTest, ExactPresentFillsOnlyAnImageOfThePicturesSize) {
  struct Case {
    SurfaceSize client, picture;
    int32_t result;
  };
  // The order of the checks shows here: without a client area the sizes are not compared, and an
  // empty picture is bad rather than not exact.
  const Case cases[] = {{{64, 48}, {64, 48}, kSurfaceOk},
                        {{64, 48}, {64, 50}, kSurfaceNotExact},
                        {{64, 48}, {32, 48}, kSurfaceNotExact},
                        {{0, 0}, {64, 48}, kSurfaceNoArea},
                        {{64, 48}, {0, 48}, kSurfaceBadPicture}};
  for (const Case& c : cases) {
    MemoryVideoSurface surface(c.client);
    int fills = 0;
    int overlays = 0;
    int afterNext = 0;
    surface.callAfterNextPicture([&] { ++afterNext; });
    const int32_t rc = surface.presentExact(
        c.picture,
        [&](SurfaceCanvas& canvas) {
          ++fills;
          EXPECT_EQ(canvas.width, c.picture.width);
          EXPECT_EQ(canvas.height, c.picture.height);
          canvas.pixels[0] = 9;
        },
        [&](SurfaceCanvas& canvas) {
          ++overlays;
          EXPECT_EQ(canvas.pixels[0], 9);  // after the fill
        });
    EXPECT_EQ(rc, c.result) << c.picture.width << "x" << c.picture.height;
    const int drawn = rc == kSurfaceOk ? 1 : 0;
    EXPECT_EQ(fills, drawn);
    EXPECT_EQ(overlays, drawn);
    EXPECT_EQ(surface.shownCount(), uint64_t(drawn));
    // Still armed when nothing was drawn: the next picture shown calls it.
    if (rc != kSurfaceOk && c.client.width > 0) {
      // present() stretches, so an 8 by 8 picture will do for any client area.
      ASSERT_EQ(surface.present(CoordPicture(8, 8, false).view()), kSurfaceOk);
    }
    // The call comes from presentExact() when it drew, otherwise from the present() above. Without
    // an area neither draws, so it stays at 0.
    EXPECT_EQ(afterNext, c.client.width > 0 ? 1 : 0);
  }
}

TEST(VideoSurfaceTest, ResizeTakesEffectWithTheNextPicture) {
  MemoryVideoSurface surface({64, 48});
  const CoordPicture pic(32, 32, false);
  ASSERT_EQ(surface.present(pic.view()), kSurfaceOk);
  surface.resize({20, 10});
  // The old image stays readable until a picture is drawn at the new size.
  EXPECT_EQ(surface.snapshot().width, 64);
  ASSERT_EQ(surface.present(pic.view()), kSurfaceOk);
  EXPECT_EQ(surface.snapshot().width, 20);
  // 20 * 10 pixels of 3 bytes.
  EXPECT_EQ(surface.snapshot().bgr.size(), 600u);
}

// A drawing thread presents while the owner resizes and reads the image back.
TEST(VideoSurfaceConcurrencyTest, PresentWhileOwnerResizesAndReads) {
  auto surface = std::make_shared<MemoryVideoSurface>(SurfaceSize{64, 48});
  std::atomic<bool> stop{false};
  // The thread uses surface and stop by reference, so it must be joined before they go. The loop
  // below uses EXPECT, not ASSERT: an early return would destroy a joinable std::thread, which
  // terminates the process.
  std::thread drawer([&] {
    const CoordPicture pic(48, 32, true);
    while (!stop.load()) (void)surface->present(pic.view(), [](SurfaceCanvas& c) { c.pixels[0] = 1; });
  });
  // At least 300 rounds, and more until 20 pictures were shown, so a drawer that starts late still
  // overlaps with the resizes. Widths run from 16 to 65, heights from 16 to 45.
  for (int i = 0; i < 300 || surface->shownCount() < 20; ++i) {
    surface->resize({16 + i % 50, 16 + i % 30});
    const auto snap = surface->snapshot();
    // Size and bytes must belong to the same image; a snapshot taken halfway through a change of
    // size would break the equation.
    EXPECT_EQ(snap.bgr.size(), size_t(3) * snap.width * snap.height);
  }
  stop.store(true);
  drawer.join();
  EXPECT_GT(surface->shownCount(), 0u);
}

}  // namespace
}  // namespace rv::platform
