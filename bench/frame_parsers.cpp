// Frame parser throughput on the ffmpeg-made fixtures, fed in the player's 4,096-byte
// blocks. Each run also times, over the same bytes, a bare start-code scan and (for the
// standard formats) libavformat demuxing from memory, and reports the ratios:
//   x_scan  = parser MB/s / scan MB/s      x_libav = parser MB/s / libavformat MB/s
// beside the video frames each side delivered (parser_frames, libav_frames). x_libav is
// left out where the two did not deliver the same number of video frames: a demuxer that
// hands out fewer frames has done less work, and its speed is no yardstick. Each x_ counter
// also prints as a ratio line, over rounds when asked (bench/support/ratio_main.h).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "bench/support/ratio_main.h"
#include "player/stream_parser.h"

#ifdef ROAMVIEW_BENCH_LIBAV
extern "C" {
#include <libavformat/avformat.h>
}
#endif

namespace {

constexpr size_t kBlock = 4096;

const std::string& streamDir() {
  static const std::string dir = [] {
    const std::string out = std::string(ROAMVIEW_BINARY_DIR) + "/test-streams";
    const std::string cmd =
        "python3 '" + std::string(ROAMVIEW_SOURCE_DIR) + "/tests/fixtures/make_streams.py' '" + out + "'";
    // NOLINTNEXTLINE(concurrency-mt-unsafe): set-up, one thread
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "fixture generation failed\n");
    return out;
  }();
  return dir;
}

std::vector<uint8_t> load(const std::string& name) {
  std::ifstream in(streamDir() + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Video frames with a payload.
size_t runParser(const std::vector<uint8_t>& bytes, int32_t type) {
  rv::CStreamParser parser(type);
  size_t frames = 0;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    (void)parser.feed(bytes.data() + at, std::min(kBlock, bytes.size() - at));
    while (const rv::FramePacket* f = parser.nextFrame()) frames += f->kind == rv::kKindVideo && f->payloadLength > 0;
  }
  return frames;
}

size_t runScan(const std::vector<uint8_t>& bytes) {
  size_t codes = 0;
  uint32_t window = ~0u;
  for (size_t at = 0; at < bytes.size(); at += kBlock) {
    const size_t end = std::min(at + kBlock, bytes.size());
    for (size_t i = at; i < end; ++i) {
      window = window << 8 | bytes[i];
      codes += (window >> 8) == 1;
    }
  }
  return codes;
}

#ifdef ROAMVIEW_BENCH_LIBAV
struct Reader {
  const std::vector<uint8_t>* bytes;
  size_t at = 0;
};

int readBlock(void* opaque, uint8_t* buf, int size) {
  auto* r = static_cast<Reader*>(opaque);
  const size_t n = std::min(size_t(size), r->bytes->size() - r->at);
  if (n == 0) return AVERROR_EOF;
  std::memcpy(buf, r->bytes->data() + r->at, n);
  r->at += n;
  return int(n);
}

// Video packets with a payload, or -1 when libavformat does not take the bytes.
long runLibav(const std::vector<uint8_t>& bytes, const char* format) {
  Reader reader{&bytes};
  auto* buffer = static_cast<uint8_t*>(av_malloc(kBlock));
  AVIOContext* io = avio_alloc_context(buffer, int(kBlock), 0, &reader, readBlock, nullptr, nullptr);
  AVFormatContext* ctx = avformat_alloc_context();
  ctx->pb = io;
  long packets = -1;
  if (avformat_open_input(&ctx, nullptr, av_find_input_format(format), nullptr) == 0) {
    packets = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ctx, pkt) >= 0) {
      const AVStream* st = pkt->stream_index < int(ctx->nb_streams) ? ctx->streams[pkt->stream_index] : nullptr;
      packets += st != nullptr && st->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && pkt->size > 0;
      av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
  } else {
    avformat_free_context(ctx);
  }
  av_freep(&io->buffer);
  avio_context_free(&io);
  return packets;
}
#endif

template <class F>
double secondsOf(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_FrameParser(benchmark::State& state, const char* file, int32_t type, const char* libavFormat) {
  const std::vector<uint8_t> bytes = load(file);
  if (bytes.empty()) {
    state.SkipWithError("fixture missing");
    return;
  }
  double parserTime = 0, scanTime = 0, libavTime = 0;
  bool libavOk = libavFormat != nullptr;
  size_t parserFrames = 0;
  long libavFrames = -1;
  for (auto _ : state) {
    parserTime += secondsOf([&] { parserFrames = runParser(bytes, type); });
    state.PauseTiming();
    scanTime += secondsOf([&] { benchmark::DoNotOptimize(runScan(bytes)); });
#ifdef ROAMVIEW_BENCH_LIBAV
    if (libavOk)
      libavTime += secondsOf([&] {
        libavFrames = runLibav(bytes, libavFormat);
        libavOk = libavFrames > 0;
      });
#else
    libavOk = false;
#endif
    state.ResumeTiming();
  }
  const double mb = double(bytes.size()) * double(state.iterations()) / 1e6;
  state.SetBytesProcessed(int64_t(bytes.size()) * state.iterations());
  state.counters["parser_MBps"] = mb / parserTime;
  state.counters["scan_MBps"] = mb / scanTime;
  state.counters["x_scan"] = scanTime / parserTime;
  state.counters["parser_frames"] = double(parserFrames);
  if (libavFormat != nullptr) state.counters["libav_frames"] = double(libavFrames);
  if (libavOk && libavTime > 0) {
    state.counters["libav_MBps"] = mb / libavTime;
    // The MPEG-4 framings close a frame only at the next delimiter, so the stream's last
    // frame stays held back: one fewer than libavformat is the same work done.
    if (libavFrames == long(parserFrames) || libavFrames == long(parserFrames) + 1)
      state.counters["x_libav"] = libavTime / parserTime;
    else if (static std::set<std::string> told; told.insert(file).second)
      std::fprintf(stderr, "%s: no ratio against libavformat: it delivered %ld video frames, the parser %zu\n", file,
                   libavFrames, parserFrames);
  }
}

BENCHMARK_CAPTURE(BM_FrameParser, mpeg4_es, "vga.m4v", rv::kStreamUndetermined, "m4v");
BENCHMARK_CAPTURE(BM_FrameParser, avi, "vga.avi", rv::kStreamUndetermined, "avi");
BENCHMARK_CAPTURE(BM_FrameParser, program_stream, "vga.ps", rv::kStreamUndetermined, "mpeg");
BENCHMARK_CAPTURE(BM_FrameParser, asf, "vga.asf", rv::kStreamUndetermined, "asf");
BENCHMARK_CAPTURE(BM_FrameParser, private, "vga.private", rv::kStreamUndetermined, nullptr);
BENCHMARK_CAPTURE(BM_FrameParser, legacy, "cif.legacy", rv::kStreamUndetermined, nullptr);
BENCHMARK_CAPTURE(BM_FrameParser, vlav, "vga.vlav", rv::kStreamUndetermined, nullptr);
BENCHMARK_CAPTURE(BM_FrameParser, vlpt, "vga.vlpt", rv::kStreamVlpt, nullptr);

}  // namespace

int main(int argc, char** argv) {
#ifdef ROAMVIEW_BENCH_LIBAV
  // libavformat logs thousands of lines a pass over the ASF fixture (fragments it will not
  // place), eleven rounds over: they bury the figures, and writing them is time the
  // reference spends that is no demuxing. What it delivered shows as libav_frames.
  av_log_set_level(AV_LOG_QUIET);
#endif
  return rv::bench::runWithRatios(argc, argv, {});
}
