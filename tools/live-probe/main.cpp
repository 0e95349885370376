// live-probe ADDRESS PORT USER DEVICE-ID CHANNEL-NUMBER [--seconds N] [--headless]
//
// Opens one channel as the client does: logs into the platform (the password is read from
// standard input), fetches the devices and the device's channels, then walks the
// application's own video request (CVideoControl): on the media service it connects, opens
// the camera, registers the client, sends SETUP and PLAY, and plays the RTP payload
// through the player, into a window or with --headless into a video surface
// in memory. Once a second it prints {"bytes": payload bytes so far, "drawn": pictures
// drawn, "fps": the player's frame rate}. After N seconds (default 10), or when the server
// ends the stream, it tears the stream down.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/live_media_session.h"
#include "app/player_port.h"
#include "app/video_control.h"
#include "media/media_session.h"
#include "platform/memory_video_surface.h"
#include "player/player_api.h"
#include "player/video_player.h"
#include "tools/live-probe/platform_login.h"
#include "tools/tool_help.h"

#ifdef ROAMVIEW_LIVE_PROBE_QT
#include <QApplication>
#include <QTimer>

#include "platform/qt/qt_video_widget.h"
#endif

namespace {

using namespace std::chrono_literals;

constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;

struct Options {
  std::string address;
  int32_t port = 0;
  std::string user;
  std::string deviceId;
  int32_t channel = 0;
  int32_t seconds = 10;
  bool headless = false;
};

void usage(std::FILE* to) {
  std::fprintf(to, "usage: live-probe ADDRESS PORT USER DEVICE-ID CHANNEL-NUMBER [--seconds N] [--headless]\n");
}

bool number(const char* text, int32_t lo, int32_t hi, int32_t& out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < lo || v > hi) return false;
  out = static_cast<int32_t>(v);
  return true;
}

bool parseOptions(int argc, char** argv, Options& o) {
  int positional = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--seconds" && i + 1 < argc) {
      if (!number(argv[++i], 1, 86400, o.seconds)) return false;
    } else if (!a.empty() && a[0] == '-' && positional != 4) {
      return false;
    } else {
      switch (positional++) {
        case 0:
          o.address = a;
          break;
        case 1:
          if (!number(argv[i], 1, 65535, o.port)) return false;
          break;
        case 2:
          o.user = a;
          break;
        case 3:
          o.deviceId = a;
          break;
        case 4:
          if (!number(argv[i], -1000000, 1000000, o.channel)) return false;
          break;
        default:
          return false;
      }
    }
  }
  return positional == 5;
}

// The process's player, as the application drives it, counting the payload bytes it is
// given for the report and saying when it has no decoder.
class CountingPlayer final : public rv::IPlayerPort {
 public:
  explicit CountingPlayer(std::atomic<uint64_t>& bytes) : inner_(rv::makeProcessPlayer()), bytes_(bytes) {}
  int32_t open() override {
    const int32_t r = inner_->open();
    if (r < 0) std::fprintf(stderr, "live-probe: MPEG-4 decoder not available\n");
    return r;
  }
  int32_t close() override { return inner_->close(); }
  int32_t start(std::weak_ptr<rv::platform::VideoSurface> window, int32_t fps) override {
    return inner_->start(std::move(window), fps);
  }
  int32_t stop() override { return inner_->stop(); }
  int32_t inputData(const uint8_t* data, size_t length) override {
    bytes_ += length;
    return inner_->inputData(data, length);
  }
  int32_t frameRate() override { return inner_->frameRate(); }
  int32_t setRotate(int32_t on) override { return inner_->setRotate(on); }
  int32_t enableDraw(int32_t on) override { return inner_->enableDraw(on); }

 private:
  std::unique_ptr<rv::IPlayerPort> inner_;
  std::atomic<uint64_t>& bytes_;  // written on the receiver's thread
};

