/*
 * Works out the row copies as a plain list first, then paints them in that order, which matters
 * where they overlap.
 */
#include "app/three_band_painter.h"

#include <algorithm>

namespace rv {

std::vector<BandCopy> threeBandCopies(int W, int H, const QRect& dest, int a, int b) {
  std::vector<BandCopy> out;
  const int left = dest.left();
  const int top = dest.top();
  const int right = dest.left() + dest.width();
  const int bottom = dest.top() + dest.height();
  if (W <= 0 || H <= 0 || left < 0 || left >= right || top < 0 || top >= bottom) return out;
  if (a < 0) a += H;
  if (b < 0) b += H;
  if (b == 0) b = H;
  if (a < 0 || a > b || b > H) return out;

  const int D = bottom - top;
  const int w = std::min(right - left, W);
  // When space is short the top rows win: with H 100, a 10, b 60 and 30 rows to fill, b becomes
  // 80, giving 10 top rows and the last 20.
  if (D < a) a = D;
  if (D < H - b) b = H - D + a;
  if (b < a) b = a;

  auto copy = [&](int srcTop, int dstTop, int height) {
    if (height > 0) out.push_back({srcTop, left, dstTop, w, height});
  };
  copy(0, top, a);
  const int tail = H - b;
  const int tailTop = bottom - tail;
  const int band = b - a;
  if (band > 0) {
    // With H 100, a 40, b 60 and 130 rows, the tail starts at 90; bands go to 40, 60 and 80, the
    // last cut to 10 rows.
    for (int y = top + a; y < tailTop; y += band) copy(a, y, std::min(band, tailTop - y));
  }
  copy(b, tailTop, tail);
  return out;
}

void paintThreeBand(QPainter& painter, const QImage& picture, const QRect& dest, int bandStart, int bandEnd) {
  if (picture.isNull()) return;
  for (const BandCopy& c : threeBandCopies(picture.width(), picture.height(), dest, bandStart, bandEnd)) {
    painter.drawImage(QPoint(c.dstLeft, c.dstTop), picture, QRect(0, c.srcTop, c.width, c.height));
  }
}

}  // namespace rv
