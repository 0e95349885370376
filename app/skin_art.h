#pragma once
// The client's own skin pictures and icons, drawn at run time: a background per screen
// and design with the buttons painted where the dialogs place their skin buttons, in a
// normal and a pressed version, so that a button's faces cut from them match the
// background under it.

#include <QIcon>
#include <QImage>

#include "app/screen_layout.h"

namespace rv {

enum class SkinPicture {
  kLogin,         // login background (139 / 152)
  kLoginPressed,  // its pressed faces (140 / 151)
  kMain,          // main view (134 / 154)
  kMainPressed,   // (133 / 155)
  kCamera,        // camera-control view (149 / 156)
  kCameraPressed  // (150 / 153)
};

QImage skinPicture(SkinPicture which, ScreenDesign design);

enum class TreeIcon { kDevice = 0, kChannel = 1, kPlaying = 2 };
QIcon treeIcon(TreeIcon which);
QIcon applicationIcon();

}  // namespace rv
