#pragma once
// The live road's tests walk the application's own video request (CVideoControl over the
// live media session) against the test platform. Here: the way in (log in, fetch the
// data, find one channel through the device catalogue as the main dialog's tree does),
// and a player port that keeps every payload byte it is given.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/current_camera.h"
#include "app/live_media_session.h"
#include "app/player_port.h"
#include "app/video_control.h"
#include "foundation/md5.h"
#include "foundation/str_conv.h"
#include "platform_client/data_store.h"
#include "platform_client/device_catalog.h"
#include "platform_client/platform_client.h"
#include "player/player_api.h"

namespace rv::test {

struct LiveLogin {
  static constexpr int32_t kConnectMs = 5000;

  CDataStore store;
  CPlatformClient client{&store};
  CDeviceCatalog catalog;
  DeviceRecord device;
  CurrentCamera camera;

  // Empty on success, else the step that failed.
  std::string login(int32_t port, const char* user, const char* password, const std::u16string& deviceId,
                    int32_t channelNumber) {
    if (client.connect("127.0.0.1", port, kConnectMs) != CPlatformClient::kOk) return "connect";
    const int32_t word = client.login(user, password);
    if (word < 0 || word == CPlatformClient::kLoginUnknownUser || word == CPlatformClient::kLoginWrongPassword)
      return "login";
    if (client.fetchData() != CPlatformClient::kOk) return "fetch";
    catalog.loadDevices(store);
    if (catalog.findDevice(deviceId) == nullptr) return "device";
    if (client.queryChannels(toAnsiString(deviceId)) < 0 || catalog.loadChannels(deviceId, store) == 0)
      return "channels";
    const DeviceEntry* entry = catalog.findDevice(deviceId);
    for (const ChannelRecord& c : entry->channels) {
      if (c.channelNumber != channelNumber) continue;
      device = entry->record;
      camera.channelKey = channelKey(device.cameraIdBase, channelNumber);
      camera.deviceAddress = device.deviceAddress;
      camera.devicePort = device.devicePort;
      camera.userName = device.userName;
      camera.password = device.password;
      camera.streamParams = c.streamParams;
      return {};
    }
    return "channel";
  }
};

// What the request delivered: every payload byte, in order.
struct Delivered {
  std::mutex mutex;
  std::vector<uint8_t> bytes;  // guarded by mutex
  std::atomic<uint64_t> count{0};

  void reset() {
    std::lock_guard lock(mutex);
    bytes.clear();
    count = 0;
  }
  std::string md5() {
    std::lock_guard lock(mutex);
    return md5Hex(bytes);
  }
};

// Keeps the payload in `delivered` (receiver's thread) and, with feedPlayer, hands it on
// to the process's player. start() runs `startPlayer` (none: nothing is started); open and
// close are the test suite's.
class RecordingPlayer final : public IPlayerPort {
 public:
  RecordingPlayer(Delivered& delivered, bool feedPlayer, std::function<int32_t(int32_t fps)> startPlayer)
      : delivered_(delivered), feedPlayer_(feedPlayer), startPlayer_(std::move(startPlayer)) {}
  int32_t open() override { return 0; }
  int32_t close() override { return 0; }
  int32_t start(std::weak_ptr<platform::VideoSurface> /*window*/, int32_t fps) override {
    return startPlayer_ ? startPlayer_(fps) : 0;
  }
  int32_t stop() override { return Player_Stop(); }
  int32_t inputData(const uint8_t* data, size_t length) override {
    {
      std::lock_guard lock(delivered_.mutex);
      delivered_.bytes.insert(delivered_.bytes.end(), data, data + length);
    }
    delivered_.count += length;
    return feedPlayer_ ? Player_InputData(data, length) : 0;
  }
  int32_t frameRate() override { return Player_GetFrameRate(); }
  int32_t setRotate(int32_t /*on*/) override { return 0; }
  int32_t enableDraw(int32_t /*on*/) override { return 0; }

 private:
  Delivered& delivered_;
  const bool feedPlayer_;
  std::function<int32_t(int32_t fps)> startPlayer_;
};

// The video control object as the application makes it, with `player` for the process's
// player and the login's store for the media service's address.
inline std::unique_ptr<CVideoControl> makeVideoControl(LiveLogin& login, std::unique_ptr<IPlayerPort> player) {
  VideoBackends backends;
  backends.player = std::move(player);
  backends.media = std::make_unique<CLiveMediaSession>();
  backends.store = [&login] { return &login.store; };
  return std::make_unique<CVideoControl>(std::move(backends));
}

// The main dialog's request: media service, camera, stream. The refusal, kNone on success.
inline LiveRefusal openLive(CVideoControl& video, const CurrentCamera& camera) {
  LiveRefusal why;
  if (video.connectMediaService(&why) != 0 && video.openCamera(camera, &why) != 0 &&
      video.startTranscodedStream({}, camera.streamParams, &why) != 0)
    return {};
  return why;
}

}  // namespace rv::test
