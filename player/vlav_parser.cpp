#include "player/vlav_parser.h"

#include <array>
#include <cstring>

#include "foundation/byte_reader.h"
#include "platform/debug_log.h"

namespace rv {

namespace {
constexpr uint32_t kMagic = fourCC('V', 'L', 'A', 'V');
constexpr std::array<uint32_t, 1> kCodes = {kMagic};
constexpr uint8_t kTypeAudio = 0xF0, kTypeInfo = 0xF1, kTypePredicted = 0xFC, kTypeIntra = 0xFD, kTypePredicted2 = 0xFE;
constexpr uint8_t kPictureItem = 0x80, kCodecItem = 0x81;
constexpr uint8_t kInfoText = 6, kInfoKind5 = 5;
constexpr size_t kTextHeader = 12;
}  // namespace

uint8_t CVLAVParser::checksum(const uint8_t* header) {
  uint32_t sum = 0;
  for (int i = 0; i < 23; ++i) sum += header[i];
  return uint8_t(sum);
}

int32_t CVLAVParser::inputData(const uint8_t* data, size_t length) {
  texts_.clear();
  return CFrameParser::inputData(data, length);
}

bool CVLAVParser::isSync(uint32_t word) const { return word == kMagic; }

// A header that cannot be used is skipped as one small invalid information record:
// the four bytes after the magic are its payload, the check after them fails, and the
// search resumes inside the rejected header.
void CVLAVParser::skipBadHeader(const uint8_t* h) {
  FramePacket& p = *takePacket();
  p.kind = kKindInfo;
  p.header = h;
  p.payload = h + 8;
  p.payloadLength = 4;
  p.totalLength = 12;
  needed_ = 4;
  pos_ += 4;
  avail_ -= 4;
}

bool CVLAVParser::parseHeader() {
  if (avail_ < kHeaderBytes - 4) return false;
  const uint8_t* h = pos_ - 4;
  unusable_ = false;
  if (checksum(h) != h[23]) {
    skipBadHeader(h);
    return true;
  }
  const size_t e = h[22];
  if (avail_ < e + kHeaderBytes - 4) return false;
  const size_t record = le32(h + 12);
  if (record < e + kHeaderBytes + kClosingBytes) {
    platform::debugPrint("drop vlav record, length %zu below header %zu", record, e + kHeaderBytes + kClosingBytes);
    skipBadHeader(h);
    return true;
  }
  FramePacket& p = *takePacket();
  applyPackedTime(p, le32(h + 16));
  const size_t payload = record - e - kHeaderBytes - kClosingBytes;
  const bool fits = record - kHeaderBytes <= maxPayloadBytes();
  p.totalLength = fits ? int32_t(record) : int32_t(kHeaderBytes);
  p.payloadLength = fits ? int32_t(payload) : 0;
  needed_ = record - kHeaderBytes;
  p.header = h;
  p.payload = h + kHeaderBytes + e;
  const uint8_t type = h[4];
  switch (type) {
    case kTypeAudio:
      readAudio(p, h, e);
      break;
    case kTypePredicted:
    case kTypePredicted2:
      readPredicted(p, h, type);
      break;
    case kTypeIntra:
      if (!readIntra(p, h, e)) {
        // Unknown picture or codec items: the record is skipped by its length and handed
        // out invalid, rather than waiting for bytes that never make it readable.
        platform::debugPrint("drop vlav intra frame %u, unknown extension", le32(h + 8));
        p.kind = kKindVideo;
        p.subtype = kSubtypeIntra;
        unusable_ = true;
      }
      break;
    case kTypeInfo:
      p.kind = kKindInfo;
      if (h[5] == kInfoKind5) p.subtype = 6;
      break;
    default:
      p.kind = kKindInfo;
      break;
  }
  pos_ += kHeaderBytes - 4;
  avail_ -= kHeaderBytes - 4;
  return true;
}

// Extension: byte 25 channels, 26 format, 27 sample-rate code.
void CVLAVParser::readAudio(FramePacket& p, const uint8_t* h, size_t e) {
  p.kind = kKindAudio;
  p.channels = 0;
  if (e < 4) return;
  p.codec = audioFormatCodec(h[26] == 10 ? 22 : h[26]);
  p.channels = h[25];
  applySampleRateCode(p, h[27]);
}

void CVLAVParser::readPredicted(FramePacket& p, const uint8_t* h, uint8_t type) {
  const uint32_t frame = le32(h + 8);
  uint32_t last = value_ == 0 ? frame : value_;
  // No wrap-around here, unlike the private framing. A gap cuts the record one byte
  // short, so that the look-ahead lands on its last closing byte and rejects it. The
  // record then claims only the bytes it was given, and it is handed out invalid also
  // when the input ends right there and the look-ahead, running out, would accept it.
  if (!(last <= frame && (last == UINT32_MAX || frame <= last + 1))) {
    if (p.payloadLength > 0) --p.payloadLength;
    if (p.totalLength > int32_t(kHeaderBytes)) --p.totalLength;  // not the header of an oversized record
    --needed_;
    unusable_ = true;
  }
  value_ = frame;
  p.kind = kKindVideo;
  p.subtype = type == kTypePredicted ? kSubtypePredicted : 2;
  p.codec = codec_;
}

// Picture item 80 scan w/8 h/8 and codec item 81 - codec fps, at 24 and 28 in either order.
bool CVLAVParser::readIntra(FramePacket& p, const uint8_t* h, size_t e) {
  p.kind = kKindVideo;
  p.subtype = kSubtypeIntra;
  value_ = le32(h + 8);
  if (e < 8) return false;
  const uint8_t* picture = nullptr;
  const uint8_t* codec = nullptr;
  for (const uint8_t* item : {h + 24, h + 28}) {
    if (item[0] == kPictureItem) picture = item;
    if (item[0] == kCodecItem) codec = item;
  }
  if (picture == nullptr || codec == nullptr) return false;
  switch (codec[2]) {
    case 1:
      p.codec = kCodecMpeg4;
      break;
    case 2:
      p.codec = kCodecH264;
      p.extra = 2;
      break;
    case 8:
      p.codec = kCodecH264Alt;
      p.extra = 1;
      break;
    default:
      return false;
  }
  p.width = 8 * picture[2];
  p.height = 8 * picture[3];
  p.fps = codec[3];
  p.sequence = picture[1] == 0 ? 2 : picture[1] == 1 ? 1 : 0;
  codec_ = p.codec;
  return true;
}

//  "TEXT" | 4 | len32 | text
void CVLAVParser::readText(FramePacket& p) {
  const size_t n = size_t(p.payloadLength);
  if (n < kTextHeader || std::memcmp(p.payload, "TEXT", 4) != 0) return;
  size_t length = le32(p.payload + 8);
  if (length > n - kTextHeader) {
    platform::debugPrint("vlav text length %zu exceeds record payload %zu", length, n - kTextHeader);
    length = n - kTextHeader;
  }
  texts_.emplace_back(reinterpret_cast<const char*>(p.payload + kTextHeader), length);
  p.payload = reinterpret_cast<const uint8_t*>(texts_.back().c_str());
  p.payloadLength = int32_t(length);
  p.subtype = 5;
}

bool CVLAVParser::finishFrame() {
  if (!lookAhead(kCodes)) return false;
  if (unusable_) {
    current_->payloadLength = 0;
    return true;
  }
  if (current_->kind == kKindInfo && current_->header[5] == kInfoText && current_->header[4] == kTypeInfo &&
      current_->totalLength > 12) {
    readText(*current_);
  }
  return true;
}

}  // namespace rv
