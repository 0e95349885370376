#pragma once
// The devices and channels of the session data store as the device tree walks them: a map
// keyed by the device id's wide text, in code-unit order. Built empty with the main dialog,
// filled once from the store's device buffer; a device's channels are added after each
// successful channel query of that device.
//
// Threads: the owner's (user-interface) thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform_client/channel_record.h"
#include "platform_client/data_store.h"
#include "platform_client/device_record.h"

namespace rv {

struct DeviceEntry {
  DeviceRecord record;
  std::vector<ChannelRecord> channels;  // in the platform's order
  uintptr_t treeItem = 0;               // the tree's node of this device; 0 until set

  int32_t channelCount() const { return static_cast<int32_t>(channels.size()); }
};

class CDeviceCatalog {
 public:
  using Map = std::map<std::u16string, DeviceEntry, std::less<>>;

  // From the process-wide store; nothing happens when it does not exist.
  void loadDevices();
  // Each 292-byte record in order; a repeated id keeps the first. A buffer that is no
  // whole multiple of 292 bytes loads nothing.
  void loadDevices(const CDataStore& store);

  DeviceEntry* findDevice(std::u16string_view deviceId);
  const DeviceEntry* findDevice(std::u16string_view deviceId) const;

  // Results of loadChannels.
  static constexpr int32_t kDeviceUnknown = 0;  // or the store does not exist
  static constexpr int32_t kDeviceKnown = 1;

  // kDeviceUnknown or kDeviceKnown. The device's channels are replaced only by a buffer of
  // whole 104-byte records holding at least one.
  [[nodiscard]] int32_t loadChannels(std::u16string_view deviceId);
  [[nodiscard]] int32_t loadChannels(std::u16string_view deviceId, const CDataStore& store);

  const Map& getMap() const { return map_; }
  // The device ids in the order the platform listed them.
  const std::vector<std::u16string>& platformOrder() const { return order_; }
  void clear();

 private:
  Map map_;
  std::vector<std::u16string> order_;
};

}  // namespace rv
