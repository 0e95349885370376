#pragma once
// The process environment, read at start-up (before any thread that might change it runs).

#include <string>

namespace rv::platform {

// The variable's value; empty when it is not set.
std::string environmentValue(const char* name);

// True when the environment names a display a Qt application can open: a platform chosen
// (QT_QPA_PLATFORM) or an X or Wayland display (DISPLAY, WAYLAND_DISPLAY), none empty.
bool environmentNamesADisplay();

}  // namespace rv::platform
