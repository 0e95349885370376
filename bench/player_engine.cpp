// The playback engine's cost.
//   BM_PlayerInputToQueue / BM_StreamParserAlone: CPU time per pass of Player-style input
//     (RTP-sized pieces into the packet buffer, parsed, frames into the frame queue) at the
//     steady state of a player that keeps up, against the stream parser alone on the same
//     bytes; no decoding. The queue never fills: the frames are taken in place, as the
//     presentation timer takes them, by the feeding thread itself, so no thread is woken.
//   BM_PlayerInputToFullQueue: the same input as a burst whose frames are taken only once
//     the queue is full and a frame found no room: what the full-queue hand-over to the
//     decode thread and the wake-ups around it cost. For information, not a ratio: most of
//     its time is threads waking one another, and what a wake-up costs on this virtual
//     machine follows the load on the other cores (13 to 23 times the parser alone from one
//     run to the next, up to 45% apart within one), so a ratio would measure the machine.
//   BM_PlayHeadlessCpu / BM_DecodeOnlyPacedCpu and / BM_DecodeConvertPacedCpu: CPU seconds
//     per second of 25 fps 640 x 480 H.264 played at real time into a memory surface (fed as
//     a receiver takes a camera's stream: a frame's pieces back to back at its time), against
//     the same access units decoded in this process by one single-threaded libavcodec
//     decoder (our H.264 decoder runs one), one picture every 1/25 s as playing does, alone
//     and followed by libyuv's RGB24 conversion.
//   BM_PlayHeadlessCpu / BM_FfmpegNullPacedCpu: against the ffmpeg program itself decoding
//     the stream at its rate (-re) on one thread to the null muxer, with a measured start-up
//     run subtracted (a forked ffmpeg's start-up alone is as much CPU as 4 s of decoding).
//   BM_DecodeOnlyCpu, BM_DecodeConvertCpu: the same decoding back to back, for information
//     only, and the paced references' pacing_cost counter: their CPU per picture over that of
//     the same work back to back, measured right after them. A decoder that waits 40 ms
//     between pictures finds its caches cold and its virtual CPU parked (the machine ran
//     other work meanwhile); back to back it does not. That cost, 1.25 to 1.5 times on a
//     loaded virtual machine and varying with the load from one run to the next, is what
//     real-time pacing costs any player, so no real-time player can be held to a back-to-back
//     figure, and a ratio against one would say more about the machine's load than about the
//     player: the ratios are against the paced references only.
//   BM_DrawWide, BM_DrawPacked: the renderer's CPU per picture into an image of 4-byte
//     pixels (a window's) and into one of 3-byte pixels (the memory surface's), for
//     information: two outputs, not one job and its reference, so no ratio is taken.
// The stream is made by ffmpeg (libx264) on first use and put in the private framing.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/convert_argb.h>

#include "bench/support/ratio_main.h"
#include "platform/memory_video_surface.h"
#include "platform/periodic_timer.h"
#include "player/gdi_renderer.h"
#include "player/stream_feeder.h"
#include "player/stream_parser.h"
#include "player/video_player.h"

namespace {

using namespace std::chrono_literals;

constexpr int kFrames = 125;  // 5 s at 25 fps
constexpr int kFps = 25;

std::string workDir() {
  // Set-up on one thread, before the benchmarks run.
  const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe)
  const std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/roamview-bench-player";
  (void)std::system(("mkdir -p '" + dir + "'").c_str());  // NOLINT(concurrency-mt-unsafe)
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
// `frameStarts` gets the offset of each framed frame.
std::vector<uint8_t> wrapPrivate(const std::vector<uint8_t>& es, std::vector<size_t>& frameStarts) {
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
    frameStarts.push_back(out.size());
    putPrivate(out, unit, idr, ++number);
  }
  return out;
}

struct Stream {
  std::string elementaryPath;
  std::vector<uint8_t> framed;
  std::vector<size_t> frameStarts;  // offset of each frame in `framed`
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
      // NOLINTNEXTLINE(concurrency-mt-unsafe): set-up, one thread
      if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "player_engine: ffmpeg failed: %s\n", cmd.c_str());
    }
    st.framed = wrapPrivate(readFile(st.elementaryPath), st.frameStarts);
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

