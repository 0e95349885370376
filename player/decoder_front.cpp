#include "player/decoder_front.h"

#include <algorithm>

#include "platform/debug_log.h"
#include "player/display.h"
#include "player/vol_probe.h"

namespace rv {

namespace {

bool fitsPictureBuffer(int32_t w, int32_t h) {
  return w > 0 && h > 0 && w <= kMaxPictureWidth && h <= kMaxPictureHeight;
}

struct LayerCheck {
  bool found = false;  // a rectangular layer header, so a size XviD will take
  bool fits = true;
  int32_t width = 0;
  int32_t height = 0;
};

// The layer headers XviD may read from this bitstream in one call: it looks for start codes
// up to the picture it decodes, and each layer header found on the way sets the size of its
// frames. The whole bitstream is searched, not only up to the first picture start code: the
// bits of another header can hold one that XviD steps over, and coded picture data never
// holds a start code. The first layer that does not fit the picture buffer is the answer.
LayerCheck checkLayers(std::span<const uint8_t> bitstream) {
  LayerCheck check;
  for (size_t i = 0; i + 4 <= bitstream.size(); ++i) {
    if (bitstream[i] != 0 || bitstream[i + 1] != 0 || bitstream[i + 2] != 1) continue;
    const uint8_t id = bitstream[i + 3];
    VolInfo layer;
    if ((id & 0xF0) != 0x20 || readMpeg4LayerSize(bitstream.data() + i, bitstream.size() - i, layer) != kVolFound)
      continue;
    check.found = true;
    check.width = layer.width;
    check.height = layer.height;
    check.fits = fitsPictureBuffer(layer.width, layer.height);
    if (!check.fits) break;
  }
  return check;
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
  xvidWidth_ = xvidHeight_ = 0;
  skippingLayer_ = false;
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

// XviD sizes its frames for every layer header it reads, before it reports the size: a
// layer announcing 8000 x 8000 costs some 850 MB. Such a layer never reaches it, nor any
// frame after it (they are pictures of that layer) until a layer header that fits.
bool CDecoderFront::admitLayers(std::span<const uint8_t> bitstream, bool takeSize) {
  const LayerCheck layer = checkLayers(bitstream);
  if (layer.found && !layer.fits) {
    platform::debugPrint("mpeg4: layer %dx%d exceeds the %dx%d picture buffer, not decoded", layer.width, layer.height,
                         kMaxPictureWidth, kMaxPictureHeight);
    skippingLayer_ = true;
    // The size XviD would have reported: the buffer's planes are not handed out for it.
    if (takeSize) {
      pictureWidth_ = layer.width;
      pictureHeight_ = layer.height;
    }
    return false;
  }
  if (layer.found) skippingLayer_ = false;
  return !skippingLayer_;
}

CDecoderFront::Mpeg4Step CDecoderFront::decodeMpeg4Once(std::span<const uint8_t> bitstream, bool takeSize) {
  Mpeg4Step step;
  if (!admitLayers(bitstream, takeSize)) {
    step.skipped = true;
    return step;
  }
  // Checked before every call: a picture that does not fit is decoded with no output, so
  // the decoder follows the stream and picks up a later, smaller video object layer.
  const bool output = outputFits();
  const CXvidDecoder::DecodeResult r = xvid_->decode(bitstream, output ? picture_.data() : nullptr, pictureWidth_);
  step.consumed = r.consumed;
  step.drawable = output && r.picture;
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
    if (first.skipped) return;
    if (first.consumed > 0) {
      // A call that read the layer header returns after it with no picture: drawing then
      // would show the previous picture again, or the cleared buffer as a green flash.
      if (first.drawable && outputFits()) drawPicture();
      pos = std::min(frame.size(), static_cast<size_t>(first.consumed));
    }
  }
  if (frame.size() - pos < kMinMpeg4PictureBytes) return;
  const Mpeg4Step second = decodeMpeg4Once(frame.subspan(pos), false);
  if (second.consumed > 0 && second.drawable && outputFits()) drawPicture();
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
