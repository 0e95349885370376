/*
 * Ties the media session, the player and the device control together for one live picture. The
 * usual path is connectMediaService, openCamera, startTranscodedStream and finally stopStream;
 * payloads then reach the player through the static onPayload, which gets this object as its user
 * pointer. onPayload also fills the byte counter that getBitRateKbps empties. Camera movement
 * takes a separate path through the device control, under its own mutex.
 */
#include "app/video_control.h"

#include "foundation/str_conv.h"
#include "platform/debug_log.h"
#include "platform_client/data_store.h"

namespace rv {

namespace {

// Always 0, the failure result, so that a step can `return refuse(...)`.
int32_t refuse(LiveRefusal* refusal, LiveStep step, int32_t code = 0) {
  if (refusal) *refusal = LiveRefusal{step, code};
  return 0;
}

}  // namespace

CVideoControl::CVideoControl(VideoBackends backends) : backends_(std::move(backends)) {
  if (backends_.makeDeviceControl) device_ = backends_.makeDeviceControl();
  if (backends_.player) (void)backends_.player->open();
}

CVideoControl::~CVideoControl() {
  if (backends_.player) (void)backends_.player->close();
  // The session is released while the player object still exists, because onPayload uses the
  // player without a null check.
  backends_.media.reset();
  device_.reset();
}

// The address is read from the store at each call, so a reconnect uses the current one. openCamera
// reconnects with registerCallback false and leaves the close callback as it is.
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

int32_t CVideoControl::connectMediaService(LiveRefusal* refusal) {
  return connectMedia(true) ? 1 : refuse(refusal, LiveStep::kMediaService);
}

// Only marks the session as disconnected; the new connection is made by the next openCamera whose
// open fails.
void CVideoControl::onMediaClosed(void* /*handle*/, void* user) {
  auto* self = static_cast<CVideoControl*>(user);
  if (self->backends_.media) self->backends_.media->markDisconnected();
}

int32_t CVideoControl::openCamera(CurrentCamera camera, LiveRefusal* refusal) {
  IMediaSession* media = backends_.media.get();
  if (!media) return refuse(refusal, LiveStep::kAddCamera);
  const auto port = static_cast<uint16_t>(camera.devicePort);
  auto open = [&] {
    return media->openCamera(camera.channelKey, camera.deviceAddress, port, camera.userName, camera.password);
  };
  if (const int32_t r = open(); r < 0) {
    // With the connection still up, the refusal concerns the camera itself and a retry is
    // pointless. Otherwise there is exactly one retry, and if reconnecting fails the first error
    // code is reported.
    if (media->isConnected()) return refuse(refusal, LiveStep::kAddCamera, r);
    // The media connection went away since it was made: connect once more and retry.
    if (!connectMedia(false)) return refuse(refusal, LiveStep::kAddCamera, r);
    if (const int32_t again = open(); again < 0) return refuse(refusal, LiveStep::kAddCamera, again);
  }
  const int32_t r = media->registerClient(kClientId);
  return r >= 0 ? 1 : refuse(refusal, LiveStep::kAddClient, r);
}

int32_t CVideoControl::startTranscodedStream(std::weak_ptr<platform::VideoSurface> window, const StreamParams& p,
                                             LiveRefusal* refusal) {
  IMediaSession* media = backends_.media.get();
  if (!media || !backends_.player) return refuse(refusal, LiveStep::kPlayer);
  using Clock = std::chrono::steady_clock;
  constexpr Clock::rep kNotSent = -1;
  // Armed before the player starts so that no picture of this stream comes first; a picture
  // before PLAY went out (none should) is not this stream's.
  std::shared_ptr<std::atomic<Clock::rep>> playSent;
  if (backends_.firstPicture) {
    if (auto surface = window.lock()) {
      playSent = std::make_shared<std::atomic<Clock::rep>>(kNotSent);
      // The callback owns its copies of playSent and the function and does not touch this object,
      // so it may outlive it.
      surface->callAfterNextPicture([playSent, told = backends_.firstPicture] {
        const Clock::rep sent = playSent->load();
        if (sent != kNotSent) told(Clock::time_point(Clock::duration(sent)));
      });
    }
  }
  // The player reports failure as 1, whereas the media calls below report it as a negative number.
  if (const int32_t r = backends_.player->start(std::move(window), p.TC_ECFRate); r == 1)
    return refuse(refusal, LiveStep::kPlayer, r);
  if (const int32_t r = media->openStream(kStreamSlot, streamQuery(p)); r < 0) {
    stopStream();
    return refuse(refusal, LiveStep::kSetup, r);
  }
  // Zeroed before the callback is set, so bytes of this stream are not wiped out.
  byteCount_.store(0);
  media->setPayloadCallback(kStreamSlot, &CVideoControl::onPayload, this);
  // Stamped before play(), since the first picture may arrive before that call returns.
  if (playSent) playSent->store(Clock::now().time_since_epoch().count());
  if (const int32_t r = media->play(kStreamSlot); r < 0) {
    stopStream();
    return refuse(refusal, LiveStep::kPlay, r);
  }
  return 1;
}

int32_t CVideoControl::onPayload(const uint8_t* payload, int32_t length, void* user) {
  auto* self = static_cast<CVideoControl*>(user);
  if (length < 0) return 1;
  const int32_t result = self->backends_.player->inputData(payload, static_cast<size_t>(length));
  // Bytes count only outside full screen and while counting_ is exactly 1; the player gets the
  // payload either way.
  if (self->fullScreen_.load() == 0 && self->counting_.load() == 1) self->byteCount_.fetch_add(length);
  return result;
}

void CVideoControl::stopStream() {
  // The source is torn down before the player, its consumer, stops.
  if (backends_.media) (void)backends_.media->teardown(kStreamSlot);
  if (backends_.player) (void)backends_.player->stop();
  resetMark_ = 3;
}

int32_t CVideoControl::getFrameRate() { return backends_.player ? backends_.player->frameRate() : 0; }

// Each call takes the bytes since the previous one, so the result is kilobits per second only if
// called once a second. From a fresh start, 128000 bytes give 1000; 64000 next bring the average
// to 96000 and the result to 750.
int32_t CVideoControl::getBitRateKbps() {
  const int64_t b = byteCount_.exchange(0);
  if (b == 0) {
    // An empty interval after stopStream clears the history; without a stop it is averaged in as
    // zero.
    if (resetMark_.exchange(0) >= 1) {
      samples_ = 0;
      average_ = 0;
    }
  }
  average_ = (average_ * samples_ + b) / (samples_ + 1);
  // Once the count reaches its cap, each new interval keeps a fixed weight of one part in
  // kMaxBitRateSamples + 1, so the average still follows changes.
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
  // Held through connecting and opening, so a ptzMove or cameraOperation from another thread waits
  // until both are done.
  std::lock_guard lock(deviceMutex_);
  const int32_t id = device_->connectControl(toAnsiString(store->controlAddress()),
                                             static_cast<uint16_t>(store->controlPort()), backends_.accessCode);
  OpenDeviceArgs args;
  // A changed connection id means the device was opened on another connection, or not yet, so a
  // reopen is requested.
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

// While this is on, onPayload adds no bytes, so the reported bit rate sinks towards 0 although the
// stream runs.
void CVideoControl::setFullScreen(int32_t on) {
  if (backends_.player) (void)backends_.player->setRotate(on);
  fullScreen_.store(on);
}

void CVideoControl::enableVideo(int32_t on) {
  if (backends_.player) (void)backends_.player->enableDraw(on);
  counting_.store(on);
}

}  // namespace rv
