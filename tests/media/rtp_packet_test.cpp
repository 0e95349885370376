/*
 * Pins down how RTPPacket derives its lengths from the raw header bytes, keeps its payload view
 * inside the buffer and counts references. The pool tests follow a packet through its loan: get()
 * hands it out with count 0, AddRef() takes it, and the Release() that brings the count back to 0
 * returns it to the free list, or deletes it when the list is full. A packet made without a pool
 * is deleted at that same point.
 */
#include "media/rtp_packet.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/rtp_packet_pool.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

TEST(RtpPacketTest, HeaderFieldsFromTheFirstBytes) {
  struct Case {
    std::vector<uint8_t> head;
    int32_t extensionLength;
    int32_t headerLength;
  };
  // The header is 12 + 4 * CC bytes, plus 4 + 4 * words when the extension bit 0x10 is set. So
  // 0x92 with one word gives 12 + 8 + 4 + 4 = 28, and 0x90 with three gives 12 + 4 + 12 = 28.
  const Case cases[] = {
      {{0x80, 0x60, 0x12, 0x34}, 0, 12},
      {{0x82, 0x60, 0, 0}, 0, 20},  // two CSRCs, no extension
      // extension bit and CC = 2: the extension words at 20 and 22
      {{0x92, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1}, 1, 28},
      {{0x90, 0x60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xBE, 0xDE, 0, 3}, 3, 28},
  };
  for (const Case& c : cases) {
    RTPPacket p;
    std::copy(c.head.begin(), c.head.end(), p.data());
    EXPECT_EQ(p.extensionLength(), c.extensionLength);
    EXPECT_EQ(p.headerLength(), c.headerLength);
  }
  RTPPacket p;
  p.data()[2] = 0xAB;
  p.data()[3] = 0xCD;
  EXPECT_EQ(p.sequenceNumber(), 0xABCD);
}

TEST(RtpPacketTest, PayloadNeverLeavesTheBuffer) {
  RTPPacket p;
  p.setPayloadLength(RTPPacket::kCapacity);  // header 12 + 5,120 would pass the end
  EXPECT_TRUE(p.payload().empty());
  p.setPayloadLength(RTPPacket::kCapacity - 12);
  EXPECT_EQ(p.payload().size(), static_cast<size_t>(RTPPacket::kCapacity - 12));
  EXPECT_EQ(p.payload().data(), p.data() + 12);
  p.setPayloadOffset(40);
  // A negative length must read as empty; cast straight to size_t it would become a huge span.
  p.setPayloadLength(-5);
  EXPECT_TRUE(p.payload().empty());
}

TEST(RtpPacketTest, ReleasedPacketComesBackClearedAndShrunk) {
  CRTPPacketPool pool;
  RTPPacket* p = pool.get();
  p->AddRef();
  ASSERT_TRUE(p->reserve(9000));
  p->data()[0] = 0x92;
  p->data()[8999] = 7;
  p->setPayloadLength(100);
  p->setPayloadOffset(28);
  EXPECT_EQ(p->Release(), 0);
  EXPECT_EQ(pool.freeCount(), 1u);
  RTPPacket* q = pool.get();
  EXPECT_EQ(q, p);
  EXPECT_EQ(q->capacity(), RTPPacket::kCapacity);
  EXPECT_EQ(q->data()[0], 0x80);
  // Starts at 1 because byte 0 is reset to 0x80, version 2 with no extension and no CSRCs, not to
  // 0.
  for (int32_t i = 1; i < q->capacity(); ++i) ASSERT_EQ(q->data()[i], 0) << i;
  EXPECT_EQ(q->payloadLength(), 0);
  EXPECT_EQ(q->payloadOffset(), 12);
  q->AddRef();
  q->Release();
}

TEST(RtpPacketTest, ReserveStopsAtTheSixteenBitLimit) {
  RTPPacket p;
  EXPECT_TRUE(p.reserve(RTPPacket::kMaxCapacity));
  EXPECT_EQ(p.capacity(), RTPPacket::kMaxCapacity);
  EXPECT_FALSE(p.reserve(RTPPacket::kMaxCapacity + 1));
}

TEST(RtpPacketTest, FullFreeListDeletesWhatComesBack) {
  CRTPPacketPool pool;
  std::vector<RTPPacket*> held;
  for (size_t i = 0; i < CRTPPacketPool::kLimit + 1; ++i) {
    held.push_back(pool.get());
    held.back()->AddRef();
  }
  for (RTPPacket* p : held) p->Release();
  // The last one found the list full and was deleted (ASan would report a leak otherwise).
  EXPECT_EQ(pool.freeCount(), CRTPPacketPool::kLimit);
}

TEST(RtpPacketTest, ReleaseBelowZeroIsReported) {
  CRTPPacketPool pool;
  RTPPacket* p = pool.get();
  p->AddRef();
  p->AddRef();
  EXPECT_EQ(p->Release(), 1);
  EXPECT_EQ(p->Release(), 0);
  test::DebugCapture capture;
  RTPPacket* again = pool.get();  // the same object, count 0, on loan again
  EXPECT_EQ(again->Release(), -1);
  EXPECT_TRUE(capture.contains("error! : RTPPacket->_ref < 0 !!"));
  // From -1, two AddRef() calls are needed to reach 1, so that the next Release() lands on 0.
  again->AddRef();
  again->AddRef();
  again->Release();  // back to 0: the pool takes it
}

TEST(RtpPacketTest, PacketWithoutPoolIsDeletedByItsLastRelease) {
  auto* p = new RTPPacket();
  p->AddRef();
  EXPECT_EQ(p->Release(), 0);  // ASan reports a leak if it stayed
}

}  // namespace
}  // namespace rv
