/*
 * Feeds hand-built platform replies to the framer and checks which callbacks reach the sink and
 * how many bytes stay held. The framer cuts the byte stream into messages by the length word at
 * offset 16, and the parser behind it turns them into onData and onResult calls, which the sink
 * records in order. The cases cover split and joined chunks, the length limit of 0x8000, messages
 * without a proper trailer, and commands that lead to no call.
 */
#include "platform_client/platform_reply_framer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_client/platform_pdu.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

// One callback as the sink received it. The defaulted comparison lets a test compare whole call
// lists, so a missing, extra or reordered call fails.
struct Call {
  std::string kind;  // "data" or "result"
  int32_t command;
  int32_t value;  // body length or result word
  bool operator==(const Call&) const = default;
};

class RecordingSink : public IPlatformSink {
 public:
  void onResult(int32_t command, int32_t result) override { calls.push_back({"result", command, result}); }
  void onData(int32_t command, std::span<const uint8_t> body) override {
    calls.push_back({"data", command, static_cast<int32_t>(body.size())});
    // The bytes are copied because a span does not own them and tests read them after feed() has
    // returned. Only data calls add an entry, so indexes here differ from those in calls once a
    // result has been recorded.
    bodies.emplace_back(body.begin(), body.end());
  }
  std::vector<Call> calls;
  std::vector<std::vector<uint8_t>> bodies;
};

// A reply as the platform writes it, built by hand here.
std::vector<uint8_t> reply(uint32_t command, std::vector<uint8_t> body, uint32_t result = 0) {
  std::vector<uint8_t> m(20, 0);
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(4, command);
  put(8, result);
  // The length word counts the body and the three trailer bytes but not the header: an empty body
  // gives 3, and a whole message takes 20 + length bytes.
  put(16, static_cast<uint32_t>(body.size() + 3));
  for (uint8_t b : body) m.push_back(b);
  for (uint8_t b : {0x00, 0x23, 0x23}) m.push_back(b);
  return m;
}

std::vector<uint8_t> cat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.reserve(a.size() + b.size());
  for (uint8_t x : b) a.push_back(x);
  return a;
}

// Members are initialised in declaration order and the parser and framer are each built from the
// member before, so sink, parser, framer must stay in this order.
struct Rig {
  RecordingSink sink;
  CPlatformPduParser parser{&sink};
  CPlatformReplyFramer framer{parser};
  CPlatformReplyFramer::FeedResult feed(const std::vector<uint8_t>& bytes) { return framer.feed(bytes); }
};

