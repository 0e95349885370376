/*
 * Splits VLPT data into video and private audio records and works out what kind of picture each
 * video record holds. parseHeader takes the length from the eight-byte header, and finishFrame
 * passes a video payload to classifyVideo once the look-ahead succeeds. A payload length of 0
 * marks a record with nothing to decode.
 */
#include "player/vlpt_parser.h"

#include <array>

#include "foundation/byte_reader.h"

namespace rv {

namespace {
constexpr uint32_t kMagic = fourCC('V', 'L', 'P', 'T');
constexpr std::array<uint32_t, 2> kCodes = {kMagic, startCode(0xF0)};
constexpr size_t kHeaderBytes = 8;
constexpr int32_t kDefaultWidth = 352;
constexpr int32_t kDefaultHeight = 288;
// User-data frame rates above this are device placeholders.
constexpr int32_t kMaxUserDataFps = 150;
}  // namespace

bool CVLPTParser::isSync(uint32_t word) const { return word == kMagic || word == startCode(0xF0); }

bool CVLPTParser::parseHeader() {
  if (avail_ < 4) return false;
  // The sync word is already consumed, so the header starts four bytes back.
  const uint8_t* h = pos_ - 4;
  FramePacket& p = *takePacket();
  size_t length;
  if (sync_ == kMagic) {
    p.kind = kKindVideo;
    p.codec = kCodecMpeg4;
    length = le32(h + 4);
  } else {
    applyPrivateAudioHeader(p, h);
    length = le16(h + 6);
  }
  p.header = h;
  p.payload = h + kHeaderBytes;
  // An oversized record claims just its header and no payload, while needed_ keeps the full
  // length.
  const bool fits = length <= maxPayloadBytes();
  p.payloadLength = fits ? int32_t(length) : 0;
  p.totalLength = fits ? int32_t(length + kHeaderBytes) : int32_t(kHeaderBytes);
  needed_ = length;
  pos_ += 4;
  avail_ -= 4;
  return true;
}

bool CVLPTParser::finishFrame() {
  if (!lookAhead(kCodes)) return false;
  if (current_->kind == kKindVideo) classifyVideo(*current_);
  return true;
}

void CVLPTParser::classifyVideo(FramePacket& p) {
  const uint8_t* d = p.payload;
  const size_t n = size_t(p.payloadLength);
  if (n < 4) {
    p.payloadLength = 0;
    return;
  }
  const uint32_t first = be32(d);
  if (first == startCode(0xB6)) {
    p.subtype = kSubtypePredicted;
    return;
  }
  if (first != startCode(0x00)) {
    p.payloadLength = 0;
    return;
  }
  // All ones match no start code, so a match takes four fresh bytes; the resets below keep header
  // fields out of later matches.
  uint32_t window = ~0u;
  for (size_t i = 4; i < n; ++i) {
    window = window << 8 | d[i];
    const uint8_t* v = d + i + 1;
    const size_t left = n - i - 1;  // bytes after the code
    if (window == startCode(0x20)) {
      // More than eight bytes left keeps v[8] readable. Bytes v[5] = 0x58, v[6] = 0x01, v[7] =
      // 0x20 give 352 x 288.
      if (left > 8 && v[1] == 4) {
        p.width = (v[5] << 2) | (v[6] >> 6);
        p.height = ((v[6] & 0x0F) << 8) | v[7];
        i += 8;
      } else if (left > 8 && v[1] == 6) {
        p.width = v[6] << 3;
        p.height = v[8] << 1;
        i += 8;
      } else {
        p.width = kDefaultWidth;
        p.height = kDefaultHeight;
      }
      window = ~0u;
    } else if (window == startCode(0xB3) && left >= 3) {
      applyGopTime(p, v);
      i += 2;
      window = ~0u;
    } else if (window == startCode(0xB2) && left >= 7) {
      p.fps = v[6];
      // 150 stays, 200 becomes 25 and 255 becomes 1.
      if (p.fps > kMaxUserDataFps) p.fps = p.fps == 255 ? 1 : 25;
    } else if (window == startCode(0xB6)) {
      p.subtype = kSubtypeIntra;
      return;
    }
  }
  // Headers without a picture: nothing to decode.
  p.payloadLength = 0;
}

}  // namespace rv
