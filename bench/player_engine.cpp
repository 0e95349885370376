// The playback engine's cost.
//   BM_PlayerInputToQueue / BM_StreamParserAlone: frames per second from Player-style
//     input (RTP-sized pieces into the packet buffer, the decode thread, the frame queue)
//     against the stream parser alone on the same bytes; no decoding (the queue is
//     drained by a thread that throws the frames away).
//   BM_PlayHeadlessCpu / BM_FfmpegDecodeCpu: CPU seconds per second of 25 fps 640 x 480
//     H.264 played at real time into a memory surface, against ffmpeg decoding the same
//     stream to null with one thread (our H.264 decoder runs one), as a timed child.
// The stream is made by ffmpeg (libx264) on first use and put in the private framing.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio_main.h"
#include "platform/memory_video_surface.h"
#include "platform/periodic_timer.h"
#include "player/stream_feeder.h"
#include "player/stream_parser.h"
#include "player/video_player.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 125;  // 5 s at 25 fps
constexpr int kFps = 25;

std::string workDir() {
  const char* tmp = std::getenv("TMPDIR");
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/roamview-bench-player";
  (void)std::system(("mkdir -p '" + dir + "'").c_str());
  return dir;
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 00 00 01 FD | 0 | fps | w/8 | h/8 | time32 | len24 | n   and   00 00 01 FC | len24 | n
void putPrivate(std::vector<uint8_t>& out, const std::vector<uint8_t>& unit, bool intra, uint8_t number) {
  const size_t n = unit.size();
  if (intra)
    out.insert(out.end(), {0, 0, 1, 0xFD, 0, kFps, 640 / 8, 480 / 8, 0, 0, 0, 0});
  else
    out.insert(out.end(), {0, 0, 1, 0xFC});
  out.insert(out.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), number});
  out.insert(out.end(), unit.begin(), unit.end());
}

// Cuts the Annex B stream at its access unit delimiters; an IDR slice marks an intra frame.
std::vector<uint8_t> wrapPrivate(const std::vector<uint8_t>& es) {
  std::vector<size_t> cuts;
  for (size_t i = 0; i + 4 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == 9)
      cuts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
  std::vector<uint8_t> out;
  uint8_t number = 0;
  for (size_t c = 0; c < cuts.size(); ++c) {
    const size_t end = c + 1 < cuts.size() ? cuts[c + 1] : es.size();
    const std::vector<uint8_t> unit(es.begin() + ptrdiff_t(cuts[c]), es.begin() + ptrdiff_t(end));
    bool idr = false;
    for (size_t i = 0; i + 3 < unit.size() && !idr; ++i)
      idr = unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1 && (unit[i + 3] & 0x1F) == 5;
    putPrivate(out, unit, idr, ++number);
  }
  return out;
}

struct Stream {
  std::string elementaryPath;
  std::vector<uint8_t> framed;
  int videoFrames = 0;
};

const Stream& stream() {
  static const Stream s = [] {
    Stream st;
    st.elementaryPath = workDir() + "/vga-25fps.h264";
    std::ifstream probe(st.elementaryPath);
    if (!probe.good()) {
      const std::string cmd =
          "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x480:rate=25 -frames:v " +
          std::to_string(kFrames) +
          " -pix_fmt yuv420p -c:v libx264 -profile:v main -bf 0 -g 25 -x264-params aud=1:keyint=25 -preset fast "
          "-f h264 '" +
          st.elementaryPath + ".part' && mv '" + st.elementaryPath + ".part' '" + st.elementaryPath + "'";
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "player_engine: ffmpeg failed: %s\n", cmd.c_str());
    }
    st.framed = wrapPrivate(readFile(st.elementaryPath));
    st.videoFrames = rv::scanStream(st.framed).videoFrames;
    return st;
  }();
  return s;
}

class NullRenderer final : public rv::CRenderer {
 public:
  int32_t init(void*, std::weak_ptr<rv::platform::VideoSurface>, int32_t, int32_t, rv::OverlayCallback) override {
    return 0;
  }
  int32_t draw(int32_t, const uint8_t*, const uint8_t*, const uint8_t*, int32_t, int32_t) override { return 0; }
};

