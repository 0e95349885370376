// play-file [--headless] [--fps N] [--speed X] FILE
//
// Plays a stream file through the whole playback engine as the live road does: the bytes
// go into Player_InputData in RTP-sized pieces at X times real time (default 1), and the
// pictures into a window, or with --headless into a video surface in memory. Once a second
// it prints {"drawn": pictures drawn so far, "fps": Player_GetFrameRate()}; it ends when
// the file is played out and the frame queue is empty. The frame rate is N, else the
// stream's own, else 25.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_video_surface.h"
#include "player/player_api.h"
#include "player/stream_feeder.h"
#include "player/video_player.h"
#include "tools/tool_help.h"

#ifdef ROAMVIEW_PLAY_FILE_QT
#include <QApplication>
#include <QTimer>

#include "platform/qt/qt_video_widget.h"
#endif

namespace {

using namespace std::chrono_literals;

constexpr int32_t kFallbackFps = 25;
constexpr int kWindowWidth = 640;
constexpr int kWindowHeight = 480;
// With the file fed and nothing drawn or queued for this long, the stream will not play
// further (too few frames for the pre-roll, or sizes that are never queued).
constexpr auto kStallLimit = 2s;

struct Options {
  bool headless = false;
  int32_t fps = 0;
  double speed = 1.0;
  std::string file;
};

void usage(std::FILE* to) { std::fprintf(to, "usage: play-file [--headless] [--fps N] [--speed X] FILE\n"); }

bool parseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--headless") {
      o.headless = true;
    } else if (a == "--fps" && i + 1 < argc) {
      char* end = nullptr;
      const long v = std::strtol(argv[++i], &end, 10);
      if (end == argv[i] || *end != '\0' || v < -1000000 || v > 1000000) return false;
      o.fps = int32_t(v);
    } else if (a == "--speed" && i + 1 < argc) {
      char* end = nullptr;
      o.speed = std::strtod(argv[++i], &end);
      if (end == argv[i] || *end != '\0' || !(o.speed > 0.0) || o.speed > 1000.0) return false;
    } else if ((!a.empty() && a[0] == '-') || !o.file.empty()) {
      return false;  // an unknown option, or a second file
    } else {
      o.file = a;
    }
  }
  return !o.file.empty();
}

// Feeds the file on its own thread and tells when the engine is done with it.
class Playback {
 public:
  Playback(std::vector<uint8_t> bytes, double seconds, double speed)
      : bytes_(std::move(bytes)), seconds_(seconds), speed_(speed) {}
  ~Playback() {
    cancel_ = true;
    if (feeder_.joinable()) feeder_.join();
  }

  void start() {
    feeder_ = std::thread([this] {
      const auto sink = [](const uint8_t* d, size_t n) { return rv::Player_InputData(d, n); };
      const rv::FeedResult r =
          rv::feedPaced(bytes_, 0, bytes_.size(), seconds_, speed_, std::chrono::steady_clock::now(), sink, &cancel_);
      rv::feedFlush(bytes_, sink);
      refused_ = r.refused;
      fed_ = true;
    });
  }

  // Called once a second: prints the line; true when playback is over.
  bool report() {
    rv::CVideoPlayer& player = rv::videoPlayer();
    const uint64_t drawn = player.picturesDrawn();
    std::printf("{\"drawn\": %llu, \"fps\": %d}\n", static_cast<unsigned long long>(drawn), rv::Player_GetFrameRate());
    std::fflush(stdout);
    return over();
  }

  bool over() {
    rv::CVideoPlayer& player = rv::videoPlayer();
    if (!fed_.load()) return false;
    const uint64_t drawn = player.picturesDrawn();
    const int32_t ready = player.readyFrames();
    const bool idle = ready == 0 && !player.packetBuffer().hasFullBlocks();
    const auto now = std::chrono::steady_clock::now();
    if (drawn != lastDrawn_ || ready != lastReady_) {
      lastDrawn_ = drawn;
      lastReady_ = ready;
      lastChange_ = now;
      return false;
    }
    if (idle) return true;
    if (now - lastChange_ >= kStallLimit) {
      std::fprintf(stderr, "play-file: %d frames queued but not played (fewer than the pre-roll)\n", ready);
      return true;
    }
    return false;
  }

