#pragma once
// Fills a rectangle taller (or shorter) than its picture: the picture's top rows [0, a)
// and bottom rows [b, H) are kept, the band [a, b) is repeated downwards between them,
// the last copy cut short. Used for the small login background on screens of any height.

#include <QImage>
#include <QPainter>
#include <QRect>
#include <vector>

namespace rv {

// One block transfer: picture rows [srcTop, srcTop + height) to destination row dstTop,
// `width` pixels from picture column 0 to destination column `dstLeft`.
struct BandCopy {
  int srcTop = 0;
  int dstLeft = 0;
  int dstTop = 0;
  int width = 0;
  int height = 0;
  bool operator==(const BandCopy&) const = default;
};

// The copies for a W x H picture into `dest` (left, top, right, bottom kept as given).
// A negative band bound counts from the picture's bottom; a band end of 0 means H.
// Empty when nothing is to be drawn.
std::vector<BandCopy> threeBandCopies(int pictureWidth, int pictureHeight, const QRect& dest, int bandStart,
                                      int bandEnd);

void paintThreeBand(QPainter& painter, const QImage& picture, const QRect& dest, int bandStart, int bandEnd);

}  // namespace rv
