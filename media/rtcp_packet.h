#pragma once
// One RTCP packet (RFC 3550 framing), built in place or holding received bytes:
//
//   |V=2|P|  count  |  packet type  |      length (words - 1)       |
//   |                SSRC (SR, RR, APP, ...)                        |
//   |  sender info (SR): NTP msw, NTP lsw, RTP ts, packets, octets  |   bytes 8..27
//   |  report blocks of 20 bytes: lost word, highest seq, jitter, LSR, DLSR
//
// This system's report blocks carry no source SSRC of their own, and its receiver reports
// leave the sender SSRC word 0. The builders never write past the buffer.
//
// Reference-counted like the RTP packet: a new or recycled packet has count 0; the last
// Release gives a pooled packet back to its pool (not cleared) or deletes it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "foundation/byte_reader.h"
#include "foundation/object_pool.h"

namespace rv {

struct RtcpSenderInfo {
  uint32_t ntpMsw = 0;
  uint32_t ntpLsw = 0;
  uint32_t rtpTimestamp = 0;
  uint32_t packetCount = 0;
  uint32_t octetCount = 0;
};

struct RtcpReportBlock {
  uint8_t fractionLost = 0;
  uint32_t cumulativeLost = 0;  // 24 bits on the wire
  uint32_t highestSequence = 0;
  uint32_t jitter = 0;
  uint32_t lastSr = 0;
  uint32_t delaySinceLastSr = 0;
};

struct RtcpSdesChunk {
  static constexpr size_t kTextBytes = 66;
  uint32_t ssrc = 0;
  uint8_t itemType = 0;
  uint8_t itemLength = 0;
  uint8_t text[kTextBytes] = {};
};

class CRTCPPacket : public CPooledObject {
 public:
  static constexpr int32_t kDefaultBytes = 200;
  static constexpr uint8_t kSenderReport = 200;
  static constexpr uint8_t kReceiverReport = 201;
  static constexpr uint8_t kSourceDescription = 202;
  static constexpr int32_t kHeaderBytes = 4;
  static constexpr int32_t kMaxBlocks = 31;

  // Results of the builders.
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kWrongType = -1;
  static constexpr int32_t kTooMany = -2;  // n above 31
  static constexpr int32_t kNotNext = -3;  // n is not the next block or chunk number
  static constexpr int32_t kNoRoom = -4;   // the block or chunk would pass the buffer

  // A buffer of `size` bytes (kDefaultBytes when negative, never below the header), all zero.
  explicit CRTCPPacket(int32_t size = kDefaultBytes, CObjectPool* pool = nullptr);

  int32_t Release() override;

  void setVersion(uint8_t v);
  void setPacketType(uint8_t type);
  uint8_t packetType() const { return buffer_[1]; }
  int32_t count() const { return buffer_[0] & 0x1F; }
  // Only for types 200, 201, 203 and 204; sets the length to 8 bytes.
  void setSSRC(uint32_t ssrc);
  // Length field := (bytes + 3) / 4 - 1.
  void setLength(int32_t bytes);
  // (length field + 1) * 4, cut to 16 bits as the field allows.
  uint16_t getLength() const;
  // The length field as it is.
  uint16_t lengthField() const { return static_cast<uint16_t>(be16(buffer_.data() + 2)); }
  [[nodiscard]] int32_t setSenderInfo(const RtcpSenderInfo& info);
  [[nodiscard]] int32_t addReportBlock(int32_t n, const RtcpReportBlock& block);
  [[nodiscard]] int32_t addSdesChunk(int32_t n, const RtcpSdesChunk& chunk);
  // Copies at most the buffer's size; the copied count becomes the data length.
  int32_t setData(const uint8_t* bytes, int32_t n);
  int32_t dataLength() const { return dataLength_; }

  const uint8_t* data() const { return buffer_.data(); }
  int32_t size() const { return static_cast<int32_t>(buffer_.size()); }
  // The packet's bytes as its length field gives them, within the buffer.
  std::span<const uint8_t> bytes() const;

 private:
  int32_t checkAdd(int32_t n, uint8_t type1, uint8_t type2) const;
  void put32(size_t at, uint32_t v);

  std::vector<uint8_t> buffer_;
  int32_t dataLength_ = 0;
};

}  // namespace rv
