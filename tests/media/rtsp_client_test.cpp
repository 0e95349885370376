// The RTSP connection: cutting received bytes into messages and handing them to the owner
// by kind and method, and keeping sent messages until the socket reports them written.
#include "media/rtsp_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/rtsp_client_owner.h"
#include "media/rtsp_pdu_holder.h"
#include "tests/media/media_platform.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

// Keeps each dispatched message as text in arrival order, so a test can compare the whole sequence
// at once. Every callback returns 0.
struct RecordingOwner : CRTSPClientOwner {
  int32_t onConnect(int32_t, int32_t) override { return 0; }
  int32_t onClose(int32_t, int32_t) override {
    ++closes;
    return 0;
  }
  // Copies the CSeq into a string during the callback and takes no reference on the holder, so the
  // record does not depend on how long the message lives.
  int32_t onResponse(int32_t, int32_t, CPDUHolder* holder) override {
    seen.push_back("response " + std::string(holder->message()->header(PDUHeader::kCSeq)));
    protocols.push_back(holder->message()->getProtocol());
    return 0;
  }
  int32_t onOptionsRequest(int32_t, int32_t, CPDUHolder*) override {
    seen.push_back("OPTIONS");
    return 0;
  }
  int32_t onTeardownRequest(int32_t, int32_t, CPDUHolder*) override {
    seen.push_back("TEARDOWN");
    return 0;
  }
  // Responses and requests share this one list, which lets a test check their order relative to
  // each other.
  std::vector<std::string> seen;
  std::vector<int32_t> protocols;
  int closes = 0;
};

