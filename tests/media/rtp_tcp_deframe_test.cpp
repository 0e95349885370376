// Cutting RTP packets out of the TCP byte stream by the length in their header extension.

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/rtp_session.h"
#include "tests/foundation/tp_test_support.h"
#include "tests/media/rtp_test_support.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

using test::patterned;
using test::tcpFramed;

// Feeds bytes straight into deframeTcp() with no socket in between. The session keeps an
// unfinished packet from one feed() to the next, and sink_ records what comes out. sink_ is
// declared before session_ so that it outlives the session that points at it.
class RtpTcpDeframeTest : public ::testing::Test {
 protected:
  RtpTcpDeframeTest() : session_(1, CRTPSession::kReceiverReports, nullptr, CRTPSession::Transport::kTcp) {
    session_.setPacketSink(&sink_);
  }
  void feed(const std::vector<uint8_t>& bytes, int32_t socketId = CRTPSession::kRemoteRtp) {
    session_.deframeTcp(socketId, bytes.data(), static_cast<int32_t>(bytes.size()));
  }

  test::RecordingSink sink_;
  CRTPSession session_;
};

TEST_F(RtpTcpDeframeTest, HandMadeHeadsAtTheLimits) {
  struct Case {
    const char* name;
    int cc;
    size_t payloadBytes;
  };
  // The framed head is 20 + 4 * cc bytes, and the length field counts head and payload together.
  // With cc 2 the head is 28, so 0xFFFF - 28 payload bytes give exactly 65,535, the most the field
  // can hold; 5120 - 20 + 1 gives a packet of 5,121.
  const Case cases[] = {
      {"cc0", 0, 100},
      {"cc2 payload from 28", 2, 100},
      {"cc15", 15, 40},
      {"length equals header: empty payload", 0, 0},
      {"length equals header, cc2", 2, 0},
      {"one past the old packet buffer", 0, 5120 - 20 + 1},
      {"the 16-bit limit", 0, 0xFFFF - 20},
      {"the 16-bit limit, cc2", 2, 0xFFFF - 28},
  };
  uint16_t seq = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto payload = patterned(c.payloadBytes, static_cast<uint8_t>(seq));
    feed(tcpFramed(payload, ++seq, c.cc));
    const auto got = sink_.rtp();
    ASSERT_EQ(got.size(), seq);
    EXPECT_EQ(got.back().sequence, seq);
    EXPECT_EQ(got.back().socketId, CRTPSession::kRemoteRtp);
    EXPECT_EQ(got.back().payload, payload);
  }
  EXPECT_EQ(session_.droppedBytes(), 0u);
}

TEST_F(RtpTcpDeframeTest, SplitAcrossReadsAndTwoInOne) {
  const auto a = tcpFramed(patterned(300, 1), 1);
  const auto b = tcpFramed(patterned(40, 2), 2, 2);
  // A head split inside its CSRC list, then inside the length field, then the rest.
  feed({b.begin(), b.begin() + 15});
  // b has two CSRCs, so its extension starts at 12 + 8 = 20 and its length sits at 24 and 25. The
  // first 25 bytes hold the low length byte but not the high one.
  feed({b.begin() + 15, b.begin() + 25});
  EXPECT_TRUE(sink_.rtp().empty());
  feed({b.begin() + 25, b.end()});
  ASSERT_EQ(sink_.rtp().size(), 1u);
  std::vector<uint8_t> two = a;
  two.insert(two.end(), b.begin(), b.end());
  feed(two);
  const auto got = sink_.rtp();
  // b arrived alone first and again behind a, so packet 2 is delivered twice: a repeated sequence
  // number is not filtered here.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[1].sequence, 1);
  EXPECT_EQ(got[2].sequence, 2);
  EXPECT_EQ(got[2].payload, patterned(40, 2));
}

