#pragma once
// The camera the main dialog shows or is about to show: what the video request and the
// camera commands need of the chosen channel and its device.

#include <cstdint>
#include <string>

#include "platform_client/stream_params.h"

namespace rv {

struct CurrentCamera {
  int32_t devicePort = 0;  // used as a 16-bit value
  std::string channelKey;  // "%s$%d" of the device's cameraIdBase and the channel number
  std::string deviceAddress;
  std::string userName;
  std::string password;  // a secret: never printed
  StreamParams streamParams = defaultStreamParams();

  static StreamParams defaultStreamParams() {
    StreamParams p;
    p.TC_bTCode = 0;
    p.TC_StreamType = 0;
    p.TC_ECBitRate = 128;
    p.TC_ECWidth = 320;
    p.TC_ECHeight = 240;
    p.TC_ECFRate = 25;
    p.TC_ECKeyInter = 50;
    p.TC_ECQuality = 0;
    return p;
  }
};

}  // namespace rv
