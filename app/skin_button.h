#pragma once
// A push button without text or frame that shows a face cut from its dialog's skin
// picture at the button's own rectangle, so that it looks like part of the background;
// while pressed it shows the face cut from the pressed picture. A press held longer than
// two seconds shows the normal face again, but the click still comes at the release.
//
// Threads: the user-interface thread only.

#include <QAbstractButton>
#include <QImage>
#include <QTimer>
#include <cstdint>

namespace rv {

class CSkinButton : public QAbstractButton {
 public:
  static constexpr int kPressedFaceMs = 2000;

  // Placed at `rect` of `parent`; `id` is the command it stands for.
  CSkinButton(QWidget* parent, int32_t id, const QRect& rect);

  // Cuts both faces from the pictures at left, top (the button's size), replacing any
  // earlier ones. A null picture leaves that face empty.
  void setSkin(const QImage& normal, const QImage& pressed, int left, int top, int right, int bottom);

  int32_t id() const { return id_; }
  int32_t state() const { return state_; }
  const QImage& normalFace() const { return normalFace_; }
  const QImage& pressedFace() const { return pressedFace_; }
  // The face drawn now.
  const QImage& currentFace() const { return state_ == 1 ? pressedFace_ : normalFace_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void pressedTooLong();

  const int32_t id_;
  int32_t state_ = 0;  // 0 normal, 1 pressed
  QImage normalFace_;
  QImage pressedFace_;
  QTimer pressTimer_;
};

}  // namespace rv