TEST_F(RtpTcpDeframeTest, BadHeadsAreSkippedToTheNextGoodOne) {
  auto noExtension = tcpFramed(patterned(30, 3), 10);
  noExtension[0] &= static_cast<uint8_t>(~0x10);
  auto wrongWords = tcpFramed(patterned(30, 3), 11);
  wrongWords[13] = 2;
  auto wrongSecondWord = tcpFramed(patterned(30, 3), 14, 1);  // the extension-length word, after one CSRC
  // One CSRC moves the extension to 16, so its second word is at 18 and 19.
  wrongSecondWord[19] = 2;
  const auto lengthZero = tcpFramed(patterned(30, 3), 12, 0, false, 0);
  // Two CSRCs make the head 28 bytes; 27 is the largest length that is still too small.
  const auto lengthBelowHeader = tcpFramed(patterned(30, 3), 13, 2, false, 27);
  // The last block ends in 0x90, which looks like the start of a head. Its extension words would
  // then be read one byte too early in the good packet, as 0x0000 and 0x0100 instead of 1 and 1,
  // so the search must go on by a single byte.
  const std::vector<std::vector<uint8_t>> bad = {noExtension, wrongWords,        wrongSecondWord,
                                                 lengthZero,  lengthBelowHeader, {0x00, 0x01, 0x00, 0x01, 0x90}};
  uint16_t seq = 100;
  uint64_t dropped = 0;
  for (const auto& junk : bad) {
    // A new capture for each block: three of them are 50 bytes long, and an older message would
    // pass for the new one.
    test::DebugCapture capture;
    std::vector<uint8_t> stream = junk;
    const auto good = tcpFramed(patterned(50, 9), ++seq);
    stream.insert(stream.end(), good.begin(), good.end());
    feed(stream);
    const auto got = sink_.rtp();
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().sequence, seq);
    EXPECT_EQ(got.back().payload, patterned(50, 9));
    // The session is shared, so its count adds up. Matching the junk sizes exactly shows that no
    // byte of a good packet is skipped.
    dropped += junk.size();
    EXPECT_EQ(session_.droppedBytes(), dropped);
    EXPECT_TRUE(capture.contains("skipped " + std::to_string(junk.size()) + " bytes")) << seq;
  }
  EXPECT_EQ(sink_.rtp().size(), bad.size());
}

TEST_F(RtpTcpDeframeTest, LengthZeroAloneDoesNotLoopAndWaits) {
  // Taken at its word, a length of 0 would move the reader on by nothing and find the same head
  // again.
  feed(tcpFramed({}, 1, 0, false, 0));
  EXPECT_TRUE(sink_.rtp().empty());
  // Only the last 19 bytes, too few to judge a head, remain; a good packet then comes through.
  feed(tcpFramed(patterned(8, 1), 2));
  ASSERT_EQ(sink_.rtp().size(), 1u);
  EXPECT_EQ(sink_.rtp()[0].sequence, 2);
}

TEST_F(RtpTcpDeframeTest, LocalSideReadsItsWordsLowByteFirst) {
  const auto payload = patterned(64, 5);
  // Only the two marker words change order with the side; the packet length is low byte first on
  // both.
  feed(tcpFramed(payload, 7, 2, true), CRTPSession::kLocalRtp);
  // Network-order words on the local side are a bad head, and the reverse on the remote side.
  feed(tcpFramed(payload, 8, 0, false), CRTPSession::kLocalRtp);
  feed(tcpFramed(payload, 9, 0, true), CRTPSession::kRemoteRtp);
  const auto got = sink_.rtp();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].socketId, CRTPSession::kLocalRtp);
  EXPECT_EQ(got[0].payload, payload);
  feed(tcpFramed({}, 1, 0, false, 0), 101);  // not a stream socket: ignored
}

TEST_F(RtpTcpDeframeTest, RandomChunkingDeliversTheSameBytes) {
  std::mt19937 rng(11);
  std::vector<uint8_t> stream;
  std::vector<uint8_t> expected;
  for (uint16_t i = 0; i < 400; ++i) {
    // Every 50th payload may reach 20,000 bytes, more than the largest chunk of 9,000, so it can
    // span several reads; the others stay within 1,400 and may be empty.
    const size_t n = std::uniform_int_distribution<size_t>(0, i % 50 == 0 ? 20000 : 1400)(rng);
    const auto payload = patterned(n, static_cast<uint8_t>(i));
    const auto framed = tcpFramed(payload, i, static_cast<int>(i % 3));
    stream.insert(stream.end(), framed.begin(), framed.end());
    expected.insert(expected.end(), payload.begin(), payload.end());
  }
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min(stream.size() - at, std::uniform_int_distribution<size_t>(1, 9000)(rng));
    session_.onData(CRTPSession::kRemoteRtp, 0, stream.data() + at, static_cast<int32_t>(n));
    at += n;
  }
  const auto got = sink_.rtp();
  ASSERT_EQ(got.size(), 400u);
  for (uint16_t i = 0; i < 400; ++i) ASSERT_EQ(got[i].sequence, i);
  EXPECT_EQ(sink_.allPayload(), expected);
}

