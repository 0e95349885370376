#include "platform/qt/qt_video_surface.h"

#include <QMetaObject>

namespace rv::platform {

void QtVideoSurface::attach(QWidget* widget) {
  std::lock_guard lock(widgetMutex_);
  widget_ = widget;
}

void QtVideoSurface::resized(QSize size) { setClientSize({size.width(), size.height()}); }

void QtVideoSurface::clear() {
  std::lock_guard lock(imageMutex());
  image_ = QImage();
}

void QtVideoSurface::paint(QPainter& painter, const QRect& target) {
  repaintQueued_.store(false);
  std::lock_guard lock(imageMutex());
  if (image_.isNull())
    painter.fillRect(target, Qt::black);
  else if (image_.size() == target.size())
    painter.drawImage(target.topLeft(), image_);  // a plain copy: the image is in the backing store's form
  else
    painter.drawImage(target, image_);  // the area was resized: stretched until the next picture
}

SurfaceCanvas QtVideoSurface::canvasLocked(SurfaceSize size) {
  if (image_.width() != size.width || image_.height() != size.height) {
    image_ = QImage(size.width, size.height, kImageFormat);
    if (image_.isNull()) return {};
    image_.fill(Qt::black);
  }
  return {image_.bits(), image_.width(), image_.height(), static_cast<size_t>(image_.bytesPerLine()), 4};
}

void QtVideoSurface::show() {
  // One queued repaint at a time is enough: it paints the newest picture.
  if (repaintQueued_.exchange(true)) return;
  std::lock_guard lock(widgetMutex_);
  if (widget_ == nullptr) {
    repaintQueued_.store(false);
    return;
  }
  // The widget cannot go away while widgetMutex_ is held (it detaches first), and Qt
  // drops the queued call if the widget is deleted before it runs.
  QWidget* widget = widget_;
  QMetaObject::invokeMethod(
      widget, [widget] { widget->update(); }, Qt::QueuedConnection);
}

}  // namespace rv::platform
