#pragma once
// The fixed positions of both screen designs (240 and 480 pixels wide): where each
// dialog puts its controls and where the skin pictures draw their buttons, so the two
// always agree. Rectangles are left, top, right, bottom in pixels of the design.

#include <QRect>
#include <QSize>
#include <array>
#include <cstdint>

namespace rv {

enum class ScreenDesign : int32_t { k240 = 0, k480 = 1 };

// Exactly 240 pixels wide: the small design; any other width: the large one.
ScreenDesign designForWidth(int32_t screenWidth);

QRect ltrb(int left, int top, int right, int bottom);

struct LoginLayout {
  QRect close;                  // skin button 2008
  std::array<QRect, 4> fields;  // address 1009, port 1010, user 1006, password 1007
  QSize background;             // the normal picture's size
  QSize pressedBackground;
  int bandStart = 0;  // rows repeated by the three-band painter (240 design only)
  int bandEnd = 0;
};

inline constexpr int32_t kMainButtonCount = 5;     // 2000..2004
inline constexpr int32_t kCameraButtonCount = 10;  // 3000..3009
inline constexpr int32_t kFirstMainButton = 2000;
inline constexpr int32_t kFirstCameraButton = 3000;

struct MainLayout {
  QSize screen;  // the design's screen and picture size
  QRect tree;
  QRect videoAtStart;
  QRect progress;
  std::array<QRect, kMainButtonCount> mainButtons;
  std::array<QRect, kCameraButtonCount> cameraButtons;
  QRect status;
  QRect videoView0;
  QRect videoView2;
  QRect band;  // erased below the video when the view changes
};

const LoginLayout& loginLayout(ScreenDesign design);
const MainLayout& mainLayout(ScreenDesign design);

}  // namespace rv

namespace rv {

// The design the login dialog chose for the process; the main dialog reads it.
void setProcessScreenDesign(ScreenDesign design);
ScreenDesign processScreenDesign();

}  // namespace rv
