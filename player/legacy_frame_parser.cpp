/*
 * Splits a stream into fixed-size video pieces and audio records, and feeds them to an inner
 * MPEG-4 parser that rebuilds the frames. The base loop finds and checks each record through the
 * overrides here; inputData then drains the pool into passOn. Callers therefore get frames from
 * the inner parser, not from this pool.
 */
#include "player/legacy_frame_parser.h"

#include <array>

#include "foundation/byte_reader.h"

namespace rv {

namespace {
constexpr std::array<uint32_t, 2> kCodes = {startCode(0xF2), startCode(0xF0)};
}

CLegacyFrameParser::CLegacyFrameParser(std::span<uint8_t> streamHolding)
    : CFrameParser({}), ownHolding_(std::make_unique_for_overwrite<uint8_t[]>(kOwnHoldingBytes)) {
  // Set here because the base is constructed before ownHolding_ exists.
  hold_ = {ownHolding_.get(), kOwnHoldingBytes};
  inner_ = std::make_unique<CMpeg4Parser>(streamHolding, CMpeg4Parser::kModeLegacy, nullptr);
}

bool CLegacyFrameParser::isSync(uint32_t word) const { return word == kCodes[0] || word == kCodes[1]; }

bool CLegacyFrameParser::parseHeader() {
  // avail_ no longer counts the four start code bytes, though h reaches back to them.
  if (avail_ < kHeaderBytes - 4) return false;
  const uint8_t* h = pos_ - 4;
  FramePacket& p = *takePacket();
  p.header = h;
  p.payload = h + kHeaderBytes;
  if (sync_ == kCodes[0]) {
    p.kind = kKindVideo;
    p.codec = kCodecMpeg4;
    p.fps = h[5] >> 3;
    // For example, w = 9392 gives 22 and 18, so 352 x 288.
    const uint32_t w = le16(h + 6);
    p.width = 16 * int32_t((w >> 3) & 63);
    p.height = 16 * int32_t((w >> 9) & 127);
    p.sequence = le32(h + 12);
    p.payloadLength = int32_t(kPieceBytes);
    needed_ = kPieceBytes;
  } else {
    applyPrivateAudioHeader(p, h);
    needed_ = le16(h + 6);
    p.payloadLength = int32_t(needed_);
  }
  p.totalLength = int32_t(needed_ + kHeaderBytes);
  pos_ += kHeaderBytes - 4;
  avail_ -= kHeaderBytes - 4;
  return true;
}

bool CLegacyFrameParser::finishFrame() { return lookAhead(kCodes); }

int32_t CLegacyFrameParser::inputData(const uint8_t* data, size_t length) {
  if (CFrameParser::inputData(data, length) != kOk) return kRefused;
  while (FramePacket* record = pool_.popReadyPacket()) {
    // Freed before use: passOn takes no packet from pool_, so the record stays intact meanwhile.
    pool_.pushFree(record);
    passOn(*record);
  }
  return kOk;
}

// value_ holds the last accepted piece number, 0 meaning no run. The piece that reveals a gap is
// dropped too.
void CLegacyFrameParser::passOn(const FramePacket& record) {
  if (record.kind == kKindVideo) {
    if (value_ == 0) {
      inner_->flush(CMpeg4Parser::kFlushAll);
      value_ = record.sequence;
    }
    if (inSequence(value_, record.sequence) && record.payloadLength != 0) {
      value_ = record.sequence;
      inner_->setLegacyTemplate(record);
      inner_->inputData(record.payload, size_t(record.payloadLength));
    } else {
      // A gap loses the frame being rebuilt; the next piece starts a new run.
      value_ = 0;
      inner_->flush(CMpeg4Parser::kFlushAll);
    }
  } else if (record.kind == kKindAudio) {
    if (record.payloadLength != 0) {
      inner_->queueRecord(record);
    } else {
      // value_ is kept, so the next piece must still continue the run.
      inner_->flush(CMpeg4Parser::kFlushAll);
    }
  }
}

FramePacket* CLegacyFrameParser::getNextFrame() {
  FramePacket* frame = inner_->getNextFrame();
  if (frame == nullptr) inner_->flush(CMpeg4Parser::kFlushCompact);
  return frame;
}

FramePacket* CLegacyFrameParser::getNextKeyFrame() { return inner_->getNextKeyFrame(); }

}  // namespace rv
