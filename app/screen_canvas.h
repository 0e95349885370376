#pragma once
// Maps a design's portrait coordinates onto the window: one to one when the window is
// the design's size, else scaled evenly to fit and centred (a turned screen shows the
// portrait design whole, smaller, between two black margins).

#include <QRect>
#include <QSize>
#include <QTransform>

namespace rv {

class CScreenCanvas {
 public:
  CScreenCanvas() = default;
  CScreenCanvas(QSize window, QSize design);

  QRect map(const QRect& designRect) const;
  QTransform transform() const;
  QRect area() const { return map(QRect(QPoint(0, 0), design_)); }
  QSize window() const { return window_; }
  double scale() const { return scale_; }

 private:
  QSize window_{480, 640};
  QSize design_{480, 640};
  double scale_ = 1.0;
  QPoint offset_;
};

}  // namespace rv
