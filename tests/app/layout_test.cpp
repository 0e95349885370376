// The band painter's copies, the screen designs, the canvas on a turned screen and the
// command line.

#include <gtest/gtest.h>

#include "app/app_options.h"
#include "app/screen_canvas.h"
#include "app/screen_layout.h"
#include "app/three_band_painter.h"

namespace rv {
namespace {

// The first 210 rows are copied once, then the band of 95 rows from 210 to 305. That fills 305 of
// 320 rows, so the band starts again at source row 210 for the last 15. The expected numbers are
// source row, target x, target y, width and height.
TEST(ThreeBandPainter, SmallBackgroundOnA320RowScreenRepeatsTheBandOnceAndThen15Rows) {
  const auto copies = threeBandCopies(240, 305, QRect(0, 0, 240, 320), 210, 305);
  const std::vector<BandCopy> want = {
      {0, 0, 0, 240, 210},
      {210, 0, 210, 240, 95},
      {210, 0, 305, 240, 15},
  };
  EXPECT_EQ(copies, want);
}

TEST(ThreeBandPainter, CasesAtTheEdges) {
  struct Case {
    const char* name;
    int W, H;
    QRect dest;
    int a, b;
    std::vector<BandCopy> want;
  };
  // In "keeps a bottom part", a 50-row picture with its band at rows 10 to 40 fills 70 rows from y
  // = 10. The top takes 10 rows, the band 30, its repeat the 20 still free and the bottom 10,
  // ending at y = 80. With bounds -5 and 0 on 20 rows, the band is rows 15 to 20. Bounds out of
  // order or past the picture, an empty picture or target, and a negative left edge give no copies
  // at all; nothing is clamped.
  const Case cases[] = {
      {"exact height: no repeat",
       240,
       305,
       QRect(0, 0, 240, 305),
       210,
       305,
       {{0, 0, 0, 240, 210}, {210, 0, 210, 240, 95}}},
      {"shorter than the top part", 240, 305, QRect(0, 0, 240, 100), 210, 305, {{0, 0, 0, 240, 100}}},
      {"keeps a bottom part",
       100,
       50,
       QRect(5, 10, 80, 70),
       10,
       40,
       {{0, 5, 10, 80, 10}, {10, 5, 20, 80, 30}, {10, 5, 50, 80, 20}, {40, 5, 70, 80, 10}}},
      {"negative bounds count from the bottom, end 0 is H",
       10,
       20,
       QRect(0, 0, 10, 25),
       -5,
       0,
       {{0, 0, 0, 10, 15}, {15, 0, 15, 10, 5}, {15, 0, 20, 10, 5}}},
      {"narrower picture copies its own width",
       50,
       10,
       QRect(0, 0, 100, 10),
       5,
       10,
       {{0, 0, 0, 50, 5}, {5, 0, 5, 50, 5}}},
      {"band start after end", 10, 20, QRect(0, 0, 10, 30), 15, 10, {}},
      {"band end past the picture", 10, 20, QRect(0, 0, 10, 30), 5, 21, {}},
      {"empty picture", 0, 20, QRect(0, 0, 10, 30), 0, 0, {}},
      {"negative left", 10, 20, QRect(-1, 0, 10, 30), 0, 0, {}},
      {"zero height", 10, 20, QRect(0, 0, 10, 0), 0, 0, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(threeBandCopies(c.W, c.H, c.dest, c.a, c.b), c.want) << c.name;
}

// The match is exact, not a threshold: 239 and 241 both get the larger design.
TEST(ScreenDesign, OnlyExactly240WideIsTheSmallDesign) {
  EXPECT_EQ(designForWidth(240), ScreenDesign::k240);
  for (int w : {239, 241, 320, 480, 640}) EXPECT_EQ(designForWidth(w), ScreenDesign::k480) << w;
}

TEST(ScreenCanvas, TurnedScreenShowsThePortraitDesignWholeAndCentred) {
  const CScreenCanvas same(QSize(480, 640), QSize(480, 640));
  EXPECT_EQ(same.map(QRect(40, 90, 400, 300)), QRect(40, 90, 400, 300));
  const CScreenCanvas turned(QSize(640, 480), QSize(480, 640));
  // The smaller ratio wins, so the whole design fits: 640 / 480 is about 1.33 and 480 / 640 is
  // 0.75.
  EXPECT_DOUBLE_EQ(turned.scale(), 0.75);
  // At 0.75 the design is 360 wide, which leaves 640 - 360 = 280 columns, 140 on each side.
  EXPECT_EQ(turned.area(), QRect(140, 0, 360, 480));
  // Scaled, then moved by the area's corner: x is 140 + 40 x 0.75 = 170, and y is 90 x 0.75 =
  // 67.5, rounded to 68.
  EXPECT_EQ(turned.map(QRect(40, 90, 400, 300)), QRect(170, 68, 300, 225));
}

TEST(AppOptions, CommandLines) {
  QString error;
  auto o = parseAppOptions({"roamview", "--screen", "240x320", "--landscape", "--server", "127.0.0.1:9300", "--user",
                            "值班员", "--auto-login", "--open-channel", "2:1", "--exit-after", "1.5", "--json-status"},
                           &error);
  ASSERT_TRUE(o.has_value()) << error.toStdString();
  // --landscape swaps the sides of the given 240x320.
  EXPECT_EQ(o->screen, QSize(320, 240));
  EXPECT_EQ(o->server, "127.0.0.1");
  EXPECT_EQ(o->port, 9300);
  EXPECT_EQ(o->user, QStringLiteral("值班员"));
  EXPECT_TRUE(o->autoLogin && o->jsonStatus);
  // "2:1" is split at the colon into the device, 2, and the channel, 1.
  EXPECT_EQ(o->openDevice, 2);
  EXPECT_EQ(o->openChannel, 1);
  EXPECT_DOUBLE_EQ(o->exitAfterSeconds, 1.5);

  auto d = parseAppOptions({"roamview"}, &error);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->screen, QSize(480, 640));
  // -1 marks a port that was not given, so it cannot be mistaken for a real one.
  EXPECT_EQ(d->port, -1);

  // Each line breaks one rule: a size without a height, a size that is refused, a port above
  // 65535, an address without a host, a channel without its device, a command outside the accepted
  // range, a negative time and an option without its value. --password is refused even with a
  // value.
  const QStringList bad[] = {
      {"roamview", "--screen", "480"},
      {"roamview", "--screen", "10x10"},
      {"roamview", "--server", "h:70000"},
      {"roamview", "--server", ":80"},
      {"roamview", "--open-channel", "1"},
      {"roamview", "--camera-command", "2999"},
      {"roamview", "--exit-after", "-1"},
      {"roamview", "--config"},
      {"roamview", "--password", "in-the-clear"},
  };
  for (const QStringList& args : bad)
    EXPECT_FALSE(parseAppOptions(args, &error).has_value()) << args.join(' ').toStdString();
}

}  // namespace
}  // namespace rv
