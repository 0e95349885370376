/*
 * Holds the fixed pixel coordinates of the login and main screens for two designs and chooses
 * between them. A screen width becomes a design, and the design selects one of the constant
 * tables, returned by reference. The process-wide design is kept apart in an atomic: the layout
 * getters don't read it, so callers pass the design themselves.
 */
#include "app/screen_layout.h"

namespace rv {

// Only a width of exactly 240 gets the small design; 320 or 800 falls to the 480 one.
ScreenDesign designForWidth(int32_t screenWidth) {
  return screenWidth == 240 ? ScreenDesign::k240 : ScreenDesign::k480;
}

// Right and bottom lie just outside the rectangle: ltrb(192, 0, 230, 17) is 38 wide and 17 high.
QRect ltrb(int left, int top, int right, int bottom) { return QRect(left, top, right - left, bottom - top); }

namespace {

QRect xywh(int x, int y, int w, int h) { return QRect(x, y, w, h); }

const LoginLayout kLogin240{
    ltrb(192, 0, 230, 17),
    {xywh(105, 91, 120, 17), xywh(105, 123, 120, 17), xywh(105, 155, 120, 17), xywh(105, 187, 120, 17)},
    QSize(240, 305),
    QSize(240, 304),
    210,
    305,
};

const LoginLayout kLogin480{
    ltrb(430, 0, 470, 18),
    {xywh(210, 160, 250, 25), xywh(210, 223, 250, 25), xywh(210, 288, 250, 25), xywh(210, 352, 250, 25)},
    QSize(480, 609),
    QSize(480, 609),
    0,
    0,
};

const MainLayout kMain240{
    QSize(240, 320),
    xywh(4, 35, 233, 248),
    xywh(13, 55, 213, 155),
    xywh(13, 150, 210, 10),
    {ltrb(5, 294, 60, 319), ltrb(64, 293, 136, 313), ltrb(135, 293, 185, 313), ltrb(193, 293, 232, 313),
     ltrb(192, 0, 230, 17)},
    {ltrb(23, 245, 43, 265), ltrb(47, 227, 67, 247), ltrb(73, 245, 93, 265), ltrb(47, 265, 67, 285),
     ltrb(125, 228, 149, 246), ltrb(125, 247, 149, 265), ltrb(125, 265, 149, 283), ltrb(200, 228, 224, 246),
     ltrb(200, 247, 224, 265), ltrb(200, 265, 224, 283)},
    ltrb(7, 38, 222, 55),
    xywh(13, 85, 215, 155),
    xywh(13, 55, 215, 155),
    ltrb(0, 190, 240, 300),
};

// Not the 240 table doubled: the third entry starts at (80, 55), not (26, 110), so a moved item
// needs its own numbers in each table.
const MainLayout kMain480{
    QSize(480, 640),
    xywh(4, 35, 471, 568),
    xywh(80, 55, 320, 240),
    xywh(80, 310, 290, 10),
    {ltrb(5, 610, 115, 634), ltrb(129, 610, 240, 634), ltrb(250, 610, 350, 634), ltrb(370, 610, 470, 634),
     ltrb(431, 0, 470, 17)},
    {ltrb(51, 499, 77, 525), ltrb(102, 465, 128, 484), ltrb(155, 499, 177, 525), ltrb(102, 538, 128, 557),
     ltrb(256, 457, 290, 484), ltrb(256, 500, 290, 528), ltrb(256, 546, 290, 572), ltrb(394, 457, 430, 484),
     ltrb(394, 500, 430, 528), ltrb(394, 546, 430, 572)},
    ltrb(4, 39, 440, 110),
    xywh(40, 160, 400, 300),
    xywh(40, 90, 400, 300),
    ltrb(0, 418, 480, 620),
};

}  // namespace

const LoginLayout& loginLayout(ScreenDesign design) { return design == ScreenDesign::k240 ? kLogin240 : kLogin480; }

const MainLayout& mainLayout(ScreenDesign design) { return design == ScreenDesign::k240 ? kMain240 : kMain480; }

}  // namespace rv

#include <atomic>

namespace rv {

namespace {
// Until a design is set, readers get the 480 one.
std::atomic<int32_t> g_screenDesign{static_cast<int32_t>(ScreenDesign::k480)};
}

// Affects later reads only; a layout reference already handed out still points to the table it was
// taken from.
void setProcessScreenDesign(ScreenDesign design) { g_screenDesign.store(static_cast<int32_t>(design)); }

ScreenDesign processScreenDesign() { return static_cast<ScreenDesign>(g_screenDesign.load()); }

}  // namespace rv