  size_t refused() const { return refused_.load(); }

 private:
  std::vector<uint8_t> bytes_;
  double seconds_;
  double speed_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> fed_{false};
  std::atomic<size_t> refused_{0};
  std::thread feeder_;
  uint64_t lastDrawn_ = ~uint64_t{0};
  int32_t lastReady_ = -1;
  std::chrono::steady_clock::time_point lastChange_ = std::chrono::steady_clock::now();
};

int finish(Playback& playback) {
  (void)rv::Player_Stop();
  (void)rv::Player_Close();
  if (playback.refused() > 0) std::fprintf(stderr, "play-file: %zu pieces refused\n", playback.refused());
  return 0;
}

int runHeadless(Playback& playback, int32_t fps) {
  auto surface =
      std::make_shared<rv::platform::MemoryVideoSurface>(rv::platform::SurfaceSize{kWindowWidth, kWindowHeight});
  if (rv::Player_Start(surface, fps) != 0) {
    std::fprintf(stderr, "play-file: player did not start\n");
    return 1;
  }
  playback.start();
  // Finer than the report, so the end is noticed soon after it comes.
  auto nextReport = std::chrono::steady_clock::now() + 1s;
  while (true) {
    std::this_thread::sleep_for(50ms);
    if (std::chrono::steady_clock::now() >= nextReport) {
      nextReport += 1s;
      if (playback.report()) break;
    } else if (playback.over()) {
      (void)playback.report();
      break;
    }
  }
  return finish(playback);
}

#ifdef ROAMVIEW_PLAY_FILE_QT
int runWindow(Playback& playback, int32_t fps, int argc, char** argv) {
  QApplication app(argc, argv);
  rv::platform::QtVideoWidget widget;
  widget.setWindowTitle("play-file");
  widget.resize(kWindowWidth, kWindowHeight);
  widget.show();
  if (rv::Player_Start(widget.surface(), fps) != 0) {
    std::fprintf(stderr, "play-file: player did not start\n");
    return 1;
  }
  playback.start();
  QTimer reportTimer;
  QObject::connect(&reportTimer, &QTimer::timeout, [&] {
    if (playback.report()) app.quit();
  });
  reportTimer.start(1000);
  QTimer endTimer;
  QObject::connect(&endTimer, &QTimer::timeout, [&] {
    if (playback.over()) {
      (void)playback.report();
      app.quit();
    }
  });
  endTimer.start(50);
  (void)app.exec();
  return finish(playback);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const std::optional<int> done =
          rv::tools::commandLineExit(argc, argv, usage, [&] { return parseOptions(argc, argv, o); }))
    return *done;
  std::ifstream in(o.file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "play-file: cannot open %s\n", o.file.c_str());
    return 1;
  }
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const rv::StreamInfo info = rv::scanStream(bytes);
  const int32_t fps = o.fps != 0 ? o.fps : info.fps > 0 ? info.fps : kFallbackFps;
  // The pace of the bytes: the file's frames at its frame rate (what the player will use).
  const int32_t paceFps = rv::saneFrameRate(fps);
  const double seconds = info.videoFrames > 0 ? double(info.videoFrames) / paceFps : 1.0;

  const int32_t opened = rv::Player_Open();
  if (opened < 0) std::fprintf(stderr, "play-file: MPEG-4 decoder not available (%d)\n", opened);
  Playback playback(std::move(bytes), seconds, o.speed);
  if (o.headless) return runHeadless(playback, fps);
#ifdef ROAMVIEW_PLAY_FILE_QT
  return runWindow(playback, fps, argc, argv);
#else
  std::fprintf(stderr, "play-file: built without Qt; use --headless\n");
  return 1;
#endif
}
