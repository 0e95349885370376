// Cutting messages out of a chunked byte stream: splits, large bodies, overflow,
// resynchronisation, skipped messages and resets from inside a sink.

#include "foundation/message_stream_framer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/pdu.h"

namespace rv {
namespace {

// Feeds byte streams to a MessageStreamFramer in chosen chunks and checks which messages, bodies
// and errors come out. A stream is put together from small replies, and a factory function turns
// the bytes at a message's start into an object. The framer then calls the sink, which records
// each call as an event in order of arrival. The CSeq number identifies a message in the results,
// so an expected list such as "1", "2" checks both loss and order. The sink is declared before the
// framer that points to it, so it outlives the framer.
std::string reply(int cseq, const std::string& body = "") {
  std::string head = "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) + "\r\n";
  if (!body.empty()) head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  return head + "\r\n" + body;
}

// The pattern repeats after 61 bytes, so a body with a piece lost, doubled or shifted by less than
// that no longer compares equal. With the seeds used here it contains no line breaks, and so
// nothing that looks like the end of a head.
std::string bodyOf(size_t n, char seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + (i * 7) % 61);
  return s;
}

// Passing false accepts a message whose body has not fully arrived. The framer needs this to get
// the message object from the head and gather a large body afterwards.
std::unique_ptr<CPDU> makePDU(const char* bytes, int32_t length, int32_t& consumed) {
  return createPDU(bytes, length, consumed, false);
}

// The cseq is filled for "msg" and "body", the body text for "body" alone, and the code for "err".
// The two user values are recorded for all three kinds.
struct Event {
  std::string kind;  // "msg", "body", "err"
  std::string cseq;
  std::string body;
  int32_t code = 0;
  int32_t user1 = 0;
  int32_t user2 = 0;
};

template <class Message>
class RecordingSink : public MessageStreamSink<Message> {
 public:
  std::vector<Event> events;
  std::vector<RefPtr<Message>> kept;
  bool keep = false;
  // Runs after the event has been recorded, so the callback can look at events.back() to see what
  // it is reacting to.
  std::function<void()> onAny;

  static CPDU& pduOf(Message* m) {
    // The choice has to be made at compile time: a CPDU has no need of a pdu() member, and the
    // branch not taken is discarded instead of compiled for that type.
    if constexpr (std::is_base_of_v<CPDU, Message>) {
      return *m;
    } else {
      return m->pdu();
    }
  }
  void onMessage(int32_t u1, int32_t u2, Message* m) override {
    // The header is copied into the event, as the message may be gone once the callback returns
    // unless a reference is kept.
    events.push_back({"msg", std::string(pduOf(m).header(PDUHeader::kCSeq)), "", 0, u1, u2});
    if (keep) kept.emplace_back(m);
    if (onAny) onAny();
  }
  void onMessageWithBody(int32_t u1, int32_t u2, Message* m, std::span<const uint8_t> body) override {
    // The span does not own its bytes, and the framer reuses its body buffer for later messages,
    // so the body is copied here.
    events.push_back({"body", std::string(pduOf(m).header(PDUHeader::kCSeq)),
                      std::string(reinterpret_cast<const char*>(body.data()), body.size()), 0, u1, u2});
    if (keep) kept.emplace_back(m);
    if (onAny) onAny();
  }
  void onError(int32_t u1, int32_t u2, int32_t code) override {
    events.push_back({"err", "", "", code, u1, u2});
    if (onAny) onAny();
  }

  std::vector<std::string> delivered() const {
    std::vector<std::string> out;
    for (const Event& e : events) {
      if (e.kind != "err") out.push_back(e.cseq);
    }
    return out;
  }
  std::vector<int32_t> errors() const {
    std::vector<int32_t> out;
    for (const Event& e : events) {
      if (e.kind == "err") out.push_back(e.code);
    }
    return out;
  }
};

using Sink = RecordingSink<CPDU>;
using Framer = MessageStreamFramer<CPDU>;

void feed(Framer& f, const std::string& bytes) { f.feed(bytes.data(), static_cast<int32_t>(bytes.size())); }

void feedInChunks(Framer& f, const std::string& bytes, size_t chunk) {
  for (size_t at = 0; at < bytes.size(); at += chunk) {
    std::string part = bytes.substr(at, chunk);
    feed(f, part);
  }
}

TEST(MessageStreamFramer, TwoSmallMessagesInOneChunk) {
  Sink sink;
  Framer f(7, 9, &sink, makePDU);
  feed(f, reply(1) + reply(2, "abc"));
  ASSERT_EQ(sink.events.size(), 2u);
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sink.events[0].user1, 7);
  EXPECT_EQ(sink.events[0].user2, 9);
  EXPECT_EQ(f.buffered(), 0);
}

