#pragma once
// The live road as the client walks it: log into the platform, fetch the service addresses
// and the devices, fetch the channels of one device, then on the media service connect,
// open the camera, register the client, SETUP and PLAY one channel's stream with its
// payload going to a callback; TEARDOWN at the end. Used by live-probe and its tests.

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "foundation/str_conv.h"
#include "media/media_session.h"
#include "platform_client/channel_record.h"
#include "platform_client/data_store.h"
#include "platform_client/device_record.h"
#include "platform_client/platform_client.h"
#include "platform_client/stream_params.h"

namespace rv::tools {

struct LiveChannel {
  DeviceRecord device;
  ChannelRecord channel;
  std::string channelKey;  // of the camera id base and the channel number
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

class LiveRoad {
 public:
  static constexpr int32_t kConnectMs = 5000;
  static constexpr int32_t kClientId = 1001;
  static constexpr int32_t kSlot = 0;

  LiveRoad() : client_(&store_) {}
  ~LiveRoad() { closeStream(); }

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
    out.channelKey = channelKey(out.device.cameraIdBase, channelNumber);
    return {};
  }

  // Media service, camera, client, SETUP, payload callback, PLAY. Empty on success.
  std::string openStream(const LiveChannel& c, RTPPayloadCallback callback, void* user) {
    CMediaSession* media = CMediaSession::getInstance();
    if (!connectMedia(*media)) return "media service failed";
    const auto openCamera = [&] {
      return media->openCamera(toWideString(c.channelKey), toWideString(c.device.deviceAddress),
                               c.device.devicePort & 0xFFFF, toWideString(c.device.userName),
                               toWideString(c.device.password));
    };
    // A media connection lost since the last stream is made again, once, as the client does.
    if (openCamera() != 0 && (media->connected() || !connectMedia(*media) || openCamera() != 0))
      return "addCamera failed";
    if (media->registerClient(kClientId) != 0) return "addClient failed";
    if (const int32_t r = media->openStream(kSlot, streamQuery(c.channel.streamParams)); r != 0)
      return "SETUP or RTP connection failed (" + std::to_string(r) + ")";
    open_ = true;
    media->setPayloadCallback(kSlot, callback, user);
    if (const int32_t r = media->play(kSlot); r < 0) return "PLAY failed (" + std::to_string(r) + ")";
    return {};
  }

  bool connectMedia(CMediaSession& media) {
    if (media.connectService(store_.mediaAddress(), store_.mediaPort() & 0xFFFF) != 0) return false;
    media.setCloseCallback(media.handle(), onMediaClosed, &media);
    return true;
  }
  static int32_t onMediaClosed(int32_t, void* user) {
    static_cast<CMediaSession*>(user)->setConnected(false);
    return 0;
  }

  // The stream's receiver while open (for its counters), or null.
  CRTPReceiver* receiver() { return open_ ? CMediaSession::getInstance()->receiver(kSlot) : nullptr; }

  void closeStream() {
    if (!open_) return;
    open_ = false;
    CMediaSession::getInstance()->teardown(kSlot);
  }

 private:
  CDataStore store_;
  CPlatformClient client_;
  bool open_ = false;
};

}  // namespace rv::tools
