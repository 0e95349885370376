/*
 * Runs two parsers in series. The outer one, on CFrameParser's input loop, cuts the input into
 * fixed-size packets; getNextFrame then unwraps their payloads into reframe_ and feeds that to the
 * inner parser, which finds the frames. Unwrapping waits for getNextFrame, and the next inputData
 * recycles packets still queued, so frames must be fetched between inputs.
 */
#include "player/asf_parser.h"

#include <array>
#include <cstring>

#include "foundation/byte_reader.h"
#include "platform/debug_log.h"

namespace rv {

namespace {
constexpr uint8_t kOnePayload = 0x10, kSeveralPayloads = 0x11, kPropertyFlags = 0x5D;
// Only the upper two bytes count: finishFrame has lookAhead test two.
constexpr std::array<uint32_t, 2> kCodes = {0x105D0000u, 0x115D0000u};
// With the 4 sync bytes this makes 25, kSinglePayloadOffset.
constexpr size_t kHeaderAfterSync = 21;
constexpr size_t kPayloadHeader = 15;  // stream, object, offset32, replicated length, 8 replicated
constexpr size_t kPayloadLengthBytes = 2;
constexpr uint8_t kAudioFormat = 14, kAudioRateCode = 2;
constexpr size_t kAudioHeaderBytes = 8;
}  // namespace

CAsfParser::CAsfParser(std::span<uint8_t> holding, uint32_t packetSize, uint32_t videoStream)
    : CFrameParser(holding),
      packetSize_(packetSize),
      videoStream_(videoStream & 0x7F),
      reframe_(std::make_unique_for_overwrite<uint8_t[]>(kReframeBytes)),
      innerHolding_(std::make_unique_for_overwrite<uint8_t[]>(kHoldingBytes)) {
  // The inner parser works in innerHolding_ without owning it; inner_ is declared last, so it is
  // destroyed first.
  inner_ = std::make_unique<CPrivFrameParser>(std::span<uint8_t>(innerHolding_.get(), kHoldingBytes));
}

bool CAsfParser::isSync(uint32_t word) const {
  const uint32_t top = word >> 16;
  return top == (uint32_t(kOnePayload) << 8 | kPropertyFlags) ||
         top == (uint32_t(kSeveralPayloads) << 8 | kPropertyFlags);
}

bool CAsfParser::parseHeader() {
  // Nothing is consumed yet, so the base parser keeps the sync word and these bytes for the next
  // input.
  if (avail_ < kHeaderAfterSync) return false;
  const uint8_t* h = pos_ - 4;
  FramePacket& p = *takePacket();
  p.header = h;
  p.payload = h + kSinglePayloadOffset;
  const size_t padding = le16(h + 2);
  // The size check must come first: below 25 the unsigned subtraction would wrap.
  if (!validPacketSize(packetSize_) || padding > packetSize_ - kSinglePayloadOffset) {
    platform::debugPrint("drop asf packet, padding %zu in a %u-byte packet", padding, packetSize_);
    needed_ = 0;
  } else {
    // Padding counts as needed bytes, so that parsing ends at the next packet, but not as payload:
    // size 1024 with padding 100 needs 999 bytes and carries 899.
    needed_ = packetSize_ - kSinglePayloadOffset;
    p.totalLength = int32_t(packetSize_);
    p.payloadLength = int32_t(packetSize_ - kSinglePayloadOffset - padding);
  }
  pos_ += kHeaderAfterSync;
  avail_ -= kHeaderAfterSync;
  return true;
}

// Input ending here also passes; a mismatch makes the base parser zero payloadLength, and
// getNextFrame then passes the packet over.
bool CAsfParser::finishFrame() { return lookAhead(kCodes, 2); }

FramePacket* CAsfParser::getNextFrame() {
  while (FramePacket* packet = pool_.popReadyPacket()) {
    pool_.pushFree(packet);
    if (packet->payloadLength != 0 && packet->totalLength != 0) reframe(*packet);
  }
  // All queued packets go in as one input; later calls only drain the inner parser until new
  // packets arrive.
  if (reframeFill_ != 0) {
    (void)inner_->inputData(reframe_.get(), reframeFill_);
    reframeFill_ = 0;
  }
  return inner_->getNextFrame();
}

void CAsfParser::reframe(const FramePacket& packet) {
  const uint8_t* h = packet.header;
  const size_t end = size_t(packet.totalLength) - le16(h + 2);  // the packet less its padding
  if (h[0] == kOnePayload) {
    appendPayload(h[10] & 0x1F, h + kSinglePayloadOffset, size_t(packet.payloadLength), kSinglePayloadAudioBytes);
    return;
  }
  const size_t count = h[10] & 0x1F;
  // The first payload follows the flags byte at offset 10.
  size_t at = 11;
  for (size_t i = 0; i < count; ++i) {
    // This also keeps end - data below from wrapping. A first payload of length 300 has its data
    // at 28, and the next one starts at 328.
    if (at + kPayloadHeader + kPayloadLengthBytes > end) break;
    const uint32_t stream = h[at] & 0x1F;
    const size_t length = le16(h + at + kPayloadHeader);
    const size_t data = at + kPayloadHeader + kPayloadLengthBytes;
    if (length > end - data) {
      platform::debugPrint("drop asf payload, length %zu beyond packet end %zu", length, end - data);
      break;
    }
    appendPayload(stream, h + data, length, uint32_t(length));
    at = data + length;
  }
}

void CAsfParser::appendPayload(uint32_t stream, const uint8_t* data, size_t length, uint32_t announced) {
  if (stream != (videoStream_ & 0x1F)) {
    const uint8_t audio[kAudioHeaderBytes] = {
        0, 0, 1, 0xF0, kAudioFormat, kAudioRateCode, uint8_t(announced), uint8_t(announced >> 8)};
    // Header and data are checked together, so no audio header is written without its payload.
    if (reframeFill_ + kAudioHeaderBytes + length > kReframeBytes) {
      platform::debugPrint("drop asf payload, re-framed stream full at %zu bytes", reframeFill_);
      return;
    }
    append(audio, kAudioHeaderBytes);
  }
  append(data, length);
}

bool CAsfParser::append(const uint8_t* data, size_t length) {
  if (reframeFill_ + length > kReframeBytes) {
    platform::debugPrint("drop asf payload, re-framed stream full at %zu bytes", reframeFill_);
    return false;
  }
  std::memcpy(reframe_.get() + reframeFill_, data, length);
  reframeFill_ += length;
  return true;
}

}  // namespace rv
