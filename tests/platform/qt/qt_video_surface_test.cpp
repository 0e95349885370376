#include "platform/qt/qt_video_surface.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/memory_video_surface.h"
#include "platform/qt/qt_video_widget.h"

// fontconfig keeps its caches to the process's end; the leak checker is told so (by the
// name it looks up).
// NOLINTNEXTLINE(bugprone-reserved-identifier)
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }

namespace rv::platform {
namespace {

bool ensureApp() {
  static int argc = 1;
  static char name[] = "qt_video_surface_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // NOLINT(concurrency-mt-unsafe): before Qt starts a thread
    return new QApplication(argc, argv);
  }();
  return app != nullptr;
}

// Runs the queued events until `done` holds or 10 s pass.
template <class Pred>
bool spinUntil(Pred done) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > 10000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Every event already queued, and those they queue in turn (a repaint asks for an update,
// which is one more event).
void runQueuedEvents() {
  for (int i = 0; i < 4; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

class PaintCounter final : public QObject {
 public:
  int paints = 0;

 protected:
  bool eventFilter(QObject* /*watched*/, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// A picture whose pixel (x, y) is B = x, G = y, R = x + y (each modulo 256), bottom-up as
// the renderer hands them over.
struct CoordPicture {
  int w, h;
  std::vector<uint8_t> bytes;
  CoordPicture(int width, int height) : w(width), h(height), bytes(size_t(3) * w * h) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint8_t* p = bytes.data() + (size_t(h - 1 - y) * w + x) * 3;
        p[0] = uint8_t(x);
        p[1] = uint8_t(y);
        p[2] = uint8_t(x + y);
      }
  }
  Bgr24Picture view() const { return {bytes.data(), w, h, size_t(3) * w, true}; }
};

// A shown video widget of `size`, its first (black) paint done.
struct ShownWidget {
  bool appMade = ensureApp();  // before the widget
  QtVideoWidget widget;
  PaintCounter counter;
  explicit ShownWidget(QSize size) {
    widget.installEventFilter(&counter);
    widget.resize(size);
    widget.show();
  }
  bool ready() {
    return spinUntil([&] {
      const SurfaceSize s = widget.surface()->clientSize();
      return counter.paints > 0 && s.width == widget.width() && s.height == widget.height();
    });
  }
};

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

TEST(QtVideoSurfaceTest, WidgetShowsThePictureAsTheSurfaceStretchesIt) {
  struct Case {
    int pw, ph, cw, ch;
  };
  const Case cases[] = {{176, 144, 240, 180}, {176, 144, 176, 144}, {352, 288, 100, 50}};
  for (const Case& c : cases) {
    ShownWidget shown(QSize(c.cw, c.ch));
    ASSERT_TRUE(shown.ready());
    const CoordPicture pic(c.pw, c.ph);
    MemoryVideoSurface reference({c.cw, c.ch});
    ASSERT_EQ(reference.present(pic.view()), kSurfaceOk);
    const auto expected = reference.snapshot();
    const int before = shown.counter.paints;
    ASSERT_EQ(shown.widget.surface()->present(pic.view()), kSurfaceOk);
    ASSERT_TRUE(spinUntil([&] { return shown.counter.paints > before; }));
    const QImage shot = shown.widget.grab().toImage();
    ASSERT_EQ(shot.size(), QSize(c.cw, c.ch));
    for (int y = 0; y < c.ch; ++y)
      for (int x = 0; x < c.cw; ++x) {
        const uint8_t* want = expected.bgr.data() + (size_t(y) * c.cw + x) * 3;
        const QRgb got = shot.pixel(x, y);
        ASSERT_EQ(qBlue(got), want[0]) << c.pw << " on " << c.cw << ": " << x << "," << y;
        ASSERT_EQ(qGreen(got), want[1]) << c.pw << " on " << c.cw << ": " << x << "," << y;
        ASSERT_EQ(qRed(got), want[2]) << c.pw << " on " << c.cw << ": " << x << "," << y;
      }
  }
}

// An image in any other form than the backing store's is converted while it is painted,
// and Qt splits a large conversion over its thread pool: threads that wake for every picture.
TEST(QtVideoSurfaceTest, PaintingPicturesStartsNoOtherThread) {
  ShownWidget shown(QSize(1280, 720));
  ASSERT_TRUE(shown.ready());
  const CoordPicture pic(704, 576);
  const size_t threads = threadCount();
  for (int i = 0; i < 3; ++i) {
    const int before = shown.counter.paints;
    ASSERT_EQ(shown.widget.surface()->present(pic.view()), kSurfaceOk);
    ASSERT_TRUE(spinUntil([&] { return shown.counter.paints > before; }));
  }
  EXPECT_EQ(threadCount(), threads);
  // The backing stores of other displays: 32-bit RGB with or without (premultiplied) alpha.
  QtVideoSurface surface;
  surface.resized(QSize(1280, 720));
  ASSERT_EQ(surface.present(pic.view()), kSurfaceOk);
  for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
    QImage store(1280, 720, format);
    QPainter painter(&store);
    surface.paint(painter, store.rect());
    painter.end();
    // The last pixel comes from the picture's last: B = 703, G = 575, R = 703 + 575 (modulo 256).
    EXPECT_EQ(store.pixel(1279, 719), qRgb((703 + 575) % 256, 575 % 256, 703 % 256)) << format;
    EXPECT_EQ(threadCount(), threads) << format;
  }
}

TEST(QtVideoSurfaceTest, PicturesWaitingForAPaintAreShownByOneAndNoneFollowsUnasked) {
  ShownWidget shown(QSize(240, 180));
  ASSERT_TRUE(shown.ready());
  runQueuedEvents();
  const CoordPicture pic(176, 144);
  const int start = shown.counter.paints;
  // Pictures that come faster than the owner's thread paints: the newest is what it shows.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(shown.widget.surface()->present(pic.view()), kSurfaceOk);
  ASSERT_TRUE(spinUntil([&] { return shown.counter.paints > start; }));
  runQueuedEvents();
  EXPECT_EQ(shown.counter.paints, start + 1);
  // One more picture, one more paint; then nothing changes and nothing is painted.
  ASSERT_EQ(shown.widget.surface()->present(pic.view()), kSurfaceOk);
  ASSERT_TRUE(spinUntil([&] { return shown.counter.paints > start + 1; }));
  runQueuedEvents();
  EXPECT_EQ(shown.counter.paints, start + 2);
}

}  // namespace
}  // namespace rv::platform