TEST_F(RtpTcpDeframeTest, OneReceiveLargerThanTheStreamBuffer) {
  std::vector<uint8_t> stream;
  uint16_t seq = 0;
  while (stream.size() < 3 * static_cast<size_t>(CFifoBuffer::kBytes)) {
    const auto framed = tcpFramed(patterned(0xFFFF - 20, static_cast<uint8_t>(seq)), seq);
    ++seq;
    stream.insert(stream.end(), framed.begin(), framed.end());
  }
  test::DebugCapture capture;
  // The stream is at least three times the buffer size, so it can only pass if packets are cut out
  // while it is still being added.
  session_.onData(CRTPSession::kRemoteRtp, 0, stream.data(), static_cast<int32_t>(stream.size()));
  EXPECT_EQ(sink_.rtp().size(), seq);
  EXPECT_FALSE(capture.contains("AddData() failed"));
}

TEST(RtpTcpSessionTest, SecondDistAddressKeepsTheFirstConnection) {
  test::RawTcpListener server;
  test::RecordingSink sink;
  CRTPSession session(1, CRTPSession::kReceiverReports, nullptr, CRTPSession::Transport::kTcp);
  session.setPacketSink(&sink);
  session.setSelectTimeout(2, 0);
  ASSERT_GE(session.setDistAddress(test::kLoopback, server.port()), 0);
  session.setSelectTimeout(0, 0);
  // Both refused calls must leave the first connection alone; the packet sent below has to arrive
  // over it.
  EXPECT_EQ(session.setDistAddress(test::kLoopback, server.port()), CRTPSession::kFailed);
  EXPECT_EQ(session.setDistAddress("", server.port()), CRTPSession::kFailed);
  const platform::NetSocket peer = server.accept();
  ASSERT_GE(peer, 0);
  const auto framed = tcpFramed(patterned(1000, 4), 77, 2);
  ASSERT_EQ(platform::netSend(peer, framed.data(), framed.size()), static_cast<int32_t>(framed.size()));
  ASSERT_TRUE(test::pollUntil([&] { return !sink.rtp().empty(); }, [&] { session.pollOnce(); }));
  EXPECT_EQ(sink.rtp()[0].payload, patterned(1000, 4));
  server.closeAccepted(peer);
  ASSERT_TRUE(test::pollUntil([&] { return !sink.closes().empty(); }, [&] { session.pollOnce(); }));
  EXPECT_EQ(sink.closes()[0], CRTPSession::kLocalRtp);
  EXPECT_EQ(session.pollOnce(), CRTPSession::kIdle);
}

TEST(RtpTcpSessionTest, QueuedPacketsGoOutPacedAndAreCounted) {
  test::RawTcpListener server;
  CRTPSession session(1, CRTPSession::kSenderReports, nullptr, CRTPSession::Transport::kTcp);
  session.setSelectTimeout(2, 0);
  ASSERT_GE(session.setDistAddress(test::kLoopback, server.port()), 0);
  session.setSelectTimeout(0, 0);
  const platform::NetSocket peer = server.accept();
  ASSERT_GE(peer, 0);
  std::vector<uint8_t> expected;
  for (uint16_t i = 0; i < 3; ++i) {
    // The test never releases p: queuePacket() passes it to the session.
    auto* p = new RTPPacket();
    const auto framed = tcpFramed(patterned(10, static_cast<uint8_t>(i)), i);
    std::copy(framed.begin(), framed.end(), p->data());
    // The payload length is enough: the copied head gives a header of 12 + 4 + 4 = 20 bytes, so
    // the whole 30 go out.
    p->setPayloadLength(10);
    ASSERT_EQ(session.queuePacket(p), 0);
    expected.insert(expected.end(), framed.begin(), framed.end());
  }
  std::vector<uint8_t> got;
  ASSERT_TRUE(test::pollUntil([&] { return got.size() >= expected.size() && session.packetsSent() == 3; },
                              [&] {
                                session.pollOnce();
                                test::rawDrain(peer, got);
                              }));
  EXPECT_EQ(got, expected);
  // Octets count header and payload together, not the 10 payload bytes alone.
  EXPECT_EQ(session.octetsSent(), 3 * 30);
  EXPECT_EQ(session.sendSenderReport(), CRTPSession::kFailed);  // no reports over TCP
}

}  // namespace
}  // namespace rv