TEST(MessageStreamFramer, SmallMessageSplitOverThreeChunks) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  std::string m = reply(5, "0123456789");
  feed(f, m.substr(0, 10));
  // This chunk stops four bytes before the end: the head is complete, but six of the ten body
  // bytes have arrived. The message has to wait in the buffer, and each of the first two chunks
  // reports code 1 without losing anything.
  feed(f, m.substr(10, m.size() - 14));
  EXPECT_EQ(sink.errors(), (std::vector<int32_t>{1, 1}));
  feed(f, m.substr(m.size() - 4));
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"5"}));
  EXPECT_EQ(f.buffered(), 0);
}

TEST(MessageStreamFramer, EverySplitPointGivesTheSameMessages) {
  const std::string large = bodyOf(9000, 'a');
  const std::string stream = reply(1, "xy") + reply(2) + reply(3, large) + reply(4, "z");
  // The first two messages and the third head take up the first 127 bytes, so they are cut at
  // every byte, as is the last message. Inside the large body a cut every 97 bytes is enough and
  // keeps the test short.
  for (size_t cut = 1; cut < stream.size(); cut += (cut < 200 || stream.size() - cut < 200) ? 1 : 97) {
    Sink sink;
    Framer f(0, 0, &sink, makePDU);
    feed(f, stream.substr(0, cut));
    feed(f, stream.substr(cut));
    ASSERT_EQ(sink.delivered(), (std::vector<std::string>{"1", "2", "3", "4"})) << "cut at " << cut;
    for (const Event& e : sink.events) {
      if (e.kind == "body") {
        EXPECT_EQ(e.body, large) << "cut at " << cut;
      }
    }
    EXPECT_EQ(f.buffered(), 0);
    EXPECT_FALSE(f.gathering());
  }
}

TEST(MessageStreamFramer, LargeBodyGatheredFrom4096ByteChunks) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  const std::string body = bodyOf(20000, 'A');
  feedInChunks(f, reply(8, body), 4096);
  ASSERT_EQ(sink.delivered(), (std::vector<std::string>{"8"}));
  EXPECT_EQ(sink.events.back().kind, "body");
  EXPECT_EQ(sink.events.back().body, body);
  // The body must come through onMessageWithBody in one piece; a "msg" event would mean that the
  // message was also handed over without its gathered body.
  for (const Event& e : sink.events) EXPECT_NE(e.kind, "msg");
}

TEST(MessageStreamFramer, BodyBufferGrowsToALargerBodyAndIsReused) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  // The buffer starts at 2,097,152 bytes. The first body needs 3,145,728, so the buffer grows to
  // exactly that size, and the second body of 10000 bytes leaves it there.
  EXPECT_EQ(f.bodyCapacity(), 0x200000);
  const std::string big = bodyOf(size_t{3} * 1024 * 1024, 'k');
  feedInChunks(f, reply(1, big) + reply(2, bodyOf(10000, 'm')), 32768);
  ASSERT_EQ(sink.delivered(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sink.events[0].body, big);
  EXPECT_EQ(sink.events.back().body, bodyOf(10000, 'm'));
  EXPECT_EQ(f.bodyCapacity(), static_cast<int64_t>(big.size()));
}

TEST(MessageStreamFramer, OverflowDropsBufferedBytesAndProcessesNewChunk) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  // The start line and "X-Pad: " are 24 bytes, so the padding brings the unfinished head to
  // exactly 10000 bytes, all of which stay buffered.
  std::string partial = "RTSP/1.0 200 OK\r\nX-Pad: " + std::string(10000 - 24, 'p');
  feed(f, partial);
  EXPECT_EQ(f.buffered(), 10000);
  // The unfinished head has already caused an event. Clearing it makes the first recorded error
  // the one from the next chunk.
  sink.events.clear();
  // The chunk of just under 60000 bytes fits alone but not behind the 10000 held. The old bytes
  // are given up and the new chunk is read from its start, so message 3 must come first.
  std::string chunk = reply(3, bodyOf(5000, 'c'));
  while (chunk.size() < 59950) chunk += reply(4);
  ASSERT_LT(chunk.size(), 60000u);
  feed(f, chunk);
  ASSERT_FALSE(sink.errors().empty());
  EXPECT_EQ(sink.errors().front(), framer_error::kOverflow);
  ASSERT_FALSE(sink.delivered().empty());
  EXPECT_EQ(sink.delivered().front(), "3");
}

