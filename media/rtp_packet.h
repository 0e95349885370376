#pragma once
// One RTP packet as it came off the wire: fixed header, CSRC list, extension, payload.
//
//    0                   1                   2                   3
//   |V=2|P|X|  CC   |M|     PT      |       sequence number         |
//   |                           timestamp                           |
//   |                             SSRC                              |
//   |                 CSRC list (CC words) ...                      |
//   |      extension profile        |   extension length (words)    |   (when X)
//   |                 extension data ...                            |
//
// Reference-counted: a new or recycled packet has count 0 and the user takes its own
// reference. The last Release hands a pooled packet back to its pool, cleared; a packet
// made outside a pool is deleted. The buffer holds 5,120 bytes and grows, for one use, up
// to the largest length a 16-bit length field can name; it shrinks back when recycled.
// The count is guarded by its own section; the bytes belong to whoever holds a reference.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/critical_section.h"

namespace rv {

class CRTPPacketPool;

class RTPPacket {
 public:
  static constexpr int32_t kCapacity = 5120;
  static constexpr int32_t kMaxCapacity = 0xFFFF;
  static constexpr int32_t kFixedHeaderBytes = 12;
  static constexpr uint8_t kVersion2 = 0x80;
  static constexpr uint8_t kExtensionBit = 0x10;
  static constexpr uint8_t kCsrcCountMask = 0x0F;

  RTPPacket();
  virtual ~RTPPacket() = default;
  RTPPacket(const RTPPacket&) = delete;
  RTPPacket& operator=(const RTPPacket&) = delete;

  virtual int32_t AddRef();
  // The new count.
  virtual int32_t Release();
  int32_t refCount();

  uint16_t sequenceNumber() const;
  int32_t csrcCount() const { return data_[0] & kCsrcCountMask; }
  bool hasExtension() const { return (data_[0] & kExtensionBit) != 0; }
  // The extension's length in 32-bit words (network order at 14 + 4*CC), 0 without one.
  int32_t extensionLength() const;
  // 12 + 4*CC, plus 4*(extension length + 1) with an extension.
  int32_t headerLength() const;

  // Where the payload starts. A cutter whose framing puts the payload elsewhere than the
  // header fields say sets it; -1 (the default) means the header length.
  void setPayloadOffset(int32_t offset) { payloadOffset_ = offset; }
  int32_t payloadOffset() const { return payloadOffset_ >= 0 ? payloadOffset_ : headerLength(); }
  void setPayloadLength(int32_t n) { payloadLength_ = n; }
  int32_t payloadLength() const { return payloadLength_; }
  // The payload bytes; empty whenever offset and length would leave the buffer.
  std::span<const uint8_t> payload() const;

  uint8_t* data() { return data_.data(); }
  const uint8_t* data() const { return data_.data(); }
  int32_t capacity() const { return static_cast<int32_t>(data_.size()); }
  // Grows the buffer to at least n bytes (at most kMaxCapacity); false when n is too large.
  bool reserve(int32_t n);

  void setPool(CRTPPacketPool* pool) { pool_ = pool; }
  CRTPPacketPool* pool() const { return pool_; }

 private:
  void clear();

  CriticalSection countSection_;
  int32_t ref_ = 0;  // guarded by countSection_
  int32_t payloadLength_ = 0;
  int32_t payloadOffset_ = -1;
  std::vector<uint8_t> data_;
  CRTPPacketPool* pool_ = nullptr;
};

}  // namespace rv
