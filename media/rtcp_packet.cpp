/*
 * Builds RTCP packets field by field in a zeroed, fixed-size buffer and reads back their framing.
 * Build in order: the packet type first, since the later steps check it, then the SSRC, then
 * sender info, then report blocks or chunks one by one. Each step rewrites the length field to end
 * at its own data, so a repeated early step would cut later blocks out of the length. Received
 * bytes come in through setData instead, and bytes() gives the packet as its length field bounds
 * it.
 */
#include "media/rtcp_packet.h"

#include <algorithm>
#include <cstring>

#include "platform/debug_log.h"

namespace rv {

// Sizes 0 to 3 are raised to 4, so the accessors that read the four header bytes need no check of
// their own.
CRTCPPacket::CRTCPPacket(int32_t size, CObjectPool* pool)
    : CPooledObject(pool), buffer_(static_cast<size_t>(size < 0 ? kDefaultBytes : std::max(size, kHeaderBytes)), 0) {}

void CRTCPPacket::setPacketType(uint8_t type) {
  if (buffer_.size() >= 2) buffer_[1] = type;
}

// A surplus release is reported and answered with -1 before the base count is touched.
int32_t CRTCPPacket::Release() {
  if (refCount() <= 0) {
    platform::debugPrint("error! : RTPPacket->_ref < 0 !! \n");
    return -1;
  }
  return CPooledObject::Release();
}

// Replaces the top two bits and keeps padding and count: version 2 on a zero byte gives 0x80.
void CRTCPPacket::setVersion(uint8_t v) {
  if (buffer_.empty()) return;
  buffer_[0] = static_cast<uint8_t>((buffer_[0] & 0x3F) | (v << 6));
}

void CRTCPPacket::setSSRC(uint32_t ssrc) {
  if (buffer_.size() < 8) return;
  const uint8_t t = buffer_[1];
  if (t != 200 && t != 201 && t != 203 && t != 204) return;
  put32(4, ssrc);
  setLength(8);
}

void CRTCPPacket::setLength(int32_t bytes) {
  if (buffer_.size() < 4) return;
  // Rounds up to whole words, less one: 28 bytes give 6, 29 give 7.
  const int32_t words = (bytes + 3) / 4 - 1;
  buffer_[2] = static_cast<uint8_t>(words >> 8);
  buffer_[3] = static_cast<uint8_t>(words);
}

uint16_t CRTCPPacket::getLength() const {
  if (buffer_.size() < 4) return 0;
  return static_cast<uint16_t>((lengthField() + 1) * 4);
}

int32_t CRTCPPacket::setSenderInfo(const RtcpSenderInfo& info) {
  const uint8_t t = packetType();
  if ((t != kSenderReport && t != kReceiverReport) || buffer_.size() < 28) return kWrongType;
  put32(8, info.ntpMsw);
  put32(12, info.ntpLsw);
  put32(16, info.rtpTimestamp);
  put32(20, info.packetCount);
  put32(24, info.octetCount);
  setLength(28);
  return kOk;
}

// The count in the header is the only record of what was added, so numbers start at 1 and go up
// without gaps. With 31 blocks present, 32 gives kTooMany; a repeated number gives kNotNext.
int32_t CRTCPPacket::checkAdd(int32_t n, uint8_t type1, uint8_t type2) const {
  if (n > kMaxBlocks) return kTooMany;
  if (n != count() + 1) return kNotNext;
  if (packetType() != type1 && packetType() != type2) return kWrongType;
  return kOk;
}

int32_t CRTCPPacket::addReportBlock(int32_t n, const RtcpReportBlock& block) {
  if (const int32_t r = checkAdd(n, kSenderReport, kReceiverReport); r != kOk) return r;
  const int32_t s = packetType() == kSenderReport ? 1 : 0;
  // Sender info takes the place of one 20-byte block, so block 1 starts at 28 in a sender report
  // and at 8 in a receiver report. The default 200 bytes hold 8 or 9 blocks.
  const size_t at = static_cast<size_t>(20 * (n + s) - 12);
  if (at + 20 > buffer_.size()) return kNoRoom;
  // Written only after the room check, so a refused block leaves the packet unchanged.
  buffer_[0] = static_cast<uint8_t>((buffer_[0] & 0xE0) | n);
  put32(at, (static_cast<uint32_t>(block.fractionLost) << 24) | (block.cumulativeLost & 0xFFFFFF));
  put32(at + 4, block.highestSequence);
  put32(at + 8, block.jitter);
  put32(at + 12, block.lastSr);
  put32(at + 16, block.delaySinceLastSr);
  setLength(20 * n + 20 * s + 8);
  return kOk;
}

int32_t CRTCPPacket::addSdesChunk(int32_t n, const RtcpSdesChunk& chunk) {
  if (const int32_t r = checkAdd(n, kSourceDescription, kSourceDescription); r != kOk) return r;
  // The item is padded so that type, length and text end on a word boundary; the length
  // always grows (7 becomes 10, 6 becomes 10), as the peers have always seen it.
  size_t itemLength = chunk.itemLength + 1u;
  while ((itemLength + 2) % 4 != 0) ++itemLength;
  const size_t at = static_cast<size_t>(72 * n - 68);
  if (at + itemLength + 6 > buffer_.size() || itemLength > 255) return kNoRoom;
  buffer_[0] = static_cast<uint8_t>((buffer_[0] & 0xE0) | n);
  put32(at, chunk.ssrc);
  buffer_[at + 4] = chunk.itemType;
  buffer_[at + 5] = static_cast<uint8_t>(itemLength);
  const size_t textBytes = std::min<size_t>(chunk.itemLength, RtcpSdesChunk::kTextBytes);
  std::memcpy(buffer_.data() + at + 6, chunk.text, textBytes);
  // The text copied is shorter than the padded item, so this zeroes at least one byte and clears
  // what a recycled buffer held there.
  std::fill(buffer_.begin() + static_cast<std::ptrdiff_t>(at + 6 + textBytes),
            buffer_.begin() + static_cast<std::ptrdiff_t>(at + 6 + itemLength), uint8_t{0});
  setLength(static_cast<int32_t>(itemLength) + 72 * n - 62);
  return kOk;
}

int32_t CRTCPPacket::setData(const uint8_t* bytes, int32_t n) {
  // A zero or negative n copies nothing. Bytes past the copied ones keep their old values.
  const size_t copied = n > 0 ? std::min(static_cast<size_t>(n), buffer_.size()) : 0;
  if (copied > 0) std::memcpy(buffer_.data(), bytes, copied);
  dataLength_ = static_cast<int32_t>(copied);
  return 0;
}

std::span<const uint8_t> CRTCPPacket::bytes() const {
  const size_t n = std::min(static_cast<size_t>(lengthField() + 1) * 4, buffer_.size());
  return {buffer_.data(), n};
}

void CRTCPPacket::put32(size_t at, uint32_t v) {
  buffer_[at] = static_cast<uint8_t>(v >> 24);
  buffer_[at + 1] = static_cast<uint8_t>(v >> 16);
  buffer_[at + 2] = static_cast<uint8_t>(v >> 8);
  buffer_[at + 3] = static_cast<uint8_t>(v);
}

}  // namespace rv