void BM_PlayerInputToQueue(benchmark::State& state) {
  const Stream& s = stream();
  if (s.videoFrames == 0) {
    state.SkipWithError("no stream");
    return;
  }
  rv::platform::ManualTimerClock clock;  // never advanced: no tick takes a frame
  rv::CVideoPlayer player(&clock);
  if (player.start(std::make_unique<NullRenderer>(), kFps) != rv::CVideoPlayer::kStarted) {
    state.SkipWithError("player did not start");
    return;
  }
  std::atomic<bool> done{false};
  std::atomic<uint64_t> taken{0};
  std::thread drain([&] {
    std::vector<uint8_t> buffer(rv::kFrameSlotBytes);
    rv::FrameSlot slot;
    while (!done.load()) {
      if (player.frameQueue().pop(slot, buffer))
        taken.fetch_add(1);
      else
        std::this_thread::yield();
    }
  });
  const std::vector<uint8_t>& bytes = s.framed;
  for (auto _ : state) {
    for (size_t at = 0; at < bytes.size(); at += rv::kRtpPieceBytes) {
      // Stay below the packet buffer's limit: a refusal would drop frames.
      while (player.packetBuffer().fullBlocks() >= 48) std::this_thread::sleep_for(20us);
      const size_t n = std::min(rv::kRtpPieceBytes, bytes.size() - at);
      if (player.inputData(bytes.data() + at, n) != 0) state.SkipWithError("input refused");
    }
  }
  // Let the last blocks through before counting.
  const uint64_t fed = uint64_t(state.iterations()) * uint64_t(s.videoFrames);
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (taken.load() + 40 < fed && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
  done = true;
  drain.join();
  (void)player.stop();
  state.SetItemsProcessed(int64_t(fed));
  state.counters["queued_per_fed"] = double(taken.load()) / double(fed);
}

void BM_StreamParserAlone(benchmark::State& state) {
  const Stream& s = stream();
  if (s.videoFrames == 0) {
    state.SkipWithError("no stream");
    return;
  }
  rv::CStreamParser parser;
  const std::vector<uint8_t>& bytes = s.framed;
  uint64_t frames = 0;
  for (auto _ : state) {
    for (size_t at = 0; at + rv::kDataBlockBytes <= bytes.size(); at += rv::kDataBlockBytes) {
      (void)parser.feed(bytes.data() + at, rv::kDataBlockBytes);
      while (const rv::FramePacket* f = parser.nextFrame())
        if (f->kind == rv::kKindVideo && f->payloadLength > 0) ++frames;
    }
  }
  benchmark::DoNotOptimize(frames);
  state.SetItemsProcessed(int64_t(state.iterations()) * s.videoFrames);
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// CPU seconds per second of video, as the benchmark's (manual) time.
void BM_PlayHeadlessCpu(benchmark::State& state) {
  const Stream& s = stream();
  if (s.videoFrames == 0) {
    state.SkipWithError("no stream");
    return;
  }
  const double videoSeconds = double(s.videoFrames) / kFps;
  rv::CVideoPlayer player;
  if (player.openDecoders(0, 0) < 0) {
    state.SkipWithError("decoders did not open");
    return;
  }
  auto surface = std::make_shared<rv::platform::MemoryVideoSurface>(rv::platform::SurfaceSize{640, 480});
  uint64_t drawn = 0;
  for (auto _ : state) {
    const double cpu0 = processCpuSeconds();
    if (player.start(nullptr, surface, 320, 240, kFps) != rv::CVideoPlayer::kStarted) {
      state.SkipWithError("player did not start");
      break;
    }
    const uint64_t before = player.picturesDrawn();
    const auto sink = [&](const uint8_t* d, size_t n) { return player.inputData(d, n); };
    (void)rv::feedPaced(s.framed, 0, s.framed.size(), videoSeconds, 1.0, std::chrono::steady_clock::now(), sink);
    rv::feedFlush(s.framed, sink);
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (player.picturesDrawn() - before < uint64_t(s.videoFrames) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(5ms);
    drawn = player.picturesDrawn() - before;
    (void)player.stop();
    state.SetIterationTime((processCpuSeconds() - cpu0) / videoSeconds);
  }
  player.close();
  state.counters["drawn"] = double(drawn);
}

void BM_FfmpegDecodeCpu(benchmark::State& state) {
  const Stream& s = stream();
  if (s.videoFrames == 0) {
    state.SkipWithError("no stream");
    return;
  }
  const double videoSeconds = double(s.videoFrames) / kFps;
  for (auto _ : state) {
    const pid_t pid = fork();
    if (pid == 0) {
      const char* devnull = "/dev/null";
      (void)freopen(devnull, "w", stdout);
      execlp("ffmpeg", "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-i",
             s.elementaryPath.c_str(), "-f", "null", "-", static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("ffmpeg failed");
      break;
    }
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    state.SetIterationTime(cpu / videoSeconds);
  }
}

BENCHMARK(BM_PlayerInputToQueue)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamParserAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayHeadlessCpu)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegDecodeCpu)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return rv::bench::runWithRatios(
      argc, argv,
      {{"BM_PlayerInputToQueue", "BM_StreamParserAlone"},
       {"BM_PlayHeadlessCpu/iterations:2/manual_time", "BM_FfmpegDecodeCpu/iterations:3/manual_time"}});
}
