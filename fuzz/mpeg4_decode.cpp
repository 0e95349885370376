// The MPEG-4 Part 2 decode path on arbitrary bytes: the input, an elementary stream, is cut
// into frames as the elementary-stream parser cuts them (the headers before a picture stay
// with it; a picture with headers, or coded as intra, is an intra frame) and each frame goes
// through one decoder front, into XviD and to a display. Every picture drawn must lie in
// the picture buffer at a size that fits it.
//
// Seeds (fuzz/corpus/mpeg4_decode), ffmpeg testsrc2 at 25 fps, -f m4v: simple_64x48 (mpeg4,
// 8 frames, -g 4), qpel_48x32 (mpeg4 -flags +qpel, 6 frames, -g 3), mpegquant_32x32 (mpeg4
// -mpeg_quant 1, 6 frames, -g 3), xvid_64x48 (libxvid, 6 frames, -g 3); all -bf 0.
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "player/decoder_front.h"
#include "player/display.h"

namespace {

class CheckingRenderer final : public rv::CRenderer {
 public:
  explicit CheckingRenderer(std::span<const uint8_t> buffer) : buffer_(buffer) {}
  int32_t init(void*, std::weak_ptr<rv::platform::VideoSurface>, int32_t, int32_t, rv::OverlayCallback) override {
    return rv::kRenderOk;
  }
  int32_t draw(int32_t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t w, int32_t h) override {
    if (w <= 0 || h <= 0 || w > rv::kMaxPictureWidth || h > rv::kMaxPictureHeight) __builtin_trap();
    const size_t luma = size_t(w) * size_t(h);
    const size_t chroma = size_t(w / 2) * size_t(h / 2);
    inside(y, luma);
    inside(u, chroma);
    inside(v, chroma);
    // A picture one pixel wide or high has empty chroma planes.
    volatile uint8_t sink = 0;
    sink = sink + y[0] + y[luma - 1];
    if (chroma > 0) sink = sink + u[chroma - 1] + v[chroma - 1];
    (void)sink;
    return rv::kRenderOk;
  }

 private:
  void inside(const uint8_t* plane, size_t bytes) const {
    const uint8_t* begin = buffer_.data();
    if (plane < begin || plane + bytes > begin + buffer_.size()) __builtin_trap();
  }
  std::span<const uint8_t> buffer_;
};

bool startCodeAt(const uint8_t* data, size_t size, size_t i) {
  return i + 3 < size && data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  rv::CDisplay display;
  std::atomic<int32_t> rotate{0};
  rv::CDecoderFront front(display, rotate);
  if (display.attach(std::make_unique<CheckingRenderer>(front.pictureBuffer())) != rv::kDisplayOk) return 0;
  if (front.openDecoders(0, 0) < 0) return 0;

  size_t begin = 0;
  bool picture = false;  // the frame from `begin` holds its picture start code already
  bool headers = false;
  bool intraCoded = false;
  const auto cut = [&](size_t end) {
    if (end > begin) front.decodeMpeg4(std::span(data + begin, end - begin), headers || intraCoded);
    begin = end;
    picture = headers = intraCoded = false;
  };
  for (size_t i = 0; i < size; ++i) {
    if (!startCodeAt(data, size, i)) continue;
    const bool isPicture = data[i + 3] == 0xB6;
    if (picture) cut(i);  // a header or the next picture ends the frame
    if (isPicture) {
      picture = true;
      intraCoded = i + 4 < size && (data[i + 4] >> 6) == 0;
    } else {
      headers = true;
    }
    i += 3;
  }
  cut(size);
  return 0;
}
