/*
 * Ties a QWidget to a shared video surface: paint and resize events go to the surface, which
 * queues repaints back to the widget.
 */
#include "platform/qt/qt_video_widget.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>

namespace rv::platform {

QtVideoWidget::QtVideoWidget(QWidget* parent) : QWidget(parent), surface_(std::make_shared<QtVideoSurface>()) {
  setAttribute(Qt::WA_OpaquePaintEvent);
  surface_->attach(this);
  surface_->resized(size());
}

// Detached before the QWidget base is destroyed, since a drawing thread may still hold the
// surface.
QtVideoWidget::~QtVideoWidget() { surface_->detach(); }

void QtVideoWidget::clear() {
  surface_->clear();
  update();
}

void QtVideoWidget::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  surface_->paint(painter, rect());
}

void QtVideoWidget::resizeEvent(QResizeEvent* event) {
  surface_->resized(event->size());
  QWidget::resizeEvent(event);
}

}  // namespace rv::platform
