#include "app/skin_button.h"

#include <QMouseEvent>
#include <QPainter>

namespace rv {

CSkinButton::CSkinButton(QWidget* parent, int32_t id, const QRect& rect) : QAbstractButton(parent), id_(id) {
  setGeometry(rect);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  pressTimer_.setSingleShot(true);
  pressTimer_.setInterval(kPressedFaceMs);
  connect(&pressTimer_, &QTimer::timeout, this, [this] { pressedTooLong(); });
  show();
}

void CSkinButton::setSkin(const QImage& normal, const QImage& pressed, int left, int top, int right, int bottom) {
  const QRect part(left, top, right - left, bottom - top);
  normalFace_ = normal.isNull() ? QImage() : normal.copy(part);
  pressedFace_ = pressed.isNull() ? QImage() : pressed.copy(part);
  update();
}

void CSkinButton::paintEvent(QPaintEvent* /*event*/) {
  const QImage& face = currentFace();
  if (face.isNull()) return;
  QPainter painter(this);
  // At the design's own scale this is a plain copy; on a turned screen the face follows the
  // scaled background, filtered so that thin strokes of its label stay visible.
  if (face.size() != size()) painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), face);
}

void CSkinButton::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    state_ = 1;
    pressTimer_.start();
  }
  QAbstractButton::mousePressEvent(event);
  update();
}

void CSkinButton::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    state_ = 0;
    pressTimer_.stop();
  }
  QAbstractButton::mouseReleaseEvent(event);
  update();
}

void CSkinButton::pressedTooLong() {
  state_ = 0;
  update();
}

}  // namespace rv
