#include "platform/h264_dec.h"

#include <cstring>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixfmt.h>
}

#include "platform/debug_log.h"

namespace rv {

namespace {

struct CodecContextFree {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct BufferFree {
  void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};

bool isPlanar420(int format) { return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P; }

void copyPlane(uint8_t* dst, int dstStride, const uint8_t* src, int srcStride, int width, int rows) {
  for (int r = 0; r < rows; ++r)
    std::memcpy(dst + static_cast<size_t>(r) * dstStride, src + static_cast<ptrdiff_t>(r) * srcStride, width);
}

// True when an Annex B access unit holds a coded slice (NAL types 1 to 5); a unit of
// parameter sets or SEI alone gives no picture, which is not an error.
bool hasSlice(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 3 < size; ++i)
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      const int type = data[i + 3] & 0x1f;
      if (type >= 1 && type <= 5) return true;
      i += 2;
    }
  return false;
}

}  // namespace

class CH264Decoder {
 public:
  CH264Decoder(int32_t maxWidth, int32_t maxHeight) : maxWidth_(maxWidth), maxHeight_(maxHeight) {}

  bool open() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (codec == nullptr) return false;
    context_.reset(avcodec_alloc_context3(codec));
    frame_.reset(av_frame_alloc());
    packet_.reset(av_packet_alloc());
    if (!context_ || !frame_ || !packet_) return false;
    // One picture out per access unit in: no frame threads (each adds a frame of delay)
    // and no waiting for reordering.
    context_->thread_count = 1;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    return avcodec_open2(context_.get(), codec, nullptr) == 0;
  }

  int32_t decode(const H264DecInput& input, H264DecPicture& picture) {
    if (input.data == nullptr || input.length <= 0 || input.length > kH264MaxInputBytes) return kH264BadArgument;
    // libavcodec may read a little past the end of its input; the padding must be zero.
    const size_t length = static_cast<size_t>(input.length);
    if (!fillInput(input.data, length)) return kH264DecodeError;
    packet_->data = input_->data;
    packet_->size = input.length;

    int rc = avcodec_send_packet(context_.get(), packet_.get());
    if (rc == AVERROR(EAGAIN)) {
      // A picture from an earlier call is still waiting: hand that one out first.
      int32_t out = receive(picture);
      rc = avcodec_send_packet(context_.get(), packet_.get());
      dropPacket();
      return out != kH264NoPicture || rc >= 0 ? out : kH264DecodeError;
    }
    dropPacket();
    if (rc < 0 && rc != AVERROR_INVALIDDATA) return kH264DecodeError;
    // Invalid data may still have completed a picture from the slices that were good.
    int32_t out = receive(picture);
    if (out == kH264NoPicture && rc < 0 && hasSlice(input.data, length)) return kH264DecodeError;
    return out;
  }

 private:
  // The access unit and its zeroed padding into a buffer libavcodec can keep a reference
  // to: a packet without one is copied into a buffer allocated for it at every send. The
  // buffer is reused while the decoder holds no reference to it (it lets go of each packet
  // once decoded, on one thread) and is large enough; else a new one is made.
  bool fillInput(const uint8_t* data, size_t length) {
    const size_t need = length + AV_INPUT_BUFFER_PADDING_SIZE;
    if (!input_ || av_buffer_is_writable(input_.get()) == 0 || input_->size < need) {
      // A quarter more than this unit needs: the units of a stream vary in size, and a
      // buffer made for every slightly larger one would cost what the reuse saves.
      input_.reset(av_buffer_alloc(need + need / 4));
      if (!input_) return false;
    }
    std::memcpy(input_->data, data, length);
    std::memset(input_->data + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    packet_->buf = av_buffer_ref(input_.get());
    return packet_->buf != nullptr;
  }

  // The packet's reference to the input buffer is given back once the decoder has taken its own.
  void dropPacket() { av_packet_unref(packet_.get()); }

  int32_t receive(H264DecPicture& picture) {
    int rc = avcodec_receive_frame(context_.get(), frame_.get());
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return kH264NoPicture;
    if (rc < 0) return kH264DecodeError;
    // A picture handed out in the frame's own planes keeps the frame until the next
    // receive, which unreferences it first.
    const int32_t result = takeFrame(picture);
    if (!lent_) av_frame_unref(frame_.get());
    return result;
  }

  int32_t takeFrame(H264DecPicture& picture) {
    const int w = frame_->width;
    const int h = frame_->height;
    lent_ = false;
    if (!isPlanar420(frame_->format)) {
      if (!dropReported_)
        platform::debugPrint("h264: drop picture, pixel format %d is not 8-bit 4:2:0", frame_->format);
      dropReported_ = true;
      return kH264UnsupportedFormat;
    }
    if (w <= 0 || h <= 0 || w > maxWidth_ || h > maxHeight_) {
      if (!dropReported_)
        platform::debugPrint("h264: drop picture, size %dx%d exceeds %dx%d", w, h, maxWidth_, maxHeight_);
      dropReported_ = true;
      return kH264TooLarge;
    }
    const int cw = w / 2;
    const int ch = h / 2;
    // Planes laid out as the picture promises (most widths that are a multiple of 64)
    // are handed out where the decoder put them: a copy of every picture saved.
    lent_ = frame_->linesize[0] == w && frame_->linesize[1] == cw && frame_->linesize[2] == cw;
    if (lent_) {
      dropReported_ = false;
      picture = H264DecPicture{frame_->data[0], frame_->data[1], frame_->data[2], w, h};
      return kH264Picture;
    }
    const size_t ySize = static_cast<size_t>(w) * h;
    const size_t cSize = static_cast<size_t>(cw) * ch;
    planes_.resize(ySize + 2 * cSize);
    uint8_t* y = planes_.data();
    uint8_t* u = y + ySize;
    uint8_t* v = u + cSize;
    copyPlane(y, w, frame_->data[0], frame_->linesize[0], w, h);
    copyPlane(u, cw, frame_->data[1], frame_->linesize[1], cw, ch);
    copyPlane(v, cw, frame_->data[2], frame_->linesize[2], cw, ch);
    dropReported_ = false;
    picture.y = y;
    picture.u = u;
    picture.v = v;
    picture.width = w;
    picture.height = h;
    return kH264Picture;
  }

  const int32_t maxWidth_;
  const int32_t maxHeight_;
  std::unique_ptr<AVCodecContext, CodecContextFree> context_;
  std::unique_ptr<AVFrame, FrameFree> frame_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<AVBufferRef, BufferFree> input_;  // the access unit with zeroed padding
  std::vector<uint8_t> planes_;                     // the last picture handed out, tightly packed I420
  bool lent_ = false;                               // the last picture handed out is frame_'s own planes
  bool dropReported_ = false;                       // one line per run of dropped pictures, not one per picture
};

int32_t H264_Dec_Init(int32_t /*flags*/) {
  // Damaged input is normal on a live stream; results say what went wrong, libavcodec's
  // own lines on stderr would only repeat it for every frame.
  av_log_set_level(AV_LOG_FATAL);
  return 0;
}

int32_t H264_Dec_DeInit() { return 0; }

void H264DecoderDelete::operator()(CH264Decoder* decoder) const { delete decoder; }

H264DecHandle H264_Dec_Open(const H264DecOpenParam& param) {
  if (param.maxWidth <= 0 || param.maxHeight <= 0) return nullptr;
  H264DecHandle decoder(new CH264Decoder(param.maxWidth, param.maxHeight));
  if (!decoder->open()) {
    platform::debugPrint("h264: decoder open failed");
    return nullptr;
  }
  return decoder;
}

int32_t H264_Dec_Decode(CH264Decoder& decoder, const H264DecInput& input, H264DecPicture& picture) {
  return decoder.decode(input, picture);
}

int32_t H264_Dec_Close(H264DecHandle decoder) {
  decoder.reset();
  return 0;
}

}  // namespace rv
