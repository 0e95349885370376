#include "app/video_control.h"

#include <cstdio>

#include "foundation/str_conv.h"
#include "platform/debug_log.h"
#include "platform_client/data_store.h"

namespace rv {

std::string makeChannelKey(const std::string& cameraIdBase, int32_t channelNumber) {
  return cameraIdBase + "$" + std::to_string(channelNumber);
}

std::string makeStreamQuery(const StreamParams& p) {
  char query[256] = {};
  std::snprintf(query, sizeof query,
                "?TC_bTCode=%d&TC_StreamType=%d&TC_ECBitRate=%d&TC_ECWidth=%d&TC_ECHeight=%d&TC_ECFRate=%d"
                "&TC_ECKeyInter=%d&TC_ECQuality=%d",
                static_cast<int>(p.TC_bTCode), p.TC_StreamType, p.TC_ECBitRate, p.TC_ECWidth, p.TC_ECHeight,
                p.TC_ECFRate, p.TC_ECKeyInter, p.TC_ECQuality);
  return query;
}

CVideoControl::CVideoControl(VideoBackends backends) : backends_(std::move(backends)) {
  if (backends_.makeDeviceControl) device_ = backends_.makeDeviceControl();
  if (backends_.player) (void)backends_.player->open();
}

CVideoControl::~CVideoControl() {
  if (backends_.player) (void)backends_.player->close();
  backends_.media.reset();
  device_.reset();
}

int32_t CVideoControl::connectMedia(bool registerCallback) {
  IMediaSession* media = backends_.media.get();
  CDataStore* store = backends_.store ? backends_.store() : nullptr;
  if (!media || !store) return 0;
  const std::string address = toAnsiString(store->mediaAddress());
  const auto port = static_cast<uint16_t>(store->mediaPort());
  if (media->connectService(address, port) < 0) return 0;
  if (registerCallback) media->setCloseCallback(&CVideoControl::onMediaClosed, this);
  return 1;
}

int32_t CVideoControl::connectMediaService() { return connectMedia(true); }

void CVideoControl::onMediaClosed(void* /*handle*/, void* user) {
  auto* self = static_cast<CVideoControl*>(user);
  if (self->backends_.media) self->backends_.media->markDisconnected();
}

int32_t CVideoControl::openCamera(CurrentCamera camera) {
  IMediaSession* media = backends_.media.get();
  if (!media) return 0;
  const auto port = static_cast<uint16_t>(camera.devicePort);
  auto open = [&] {
    return media->openCamera(camera.channelKey, camera.deviceAddress, port, camera.userName, camera.password);
  };
  if (open() < 0) {
    if (media->isConnected()) return 0;
    // The media connection went away since it was made: connect once more and retry.
    if (!connectMedia(false)) return 0;
    if (open() < 0) return 0;
  }
  return media->registerClient(kClientId) >= 0 ? 1 : 0;
}

int32_t CVideoControl::startTranscodedStream(std::weak_ptr<platform::VideoSurface> window, const StreamParams& p) {
  IMediaSession* media = backends_.media.get();
  if (!media || !backends_.player) return 0;
  using Clock = std::chrono::steady_clock;
  constexpr Clock::rep kNotSent = -1;
  // Armed before the player starts so that no picture of this stream comes first; a picture
  // before PLAY went out (none should) is not this stream's.
  std::shared_ptr<std::atomic<Clock::rep>> playSent;
  if (backends_.firstPicture) {
    if (auto surface = window.lock()) {
      playSent = std::make_shared<std::atomic<Clock::rep>>(kNotSent);
      surface->callAfterNextPicture([playSent, told = backends_.firstPicture] {
        const Clock::rep sent = playSent->load();
        if (sent != kNotSent) told(Clock::time_point(Clock::duration(sent)));
      });
    }
  }
  if (backends_.player->start(std::move(window), p.TC_ECFRate) == 1) return 0;
  if (media->openStream(kStreamSlot, makeStreamQuery(p)) < 0) {
    stopStream();
    return 0;
  }
  byteCount_.store(0);
  media->setPayloadCallback(kStreamSlot, &CVideoControl::onPayload, this);
  if (playSent) playSent->store(Clock::now().time_since_epoch().count());
  if (media->play(kStreamSlot) < 0) {
    stopStream();
    return 0;
  }
  return 1;
}

int32_t CVideoControl::onPayload(const uint8_t* payload, int32_t length, void* user) {
  auto* self = static_cast<CVideoControl*>(user);
  if (length < 0) return 1;
  const int32_t result = self->backends_.player->inputData(payload, static_cast<size_t>(length));
  if (self->fullScreen_.load() == 0 && self->counting_.load() == 1) self->byteCount_.fetch_add(length);
  return result;
}

void CVideoControl::stopStream() {
  if (backends_.media) (void)backends_.media->teardown(kStreamSlot);
  if (backends_.player) (void)backends_.player->stop();
  resetMark_ = 3;
}

int32_t CVideoControl::getFrameRate() { return backends_.player ? backends_.player->frameRate() : 0; }

int32_t CVideoControl::getBitRateKbps() {
  const int64_t b = byteCount_.exchange(0);
  if (b == 0) {
    if (resetMark_.exchange(0) >= 1) {
      samples_ = 0;
      average_ = 0;
    }
  }
  average_ = (average_ * samples_ + b) / (samples_ + 1);
  if (samples_ < kMaxBitRateSamples) ++samples_;
  return static_cast<int32_t>(average_ * 8 / 1024);
}

int32_t CVideoControl::queryChannels(const std::string& deviceId) {
  if (!backends_.queryChannels) return 0;
  return backends_.queryChannels(deviceId) >= 0 ? 1 : 0;
}

void CVideoControl::openDeviceControl(const std::string& channelKey, const std::string& deviceAddress,
                                      uint16_t devicePort, const std::string& userName, const std::string& password) {
  CDataStore* store = backends_.store ? backends_.store() : nullptr;
  if (!store || !device_) return;
  std::lock_guard lock(deviceMutex_);
  const int32_t id = device_->connectControl(toAnsiString(store->controlAddress()),
                                             static_cast<uint16_t>(store->controlPort()), backends_.accessCode);
  OpenDeviceArgs args;
  args.reopen = id == lastConnectionId_ ? 0 : 1;
  lastConnectionId_ = id;
  args.agentId = id;
  args.channelKey = channelKey;
  args.deviceAddress = deviceAddress;
  args.devicePort = devicePort;
  args.userName = userName;
  args.password = password;
  (void)device_->openDevice(args);
}

int32_t CVideoControl::ptzMove(int32_t direction, int32_t step) {
  std::lock_guard lock(deviceMutex_);
  return device_ ? device_->ptzMove(direction, step) : -1;
}

int32_t CVideoControl::cameraOperation(int32_t code, int32_t type) {
  std::lock_guard lock(deviceMutex_);
  return device_ ? device_->cameraOperation(code, type) : -1;
}

void CVideoControl::setFullScreen(int32_t on) {
  if (backends_.player) (void)backends_.player->setRotate(on);
  fullScreen_.store(on);
}

void CVideoControl::enableVideo(int32_t on) {
  if (backends_.player) (void)backends_.player->enableDraw(on);
  counting_.store(on);
}

}  // namespace rv
