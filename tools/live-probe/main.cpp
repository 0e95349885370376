// live-probe ADDRESS PORT USER DEVICE-ID CHANNEL-NUMBER [--seconds N] [--headless]
//
// Opens one channel as the client does: logs into the platform (the password is read from
// standard input), fetches the devices and the device's channels, then on the media
// service connects, opens the camera, registers the client, sends SETUP and PLAY, and plays
// the RTP payload through the player, into a window or with --headless into a video surface
// in memory. Once a second it prints {"bytes": payload bytes so far, "drawn": pictures
// drawn, "fps": the player's frame rate}. After N seconds (default 10), or when the server
// ends the stream, it tears the stream down.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "platform/memory_video_surface.h"
#include "player/player_api.h"
#include "player/video_player.h"
#include "tools/live-probe/live_road.h"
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

std::atomic<uint64_t> gBytes{0};

int32_t onPayload(const uint8_t* payload, int32_t length, void*) {
  gBytes += static_cast<uint64_t>(length > 0 ? length : 0);
  return rv::Player_InputData(payload, static_cast<size_t>(length > 0 ? length : 0));
}

// One report line; true when the probe should end (time is up or the server ended).
class Reporter {
 public:
  Reporter(rv::tools::LiveRoad& road, int32_t seconds)
      : road_(road), end_(std::chrono::steady_clock::now() + seconds * 1s) {}
  bool tick() {
    std::printf("{\"bytes\": %llu, \"drawn\": %llu, \"fps\": %d}\n", static_cast<unsigned long long>(gBytes.load()),
                static_cast<unsigned long long>(rv::videoPlayer().picturesDrawn()), rv::Player_GetFrameRate());
    std::fflush(stdout);
    rv::CRTPReceiver* r = road_.receiver();
    if (r != nullptr && r->connectionClosed()) {
      std::fprintf(stderr, "live-probe: the server ended the stream\n");
      return true;
    }
    return std::chrono::steady_clock::now() >= end_;
  }

 private:
  rv::tools::LiveRoad& road_;
  std::chrono::steady_clock::time_point end_;
};

int finish(rv::tools::LiveRoad& road) {
  road.closeStream();
  (void)rv::Player_Stop();
  (void)rv::Player_Close();
  rv::CMediaSession::destroyInstance();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (rv::tools::asksForHelp(argc, argv)) {
    usage(stdout);
    return rv::tools::kExitHelp;
  }
  Options o;
  if (!parseOptions(argc, argv, o)) {
    usage(stderr);
    return rv::tools::kExitUsage;
  }
  std::string password;
  std::getline(std::cin, password);
  if (!password.empty() && password.back() == '\r') password.pop_back();

  rv::tools::LiveRoad road;
  rv::tools::LiveChannel channel;
  if (const std::string e = road.login(o.address, o.port, o.user, password, o.deviceId, o.channel, channel);
      !e.empty()) {
    std::fprintf(stderr, "live-probe: %s\n", e.c_str());
    return 1;
  }
  password.assign(password.size(), '\0');
  if (rv::Player_Open() < 0) std::fprintf(stderr, "live-probe: MPEG-4 decoder not available\n");
  const int32_t fps = channel.channel.streamParams.TC_ECFRate;

#ifdef ROAMVIEW_LIVE_PROBE_QT
  std::unique_ptr<QApplication> app;
  std::unique_ptr<rv::platform::QtVideoWidget> widget;
#endif
  std::shared_ptr<rv::platform::MemoryVideoSurface> memory;
  int32_t started = 1;
  if (o.headless) {
    memory = std::make_shared<rv::platform::MemoryVideoSurface>(rv::platform::SurfaceSize{kWindowWidth, kWindowHeight});
    started = rv::Player_Start(memory, fps);
  } else {
#ifdef ROAMVIEW_LIVE_PROBE_QT
    app = std::make_unique<QApplication>(argc, argv);
    widget = std::make_unique<rv::platform::QtVideoWidget>();
    widget->setWindowTitle("live-probe");
    widget->resize(kWindowWidth, kWindowHeight);
    widget->show();
    started = rv::Player_Start(widget->surface(), fps);
#else
    std::fprintf(stderr, "live-probe: built without Qt; use --headless\n");
    return 1;
#endif
  }
  if (started != 0) {
    std::fprintf(stderr, "live-probe: player did not start\n");
    return 1;
  }
  if (const std::string e = road.openStream(channel, onPayload, nullptr); !e.empty()) {
    std::fprintf(stderr, "live-probe: %s\n", e.c_str());
    finish(road);
    return 1;
  }
  Reporter reporter(road, o.seconds);
#ifdef ROAMVIEW_LIVE_PROBE_QT
  if (app) {
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      if (reporter.tick()) app->quit();
    });
    timer.start(1000);
    (void)app->exec();
    return finish(road);
  }
#endif
  while (!reporter.tick()) std::this_thread::sleep_for(1s);
  return finish(road);
}