// Voluntary context switches of the whole process so far: the thread wake-ups it waited for.
int64_t processWaits() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// What the player must hand out for the passes fed so far: a parser of its own fed the same
// 4,096-byte blocks of the passes laid end to end (the last frame of a pass is finished by
// the next one).
class ExpectedFrames {
 public:
  explicit ExpectedFrames(const std::vector<uint8_t>& pass) : pass_(pass) {}

  // The video frames the next pass's blocks complete.
  uint64_t nextPass() {
    carry_.insert(carry_.end(), pass_.begin(), pass_.end());
    size_t at = 0;
    uint64_t frames = 0;
    for (; at + rv::kDataBlockBytes <= carry_.size(); at += rv::kDataBlockBytes) {
      (void)mirror_.feed(carry_.data() + at, rv::kDataBlockBytes);
      while (const rv::FramePacket* f = mirror_.nextFrame())
        frames += f->kind == rv::kKindVideo && f->payloadLength > 0;
    }
    carry_.erase(carry_.begin(), carry_.begin() + ptrdiff_t(at));
    return frames;
  }

 private:
  const std::vector<uint8_t>& pass_;
  rv::CStreamParser mirror_;
  std::vector<uint8_t> carry_;
};

// Every ready frame taken in place, as the presentation timer takes one (it decodes from
// the slot); how many.
uint64_t takeReady(rv::CFrameQueue& queue) {
  rv::FrameSlot slot;
  uint64_t n = 0;
  for (; queue.borrow(slot); queue.giveBack()) ++n;
  return n;
}

// The player's input side at the steady state of real playing: the presentation timer takes
// one frame a tick on its own deadline and is never woken by a push, and the receiving
// thread is woken by the network, never by the consumer, so the queue never fills and the
// parsing stays on the receiving thread. Here the feeding thread is both: after each piece
// it takes the ready frames in place once half the queue is ready (a timer that keeps up
// holds no more), so no other thread runs and none is woken. Every byte still goes through
// inputData, the packet buffer, the parser and the queue. Each pass must queue exactly the
// frames its blocks complete (a parser of the benchmark's own says which) and no hand-over
// may happen; items are the frames taken. The time is the CPU time of the whole process per
// pass (the player's idle decode and timer threads included).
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
  rv::CFrameQueue& queue = player.frameQueue();
  const int32_t batch = std::max(1, queue.slotCount() / 2);
  const std::vector<uint8_t>& bytes = s.framed;
  ExpectedFrames expectedFrames(bytes);
  const uint64_t handOversBefore = player.handOvers();
  uint64_t expected = 0;
  uint64_t taken = 0;
  uint64_t passes = 0;
  int64_t waits = 0;
  for (auto _ : state) {
    expected += expectedFrames.nextPass();
    const int64_t waits0 = processWaits();
    const double cpu0 = processCpuSeconds();
    for (size_t at = 0; at < bytes.size(); at += rv::kRtpPieceBytes) {
      const size_t n = std::min(rv::kRtpPieceBytes, bytes.size() - at);
      if (player.inputData(bytes.data() + at, n) != 0) state.SkipWithError("input refused");
      if (player.readyFrames() >= batch) taken += takeReady(queue);
    }
    taken += takeReady(queue);
    state.SetIterationTime(processCpuSeconds() - cpu0);
    waits += processWaits() - waits0;
    ++passes;
    if (taken != expected) {
      state.SkipWithError("a pass did not queue the frames its blocks complete");
      break;
    }
  }
  const uint64_t handOvers = player.handOvers() - handOversBefore;
  (void)player.stop();
  if (handOvers != 0) state.SkipWithError("the queue filled: not the steady state");
  state.SetItemsProcessed(int64_t(taken));
  state.counters["queued_per_pass"] = passes > 0 ? double(taken) / double(passes) : 0;
  state.counters["waits_per_pass"] = passes > 0 ? double(waits) / double(passes) : 0;
}

