#include "player/decoder_front.h"

#include <algorithm>

#include "platform/debug_log.h"
#include "player/display.h"

namespace rv {

namespace {

bool fitsPictureBuffer(int32_t w, int32_t h) {
  return w > 0 && h > 0 && w <= kMaxPictureWidth && h <= kMaxPictureHeight;
}

}  // namespace

CDecoderFront::CDecoderFront(CDisplay& display, const std::atomic<int32_t>& rotateFlag)
    : display_(display), rotateFlag_(rotateFlag), picture_(kPictureBufferBytes, 0) {}

CDecoderFront::~CDecoderFront() { closeDecoders(); }

int32_t CDecoderFront::openDecoders(int32_t processorFlag, int32_t debugLevel) {
  (void)CXvidDecoder::globalInit(processorFlag, debugLevel);
  xvid_ = std::make_unique<CXvidDecoder>();
  const int32_t created = xvid_->create();
  (void)H264_Dec_Init(0);
  h264_ = H264_Dec_Open(H264DecOpenParam{kMaxPictureWidth, kMaxPictureHeight});
  return created;
}

void CDecoderFront::closeDecoders() {
  if (h264_) (void)H264_Dec_Close(std::move(h264_));
  (void)H264_Dec_DeInit();
  xvid_.reset();
}

CDecoderFront::Planes CDecoderFront::pictureBufferPlanes() {
  if (!fitsPictureBuffer(pictureWidth_, pictureHeight_)) return {};
  const size_t luma = static_cast<size_t>(pictureWidth_) * static_cast<size_t>(pictureHeight_);
  uint8_t* base = picture_.data();
  return {base, base + luma, base + luma + luma / 4};
}

// XviD places the chroma planes itself, after `height` rows of `stride` bytes. With the
// stream's picture no larger than the layout, which fits the buffer, nothing it writes can
// land outside the buffer.
bool CDecoderFront::outputFits() const {
  if (!fitsPictureBuffer(pictureWidth_, pictureHeight_)) return false;
  return xvidWidth_ <= pictureWidth_ && xvidHeight_ <= pictureHeight_;
}

CDecoderFront::Mpeg4Step CDecoderFront::decodeMpeg4Once(std::span<const uint8_t> bitstream, bool takeSize) {
  Mpeg4Step step;
  // Checked before every call: a picture that does not fit is decoded with no output, so
  // the decoder follows the stream and picks up a later, smaller video object layer.
  step.written = outputFits();
  const CXvidDecoder::DecodeResult r =
      xvid_->decode(bitstream, step.written ? picture_.data() : nullptr, pictureWidth_);
  step.consumed = r.consumed;
  if (r.volReported) {
    if (!fitsPictureBuffer(r.volWidth, r.volHeight))
      platform::debugPrint("mpeg4: picture %dx%d exceeds the %dx%d picture buffer, not drawn", r.volWidth, r.volHeight,
                           kMaxPictureWidth, kMaxPictureHeight);
    xvidWidth_ = r.volWidth;
    xvidHeight_ = r.volHeight;
    if (takeSize) {
      pictureWidth_ = r.volWidth;
      pictureHeight_ = r.volHeight;
    }
  }
  return step;
}

void CDecoderFront::drawPicture() {
  const Planes p = pictureBufferPlanes();
  if (p.y == nullptr) return;
  (void)display_.draw(rotateFlag_.load(), p.y, p.u, p.v, pictureWidth_, pictureHeight_);
}

void CDecoderFront::decodeMpeg4(std::span<const uint8_t> frame, bool intraFrame) {
  if (!xvid_ || !xvid_->isOpen() || frame.empty()) return;
  size_t pos = 0;
  if (intraFrame) {
    const Mpeg4Step first = decodeMpeg4Once(frame, true);
    if (first.consumed > 0) {
      if (first.written && outputFits()) drawPicture();
      pos = std::min(frame.size(), static_cast<size_t>(first.consumed));
    }
  }
  if (frame.size() - pos < kMinMpeg4PictureBytes) return;
  const Mpeg4Step second = decodeMpeg4Once(frame.subspan(pos), false);
  if (second.consumed > 0 && second.written && outputFits()) drawPicture();
}

int32_t CDecoderFront::decodeH264(std::span<const uint8_t> frame, uint8_t* y, uint8_t* u, uint8_t* v) {
  if (!h264_) return kDecodeNoDecoder;
  if (frame.size() > static_cast<size_t>(kH264MaxInputBytes)) return kH264BadArgument;
  const H264DecInput input{frame.data(), static_cast<int32_t>(frame.size())};
  H264DecPicture picture{y, u, v, 0, 0};
  const int32_t rc = H264_Dec_Decode(*h264_, input, picture);
  if (rc <= 0) return rc;
  return display_.draw(rotateFlag_.load(), picture.y, picture.u, picture.v, picture.width, picture.height);
}

}  // namespace rv
