#pragma once
// stream-probe's decoding modes:
//   --decode               one JSON line per decoded picture instead of frame lines:
//                          index, width, height and the md5 of its tightly packed I420 bytes
//   --snapshot N FILE.png  the picture with index N (from 0) through the renderer's
//                          conversion, written as PNG (implies --decode)
// Frames go through the player's decoder front as the player feeds it: nothing before the
// first video intra frame, the codec of the latest intra frame choosing the decoder.

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "foundation/md5.h"
#include "player/decoder_front.h"
#include "player/display.h"
#include "player/frame_packet.h"
#include "player/yuv_to_rgb.h"
#include "tools/stream-probe/png_writer.h"

namespace rv::tools {

class ProbeDecoder {
 public:
  // Takes --decode and --snapshot N FILE out of argv (so the remaining options parse as
  // before). False on a malformed option.
  bool takeOptions(int& argc, char** argv) {
    int out = 1;
    for (int i = 1; i < argc; ++i) {
      if (std::strcmp(argv[i], "--decode") == 0) {
        active_ = true;
      } else if (std::strcmp(argv[i], "--snapshot") == 0) {
        if (i + 2 >= argc) return false;
        char* end = nullptr;
        const long n = std::strtol(argv[i + 1], &end, 10);
        if (end == argv[i + 1] || *end != '\0' || n < 0) return false;
        snapshotIndex_ = n;
        snapshotPath_ = argv[i + 2];
        active_ = true;
        i += 2;
      } else {
        argv[out++] = argv[i];
      }
    }
    argc = out;
    argv[argc] = nullptr;
    return true;
  }

  bool active() const { return active_; }

  // Opens the decoders; false (with a message) when XviD cannot be created.
  bool open() {
    if (display_.attach(std::make_unique<Capture>(*this)) != 0) return false;
    const int32_t rc = front_.openDecoders(0, 0);
    if (rc < 0) std::fprintf(stderr, "stream-probe: XviD decoder create failed (%d)\n", rc);
    return rc >= 0;
  }

  // One parsed frame; only video frames are decoded.
  void frame(const FramePacket& f) {
    if (f.kind != kKindVideo || f.payload == nullptr || f.payloadLength <= 0) return;
    const bool intra = f.subtype == kSubtypeIntra;
    if (intra) {
      seenIntra_ = true;
      codec_ = f.codec;
    }
    if (!seenIntra_) return;
    const std::span<const uint8_t> bytes(f.payload, size_t(f.payloadLength));
    pending_.clear();
    if (codec_ == kCodecH264 || codec_ == kCodecH264Alt) {
      const auto planes = front_.pictureBufferPlanes();
      (void)front_.decodeH264(bytes, planes.y, planes.u, planes.v);
    } else {
      front_.decodeMpeg4(bytes, intra);
    }
    // One picture per frame at most: the header call of an intra frame draws nothing.
    if (!pending_.empty()) emit();
  }

  // 0, or 1 (with a message) when the snapshot was asked for and not written.
  int finish() {
    if (snapshotIndex_ < 0 || snapshotWritten_) return 0;
    std::fprintf(stderr, "stream-probe: no picture %ld to snapshot (%zu decoded)\n", snapshotIndex_, index_);
    return 1;
  }

 private:
  class Capture final : public CRenderer {
   public:
    explicit Capture(ProbeDecoder& owner) : owner_(owner) {}
    int32_t init(void*, std::weak_ptr<platform::VideoSurface>, int32_t, int32_t, OverlayCallback) override { return 0; }
    int32_t draw(int32_t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t w, int32_t h) override {
      if (y == nullptr || u == nullptr || v == nullptr || w <= 0 || h <= 0) return -1;
      const size_t luma = size_t(w) * size_t(h), chroma = size_t(w / 2) * size_t(h / 2);
      owner_.pending_.resize(luma + 2 * chroma);
      std::memcpy(owner_.pending_.data(), y, luma);
      std::memcpy(owner_.pending_.data() + luma, u, chroma);
      std::memcpy(owner_.pending_.data() + luma + chroma, v, chroma);
      owner_.pendingWidth_ = w;
      owner_.pendingHeight_ = h;
      return 0;
    }

   private:
    ProbeDecoder& owner_;
  };

  void emit() {
    const std::string md5 = md5Hex(pending_);
    std::printf("{\"index\": %zu, \"width\": %d, \"height\": %d, \"md5\": \"%s\"}\n", index_, pendingWidth_,
                pendingHeight_, md5.c_str());
    if (long(index_) == snapshotIndex_) writeSnapshot();
    ++index_;
  }

  void writeSnapshot() {
    const int w = pendingWidth_, h = pendingHeight_;
    const size_t luma = size_t(w) * size_t(h), chroma = size_t(w / 2) * size_t(h / 2);
    std::vector<uint8_t> bgr(luma * 3), rgb(luma * 3);
    i420ToRgb24Simd(pending_.data(), pending_.data() + luma, pending_.data() + luma + chroma, bgr.data(), w, h);
    const size_t row = size_t(w) * 3;
    for (int r = 0; r < h; ++r) {  // bottom-up B, G, R to top-down R, G, B
      const uint8_t* s = bgr.data() + size_t(h - 1 - r) * row;
      uint8_t* d = rgb.data() + size_t(r) * row;
      for (size_t x = 0; x < row; x += 3) {
        d[x] = s[x + 2];
        d[x + 1] = s[x + 1];
        d[x + 2] = s[x];
      }
    }
    snapshotWritten_ = writePng(snapshotPath_, rgb.data(), uint32_t(w), uint32_t(h));
    if (!snapshotWritten_) std::fprintf(stderr, "stream-probe: cannot write %s\n", snapshotPath_.c_str());
  }

  bool active_ = false;
  long snapshotIndex_ = -1;
  std::string snapshotPath_;
  bool snapshotWritten_ = false;

  CDisplay display_;
  std::atomic<int32_t> rotate_{0};
  CDecoderFront front_{display_, rotate_};
  bool seenIntra_ = false;
  FrameCodec codec_{};
  std::vector<uint8_t> pending_;  // the last picture drawn for the current frame
  int32_t pendingWidth_ = 0;
  int32_t pendingHeight_ = 0;
  size_t index_ = 0;
};

}  // namespace rv::tools
