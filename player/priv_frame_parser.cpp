#include "player/priv_frame_parser.h"

#include <array>

#include "foundation/byte_reader.h"

namespace rv {

namespace {
constexpr std::array<uint32_t, 7> kCodes = {startCode(0xF0), startCode(0xF1), startCode(0xFA), startCode(0xFB),
                                            startCode(0xFC), startCode(0xFD), startCode(0xFE)};
constexpr size_t kIntraHeader = 16;
constexpr size_t kShortHeader = 8;
}  // namespace

bool CPrivFrameParser::isSync(uint32_t word) const {
  if ((word >> 8) != 1) return false;
  const uint8_t code = uint8_t(word);
  return code == 0xF0 || code == 0xF1 || (code >= 0xFA && code <= 0xFE);
}

bool CPrivFrameParser::inSequence(uint32_t last, uint32_t frame) {
  if (last == 0) last = frame;
  return (last <= frame && frame <= last + 1) || (frame == 0 && last == 255);
}

bool CPrivFrameParser::parseHeader() {
  const uint8_t code = uint8_t(sync_);
  switch (code) {
    case 0xFD:
    case 0xFB:
    case 0xFE:
      if (avail_ < kIntraHeader - 4) return false;
      readIntra(code);
      return true;
    case 0xFC:
    case 0xFA:
      if (avail_ < kShortHeader - 4) return false;
      readPredicted(code);
      return true;
    case 0xF0:
      if (avail_ < kShortHeader - 4) return false;
      readAudio();
      return true;
    case 0xF1:
      if (avail_ < kIntraHeader - 4) return false;
      readInfo();
      return true;
    default:
      return false;
  }
}

//  00 00 01 FD | extra | fps:5 seq:3 | w/8 | h/8 | time32 | len24 | frame#
void CPrivFrameParser::readIntra(uint8_t code) {
  const uint8_t* h = pos_ - 4;
  FramePacket& p = *takePacket();
  p.extra = h[4];
  p.fps = h[5] & 0x1F;
  p.sequence = h[5] >> 5;
  p.width = 8 * h[6];
  p.height = 8 * h[7];
  applyPackedTime(p, le32(h + 8));
  p.kind = kKindVideo;
  p.subtype = kSubtypeIntra;
  p.codec = code == 0xFD ? kCodecH264Alt : code == 0xFB ? kCodecMpeg4 : kCodecMpeg4Alt;
  value_ = h[15];
  placePayload(p, h, kIntraHeader, le24(h + 12));
}

//  00 00 01 FC | len24 | frame#
void CPrivFrameParser::readPredicted(uint8_t code) {
  const uint8_t* h = pos_ - 4;
  FramePacket& p = *takePacket();
  p.kind = kKindVideo;
  p.subtype = kSubtypePredicted;
  p.codec = code == 0xFC ? kCodecH264Alt : kCodecMpeg4;
  uint32_t length = le24(h + 4);
  const uint32_t frame = h[7];
  // Out of sequence: one byte short, so the check after the payload starts one byte
  // early, fails, and the frame comes out invalid.
  if (!inSequence(value_, frame) && length > 0) --length;
  value_ = frame;
  placePayload(p, h, kShortHeader, length);
}

//  00 00 01 F0 | format | rate code | len16
void CPrivFrameParser::readAudio() {
  const uint8_t* h = pos_ - 4;
  FramePacket& p = *takePacket();
  applyPrivateAudioHeader(p, h);
  placePayload(p, h, kShortHeader, le16(h + 6));
}

//  00 00 01 F1 | 8 | ... | len32 at 12    or    00 00 01 F1 | 4 bytes | 4-byte payload
void CPrivFrameParser::readInfo() {
  const uint8_t* h = pos_ - 4;
  FramePacket& p = *takePacket();
  p.kind = kKindInfo;
  p.header = h;
  if (h[4] == 8) {
    const uint32_t length = le32(h + 12);
    p.payload = h + kIntraHeader;
    // Lengths beyond what can be assembled are handed out invalid by the base.
    p.payloadLength = length > maxPayloadBytes() ? 0 : int32_t(length);
    p.totalLength = length > maxPayloadBytes() ? 0 : int32_t(length + kIntraHeader);
    needed_ = length;
    pos_ += 12;
    avail_ -= 12;
  } else {
    placePayload(p, h, kShortHeader, 4);
  }
}

// The payload follows a header of headerBytes at h; the start code (4 bytes) is consumed
// already, the rest of the header is consumed here, and the base then gathers `length`.
void CPrivFrameParser::placePayload(FramePacket& p, const uint8_t* h, size_t headerBytes, uint32_t length) {
  p.header = h;
  p.payload = h + headerBytes;
  p.payloadLength = int32_t(length);
  p.totalLength = int32_t(length + headerBytes);
  needed_ = length;
  pos_ += headerBytes - 4;
  avail_ -= headerBytes - 4;
}

bool CPrivFrameParser::finishFrame() { return lookAhead(kCodes); }

}  // namespace rv
