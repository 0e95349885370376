#pragma once
// The main dialog's one link to everything behind the screen: connects the media service
// and opens a camera through the media session, starts and stops the stream and the
// player, counts received bytes for the status line, asks the login client for a
// device's channels, and connects the device for camera commands.
//
// Threads: connectMediaService, openCamera and startTranscodedStream run on the
// video-request work; openDeviceControl there and on the camera-command work, which also
// sends ptzMove and cameraOperation (deviceMutex_ takes them one at a time); queryChannels
// on the channel-query work; stopStream on the user-interface thread, or on an abandoned
// request's work once the dialog has gone; the rest on the user-interface thread.
// onPayload runs on the RTP receiver's thread and touches only the atomics; the close
// callback on the command channel's thread only clears the session's connected mark.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/current_camera.h"
#include "app/device_control_port.h"
#include "app/media_session_port.h"
#include "app/player_port.h"
#include "platform/video_surface.h"

namespace rv {

class CDataStore;

struct VideoBackends {
  std::function<std::unique_ptr<IDeviceControl>()> makeDeviceControl;  // built first
  std::unique_ptr<IPlayerPort> player;
  std::unique_ptr<IMediaSession> media;  // null: no media session
  std::function<CDataStore*()> store;    // the session data store, or null
  // Channels of one device into the store: 0 or more success.
  std::function<int32_t(const std::string& deviceId)> queryChannels;
  std::string accessCode = "480917";  // device-control access code
  // Told once per stream, on the presenting thread, when its first picture has been drawn,
  // with the time its PLAY went out; empty: not told.
  std::function<void(std::chrono::steady_clock::time_point playSent)> firstPicture;
};

// Which step of a live request refused, for a caller that says more than "failed" (the
// live-probe tool); the main dialog tells only the request's three stages apart.
enum class LiveStep : int32_t {
  kNone = 0,
  kMediaService,  // connecting the media service
  kAddCamera,     // opening the camera, with the one reconnect
  kAddClient,     // registering the client
  kPlayer,        // starting the player
  kSetup,         // SETUP and the RTP connection
  kPlay,          // PLAY
};

struct LiveRefusal {
  LiveStep step = LiveStep::kNone;
  int32_t code = 0;  // the refusing call's own result
};

class CVideoControl {
 public:
  static constexpr int32_t kClientId = 1001;
  static constexpr int32_t kStreamSlot = 0;
  static constexpr int32_t kMaxBitRateSamples = 5;

  explicit CVideoControl(VideoBackends backends);
  ~CVideoControl();
  CVideoControl(const CVideoControl&) = delete;
  CVideoControl& operator=(const CVideoControl&) = delete;

  // 1 success, 0 failure; on failure `refusal`, when given, says which step refused.
  int32_t connectMediaService(LiveRefusal* refusal = nullptr);
  int32_t openCamera(CurrentCamera camera, LiveRefusal* refusal = nullptr);
  int32_t startTranscodedStream(std::weak_ptr<platform::VideoSurface> window, const StreamParams& p,
                                LiveRefusal* refusal = nullptr);
  void stopStream();
  int32_t queryChannels(const std::string& deviceId);
  void openDeviceControl(const std::string& channelKey, const std::string& deviceAddress, uint16_t devicePort,
                         const std::string& userName, const std::string& password);
  int32_t ptzMove(int32_t direction, int32_t step);
  int32_t cameraOperation(int32_t code, int32_t type);
  void setFullScreen(int32_t on);
  void enableVideo(int32_t on);
  int32_t getFrameRate();
  // Once a second: the smoothed received rate in kilobits per second.
  int32_t getBitRateKbps();

  // The RTP payload callback (receiver's thread).
  static int32_t onPayload(const uint8_t* payload, int32_t length, void* user);

  int32_t lastConnectionId() const {
    std::lock_guard lock(deviceMutex_);
    return lastConnectionId_;
  }

 private:
  static void onMediaClosed(void* handle, void* user);
  int32_t connectMedia(bool registerCallback);

  std::unique_ptr<IDeviceControl> device_;
  VideoBackends backends_;
  // The worker's connect and a camera command's connect may overlap: one at a time.
  mutable std::mutex deviceMutex_;
  int32_t lastConnectionId_ = -1;  // guarded by deviceMutex_
  std::atomic<int32_t> byteCount_{0};
  std::atomic<int32_t> fullScreen_{0};
  std::atomic<int32_t> counting_{1};
  // Bit-rate state: user-interface thread; the reset mark also from stopStream, which
  // may run on a background work.
  int32_t samples_ = 0;
  int64_t average_ = 0;
  std::atomic<int32_t> resetMark_{0};
};

}  // namespace rv