// Content-Length is computed from the body, so the framing is consistent: "v=0\r\n" gives 5, and
// no body gives 0.
std::string response(int cseq, const std::string& body = "") {
  return "RTSP/1.0 200 OK\r\nCSeq: " + std::to_string(cseq) +
         "\r\nSession: 7\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Calls the receive callback directly, so the receive tests need neither a socket nor a
// connection.
void feed(CRTSPClient& c, const std::string& bytes) {
  c.onData(0, 0, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

TEST(RTSPClientReceive, ResponseSplitAcrossReadsIsDispatchedOnceAfterTheSecond) {
  test::DebugCapture debug;
  RecordingOwner owner;
  CRTSPClient c(&owner, 0);
  const std::string r = response(2, "v=0\r\n");
  // The first 20 bytes end in the middle of a header name, after "RTSP/1.0 200 OK\r\nCSe".
  feed(c, r.substr(0, 20));
  EXPECT_TRUE(owner.seen.empty());
  EXPECT_TRUE(debug.contains("receive a bad http packet! buffer it."));
  feed(c, r.substr(20));
  EXPECT_EQ(owner.seen, std::vector<std::string>{"response 2"});
}

TEST(RTSPClientReceive, TwoResponsesInOneReadComeOutInOrder) {
  RecordingOwner owner;
  CRTSPClient c(&owner, 0);
  feed(c, response(3) + response(4));
  EXPECT_EQ(owner.seen, (std::vector<std::string>{"response 3", "response 4"}));
}

TEST(RTSPClientReceive, ByteByByteDeliveryStillFramesEveryMessage) {
  RecordingOwner owner;
  CRTSPClient c(&owner, 0);
  // The three-byte body sits directly before a request that has no Content-Length. If the body
  // were not consumed, the next start line would read "abcOPTIONS"; the request itself has to end
  // at its blank line.
  const std::string all = response(5, "abc") + "OPTIONS * RTSP/1.0\r\nCSeq: 9\r\n\r\n" + response(6);
  for (char ch : all) feed(c, std::string(1, ch));
  EXPECT_EQ(owner.seen, (std::vector<std::string>{"response 5", "OPTIONS", "response 6"}));
}

TEST(RTSPClientReceive, ServerRequestsGoByMethodAndRedirectIsDropped) {
  RecordingOwner owner;
  CRTSPClient c(&owner, 0);
  feed(c,
       "REDIRECT rtsp://1.2.3.4:554/x RTSP/1.0\r\nCSeq: 1\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n"
       "TEARDOWN rtsp://1.2.3.4:554/x RTSP/1.0\r\nCSeq: 3\r\n\r\n");
  // REDIRECT comes first in the same read, so this also shows that dropping it consumes exactly
  // its own bytes.
  EXPECT_EQ(owner.seen, (std::vector<std::string>{"OPTIONS", "TEARDOWN"}));
}

TEST(RTSPClientReceive, AResponseInAnotherProtocolIsHandedOnAsRtsp) {
  RecordingOwner owner;
  CRTSPClient c(&owner, 0);
  feed(c, "HTTP/1.1 200 OK\r\nCSeq: 8\r\nContent-Length: 0\r\n\r\n");
  ASSERT_EQ(owner.protocols.size(), 1u);
  EXPECT_EQ(owner.protocols[0], static_cast<int32_t>(PDUProtocol::kRtsp));
}

TEST(RTSPClientReceive, OversizedAndGarbageMessagesAreSkippedAndTheStreamGoesOn) {
  RecordingOwner owner;
  CRTSPClient c(&owner, 0);
  feed(c, response(2, std::string(9000, 'a')));
  feed(c, "\x01\x02 garbage line\r\n\r\n");
  feed(c, response(3));
  // Only the last entry is checked. Whether the 9000-byte response reaches the owner is left open;
  // what counts is that framing recovers for the next message.
  EXPECT_EQ(owner.seen.back(), "response 3");
}

TEST(RTSPClientReceive, OverflowDropsTheBufferWithBothDiagnostics) {
  test::DebugCapture debug;
  RecordingOwner owner;
  CRTSPClient c(&owner, 0);
  // A head that never ends, larger than the receive buffer.
  std::string endless = "RTSP/1.0 200 OK\r\nCSeq: 2\r\nX: ";
  endless += std::string(70000, 'x');
  feed(c, endless);
  EXPECT_TRUE(debug.contains("warning: drop rtsp data, due to length-exceed."));
  EXPECT_TRUE(debug.contains("wtf: pdu buffer exceed ! debuging ??"));
  // The leading blank line ends whatever is left of the endless head, so response 4 starts as a
  // message of its own.
  feed(c, "\r\n\r\n" + response(4));
  EXPECT_EQ(owner.seen.back(), "response 4");
}

// Returns a holder with a reference count of 1 that belongs to the caller, who must Release it.
CPDUHolder* playRequest() {
  auto* h = new CPDUHolder(CPDUHolder::Form::kRequest, nullptr);
  h->AddRef();
  h->message()->setMethod(PDUMethod::kPlay);
  h->message()->setHeader(PDUHeader::kCSeq, "2");
  return h;
}

TEST(RTSPClientSend, RefusesNullHoldersAndEmptyConnections) {
  RecordingOwner owner;
  CRTSPClient c(&owner, 0);
  EXPECT_EQ(c.sendPDU(0, nullptr), rtsp_client::kNullHolder);
  CPDUHolder* h = playRequest();
  EXPECT_LT(c.sendPDU(0, h), 0);  // not connected
  EXPECT_EQ(c.rememberedCount(), 0u);
  // A refused send must not keep a reference, or the caller's Release would no longer be the last
  // one.
  EXPECT_EQ(h->refCount(), 1);
  h->Release();
}

TEST(RTSPClientSend, SentMessagesStayUntilTheirCompletionAndAWindowBelowIt) {
  test::MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  RecordingOwner owner;
  CRTSPClient c(&owner, 0);
  c.setSelectTimeout(2, 0);
  ASSERT_GE(c.connect("127.0.0.1", static_cast<uint16_t>(platform.rtspPort())), 0);
  CPDUHolder* h = playRequest();
  // Nothing polls: every send stays queued, and its holder remembered.
  std::vector<int32_t> sequences;
  // The inclusive bound makes 2001 sends of one holder, numbered from 1. Each remembered entry
  // holds its own reference, so the count becomes 2001 plus the test's own, 2002.
  for (int i = 0; i <= 2000; ++i) sequences.push_back(c.sendPDU(0, h));
  ASSERT_EQ(sequences.front(), 1);
  ASSERT_EQ(sequences.back(), 2001);
  EXPECT_EQ(c.rememberedCount(), 2001u);
  EXPECT_EQ(h->refCount(), 2002);

  c.onSendDone(0, 0, 2000, 17);  // partly written: nothing is released
  EXPECT_EQ(c.rememberedCount(), 2001u);
  // The window reaches 1000 below the completed number, so 1001 entries go and 999 + 1 = 1000
  // remain.
  c.onSendDone(0, 0, 2000, 0);  // 1000..2000 go; 1..999 and 2001 stay
  EXPECT_EQ(c.rememberedCount(), 1000u);
  // Here the window covers everything from 1 to 999; 2001 stays because it lies above the
  // completed number.
  c.onSendDone(0, 0, 999, 0);
  EXPECT_EQ(c.rememberedCount(), 1u);
  c.onSendDone(0, 0, 2001, 0);
  EXPECT_EQ(c.rememberedCount(), 0u);
  EXPECT_EQ(h->refCount(), 1);
  // Number 5 already went with the completion of 999. A second release would take the test's own
  // reference, the only one left.
  c.onSendDone(0, 0, 5, 0);  // not remembered: nothing happens
  h->Release();
}

TEST(RTSPClientSend, TheDestructorReleasesWhatIsStillRemembered) {
  test::MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  CPDUHolder* h = playRequest();
  {
    // The owner is declared before the client, so it is destroyed after it and the client's
    // pointer stays valid throughout its destructor. The holder is created outside the block so
    // its count can be read afterwards.
    RecordingOwner owner;
    CRTSPClient c(&owner, 0);
    c.setSelectTimeout(2, 0);
    ASSERT_GE(c.connect("127.0.0.1", static_cast<uint16_t>(platform.rtspPort())), 0);
    ASSERT_GE(c.sendPDU(0, h), 0);
    // One reference is the test's and one belongs to the remembered send, which no completion ever
    // releases here.
    EXPECT_EQ(h->refCount(), 2);
  }
  EXPECT_EQ(h->refCount(), 1);
  h->Release();
}

}  // namespace
}  // namespace rv