// The player's input side as a burst that a slow consumer lets fill the queue: the pass
// arrives at once and its frames are taken (in place, by the feeding thread) only once the
// queue is full and a frame found no room. Every batch then passes between two threads:
// the hand-over wakes the decode thread, which waits for room, parses the blocks stored
// meanwhile (filling the queue for the next batch) and gives the parser back once it has
// caught up. This measures that hand-over design and its wake-ups, not the steady state of
// playing (BM_PlayerInputToQueue). A consumer on a thread of its own that took whatever
// was ready would find the queue full or not as its wake-ups fell, and the ratio would
// follow the machine's load.
// The feeder waits (on the queue filling, never in sleeps) while the packet buffer is near
// its limit, and each pass ends when its frames have been taken. Items are the frames
// taken; waits_per_pass counts the process's voluntary context switches (the wake-ups it
// waited for), handovers_per_pass the times the decode thread took over. The time is the
// CPU time of the whole process (both threads of the hand-off) per pass.
void BM_PlayerInputToFullQueue(benchmark::State& state) {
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
  rv::CFrameQueue& queue = player.frameQueue();
  const int32_t full = queue.slotCount() - 1;  // a push leaves one slot free
  constexpr size_t kStoredBlockLimit = 48;     // well below the packet buffer's refusal
  const std::vector<uint8_t>& bytes = s.framed;
  ExpectedFrames expectedFrames(bytes);
  uint64_t expected = 0;
  uint64_t taken = 0;
  // Waits for `count` frames to be queued (by the decode thread) and takes every ready one.
  const auto takeWhenReady = [&](uint64_t count) {
    if (!queue.waitReady(int32_t(count), 2s)) return false;
    taken += takeReady(queue);
    return true;
  };
  const uint64_t handOversBefore = player.handOvers();
  uint64_t passes = 0;
  int64_t waits = 0;
  for (auto _ : state) {
    expected += expectedFrames.nextPass();
    const int64_t waits0 = processWaits();
    const double cpu0 = processCpuSeconds();
    bool stalled = false;
    for (size_t at = 0; at < bytes.size() && !stalled; at += rv::kRtpPieceBytes) {
      // Far enough ahead of the parsing: the decode thread has parsing handed to it and
      // fills the queue from the stored blocks (they hold more frames than the queue).
      while (player.packetBuffer().fullBlocks() >= kStoredBlockLimit && !stalled) stalled = !takeWhenReady(full);
      const size_t n = std::min(rv::kRtpPieceBytes, bytes.size() - at);
      if (player.inputData(bytes.data() + at, n) != 0) state.SkipWithError("input refused");
      // Only once a frame found no room: taken at a full queue's last push, none would.
      if (player.parsingHandedOver() && player.readyFrames() >= full) taken += takeReady(queue);
    }
    while (taken < expected && !stalled) stalled = !takeWhenReady(std::min(uint64_t(full), expected - taken));
    state.SetIterationTime(processCpuSeconds() - cpu0);
    waits += processWaits() - waits0;
    ++passes;
    if (stalled || taken != expected) {
      state.SkipWithError("frames were lost on the way to the queue");
      break;
    }
  }
  const uint64_t handOvers = player.handOvers() - handOversBefore;
  (void)player.stop();
  state.SetItemsProcessed(int64_t(taken));
  state.counters["queued_per_pass"] = passes > 0 ? double(taken) / double(passes) : 0;
  state.counters["waits_per_pass"] = passes > 0 ? double(waits) / double(passes) : 0;
  state.counters["handovers_per_pass"] = passes > 0 ? double(handOvers) / double(passes) : 0;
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
    const double cpu0 = processCpuSeconds();
    for (size_t at = 0; at + rv::kDataBlockBytes <= bytes.size(); at += rv::kDataBlockBytes) {
      (void)parser.feed(bytes.data() + at, rv::kDataBlockBytes);
      while (const rv::FramePacket* f = parser.nextFrame())
        if (f->kind == rv::kKindVideo && f->payloadLength > 0) ++frames;
    }
    state.SetIterationTime(processCpuSeconds() - cpu0);
  }
  state.SetItemsProcessed(int64_t(frames));
  state.counters["frames_per_pass"] = double(frames) / double(state.iterations());
}

