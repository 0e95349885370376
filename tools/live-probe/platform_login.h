#pragma once
// live-probe's way into the platform: log in, fetch the service addresses and the devices,
// fetch the channels of one device, and pick the channel the command line names.

#include <cstdint>
#include <span>
#include <string>

#include "app/current_camera.h"
#include "foundation/str_conv.h"
#include "platform_client/channel_record.h"
#include "platform_client/data_store.h"
#include "platform_client/device_record.h"
#include "platform_client/platform_client.h"
#include "platform_client/stream_params.h"

namespace rv::tools {

struct LiveChannel {
  DeviceRecord device;
  ChannelRecord channel;
  CurrentCamera camera;  // what the video request needs of the two
};

// UTF-8 (the command line's) to UTF-16; malformed sequences become U+FFFD.
inline std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<uint8_t>(s[i]);
    uint32_t cp = 0xFFFD;
    size_t n = 1;
    if (b < 0x80) {
      cp = b;
    } else if ((b & 0xE0) == 0xC0) {
      n = 2;
    } else if ((b & 0xF0) == 0xE0) {
      n = 3;
    } else if ((b & 0xF8) == 0xF0) {
      n = 4;
    }
    if (n > 1) {
      if (i + n > s.size()) {
        n = 1;
      } else {
        cp = b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
          const auto c = static_cast<uint8_t>(s[i + k]);
          if ((c & 0xC0) != 0x80) {
            cp = 0xFFFD;
            n = k;
            break;
          }
          cp = (cp << 6) | (c & 0x3F);
        }
      }
    }
    if (cp >= 0x10000 && cp <= 0x10FFFF) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp > 0x10FFFF ? 0xFFFD : cp));
    }
    i += n;
  }
  return out;
}

// The platform half of the road: the media half is the application's own video request
// (CVideoControl), which the camera below feeds.
class PlatformLogin {
 public:
  static constexpr int32_t kConnectMs = 5000;

  PlatformLogin() : client_(&store_) {}

  // Login, data fetch, channel lookup. Empty on success, else what failed.
  std::string login(const std::string& address, int32_t port, const std::string& user, const std::string& password,
                    const std::string& deviceIdUtf8, int32_t channelNumber, LiveChannel& out) {
    if (client_.connect(address.c_str(), port, kConnectMs) != CPlatformClient::kOk) return "platform connect failed";
    const int32_t word =
        client_.login(toAnsiString(utf8ToUtf16(user)).c_str(), toAnsiString(utf8ToUtf16(password)).c_str());
    if (word == CPlatformClient::kLoginUnknownUser || word == CPlatformClient::kLoginWrongPassword || word < 0)
      return "login refused (" + std::to_string(word) + ")";
    if (client_.fetchData() != CPlatformClient::kOk) return "data fetch failed";
    const std::string deviceId = toAnsiString(utf8ToUtf16(deviceIdUtf8));
    bool found = false;
    const auto devices = store_.devices();
    for (size_t at = 0; at + DeviceRecord::kBytes <= devices.size(); at += DeviceRecord::kBytes) {
      DeviceRecord d = DeviceRecord::decode(
          std::span<const uint8_t, DeviceRecord::kBytes>(devices.data() + at, DeviceRecord::kBytes));
      if (d.deviceId == deviceId) {
        out.device = d;
        found = true;
        break;
      }
    }
    if (!found) return "no such device";
    if (client_.queryChannels(deviceId) < 0) return "channel query failed";
    found = false;
    const auto channels = store_.channels();
    for (size_t at = 0; at + ChannelRecord::kBytes <= channels.size(); at += ChannelRecord::kBytes) {
      ChannelRecord c = ChannelRecord::decode(
          std::span<const uint8_t, ChannelRecord::kBytes>(channels.data() + at, ChannelRecord::kBytes));
      if (c.channelNumber == channelNumber) {
        out.channel = c;
        found = true;
        break;
      }
    }
    if (!found) return "no such channel";
    out.camera.channelKey = channelKey(out.device.cameraIdBase, channelNumber);
    out.camera.deviceAddress = out.device.deviceAddress;
    out.camera.devicePort = out.device.devicePort;
    out.camera.userName = out.device.userName;
    out.camera.password = out.device.password;
    out.camera.streamParams = out.channel.streamParams;
    return {};
  }

  // The session store the video request reads the media service's address from.
  CDataStore* store() { return &store_; }

 private:
  CDataStore store_;
  CPlatformClient client_;
};

}  // namespace rv::tools
