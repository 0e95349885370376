/*
 * Builds the device map from copies of the store's raw buffers. Devices are loaded first, since
 * channels can only be attached to an entry already in the map. The map finds a device by id,
 * while a parallel list keeps the order of arrival; both hold the same ids, so they must grow and
 * be cleared together.
 */
#include "platform_client/device_catalog.h"

#include <span>

#include "foundation/str_conv.h"
#include "platform/debug_log.h"

namespace rv {
namespace {

// The casts matter where char is signed: a byte such as 0xB0 would otherwise shift to a negative
// index.
std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

}  // namespace

void CDeviceCatalog::loadDevices() {
  if (const CDataStore* store = CDataStore::existingInstance()) loadDevices(*store);
}

// Loading adds to what is there: ids already in the map keep their record, channels and tree item.
// A 584-byte buffer gives records at offsets 0 and 292.
void CDeviceCatalog::loadDevices(const CDataStore& store) {
  const std::vector<uint8_t> buffer = store.devices();
  if (buffer.empty() || buffer.size() % DeviceRecord::kBytes != 0) return;
  const std::span<const uint8_t> bytes(buffer);
  for (size_t at = 0; at < bytes.size(); at += DeviceRecord::kBytes) {
    DeviceEntry entry;
    entry.record = DeviceRecord::decode(bytes.subspan(at).first<DeviceRecord::kBytes>());
    // A device is never left out for its id: bytes that are not the code page's are kept
    // as escapes, which convert back to the same bytes for the channel query.
    size_t escaped = 0;
    std::u16string key = toWideStringLossless(entry.record.deviceId, &escaped);
    if (escaped > 0) {
      platform::debugPrint("device record %zu: id %s is not all in the system code page; %zu bytes kept as escapes",
                           at / DeviceRecord::kBytes, hexText(entry.record.deviceId).c_str(), escaped);
    }
    // The key is passed as a copy because it is moved into the order list below, and only for a
    // new id, so a repeated one is not listed twice.
    auto [it, added] = map_.try_emplace(key, std::move(entry));
    if (added) order_.push_back(std::move(key));
  }
}

DeviceEntry* CDeviceCatalog::findDevice(std::u16string_view deviceId) {
  auto it = map_.find(deviceId);
  return it == map_.end() ? nullptr : &it->second;
}

const DeviceEntry* CDeviceCatalog::findDevice(std::u16string_view deviceId) const {
  auto it = map_.find(deviceId);
  return it == map_.end() ? nullptr : &it->second;
}

int32_t CDeviceCatalog::loadChannels(std::u16string_view deviceId) {
  const CDataStore* store = CDataStore::existingInstance();
  return store != nullptr ? loadChannels(deviceId, *store) : kDeviceUnknown;
}

// Channel records carry no device id, so the store's channel buffer must already be the reply for
// this device when this is called.
int32_t CDeviceCatalog::loadChannels(std::u16string_view deviceId, const CDataStore& store) {
  DeviceEntry* entry = findDevice(deviceId);
  if (entry == nullptr) return kDeviceUnknown;
  const std::vector<uint8_t> buffer = store.channels();
  // The device still counts as known here, and its earlier channels stay.
  if (buffer.empty() || buffer.size() % ChannelRecord::kBytes != 0) return kDeviceKnown;
  const std::span<const uint8_t> bytes(buffer);
  std::vector<ChannelRecord> channels;
  channels.reserve(bytes.size() / ChannelRecord::kBytes);
  for (size_t at = 0; at < bytes.size(); at += ChannelRecord::kBytes)
    channels.push_back(ChannelRecord::decode(bytes.subspan(at).first<ChannelRecord::kBytes>()));
  entry->channels = std::move(channels);
  return kDeviceKnown;
}

void CDeviceCatalog::clear() {
  map_.clear();
  order_.clear();
}

}  // namespace rv