// The stream as a camera sends it and a network receiver takes it: each frame's RTP-sized
// pieces back to back at the frame's time, so the receiving thread wakes once a frame (25
// times a second, as the paced reference does) and reads the burst. Spreading the bytes
// evenly (rv::feedPaced) would wake it once a piece, 84 times a second here: a cost of
// that feeder's sleeps, which no receiver of a real stream pays.
void feedPerFrame(const Stream& s, std::chrono::steady_clock::time_point start,
                  const std::function<int32_t(const uint8_t*, size_t)>& sink) {
  for (size_t f = 0; f < s.frameStarts.size(); ++f) {
    std::this_thread::sleep_until(start + std::chrono::milliseconds(1000 / kFps) * int64_t(f));
    const size_t end = f + 1 < s.frameStarts.size() ? s.frameStarts[f + 1] : s.framed.size();
    for (size_t at = s.frameStarts[f]; at < end; at += rv::kRtpPieceBytes)
      (void)sink(s.framed.data() + at, std::min(rv::kRtpPieceBytes, end - at));
  }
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
    feedPerFrame(s, std::chrono::steady_clock::now(), sink);
    rv::feedFlush(s.framed, sink);
    // The queued half second plays out at one picture a tick: looking once a frame period,
    // the benchmark's own wake-ups stay at the stream's rate (at 5 ms, 8 looks a picture).
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (player.picturesDrawn() - before < uint64_t(s.videoFrames) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(1000 / kFps));
    drawn = player.picturesDrawn() - before;
    (void)player.stop();
    state.SetIterationTime((processCpuSeconds() - cpu0) / videoSeconds);
  }
  player.close();
  state.counters["drawn"] = double(drawn);
}

// The stream's access units, as cut for the private framing, each followed by the decoder's
// zero padding (not counted in its size).
struct Unit {
  std::vector<uint8_t> bytes;
  size_t size = 0;
};

std::vector<Unit> accessUnits(const std::vector<uint8_t>& es) {
  std::vector<size_t> cuts;
  for (size_t i = 0; i + 4 < es.size(); ++i)
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && (es[i + 3] & 0x1F) == 9)
      cuts.push_back(i > 0 && es[i - 1] == 0 ? i - 1 : i);
  std::vector<Unit> units;
  for (size_t c = 0; c < cuts.size(); ++c) {
    const size_t end = c + 1 < cuts.size() ? cuts[c + 1] : es.size();
    Unit u{{es.begin() + ptrdiff_t(cuts[c]), es.begin() + ptrdiff_t(end)}, end - cuts[c]};
    u.bytes.resize(u.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    units.push_back(std::move(u));
  }
  return units;
}