// The application's video request: media service, camera (with the one reconnect),
// client, player, SETUP and PLAY. Empty on success, else what refused.
std::string openStream(rv::CVideoControl& video, const rv::CurrentCamera& camera,
                       std::weak_ptr<rv::platform::VideoSurface> window) {
  rv::LiveRefusal why;
  if (video.connectMediaService(&why) != 0 && video.openCamera(camera, &why) != 0 &&
      video.startTranscodedStream(std::move(window), camera.streamParams, &why) != 0)
    return {};
  switch (why.step) {
    case rv::LiveStep::kMediaService:
      return "media service failed";
    case rv::LiveStep::kAddCamera:
      return "addCamera failed";
    case rv::LiveStep::kAddClient:
      return "addClient failed";
    case rv::LiveStep::kPlayer:
      return "player did not start";
    case rv::LiveStep::kSetup:
      return "SETUP or RTP connection failed (" + std::to_string(why.code) + ")";
    case rv::LiveStep::kPlay:
      return "PLAY failed (" + std::to_string(why.code) + ")";
    case rv::LiveStep::kNone:
      break;
  }
  return "video request failed";
}

// One report line; true when the probe should end (time is up or the server ended).
class Reporter {
 public:
  Reporter(rv::CVideoControl& video, const std::atomic<uint64_t>& bytes, int32_t seconds)
      : video_(video), bytes_(bytes), end_(std::chrono::steady_clock::now() + seconds * 1s) {}
  bool tick() {
    std::printf("{\"bytes\": %llu, \"drawn\": %llu, \"fps\": %d}\n", static_cast<unsigned long long>(bytes_.load()),
                static_cast<unsigned long long>(rv::videoPlayer().picturesDrawn()), video_.getFrameRate());
    std::fflush(stdout);
    rv::CRTPReceiver* r = rv::CMediaSession::getInstance()->receiver(rv::CVideoControl::kStreamSlot);
    if (r != nullptr && r->connectionClosed()) {
      std::fprintf(stderr, "live-probe: the server ended the stream\n");
      return true;
    }
    return std::chrono::steady_clock::now() >= end_;
  }

 private:
  rv::CVideoControl& video_;
  const std::atomic<uint64_t>& bytes_;
  std::chrono::steady_clock::time_point end_;
};

// Teardown, player stop; the video control object's end closes the player and the media
// session.
int finish(std::unique_ptr<rv::CVideoControl> video, int code) {
  video->stopStream();
  video.reset();
  return code;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const std::optional<int> done =
          rv::tools::commandLineExit(argc, argv, usage, [&] { return parseOptions(argc, argv, o); }))
    return *done;
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();

  rv::tools::PlatformLogin login;
  rv::tools::LiveChannel channel;
  if (const std::string e = login.login(o.address, o.port, o.user, password, o.deviceId, o.channel, channel);
      !e.empty()) {
    std::fprintf(stderr, "live-probe: %s\n", e.c_str());
    return 1;
  }
  password.assign(password.size(), '\0');
  std::atomic<uint64_t> bytes{0};
  rv::VideoBackends backends;
  backends.player = std::make_unique<CountingPlayer>(bytes);
  backends.media = std::make_unique<rv::CLiveMediaSession>();
  backends.store = [&login] { return login.store(); };
  auto video = std::make_unique<rv::CVideoControl>(std::move(backends));

#ifdef ROAMVIEW_LIVE_PROBE_QT
  std::unique_ptr<QApplication> app;
  std::unique_ptr<rv::platform::QtVideoWidget> widget;
#endif
  std::shared_ptr<rv::platform::VideoSurface> surface;
  if (o.headless) {
    surface =
        std::make_shared<rv::platform::MemoryVideoSurface>(rv::platform::SurfaceSize{kWindowWidth, kWindowHeight});
  } else {
#ifdef ROAMVIEW_LIVE_PROBE_QT
    app = std::make_unique<QApplication>(argc, argv);
    widget = std::make_unique<rv::platform::QtVideoWidget>();
    widget->setWindowTitle("live-probe");
    widget->resize(kWindowWidth, kWindowHeight);
    widget->show();
    surface = widget->surface();
#else
    std::fprintf(stderr, "live-probe: built without Qt; use --headless\n");
    return 1;
#endif
  }
  if (const std::string e = openStream(*video, channel.camera, surface); !e.empty()) {
    std::fprintf(stderr, "live-probe: %s\n", e.c_str());
    return finish(std::move(video), 1);
  }
  Reporter reporter(*video, bytes, o.seconds);
#ifdef ROAMVIEW_LIVE_PROBE_QT
  if (app) {
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (reporter.tick()) app->quit();
    });
    timer.start(1000);
    (void)app->exec();
    return finish(std::move(video), 0);
  }
#endif
  while (!reporter.tick()) std::this_thread::sleep_for(1s);
  return finish(std::move(video), 0);
}
