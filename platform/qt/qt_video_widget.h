#pragma once
// A widget that shows a video surface: the window that the player draws into.
// Lives on the GUI thread; surface() may be handed to any drawing thread.

#include <QWidget>
#include <memory>

#include "platform/qt/qt_video_surface.h"

namespace rv::platform {

class QtVideoWidget final : public QWidget {
 public:
  explicit QtVideoWidget(QWidget* parent = nullptr);
  ~QtVideoWidget() override;

  std::shared_ptr<VideoSurface> surface() const { return surface_; }
  // Black until the next picture (a stopped stream leaves no frozen picture behind).
  void clear();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::shared_ptr<QtVideoSurface> surface_;
};

}  // namespace rv::platform