// The reference: the same access units through one single-threaded libavcodec decoder in
// this process (no start-up, no file reading), optionally converted to RGB24 by libyuv,
// back to back or paced at the stream's rate, as CPU seconds per second of video. A paced
// reference also decodes the stream back to back a few times after its passes and reports
// pacing_cost: its CPU per pass over the back-to-back one's, under the same load.
void decodeReference(benchmark::State& state, bool convert, bool paced) {
  const Stream& s = stream();
  const std::vector<Unit> units = accessUnits(readFile(s.elementaryPath));
  if (units.empty()) {
    state.SkipWithError("no stream");
    return;
  }
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  AVFrame* frame = av_frame_alloc();
  AVPacket* pkt = av_packet_alloc();
  if (ctx == nullptr || frame == nullptr || pkt == nullptr || avcodec_open2(ctx, codec, nullptr) < 0) {
    state.SkipWithError("libavcodec did not open");
    return;
  }
  std::vector<uint8_t> rgb;
  uint64_t pictures = 0;
  const double videoSeconds = double(units.size()) / kFps;
  const auto take = [&] {
    while (avcodec_receive_frame(ctx, frame) == 0) {
      ++pictures;
      if (convert) {
        rgb.resize(size_t(3) * size_t(frame->width) * size_t(frame->height));
        libyuv::I420ToRGB24(frame->data[0], frame->linesize[0], frame->data[1], frame->linesize[1], frame->data[2],
                            frame->linesize[2], rgb.data(), 3 * frame->width, frame->width, frame->height);
      }
      av_frame_unref(frame);
    }
  };
  // One pass over the stream, as CPU seconds.
  const auto pass = [&](bool pacedPass) {
    const double cpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    int64_t picture = 0;
    for (const auto& u : units) {
      if (pacedPass) std::this_thread::sleep_until(t0 + std::chrono::milliseconds(1000 / kFps) * picture++);
      pkt->data = const_cast<uint8_t*>(u.bytes.data());
      pkt->size = int(u.size);
      (void)avcodec_send_packet(ctx, pkt);
      take();
    }
    (void)avcodec_send_packet(ctx, nullptr);  // drain, then start the next pass afresh
    take();
    avcodec_flush_buffers(ctx);
    return processCpuSeconds() - cpu0;
  };
  double measured = 0;
  for (auto _ : state) {
    const double cpu = pass(paced);
    measured += cpu;
    state.SetIterationTime(cpu / videoSeconds);
  }
  state.counters["pictures_per_pass"] = double(pictures) / double(state.iterations());
  if (paced && state.iterations() > 0) {
    constexpr int kBackToBackPasses = 10;  // well under a second of CPU, enough to be stable
    double backToBack = 0;
    for (int i = 0; i < kBackToBackPasses; ++i) backToBack += pass(false);
    if (backToBack > 0)
      state.counters["pacing_cost"] =
          (measured / double(state.iterations())) / (backToBack / double(kBackToBackPasses));
  }
  pkt->data = nullptr;
  pkt->size = 0;
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
}