TEST(MessageStreamFramer, ChunkThatAloneCannotFitIsDropped) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  // A chunk of exactly the buffer's size already counts as too large. The reply that follows is
  // accepted at the front of the next chunk, although no line break came before it.
  feed(f, std::string(MessageStreamFramerCore::kBufferBytes, 'x'));
  EXPECT_EQ(sink.errors(), (std::vector<int32_t>{framer_error::kOverflow}));
  EXPECT_EQ(f.buffered(), 0);
  feed(f, reply(1));
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"1"}));
}

TEST(MessageStreamFramer, ResynchronisesOnNextHeadAfterOverflow) {
  // A head that never ends overflows the buffer; the next chunk continues it, then a real
  // message follows on a line of its own. Without resynchronising, the tail of the junk
  // would be read as the start of a message and stall the stream.
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  std::string junk = "HTTP/1.1 200 OK\r\n";
  while (junk.size() < 70000) junk += "X-Junk: " + std::string(100, 'j') + "\r\n";
  feedInChunks(f, junk, 8192);
  EXPECT_EQ(sink.errors().back(), framer_error::kNoMessage);
  EXPECT_NE(std::find(sink.errors().begin(), sink.errors().end(), framer_error::kOverflow), sink.errors().end());
  sink.events.clear();
  // Reply 1 stands in the middle of a line, behind "more junk ", so it does not count as a start.
  // Reply 2 begins a line and is where reading resumes.
  feed(f, "X-Junk: tail\r\nmore junk " + reply(1) + "\r\n" + reply(2) + reply(3, "b"));
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(f.buffered(), 0);
}

TEST(MessageStreamFramer, ResyncKeepsAStartSplitAcrossChunks) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  // This leaves 100 bytes short of the buffer's size, so the next chunk overflows it. "RTS" at the
  // start of a line could be the beginning of a head and must be held until the rest arrives.
  feed(f, std::string(MessageStreamFramerCore::kBufferBytes - 100, 'x'));
  feed(f, std::string(200, 'y') + "\r\nRTS");  // overflow; the start of a head arrives
  feed(f, reply(9).substr(3));
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"9"}));
}

TEST(MessageStreamFramer, AnnouncedBodyAboveLimitIsSkippedWhole) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  const int64_t huge = MessageStreamFramerCore::kMaxAnnouncedBody + 1;
  std::string head = "HTTP/1.1 200 OK\r\nCSeq: 1\r\nContent-Length: " + std::to_string(huge) + "\r\n\r\n";
  feed(f, head);
  EXPECT_EQ(sink.errors(), (std::vector<int32_t>{framer_error::kMessageTooLarge}));
  // The announced body streams past without being held or read as messages; each chunk
  // is itself a valid-looking message that must not be taken.
  const std::string lookalike = reply(66);
  std::string chunk;
  while (chunk.size() < 60000) chunk += lookalike;
  int64_t left = huge;
  while (left > 0) {
    // The last chunk is cut to what is left of the body, so exactly the announced number of bytes
    // goes past. One byte more or less would put reply 2 off the message boundary.
    int64_t n = std::min<int64_t>(left, static_cast<int64_t>(chunk.size()));
    f.feed(chunk.data(), static_cast<int32_t>(n));
    left -= n;
  }
  EXPECT_TRUE(sink.delivered().empty());
  EXPECT_EQ(f.buffered(), 0);
  feed(f, reply(2));
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"2"}));
  // The starting capacity is unchanged: no room was made for the body that was skipped.
  EXPECT_EQ(f.bodyCapacity(), 0x200000);
}

TEST(MessageStreamFramer, ContentLengthBeyondInt32IsTooLarge) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  // The number does not fit into an int32. It has to count as too large, not wrap round to a small
  // or negative length that would pass the limit.
  feed(f, "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999\r\n\r\n");
  EXPECT_EQ(sink.errors(), (std::vector<int32_t>{framer_error::kMessageTooLarge}));
}

TEST(MessageStreamFramer, CompleteMessageTheFactoryRefusesIsSkipped) {
  // createPDU refuses DELETE; the whole message is there, so it can never be taken.
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  // Two refusals are mixed in: a DELETE whose three body bytes must be skipped along with its
  // head, and a complete head without a valid start line. Each costs one error, and the reply
  // behind it is still found.
  feed(f, "DELETE /x HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc" + reply(1) + "garbage\r\n\r\n" + reply(2));
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sink.errors(), (std::vector<int32_t>{1, 1}));
  EXPECT_EQ(f.buffered(), 0);
}

TEST(MessageStreamFramer, LargeMessageTheFactoryRefusesIsSkippedWhole) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  // The refused message spans several chunks of 5000 bytes, so the framer must remember how much
  // of the body is still to be skipped from one feed to the next.
  std::string refused = "DELETE /x HTTP/1.1\r\nContent-Length: 30000\r\n\r\n" + std::string(30000, 'q');
  feedInChunks(f, refused + reply(4), 5000);
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"4"}));
}

