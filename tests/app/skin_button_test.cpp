// Skin buttons: faces cut from the pictures at the button's rectangle, the pressed face
// for at most two seconds, the click at the release.

#include "app/skin_button.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QPainter>

#include "tests/app/app_test_support.h"

namespace rv {
namespace {

// Drives a CSkinButton with painted pictures and synthetic mouse events, and checks both the faces
// it cuts out and its timing. Each picture is a plain fill with a marked 30 by 20 block at (20,
// 10), so a pixel's colour tells where a face was cut. The held-press test reads the state and the
// grabbed pixels while the event loop spins, and counts clicks separately from the state.
QImage picture(QColor fill, QColor mark) {
  QImage image(100, 60, QImage::Format_RGB32);
  image.fill(fill);
  QPainter p(&image);
  p.fillRect(QRect(20, 10, 30, 20), mark);
  return image;
}

// The point lies inside the button, since QAbstractButton emits clicked only if the release lands
// on it. The event's held buttons are those after the event, hence none at a release.
void mouse(QWidget* w, QEvent::Type type) {
  const QPointF at(2, 2);
  QMouseEvent event(type, at, w->mapToGlobal(at), Qt::LeftButton,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &event);
}

TEST(SkinButton, FacesAreCutAtTheButtonsRectangleAndReplacedWhole) {
  test::ensureApp();
  QWidget dialog;
  CSkinButton button(&dialog, 2000, QRect(20, 10, 30, 20));
  button.setSkin(picture(Qt::black, Qt::red), picture(Qt::black, Qt::green), 20, 10, 50, 30);
  EXPECT_EQ(button.normalFace().size(), QSize(30, 20));
  EXPECT_EQ(button.normalFace().pixelColor(0, 0), QColor(Qt::red));
  // Face pixel (29, 19) is picture pixel (49, 29), the block's last one: the edges 50 and 30 are
  // exclusive.
  EXPECT_EQ(button.normalFace().pixelColor(29, 19), QColor(Qt::red));
  EXPECT_EQ(button.pressedFace().pixelColor(15, 10), QColor(Qt::green));

  button.setSkin(picture(Qt::blue, Qt::yellow), QImage(), 0, 0, 10, 5);
  EXPECT_EQ(button.normalFace().size(), QSize(10, 5));
  // Picture pixel (0, 0) lies outside the marked block, so the fill shows.
  EXPECT_EQ(button.normalFace().pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_TRUE(button.pressedFace().isNull()) << "the old pressed face is gone";
}

TEST(SkinButton, HeldPressShowsThePressedFaceForTwoSecondsAndClicksAtTheRelease) {
  test::ensureApp();
  QWidget dialog;
  dialog.resize(100, 60);
  CSkinButton button(&dialog, 3001, QRect(20, 10, 30, 20));
  button.setSkin(picture(Qt::black, Qt::red), picture(Qt::black, Qt::green), 20, 10, 50, 30);
  dialog.show();
  int clicks = 0;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++clicks; });

  mouse(&button, QEvent::MouseButtonPress);
  EXPECT_EQ(button.state(), 1);
  EXPECT_EQ(button.grab().toImage().pixelColor(5, 5), QColor(Qt::green));
  test::spinFor(1500);
  EXPECT_EQ(button.state(), 1);
  // The two-second timer can only fire late on a loaded machine: wait for it.
  EXPECT_TRUE(test::spinUntil([&] { return button.state() == 0; })) << "back to normal after two seconds";
  EXPECT_EQ(button.grab().toImage().pixelColor(5, 5), QColor(Qt::red));
  EXPECT_EQ(clicks, 0);
  mouse(&button, QEvent::MouseButtonRelease);
  EXPECT_EQ(clicks, 1) << "the command still comes at the release";

  // After a short press the release itself brings the state back to 0, without waiting for the
  // timer.
  mouse(&button, QEvent::MouseButtonPress);
  mouse(&button, QEvent::MouseButtonRelease);
  EXPECT_EQ(button.state(), 0);
  EXPECT_EQ(clicks, 2);
}

}  // namespace
}  // namespace rv
