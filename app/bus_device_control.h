#pragma once
// The device-control port over the device access client: building it starts the module
// bus (router, control module), its end stops the bus and every platform agent.

#include <memory>

#include "app/device_control_port.h"

namespace rv {

class CDeviceClient;

class CBusDeviceControl final : public IDeviceControl {
 public:
  CBusDeviceControl();
  ~CBusDeviceControl() override;

  int32_t connectControl(const std::string& address, uint16_t port, const std::string& accessCode) override;
  int32_t openDevice(const OpenDeviceArgs& args) override;
  int32_t ptzMove(int32_t direction, int32_t step) override;
  int32_t cameraOperation(int32_t code, int32_t type) override;

 private:
  std::unique_ptr<CDeviceClient> client_;
};

}  // namespace rv