TEST(MessageStreamFramer, BlankLinesBetweenMessagesAreSkipped) {
  Sink sink;
  Framer f(0, 0, &sink, makePDU);
  // The trailing line breaks must not stay buffered as the start of a message, nor be reported as
  // an error.
  feed(f, reply(1) + "\r\n" + reply(2) + "\r\n\r\n");
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"1", "2"}));
  EXPECT_TRUE(sink.errors().empty());
  EXPECT_EQ(f.buffered(), 0);
}

// Counts live messages, to see the framer's references come back.
int liveMessages = 0;
class CountedReply : public CPDUResponse {
 public:
  CountedReply() { ++liveMessages; }
  ~CountedReply() override { --liveMessages; }
};
std::unique_ptr<CPDU> makeCounted(const char* bytes, int32_t length, int32_t& consumed) {
  auto m = std::make_unique<CountedReply>();
  // A negative result is passed on through consumed as the reason for failing, and the object is
  // destroyed on return, which brings the live count back down.
  consumed = m->parse(bytes, length);
  if (consumed < 0) return nullptr;
  return m;
}

TEST(MessageStreamFramer, ResetWhileGatheringReleasesThePendingMessage) {
  liveMessages = 0;
  Sink sink;
  {
    Framer f(0, 0, &sink, makeCounted);
    std::string m = reply(1, bodyOf(12000, 'r'));
    // Part of the 12000-byte body is missing, so the framer holds the message object while it
    // gathers, and the live count is 1.
    feed(f, m.substr(0, 9000));
    EXPECT_TRUE(f.gathering());
    EXPECT_EQ(liveMessages, 1);
    f.reset();
    EXPECT_FALSE(f.gathering());
    EXPECT_EQ(liveMessages, 0);
    // After the reset the framer no longer waits for the rest of the body, so these bytes are read
    // as a new message.
    feed(f, reply(2));
    EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"2"}));
    feed(f, m.substr(0, 9000));
  }
  EXPECT_EQ(liveMessages, 0);  // the destructor released the pending one
}

TEST(MessageStreamFramer, SinkKeepsItsOwnReference) {
  liveMessages = 0;
  Sink sink;
  sink.keep = true;
  Framer f(0, 0, &sink, makeCounted);
  feed(f, reply(1) + reply(2, bodyOf(9000, 'e')));
  // The framer has finished with both messages, so the sink's references alone keep them alive.
  // Once those are cleared, nothing may be left.
  EXPECT_EQ(liveMessages, 2);
  EXPECT_EQ(sink.kept[1]->header(PDUHeader::kCSeq), "2");
  sink.kept.clear();
  EXPECT_EQ(liveMessages, 0);
}

TEST(MessageStreamFramer, SinkMayResetFromInsideACallback) {
  liveMessages = 0;
  Sink sink;
  Framer f(0, 0, &sink, makeCounted);
  // The reset happens while the framer is still working through the chunk. The framer must then
  // drop the rest of it: message 1 is delivered, 2 and 3 are not.
  sink.onAny = [&] {
    if (sink.events.back().kind != "err") f.reset();
  };
  feed(f, reply(1) + reply(2) + reply(3, bodyOf(9000, 'x')));
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"1"}));
  EXPECT_EQ(f.buffered(), 0);
  std::string large = reply(4, bodyOf(9000, 'y'));
  feed(f, large.substr(0, 100));
  // The head is 50 bytes long, so the first 100 bytes began the gathering. Delivering message 4
  // triggers the reset again, and reply 5 in the same chunk is dropped.
  feed(f, large.substr(100) + reply(5));
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"1", "4"}));
  EXPECT_EQ(f.buffered(), 0);
  EXPECT_EQ(liveMessages, 0);
}

// A message that is not itself a CPDU but holds one, as command messages do.
class Wrapped : public CRefObject {
 public:
  CPDU& pdu() { return inner; }
  CPDUResponse inner;
};
std::unique_ptr<Wrapped> makeWrapped(const char* bytes, int32_t length, int32_t& consumed) {
  auto w = std::make_unique<Wrapped>();
  consumed = w->inner.parse(bytes, length);
  if (consumed < 0) return nullptr;
  return w;
}

TEST(MessageStreamFramer, WorksForMessagesThatHoldTheirPDU) {
  RecordingSink<Wrapped> sink;
  MessageStreamFramer<Wrapped> f(1, 2, &sink, makeWrapped);
  std::string bytes = reply(1) + reply(2, bodyOf(10000, 'w'));
  f.feed(bytes.data(), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(sink.delivered(), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sink.events[1].body, bodyOf(10000, 'w'));
}

}  // namespace
}  // namespace rv