// CPU seconds (user and system) of one ffmpeg child run to its end with `args`, read from
// wait4's usage record; negative when it could not be run or failed.
double childCpuSeconds(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &files, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&files);
  if (spawned != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The reference a user would name: the ffmpeg program decoding the stream at its own
// rate (-re) on one thread into the null muxer, which converts nothing. Its start-up (some
// 0.13 s of CPU, as much as 4 s of decoding) is measured by a run that stops after the first
// picture and subtracted; the long run plays the stream kFfmpegLoops times over (the raw
// H.264 demuxer cannot seek back for -stream_loop, so the copies are laid end to end in a
// file; each begins with its parameter sets and an IDR picture).
constexpr int kFfmpegLoops = 3;

void BM_FfmpegNullPacedCpu(benchmark::State& state) {
  const Stream& s = stream();
  const std::vector<uint8_t> es = readFile(s.elementaryPath);
  if (es.empty() || s.videoFrames == 0) {
    state.SkipWithError("no stream");
    return;
  }
  const std::string looped = workDir() + "/vga-25fps-x" + std::to_string(kFfmpegLoops) + ".h264";
  {
    std::ofstream out(looped, std::ios::binary | std::ios::trunc);
    for (int i = 0; i < kFfmpegLoops; ++i)
      out.write(reinterpret_cast<const char*>(es.data()), std::streamsize(es.size()));
  }
  const std::vector<std::string> common = {"ffmpeg",   "-nostdin", "-hide_banner", "-loglevel", "error",
                                           "-threads", "1",        "-re"};
  auto run = [&](const std::string& input, bool firstPictureOnly) {
    std::vector<std::string> args = common;
    args.insert(args.end(), {"-i", input});
    if (firstPictureOnly) args.insert(args.end(), {"-frames:v", "1"});
    args.insert(args.end(), {"-f", "null", "-"});
    return childCpuSeconds(args);
  };
  const double videoSeconds = double(kFfmpegLoops * s.videoFrames - 1) / kFps;
  for (auto _ : state) {
    const double startUp = run(s.elementaryPath, true);
    const double whole = run(looped, false);
    if (startUp < 0 || whole < 0) {
      state.SkipWithError("ffmpeg did not run");
      break;
    }
    state.SetIterationTime(std::max(whole - startUp, 1e-6) / videoSeconds);
    state.counters["start_up_ms"] = startUp * 1e3;
  }
}

void BM_DecodeOnlyCpu(benchmark::State& state) { decodeReference(state, false, false); }
void BM_DecodeConvertCpu(benchmark::State& state) { decodeReference(state, true, false); }
void BM_DecodeOnlyPacedCpu(benchmark::State& state) { decodeReference(state, false, true); }
void BM_DecodeConvertPacedCpu(benchmark::State& state) { decodeReference(state, true, true); }

// A surface whose off-screen image has 4-byte pixels, as a window's backing store has.
class WideMemorySurface final : public rv::platform::VideoSurface {
 public:
  explicit WideMemorySurface(rv::platform::SurfaceSize size) { setClientSize(size); }

 protected:
  rv::platform::SurfaceCanvas canvasLocked(rv::platform::SurfaceSize size) override {
    image_.resize(size_t(4) * size_t(size.width) * size_t(size.height));
    return {image_.data(), size.width, size.height, size_t(4) * size_t(size.width), 4};
  }
  void show() override {}

 private:
  std::vector<uint8_t> image_;
};

// One 640 x 480 picture drawn by the renderer into an image of its size, back to back:
// 3-byte pixels (converted straight into the image) and 4-byte pixels (converted two rows
// at a time, then widened), CPU time per picture.
void drawPictures(benchmark::State& state, const std::shared_ptr<rv::platform::VideoSurface>& surface) {
  constexpr int kW = 640, kH = 480;
  std::vector<uint8_t> planes(size_t(kW) * kH * 3 / 2);
  uint32_t seed = 99;
  for (auto& b : planes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  const uint8_t* y = planes.data();
  const uint8_t* u = y + size_t(kW) * kH;
  const uint8_t* v = u + size_t(kW) * kH / 4;
  rv::CGdiRenderer renderer;
  (void)renderer.init(nullptr, surface, kW, kH, nullptr);
  for (auto _ : state)
    if (renderer.draw(0, y, u, v, kW, kH) != 0) state.SkipWithError("not drawn");
  state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_DrawPacked(benchmark::State& state) {
  drawPictures(state, std::make_shared<rv::platform::MemoryVideoSurface>(rv::platform::SurfaceSize{640, 480}));
}
void BM_DrawWide(benchmark::State& state) {
  drawPictures(state, std::make_shared<WideMemorySurface>(rv::platform::SurfaceSize{640, 480}));
}

// Repeated, and compared by their medians: a single run of a three-thread hand-off says
// more about the scheduler of a loaded machine than about the code.
BENCHMARK(BM_PlayerInputToQueue)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PlayerInputToFullQueue)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_StreamParserAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_PlayHeadlessCpu)->UseManualTime()->Iterations(2)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyCpu)->UseManualTime()->Iterations(20)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeConvertCpu)->UseManualTime()->Iterations(20)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeOnlyPacedCpu)->UseManualTime()->Iterations(2)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeConvertPacedCpu)->UseManualTime()->Iterations(2)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FfmpegNullPacedCpu)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DrawPacked)->Unit(benchmark::kMicrosecond)->Repetitions(5);
BENCHMARK(BM_DrawWide)->Unit(benchmark::kMicrosecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  return rv::bench::runWithRatios(
      argc, argv,
      {{"BM_PlayerInputToQueue/repeats:9/manual_time", "BM_StreamParserAlone/repeats:9/manual_time"},
       {"BM_PlayHeadlessCpu/iterations:2/repeats:3/manual_time",
        "BM_DecodeOnlyPacedCpu/iterations:2/repeats:3/manual_time"},
       {"BM_PlayHeadlessCpu/iterations:2/repeats:3/manual_time",
        "BM_DecodeConvertPacedCpu/iterations:2/repeats:3/manual_time"},
       {"BM_PlayHeadlessCpu/iterations:2/repeats:3/manual_time",
        "BM_FfmpegNullPacedCpu/iterations:1/repeats:3/manual_time"}});
}
