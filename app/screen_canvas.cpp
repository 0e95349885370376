/*
 * The constructor works out one even scale and a centring offset, and map() and transform() both
 * apply them. map() gives whole-pixel rectangles, transform() the same mapping unrounded.
 */
#include "app/screen_canvas.h"

#include <algorithm>
#include <cmath>

namespace rv {

CScreenCanvas::CScreenCanvas(QSize window, QSize design) : window_(window), design_(design) {
  if (design.width() <= 0 || design.height() <= 0 || window == design) return;
  // The smaller ratio lets the whole design fit: 480x640 on a 640x480 window gives min(1.33, 0.75)
  // = 0.75, so 360x480 at offset (140, 0).
  scale_ = std::min(static_cast<double>(window.width()) / design.width(),
                    static_cast<double>(window.height()) / design.height());
  const int w = static_cast<int>(std::lround(design.width() * scale_));
  const int h = static_cast<int>(std::lround(design.height() * scale_));
  offset_ = QPoint((window.width() - w) / 2, (window.height() - h) / 2);
}

QRect CScreenCanvas::map(const QRect& r) const {
  // The offset still counts at scale 1: a 480x800 window leaves 80 pixels above the design.
  if (scale_ == 1.0) return r.translated(offset_);
  const int left = static_cast<int>(std::lround(r.left() * scale_)) + offset_.x();
  const int top = static_cast<int>(std::lround(r.top() * scale_)) + offset_.y();
  // Edges are rounded, not widths, so rectangles that touch in the design still touch on the
  // window.
  const int right = static_cast<int>(std::lround((r.left() + r.width()) * scale_)) + offset_.x();
  const int bottom = static_cast<int>(std::lround((r.top() + r.height()) * scale_)) + offset_.y();
  return QRect(left, top, std::max(1, right - left), std::max(1, bottom - top));
}

QTransform CScreenCanvas::transform() const {
  QTransform t;
  t.translate(offset_.x(), offset_.y());
  t.scale(scale_, scale_);
  return t;
}

}  // namespace rv
