#pragma once
// The video surface of a Qt widget. Pictures arrive on any thread into a QImage held
// under the surface's lock; the repaint is queued to the widget's (GUI) thread, and the
// widget is never touched from any other thread.
//
// The image is 32-bit RGB, the form of a window's backing store: painting it is a plain
// copy. Any other form (24-bit RGB, say) is converted while painting, and Qt splits a large
// image's conversion over its thread pool, waking several threads for every picture.
//
// The surface outlives its widget when a drawing thread still holds it: the widget
// detaches itself on destruction, after which pictures are still taken but no repaint is
// asked for.

#include <QImage>
#include <QPainter>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <atomic>
#include <bit>
#include <mutex>

#include "platform/video_surface.h"

namespace rv::platform {

class QtVideoSurface final : public VideoSurface {
 public:
  QtVideoSurface() = default;

  // GUI thread: the widget that shows this surface, or null to let it go.
  void attach(QWidget* widget);
  void detach() { attach(nullptr); }
  // GUI thread: the widget's client area changed.
  void resized(QSize size);
  // GUI thread: forget the last picture, so that the area is black until the next one.
  void clear();
  // GUI thread, inside the widget's paint event.
  void paint(QPainter& painter, const QRect& target);

 protected:
  SurfaceCanvas canvasLocked(SurfaceSize size) override;
  void show() override;

 private:
  // 0xffRRGGBB words: B, G, R, 255 in memory, as the canvas describes 4-byte pixels.
  static constexpr QImage::Format kImageFormat = QImage::Format_RGB32;
  static_assert(std::endian::native == std::endian::little, "the canvas's 4-byte pixels are B, G, R, 255 in memory");

  QImage image_;  // guarded by imageMutex()
  std::mutex widgetMutex_;
  QWidget* widget_ = nullptr;  // guarded by widgetMutex_; only dereferenced on the GUI thread
  std::atomic<bool> repaintQueued_{false};
};

}  // namespace rv::platform
