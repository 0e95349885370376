// Colour conversion and H.264 decoding on the player's path. Conversion: the table-driven
// reference, the SIMD path, libyuv's I420ToRGB24 and swscale at 352 x 288 and 704 x 576,
// each as frames per second; as ratios, the SIMD path against libyuv (the goal) and each
// against the reference, and where AVX-512 is the fastest path also the AVX2 path against
// libyuv. Decoding: the H.264 layer (one access unit in, one tightly packed picture out)
// against a bare libavcodec loop on the same stream, which shows what the copy into packed
// planes costs. Every ratio comes from rounds in which both sides run in alternation.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}
#include <libyuv/convert_argb.h>

#include "bench/support/alternate.h"
#include "bench/support/ratio_main.h"
#include "platform/h264_dec.h"
#include "player/yuv_to_rgb.h"

namespace {

struct Picture {
  int w, h;
  std::vector<uint8_t> y, u, v, out;
  SwsContext* sws = nullptr;  // made on swscale's first use
  Picture(int width, int height)
      : w(width), h(height), y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size()), out(size_t(3) * w * h) {
    uint32_t s = 1;
    for (auto* p : {&y, &u, &v})
      for (auto& b : *p) b = uint8_t((s = s * 1664525 + 1013904223) >> 24);
  }
  ~Picture() { sws_freeContext(sws); }
  Picture(const Picture&) = delete;
  Picture& operator=(const Picture&) = delete;
};

void convertReference(Picture& p) { rv::i420ToRgb24(p.y.data(), p.u.data(), p.v.data(), p.out.data(), p.w, p.h); }

void convertSimd(Picture& p) { rv::i420ToRgb24Simd(p.y.data(), p.u.data(), p.v.data(), p.out.data(), p.w, p.h); }

void convertAvx2(Picture& p) { rv::i420ToRgb24Avx2(p.y.data(), p.u.data(), p.v.data(), p.out.data(), p.w, p.h); }

void convertLibyuv(Picture& p) {
  libyuv::I420ToRGB24(p.y.data(), p.w, p.u.data(), p.w / 2, p.v.data(), p.w / 2, p.out.data(), 3 * p.w, p.w, p.h);
}

// Without a context (none could be made) the call does nothing; BM_ConvertSwscale reports it.
void convertSwscale(Picture& p) {
  if (p.sws == nullptr)
    p.sws =
        sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
  if (p.sws == nullptr) return;
  const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int srcStride[3] = {p.w, p.w / 2, p.w / 2};
  uint8_t* dst[1] = {p.out.data()};
  const int dstStride[1] = {3 * p.w};
  sws_scale(p.sws, src, srcStride, 0, p.h, dst, dstStride);
}