TEST(PlatformReplyFramerTest, EmptyBodyGivesLengthZero) {
  Rig r;
  EXPECT_EQ(r.feed(reply(1, {})), CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_EQ(r.sink.calls, (std::vector<Call>{{"data", 1, 0}}));
  EXPECT_EQ(r.framer.held(), 0u);
}

TEST(PlatformReplyFramerTest, TwoRepliesInOneChunkGoOutInOrder) {
  Rig r;
  ASSERT_EQ(r.feed(cat(reply(4, {}, 2), reply(2, std::vector<uint8_t>(104, 7)))),
            CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_EQ(r.sink.calls, (std::vector<Call>{{"result", 4, 2}, {"data", 2, 104}}));
}

TEST(PlatformReplyFramerTest, ReplySplitAcrossReadsIsDispatchedOnceAtItsLastByte) {
  Rig r;
  const auto m = reply(1, std::vector<uint8_t>(292, 9));
  // The 315 bytes are split into 7, 307 and 1. The first piece ends before the length word, and
  // the second leaves only the last trailer byte missing, so nothing may go out before the third.
  const std::vector<uint8_t> a(m.begin(), m.begin() + 7), b(m.begin() + 7, m.end() - 1), c(m.end() - 1, m.end());
  ASSERT_EQ(r.feed(a), CPlatformReplyFramer::FeedResult::kOk);
  ASSERT_EQ(r.feed(b), CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_TRUE(r.sink.calls.empty());
  ASSERT_EQ(r.feed(c), CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_EQ(r.sink.calls, (std::vector<Call>{{"data", 1, 292}}));
  EXPECT_EQ(r.sink.bodies[0], std::vector<uint8_t>(292, 9));
}

TEST(PlatformReplyFramerTest, ByteByByteDeliveryEqualsOneChunk) {
  Rig whole, bytewise;
  const auto stream = cat(cat(reply(3, std::vector<uint8_t>(144, 1), 5), reply(0, {})), reply(1, {}));
  ASSERT_EQ(whole.feed(stream), CPlatformReplyFramer::FeedResult::kOk);
  for (uint8_t b : stream) ASSERT_EQ(bytewise.framer.feed({&b, 1}), CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_EQ(whole.sink.calls, bytewise.sink.calls);
  // A reply to command 3 makes two calls, the data first and then the result word; the reply to
  // command 0 makes none.
  EXPECT_EQ(whole.sink.calls, (std::vector<Call>{{"data", 3, 144}, {"result", 3, 5}, {"data", 1, 0}}));
}

TEST(PlatformReplyFramerTest, LengthAbove32KDropsEverythingHeld) {
  test::DebugCapture debug;
  Rig r;
  auto lying = reply(1, {});
  // reply() stored 3 here, so the two high bytes are already zero and the word becomes 32769, one
  // above the limit.
  lying[16] = 0x01;
  lying[17] = 0x80;  // 0x8001
  // A complete reply behind it in the same chunk goes too: nothing after a lie is trusted.
  EXPECT_EQ(r.feed(cat(lying, reply(4, {}))), CPlatformReplyFramer::FeedResult::kFramingLost);
  EXPECT_TRUE(r.sink.calls.empty());
  EXPECT_EQ(r.framer.held(), 0u);
  EXPECT_TRUE(debug.contains("length 32769 exceeds 32768"));
  // A stream that starts afresh works.
  EXPECT_EQ(r.feed(reply(4, {}, 1)), CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_EQ(r.sink.calls.size(), 1u);
}

TEST(PlatformReplyFramerTest, MaximumLengthIsTaken) {
  Rig r;
  // The body and its trailer add up to a length word of exactly 0x8000, the largest one accepted.
  EXPECT_EQ(r.feed(reply(2, std::vector<uint8_t>(0x8000 - 3, 1))), CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_EQ(r.sink.calls, (std::vector<Call>{{"data", 2, 0x8000 - 3}}));
}

// A length word of at most 0x8000 still says where the next message starts, so a message
// that is too short to hold a trailer, or lacks it, is consumed and ignored, and the reply
// behind it is read.
TEST(PlatformReplyFramerTest, ShortOrTrailerlessReplyIsConsumedAndIgnored) {
  struct Case {
    const char* name;
    uint32_t length;  // the length word; the message has exactly 20 + length bytes
    bool trailer;     // whether its last three bytes are the trailer
  };
  for (const Case& c : {Case{"zero", 0, false}, Case{"two", 2, false}, Case{"trailer only in 22", 2, true},
                        Case{"no trailer", 11, false}}) {
    SCOPED_TRACE(c.name);
    test::DebugCapture debug;
    Rig r;
    // reply() appends a trailer and stores length + 3. The resize cuts that trailer off and the
    // next line rewrites the length word; one byte is enough because the lengths here are below
    // 256.
    auto bad = reply(1, std::vector<uint8_t>(c.length, 0x41));
    bad.resize(20 + c.length);
    bad[16] = static_cast<uint8_t>(c.length);
    if (c.trailer) {
      // With length 2, the two 0x23 bytes follow the zero high byte of the length word at offset
      // 19. The last three of the 22 bytes then read 00 23 23, although the message is too short
      // to hold a trailer.
      bad[20 + c.length - 2] = 0x23;
      bad[20 + c.length - 1] = 0x23;
      if (c.length >= 3) bad[20 + c.length - 3] = 0;
    }
    EXPECT_EQ(r.feed(cat(bad, reply(4, {}, 7))), CPlatformReplyFramer::FeedResult::kOk);
    EXPECT_EQ(r.sink.calls, (std::vector<Call>{{"result", 4, 7}}));
    EXPECT_EQ(r.framer.held(), 0u);
    EXPECT_TRUE(debug.contains("ignore platform reply of " + std::to_string(20 + c.length) + " bytes"));
  }
}

TEST(PlatformReplyFramerTest, LengthTooLongWaitsForMore) {
  Rig r;
  auto m = reply(1, {});
  // The word now announces 20 + 40 = 60 bytes while only 23 arrive, so all 23 stay held and no
  // error is reported.
  m[16] = 40;
  EXPECT_EQ(r.feed(m), CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_TRUE(r.sink.calls.empty());
  EXPECT_EQ(r.framer.held(), m.size());
}

TEST(PlatformReplyFramerTest, UnknownAndHeartbeatRepliesAreIgnored) {
  Rig r;
  // The result for command 4 arriving last shows that the ignored replies were consumed in full. A
  // result word of 0 is reported like any other.
  EXPECT_EQ(r.feed(cat(reply(0, {}), cat(reply(9, {1, 2}), reply(4, {}, 0)))), CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_EQ(r.sink.calls, (std::vector<Call>{{"result", 4, 0}}));
}

TEST(PlatformReplyFramerTest, ChunkLargerThanTheReceiveAreaIsFramedWhole) {
  Rig r;
  std::vector<uint8_t> stream;
  // Each reply is 20 + 10400 + 3 = 10423 bytes, and the stream holds whole replies only, so the
  // division below gives their exact number.
  const auto one = reply(2, std::vector<uint8_t>(size_t{104} * 100, 3));
  while (stream.size() < CPlatformReplyFramer::kReceiveAreaBytes * 2) stream = cat(stream, one);
  ASSERT_EQ(r.feed(stream), CPlatformReplyFramer::FeedResult::kOk);
  EXPECT_EQ(r.sink.calls.size(), stream.size() / one.size());
  EXPECT_EQ(r.framer.held(), 0u);
}

}  // namespace
}  // namespace rv
