#pragma once
// The device access client for a build without the module bus: connects fail and camera
// commands are dropped, as with a device that could not be connected.

#include "app/device_control_port.h"

namespace rv {

class CAbsentDeviceControl final : public IDeviceControl {
 public:
  int32_t connectControl(const std::string&, uint16_t, const std::string&) override { return -101; }
  int32_t openDevice(const OpenDeviceArgs&) override { return -101; }
  int32_t ptzMove(int32_t, int32_t) override { return -1; }
  int32_t cameraOperation(int32_t, int32_t) override { return -1; }
};

}  // namespace rv