void setFps(benchmark::State& state) {
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// Frames per second of one conversion alone.
template <void (*Convert)(Picture&)>
void convertFps(benchmark::State& state) {
  Picture p(int(state.range(0)), int(state.range(1)));
  for (auto _ : state) {
    Convert(p);
    benchmark::ClobberMemory();
  }
  setFps(state);
}

void BM_ConvertReference(benchmark::State& state) { convertFps<convertReference>(state); }

void BM_ConvertSimd(benchmark::State& state) {
  convertFps<convertSimd>(state);
  state.SetLabel(rv::yuvHasAvx512() ? "avx512" : rv::yuvHasAvx2() ? "avx2" : "plain");
}

void BM_ConvertLibyuv(benchmark::State& state) { convertFps<convertLibyuv>(state); }

void BM_ConvertSwscale(benchmark::State& state) {
  Picture p(int(state.range(0)), int(state.range(1)));
  convertSwscale(p);
  if (p.sws == nullptr) {
    state.SkipWithError("no swscale context");
    return;
  }
  convertFps<convertSwscale>(state);
}

// --- Two sides in alternation ----------------------------------------------------------
//
// Two benchmarks run one after the other meet different load, frequency and cache states
// on a busy machine, and their ratio moved by a fifth or more between runs: every ratio here
// comes from rounds that time both sides in alternation (bench/support/alternate.h). On a
// loaded machine libyuv's time differs by a third between the cores' two states, the
// AVX-512 path's by a few percent.

using rv::bench::alternate;
using rv::bench::roundRatios;
using rv::bench::threadCpuSeconds;

// --- Conversions in alternation -------------------------------------------------------

// CPU seconds of `frames` conversions after one untimed one, on the same planes and output.
template <void (*Convert)(Picture&)>
double timedFrames(Picture& p, int frames) {
  Convert(p);
  benchmark::ClobberMemory();
  const double start = threadCpuSeconds();
  for (int i = 0; i < frames; ++i) {
    Convert(p);
    benchmark::ClobberMemory();
  }
  return threadCpuSeconds() - start;
}

// `side` against `reference` at the benchmark's picture size, printed as
// "BM_Convert<side>/W/H / BM_Convert<reference>/W/H".
template <void (*Side)(Picture&), void (*Reference)(Picture&)>
void alternateConversions(benchmark::State& state, const std::string& side, const std::string& reference) {
  Picture p(int(state.range(0)), int(state.range(1)));
  // About 4 million pixels a side per round: a millisecond or more for the fast ones, far
  // above the clock's resolution, and short enough that a frequency change meets both
  // sides alike.
  const int frames = std::max(1, 4'000'000 / (p.w * p.h));
  const std::string size = std::to_string(p.w) + "/" + std::to_string(p.h);
  alternate(
      state, "BM_Convert" + side + "/" + size + " / BM_Convert" + reference + "/" + size,
      [&] { return timedFrames<Side>(p, frames) / frames; },
      [&] { return timedFrames<Reference>(p, frames) / frames; });
}

// The goal: the fastest path at most libyuv's time.
void BM_ConvertSimdVsLibyuv(benchmark::State& state) {
  alternateConversions<convertSimd, convertLibyuv>(state, "Simd", "Libyuv");
  state.SetLabel(rv::yuvHasAvx512() ? "avx512" : rv::yuvHasAvx2() ? "avx2" : "plain");
}

// Where AVX-512 is the fastest path, the AVX2 one would otherwise go unmeasured.
void BM_ConvertAvx2VsLibyuv(benchmark::State& state) {
  if (!rv::yuvHasAvx2() || !rv::yuvHasAvx512()) {
    state.SkipWithError("the fastest path is the AVX2 one, or there is none");
    return;
  }
  alternateConversions<convertAvx2, convertLibyuv>(state, "Avx2", "Libyuv");
}

// Each conversion against the table reference.
void BM_ConvertSimdVsReference(benchmark::State& state) {
  alternateConversions<convertSimd, convertReference>(state, "Simd", "Reference");
}

void BM_ConvertLibyuvVsReference(benchmark::State& state) {
  alternateConversions<convertLibyuv, convertReference>(state, "Libyuv", "Reference");
}

void BM_ConvertSwscaleVsReference(benchmark::State& state) {
  Picture p(int(state.range(0)), int(state.range(1)));
  convertSwscale(p);
  if (p.sws == nullptr) {
    state.SkipWithError("no swscale context");
    return;
  }
  alternateConversions<convertSwscale, convertReference>(state, "Swscale", "Reference");
}

BENCHMARK(BM_ConvertReference)->Args({352, 288})->Args({704, 576});
BENCHMARK(BM_ConvertSimd)->Args({352, 288})->Args({704, 576});
BENCHMARK(BM_ConvertLibyuv)->Args({352, 288})->Args({704, 576});
BENCHMARK(BM_ConvertSwscale)->Args({352, 288})->Args({704, 576});
// Fifteen short repetitions each, whatever the command line asks: interleaved with the rest
// of the program, they sample the core's states over the whole run, where five longer ones
// met too few of them (the table reference's time moves most with that state, by half).
BENCHMARK(BM_ConvertSimdVsLibyuv)->Args({352, 288})->Args({704, 576})->MinTime(0.2)->Repetitions(15);
BENCHMARK(BM_ConvertAvx2VsLibyuv)->Args({352, 288})->Args({704, 576})->MinTime(0.2)->Repetitions(15);
BENCHMARK(BM_ConvertSimdVsReference)->Args({352, 288})->Args({704, 576})->MinTime(0.15)->Repetitions(15);
BENCHMARK(BM_ConvertLibyuvVsReference)->Args({352, 288})->Args({704, 576})->MinTime(0.15)->Repetitions(15);
BENCHMARK(BM_ConvertSwscaleVsReference)->Args({352, 288})->Args({704, 576})->MinTime(0.15)->Repetitions(15);

// --- H.264 --------------------------------------------------------------------------

// 50 frames of ffmpeg's test pattern, high profile, no B-frames, a delimiter per frame,
// cut into access units.
const std::vector<std::vector<uint8_t>>& accessUnits() {
  static const std::vector<std::vector<uint8_t>> units = [] {
    std::vector<std::vector<uint8_t>> out;
    const std::string path =
        (std::filesystem::temp_directory_path() / ("roamview-bench-" + std::to_string(::getpid()) + ".h264")).string();
    const std::string cmd =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=352x288:rate=25 -frames:v 50 "
        "-pix_fmt yuv420p -c:v libx264 -profile:v high -bf 0 -x264-params aud=1 -f h264 \"" +
        path + "\"";
    if (std::system(cmd.c_str()) != 0) return out;  // NOLINT(concurrency-mt-unsafe): set-up, one thread
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> d{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove(path);
    std::vector<size_t> cuts;
    for (size_t i = 0; i + 4 < d.size(); ++i)
      if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1 && (d[i + 3] & 0x1f) == 9) cuts.push_back(i);
    for (size_t i = 0; i < cuts.size(); ++i)
      out.emplace_back(d.begin() + ptrdiff_t(cuts[i]),
                       d.begin() + ptrdiff_t(i + 1 < cuts.size() ? cuts[i + 1] : d.size()));
    return out;
  }();
  return units;
}

// The H.264 layer: one access unit in, one tightly packed picture out.
class LayerDecoder {
 public:
  LayerDecoder() : dec_(rv::H264_Dec_Open({704, 576})) {}
  // Decodes every unit once; returns the pictures it gave.
  size_t pass(const std::vector<std::vector<uint8_t>>& units) {
    size_t pictures = 0;
    for (const auto& u : units) {
      rv::H264DecPicture pic;
      pictures += rv::H264_Dec_Decode(*dec_, {u.data(), int32_t(u.size())}, pic) > 0;
    }
    return pictures;
  }

 private:
  rv::H264DecHandle dec_;
};

// A bare single-thread libavcodec loop on the same units.
class DirectDecoder {
 public:
  explicit DirectDecoder(const std::vector<std::vector<uint8_t>>& units)
      : ctx_(avcodec_alloc_context3(avcodec_find_decoder(AV_CODEC_ID_H264))),
        frame_(av_frame_alloc()),
        pkt_(av_packet_alloc()) {
    ctx_->thread_count = 1;
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    avcodec_open2(ctx_, ctx_->codec, nullptr);
    for (const auto& u : units) {
      padded_.emplace_back(u);
      padded_.back().resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
      sizes_.push_back(int(u.size()));
    }
  }
  ~DirectDecoder() {
    pkt_->data = nullptr;
    pkt_->size = 0;
    av_packet_free(&pkt_);
    av_frame_free(&frame_);
    avcodec_free_context(&ctx_);
  }
  DirectDecoder(const DirectDecoder&) = delete;
  DirectDecoder& operator=(const DirectDecoder&) = delete;

  size_t pass() {
    size_t pictures = 0;
    for (size_t i = 0; i < padded_.size(); ++i) {
      pkt_->data = padded_[i].data();
      pkt_->size = sizes_[i];
      avcodec_send_packet(ctx_, pkt_);
      while (avcodec_receive_frame(ctx_, frame_) == 0) {
        ++pictures;
        av_frame_unref(frame_);
      }
    }
    return pictures;
  }

 private:
  AVCodecContext* ctx_;
  AVFrame* frame_;
  AVPacket* pkt_;
  std::vector<std::vector<uint8_t>> padded_;
  std::vector<int> sizes_;
};

void BM_H264Layer(benchmark::State& state) {
  const auto& units = accessUnits();
  if (units.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  LayerDecoder dec;
  size_t pictures = 0;
  for (auto _ : state) pictures += dec.pass(units);
  state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

void BM_H264DirectLibavcodec(benchmark::State& state) {
  const auto& units = accessUnits();
  if (units.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  DirectDecoder dec(units);
  size_t pictures = 0;
  for (auto _ : state) pictures += dec.pass();
  state.counters["fps"] = benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

// Both decoders in alternation, a pass over the stream each per round (the previous round
// warmed both). A pass that gave a different number of pictures than the other side's
// would compare unlike work: that fails the benchmark.
void BM_H264LayerVsDirect(benchmark::State& state) {
  const auto& units = accessUnits();
  if (units.empty()) {
    state.SkipWithError("ffmpeg could not make the stream");
    return;
  }
  LayerDecoder layer;
  DirectDecoder direct(units);
  size_t layerPictures = layer.pass(units), directPictures = direct.pass();
  const auto timed = [](auto pass, size_t& pictures) {
    const double start = threadCpuSeconds();
    pictures += pass();
    return threadCpuSeconds() - start;
  };
  alternate(
      state, "BM_H264Layer / BM_H264DirectLibavcodec",
      [&] { return timed([&] { return layer.pass(units); }, layerPictures); },
      [&] { return timed([&] { return direct.pass(); }, directPictures); });
  if (layerPictures != directPictures) {
    roundRatios().erase("BM_H264Layer / BM_H264DirectLibavcodec");
    state.SkipWithError(
        ("the layer gave " + std::to_string(layerPictures) + " pictures, libavcodec " + std::to_string(directPictures))
            .c_str());
  }
}

BENCHMARK(BM_H264Layer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264DirectLibavcodec)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_H264LayerVsDirect)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char** argv) {
  (void)rv::H264_Dec_Init(0);
  const bool partial = rv::bench::filtered(argc, argv);
  // Every ratio comes from alternating rounds; runWithRatios pairs none of its own.
  int status = rv::bench::runWithRatios(argc, argv, {});
  // The goal among them: the SIMD path at most libyuv's time. The AVX2 pair runs only where
  // AVX-512 is the fastest path, the swscale one only where swscale gave a context.
  std::vector<rv::bench::AlternatedPair> alternated;
  for (const char* size : {"352/288", "704/576"}) {
    const auto pair = [size](const char* side, const char* reference) {
      return std::string("BM_Convert") + side + "/" + size + " / BM_Convert" + reference + "/" + size;
    };
    alternated.push_back({pair("Simd", "Libyuv"), true});
    alternated.push_back({pair("Avx2", "Libyuv"), false});
    alternated.push_back({pair("Simd", "Reference"), true});
    alternated.push_back({pair("Libyuv", "Reference"), true});
    alternated.push_back({pair("Swscale", "Reference"), false});
  }
  alternated.push_back({"BM_H264Layer / BM_H264DirectLibavcodec", true});
  status = rv::bench::printAlternated(alternated, partial, status);
  return status;
}
