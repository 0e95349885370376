/*
 * Pins down how an RTCP packet is built in place in a bounded buffer and which calls it refuses. A
 * test sets the type first, because the builders check it, then adds blocks or chunks by number,
 * counting from 1, and compares the bytes with a hand-written wire image. Other tests drive the
 * error codes, the buffer limit and the conversion between byte counts and the header's length
 * field.
 */
#include "media/rtcp_packet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/rtcp_packet_pool.h"

namespace rv {
namespace {

std::vector<uint8_t> bytesOf(const CRTCPPacket& p) { return {p.bytes().begin(), p.bytes().end()}; }

// The length of 7 takes in the terminating zero that the copy brings along with the six letters.
RtcpSdesChunk tomvar(uint32_t ssrc) {
  RtcpSdesChunk c;
  c.ssrc = ssrc;
  c.itemType = 3;
  c.itemLength = 7;
  std::memcpy(c.text, "tomvar", 7);
  return c;
}

TEST(RtcpPacketTest, ReceiverReportGoldenBytes) {
  CRTCPPacket rr;
  rr.setPacketType(CRTCPPacket::kReceiverReport);
  rr.setVersion(2);
  RtcpReportBlock b;
  b.fractionLost = 0x12;
  b.cumulativeLost = 0x345678;
  b.highestSequence = 0x0001F00D;
  b.jitter = 5;
  b.lastSr = 6;
  b.delaySinceLastSr = 7;
  ASSERT_EQ(rr.addReportBlock(1, b), CRTCPPacket::kOk);
  // 0x81 is version 2 in the top two bits plus a count of 1. The 8-byte head and one 20-byte block
  // make 28 bytes, so the length field is 28 / 4 - 1 = 6.
  const std::vector<uint8_t> want = {0x81, 201,  0, 6, 0, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 0, 1,
                                     0xF0, 0x0D, 0, 0, 0, 5, 0, 0, 0,    6,    0,    0,    0, 7};
  EXPECT_EQ(bytesOf(rr), want);
}

TEST(RtcpPacketTest, SenderReportGoldenBytes) {
  CRTCPPacket sr;
  sr.setPacketType(CRTCPPacket::kSenderReport);
  sr.setVersion(2);
  sr.setSSRC(0xCAFEBABE);
  ASSERT_EQ(sr.setSenderInfo({1, 2, 3, 4, 5}), 0);
  ASSERT_EQ(sr.addReportBlock(1, {}), 0);
  std::vector<uint8_t> want = {0x81, 200, 0, 11, 0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 1, 0, 0,
                               0,    2,   0, 0,  0,    3,    0,    0,    0, 4, 0, 0, 0, 5};
  // The default report block is all zeros: 8 + 20 + 20 = 48 bytes, length field 11.
  want.resize(48, 0);
  EXPECT_EQ(bytesOf(sr), want);
  EXPECT_EQ(sr.getLength(), 48);
}

TEST(RtcpPacketTest, SdesChunkGoldenBytes) {
  CRTCPPacket sdes;
  sdes.setPacketType(CRTCPPacket::kSourceDescription);
  sdes.setVersion(2);
  ASSERT_EQ(sdes.addSdesChunk(1, tomvar(1)), 0);
  // The item length goes out as 10, not 7: three padding bytes that bring the packet to 20 bytes
  // are counted in it.
  const std::vector<uint8_t> want = {0x81, 202, 0, 4, 0, 0, 0, 1, 3, 10, 't', 'o', 'm', 'v', 'a', 'r', 0, 0, 0, 0};
  EXPECT_EQ(bytesOf(sdes), want);
}

TEST(RtcpPacketTest, BuilderRefusals) {
  CRTCPPacket rr;
  rr.setPacketType(CRTCPPacket::kReceiverReport);
  ASSERT_EQ(rr.addReportBlock(1, {}), 0);
  EXPECT_EQ(rr.addReportBlock(1, {}), CRTCPPacket::kNotNext);
  // The header's count has five bits, so 31 is the highest number; this refusal comes before the
  // one for order.
  EXPECT_EQ(rr.addReportBlock(32, {}), CRTCPPacket::kTooMany);
  CRTCPPacket sdes;
  sdes.setPacketType(CRTCPPacket::kSourceDescription);
  EXPECT_EQ(sdes.addReportBlock(1, {}), CRTCPPacket::kWrongType);
  // 2 would be the next number here, so only the type can be the reason.
  EXPECT_EQ(rr.addSdesChunk(2, tomvar(1)), CRTCPPacket::kWrongType);
  EXPECT_EQ(sdes.setSenderInfo({}), CRTCPPacket::kWrongType);
  sdes.setSSRC(0x11223344);  // not a type that has one
  EXPECT_EQ(sdes.data()[4], 0);
  EXPECT_EQ(sdes.lengthField(), 0);
}

TEST(RtcpPacketTest, BuildersNeverWritePastTheBuffer) {
  // 200 bytes hold the 8-byte head and nine 20-byte blocks; the tenth would pass the end.
  CRTCPPacket rr;
  rr.setPacketType(CRTCPPacket::kReceiverReport);
  int32_t n = 1;
  while (rr.addReportBlock(n, {}) == CRTCPPacket::kOk) ++n;
  // Nine blocks end at byte 188; a tenth would need 208.
  EXPECT_EQ(n, 10);
  EXPECT_EQ(rr.addReportBlock(n, {}), CRTCPPacket::kNoRoom);
  CRTCPPacket small(40);
  small.setPacketType(CRTCPPacket::kSenderReport);
  EXPECT_EQ(small.setSenderInfo({}), 0);
  // The sender info fills 28 of the 40 bytes, and a block needs 20 more.
  EXPECT_EQ(small.addReportBlock(1, {}), CRTCPPacket::kNoRoom);
  CRTCPPacket sdes;
  sdes.setPacketType(CRTCPPacket::kSourceDescription);
  RtcpSdesChunk longest = tomvar(1);
  longest.itemLength = 255;
  EXPECT_EQ(sdes.addSdesChunk(1, longest), CRTCPPacket::kNoRoom);
}

TEST(RtcpPacketTest, SetDataKeepsAtMostTheBuffer) {
  CRTCPPacket* p = CRTCPPacketPool::getInstance()->get();
  p->AddRef();
  std::vector<uint8_t> datagram(300);
  for (size_t i = 0; i < datagram.size(); ++i) datagram[i] = static_cast<uint8_t>(i);
  p->setData(datagram.data(), 300);
  EXPECT_EQ(p->dataLength(), 200);
  EXPECT_EQ(p->data()[199], 199);
  p->Release();
}

// The field is the byte count rounded up to whole 32-bit words, less one: 21 bytes take 6 words,
// so 5, which reads back as 24.
TEST(RtcpPacketTest, LengthConversions) {
  CRTCPPacket p;
  p.setLength(20);
  EXPECT_EQ(p.lengthField(), 4);
  p.setLength(21);
  EXPECT_EQ(p.lengthField(), 5);
  EXPECT_EQ(p.getLength(), 24);
  p.setLength(0x40000);  // field 0xFFFF: the 16-bit byte count wraps to 0
  EXPECT_EQ(p.getLength(), 0);
}

}  // namespace
}  // namespace rv
