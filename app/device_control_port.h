#pragma once
// What the video control object needs of the device access client: connect the control
// service, open a device channel, and send pan/tilt and camera operations. Each connect
// and open may wait for its reply; the camera commands are sent without waiting.
//
// Threads: the camera-command work and the video-request work, one at a time.

#include <cstdint>
#include <string>

namespace rv {

struct OpenDeviceArgs {
  int32_t reopen = 0;
  int32_t agentId = 0;
  std::string channelKey;
  int32_t makerType = 1;
  std::string deviceAddress;
  uint16_t devicePort = 0;
  std::string userName;
  std::string password;
  int32_t channelNumber = 0;
  int32_t streamType = 1;
  int32_t clientId = 9;
};

class IDeviceControl {
 public:
  virtual ~IDeviceControl() = default;

  // The connection id (agent id), negative on failure.
  virtual int32_t connectControl(const std::string& address, uint16_t port, const std::string& accessCode) = 0;
  virtual int32_t openDevice(const OpenDeviceArgs& args) = 0;
  virtual int32_t ptzMove(int32_t direction, int32_t step) = 0;
  virtual int32_t cameraOperation(int32_t code, int32_t type) = 0;
};

}  // namespace rv
