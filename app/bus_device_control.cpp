/*
 * Passes each device-control call to one owned CDeviceClient and returns its result unchanged,
 * widening the strings on the way.
 */
#include "app/bus_device_control.h"

#include "foundation/str_conv.h"
#include "modules/device_client.h"

namespace rv {

CBusDeviceControl::CBusDeviceControl() : client_(std::make_unique<CDeviceClient>()) {}

// Defined here because the header only forward-declares CDeviceClient, and unique_ptr needs the
// complete type to delete it.
CBusDeviceControl::~CBusDeviceControl() = default;

int32_t CBusDeviceControl::connectControl(const std::string& address, uint16_t port, const std::string& accessCode) {
  return client_->connectControl(toWideString(address), port, toWideString(accessCode));
}

// `reopen` is a number in the port's arguments; anything but 0 counts as true.
int32_t CBusDeviceControl::openDevice(const OpenDeviceArgs& a) {
  return client_->openDevice(a.reopen != 0, a.agentId, toWideString(a.channelKey), a.makerType,
                             toWideString(a.deviceAddress), a.devicePort, toWideString(a.userName),
                             toWideString(a.password), a.channelNumber, a.streamType, a.clientId);
}

int32_t CBusDeviceControl::ptzMove(int32_t direction, int32_t step) { return client_->ptzMove(direction, step); }

int32_t CBusDeviceControl::cameraOperation(int32_t code, int32_t type) { return client_->cameraOperation(code, type); }

}  // namespace rv
