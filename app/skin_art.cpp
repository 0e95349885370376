/*
 * Paints the skins with QPainter from the rectangles of the screen layout. skinPicture fixes the
 * picture's size, then hands over to paintLogin or paintMain; both lay the backdrop first and put
 * the buttons on top. The normal and pressed versions take the same path and differ in button
 * colours and, for the login, possibly in size. The tree and application icons are drawn
 * separately, without the layout.
 */
#include "app/skin_art.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygon>

namespace rv {

namespace {

const QColor kTitleTop(0x1d, 0x4f, 0x91);
const QColor kTitleBottom(0x0c, 0x2a, 0x55);
const QColor kBodyTop(0x16, 0x1c, 0x26);
const QColor kBodyBottom(0x05, 0x08, 0x0d);
const QColor kButton(0x2f, 0x6d, 0xb5);
const QColor kButtonPressed(0xf0, 0xa0, 0x20);
const QColor kText(0xff, 0xff, 0xff);

// Sized in pixels, not points, so that text keeps its proportion to the layout's rectangles
// whatever the screen's resolution setting.
QFont uiFont(int pixelSize, bool bold = false) {
  QFont font(QStringLiteral("WenQuanYi Micro Hei"));
  font.setPixelSize(pixelSize);
  font.setBold(bold);
  return font;
}

// The title's font takes two thirds of the bar: a bar of 30 rows gives 20 pixels. The text starts
// at column 6 and its box ends 54 pixels before the right edge, which keeps that end of the bar
// clear.
void paintBackdrop(QPainter& p, QSize size, int titleHeight, const QString& title) {
  QLinearGradient body(0, 0, 0, size.height());
  body.setColorAt(0, kBodyTop);
  body.setColorAt(1, kBodyBottom);
  p.fillRect(QRect(QPoint(0, 0), size), body);
  QLinearGradient bar(0, 0, 0, titleHeight);
  bar.setColorAt(0, kTitleTop);
  bar.setColorAt(1, kTitleBottom);
  p.fillRect(QRect(0, 0, size.width(), titleHeight), bar);
  p.setPen(kText);
  p.setFont(uiFont(titleHeight * 2 / 3, true));
  p.drawText(QRect(6, 0, size.width() - 60, titleHeight), Qt::AlignVCenter | Qt::AlignLeft, title);
}

void paintButton(QPainter& p, const QRect& r, const QString& label, bool pressed) {
  QPainterPath path;
  const qreal radius = std::min(r.width(), r.height()) / 4.0;
  // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp and inside
  // r.
  path.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  p.fillPath(path, pressed ? kButtonPressed : kButton);
  // Face and frame trade colours: blue framed in light orange normally, orange framed in blue when
  // pressed.
  p.setPen(QPen(pressed ? kButton : kButtonPressed.lighter(130), 1));
  p.drawPath(path);
  p.setPen(kText);
  // The largest size up to three fifths of the height whose text fits inside the face with
  // a margin on each side: the last glyph ("+" of "变倍+") must not touch the frame, where
  // a scaled face (a turned screen) would lose it. The inked extent counts, not the advance.
  const int margin = std::max(2, r.height() / 6);
  const QRect inside = r.adjusted(margin, 0, -margin, 0);
  // For a height of 30 the margin is 5 and the search starts at 18 pixels. It stops at 7 even if
  // the label is still too wide, so the loop ends for every label.
  int size = std::max(7, r.height() * 3 / 5);
  QFont font = uiFont(size);
  while (size > 7 && QFontMetrics(font).boundingRect(label).width() > inside.width()) font = uiFont(--size);
  p.setFont(font);
  p.drawText(inside, Qt::AlignCenter, label);
}

void paintCloseButton(QPainter& p, const QRect& r, bool pressed) {
  paintButton(p, r, QString(), pressed);
  p.setPen(QPen(kText, std::max(1, r.height() / 8)));
  // Insets that leave a centred square of about half the button's height: a 40 x 24 button loses
  // 14 columns on each side and 6 rows above and below, leaving 12 x 12 for the cross.
  const QRect x =
      r.adjusted(r.width() / 2 - r.height() / 4, r.height() / 4, -(r.width() / 2 - r.height() / 4), -r.height() / 4);
  p.drawLine(x.topLeft(), x.bottomRight());
  p.drawLine(x.topRight(), x.bottomLeft());
}

// Directions are 0 left, 1 up, 2 right and anything else down, matching the first four camera
// buttons. The tip and the base each lie s from the centre, a third of the shorter side.
void paintArrow(QPainter& p, const QRect& r, int direction, bool pressed) {
  paintButton(p, r, QString(), pressed);
  const QPoint c = r.center();
  const int s = std::min(r.width(), r.height()) / 3;
  QPolygon tri;
  switch (direction) {
    case 0:
      tri << QPoint(c.x() - s, c.y()) << QPoint(c.x() + s, c.y() - s) << QPoint(c.x() + s, c.y() + s);
      break;
    case 1:
      tri << QPoint(c.x(), c.y() - s) << QPoint(c.x() - s, c.y() + s) << QPoint(c.x() + s, c.y() + s);
      break;
    case 2:
      tri << QPoint(c.x() + s, c.y()) << QPoint(c.x() - s, c.y() - s) << QPoint(c.x() - s, c.y() + s);
      break;
    default:
      tri << QPoint(c.x(), c.y() + s) << QPoint(c.x() - s, c.y() - s) << QPoint(c.x() + s, c.y() - s);
      break;
  }
  p.setBrush(kText);
  p.setPen(Qt::NoPen);
  p.drawPolygon(tri);
  // The painter is shared, and drawPath in paintButton fills with the current brush; left white,
  // it would cover the face of the next button.
  p.setBrush(Qt::NoBrush);
}

// The size comes from the caller because the pressed picture has its own, while the positions are
// the same in both.
void paintLogin(QPainter& p, ScreenDesign design, bool pressed, QSize size) {
  const LoginLayout& l = loginLayout(design);
  // QRect::bottom() is the last row inside the rectangle, so the bar needs one more to include the
  // close button's last row.
  const int title = l.close.bottom() + 1;
  paintBackdrop(p, size, title, QStringLiteral("移动视频监控"));
  static const char16_t* const kLabels[4] = {u"IP地址", u"端　口", u"用户名", u"密　码"};
  p.setFont(uiFont(l.fields[0].height() * 3 / 4));
  for (int i = 0; i < 4; ++i) {
    const QRect field = l.fields[static_cast<size_t>(i)];
    p.setPen(kText);
    // Right-aligned to end 8 pixels before the field: for a field at column 80 the label's box
    // spans columns 8 to 72.
    p.drawText(QRect(8, field.top(), field.left() - 16, field.height()), Qt::AlignVCenter | Qt::AlignRight,
               QString::fromUtf16(kLabels[i]));
  }
  // The band rows hold a plain pattern, so repeating them reads as a continuing surface.
  p.setPen(QColor(0x20, 0x2a, 0x38));
  for (int y = l.fields[3].bottom() + 20; y < size.height(); y += 8) p.drawLine(0, y, size.width(), y);
  paintCloseButton(p, l.close, pressed);
}

// The first four buttons carry labels in index order; the fifth is the close button and gets the
// cross.
void paintMainButtons(QPainter& p, const MainLayout& l, bool pressed) {
  static const char16_t* const kLabels[4] = {u"打开视频", u"设备列表", u"云台控制", u"全屏"};
  for (size_t i = 0; i < 4; ++i) paintButton(p, l.mainButtons[i], QString::fromUtf16(kLabels[i]), pressed);
  paintCloseButton(p, l.mainButtons[4], pressed);
}

// The camera view is the main view with ten more buttons: indices 0 to 3 are the arrows, 4 to 9
// the operations in the order of kOps. The order of the labels must follow that of the layout's
// rectangles.
void paintMain(QPainter& p, ScreenDesign design, bool pressed, bool camera) {
  const MainLayout& l = mainLayout(design);
  paintBackdrop(p, l.screen, l.mainButtons[4].bottom() + 1, QStringLiteral("移动视频监控"));
  paintMainButtons(p, l, pressed);
  if (!camera) return;
  for (size_t i = 0; i < 4; ++i) paintArrow(p, l.cameraButtons[i], static_cast<int>(i), pressed);
  static const char16_t* const kOps[6] = {u"变倍-", u"光圈-", u"聚焦-", u"变倍+", u"光圈+", u"聚焦+"};
  for (size_t i = 0; i < 6; ++i) paintButton(p, l.cameraButtons[4 + i], QString::fromUtf16(kOps[i]), pressed);
}

}  // namespace

QImage skinPicture(SkinPicture which, ScreenDesign design) {
  const bool pressed =
      which == SkinPicture::kLoginPressed || which == SkinPicture::kMainPressed || which == SkinPicture::kCameraPressed;
  QSize size;
  if (which == SkinPicture::kLogin || which == SkinPicture::kLoginPressed) {
    const LoginLayout& l = loginLayout(design);
    size = pressed ? l.pressedBackground : l.background;
  } else {
    size = mainLayout(design).screen;
  }
  // A new QImage has undefined pixels; paintBackdrop, the first step of both painters, covers the
  // whole area.
  QImage image(size, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  switch (which) {
    case SkinPicture::kLogin:
    case SkinPicture::kLoginPressed:
      paintLogin(p, design, pressed, size);
      break;
    case SkinPicture::kMain:
    case SkinPicture::kMainPressed:
      paintMain(p, design, pressed, false);
      break;
    case SkinPicture::kCamera:
    case SkinPicture::kCameraPressed:
      paintMain(p, design, pressed, true);
      break;
  }
  return image;
}

QIcon treeIcon(TreeIcon which) {
  QPixmap pixmap(16, 16);
  // A new pixmap's content is undefined, so it is cleared before the shapes are drawn.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  switch (which) {
    case TreeIcon::kDevice:
      p.setBrush(QColor(0x60, 0x70, 0x80));
      p.setPen(QColor(0x20, 0x20, 0x20));
      p.drawRect(1, 4, 14, 9);
      p.setBrush(QColor(0x40, 0xd0, 0x40));
      p.drawEllipse(3, 7, 3, 3);
      break;
    case TreeIcon::kChannel:
    case TreeIcon::kPlaying: {
      // Playing and idle channels share one camera shape; only the body's colour, red or blue,
      // tells them apart.
      const QColor body = which == TreeIcon::kPlaying ? QColor(0xe0, 0x40, 0x30) : QColor(0x30, 0x60, 0xc0);
      p.setBrush(body);
      p.setPen(QColor(0x20, 0x20, 0x20));
      p.drawRoundedRect(1, 4, 10, 8, 2, 2);
      p.drawPolygon(QPolygon({QPoint(11, 6), QPoint(15, 4), QPoint(15, 12), QPoint(11, 10)}));
      break;
    }
  }
  return QIcon(pixmap);
}

QIcon applicationIcon() {
  QIcon icon;
  for (int size : {16, 32}) {
    QPixmap pixmap(size, size);
    pixmap.fill(kTitleTop);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(kButtonPressed);
    p.setPen(Qt::NoPen);
    // A centred disc half as wide as the icon: for 32 pixels it starts at 8 and is 16 across.
    p.drawEllipse(QRect(size / 4, size / 4, size / 2, size / 2));
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace rv
