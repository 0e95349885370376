// The media session against the test platform's media, RTSP and RTP stream services.

#include "media/media_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/md5.h"
#include "media/rtp_packet.h"
#include "media/rtp_packet_sink.h"
#include "media/rtp_session.h"
#include "tests/media/media_platform.h"
#include "tests/media/rtp_live_platform.h"

namespace rv {
namespace {

namespace ms = media_session;
using namespace std::chrono_literals;

TEST(ParseStreamUrlTest, HostAndPortLimits) {
  struct Case {
    const char* url;
    int32_t result;
    const char* host;
    int32_t port;
  };
  const Case cases[] = {
      {"rtsp://127.0.0.1:554/live/1?x=1", 0, "127.0.0.1", 554},
      {"rtsp://aaaaaaaaaaaaaaaaaaa:1/x", 0, "aaaaaaaaaaaaaaaaaaa", 1},  // 19 characters
      {"rtsp://aaaaaaaaaaaaaaaaaaaa:1/x", -2, "", 0},                   // 20
      {"rtsp:no-slash", -1, "", 0},
      {"rtsp://127.0.0.1/live", -2, "", 0},
      {"rtsp://127.0.0.1:554", -3, "", 0},
      {"rtsp://127.0.0.1:12345678901/x", -3, "", 0},  // 11 port characters
  };
  for (const Case& c : cases) {
    std::string host;
    int32_t port = 0;
    EXPECT_EQ(parseStreamUrl(c.url, host, port), c.result) << c.url;
    if (c.result == 0) {
      EXPECT_EQ(host, c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

std::atomic<uint64_t> gBytes{0};
int32_t countBytes(const uint8_t*, int32_t length, void*) {
  gBytes += static_cast<uint64_t>(length);
  return 0;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

int32_t openCamera(CMediaSession& s) {
  return s.openCamera(u"3201000101$1", u"127.0.0.1", 8101, u"dvr-east", u"east-pass");
}

TEST(MediaSessionTest, RoadFromConnectToTeardownAndAgain) {
  test::LivePlatform platform(test::LivePlatform::Options{{}, {}, 1, {}});
  ASSERT_TRUE(platform.running());
  CMediaSession s(0);
  EXPECT_EQ(s.teardown(0), ms::kNoSecondaryUrl);
  EXPECT_EQ(s.play(0), ms::kEmptySlot);
  EXPECT_EQ(s.setPayloadCallback(0, countBytes, nullptr), -1);

  ASSERT_EQ(s.connectService(u"127.0.0.1", platform.port("media")), ms::kOk);
  EXPECT_EQ(s.connectService(u"127.0.0.1", platform.port("media")), ms::kOk);
  ASSERT_EQ(openCamera(s), ms::kOk);
  EXPECT_NE(s.urlText().find("rtsp://127.0.0.1:"), std::string::npos);
  ASSERT_EQ(s.registerClient(1001), ms::kOk);
  EXPECT_EQ(s.token(), 10);
  ASSERT_EQ(s.registerClient(1001), ms::kOk);
  EXPECT_EQ(s.token(), 11);
  EXPECT_FALSE(platform.waitLine({"\"event\": \"connect\", \"service\": \"media\""}).empty());
  EXPECT_EQ(platform.count("\"event\": \"connect\", \"service\": \"media\""), 1u);

  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    gBytes = 0;
    ASSERT_EQ(s.openStream(0, "?TC_bTCode=1&TC_ECFRate=25"), ms::kOk);
    ASSERT_EQ(s.setPayloadCallback(0, countBytes, nullptr), 1);
    EXPECT_EQ(s.play(0), 20260001);
    const std::string end = platform.waitLine({"stream_end"}, 20000, static_cast<size_t>(round));
    ASSERT_FALSE(end.empty());
    const uint64_t sent = std::stoull(test::LivePlatform::field(end, "bytes"));
    EXPECT_TRUE(waitUntil([&] { return gBytes.load() == sent; })) << gBytes.load() << " of " << sent;
    EXPECT_EQ(s.teardown(0), ms::kOk);
    EXPECT_EQ(s.receiver(0), nullptr);
    // The platform prints its event line after it answers: wait for it before counting.
    EXPECT_FALSE(platform.waitLine({"\"op\": \"TEARDOWN\""}, 10000, static_cast<size_t>(round)).empty());
    EXPECT_EQ(platform.count("\"op\": \"TEARDOWN\""), static_cast<size_t>(round));
  }
}

TEST(MediaSessionTest, SecondaryUrlAfterAFailedPrimary) {
  test::LivePlatform::Options o;
  o.repeat = 1;
  o.scenarioJson = R"({"media": {"url": "rtsp://127.0.0.1:{rtsp}/a|rtsp://127.0.0.1:{rtsp2}/b"}})";
  o.rules = {R"({"service": "rtsp", "op": "SETUP", "mode": "status", "code": 404})"};
  test::LivePlatform platform(o);
  ASSERT_TRUE(platform.running());
  CMediaSession s(0);
  ASSERT_EQ(s.connectService(u"127.0.0.1", platform.port("media")), ms::kOk);
  ASSERT_EQ(openCamera(s), ms::kOk);
  ASSERT_EQ(s.registerClient(1001), ms::kOk);
  ASSERT_EQ(s.openStream(0, "?q=1"), ms::kOk);
  EXPECT_FALSE(platform.waitLine({"\"service\": \"rtsp2\"", "SETUP"}).empty());
  EXPECT_FALSE(platform.waitLine({"\"event\": \"connect\"", "\"service\": \"stream\""}).empty());
  EXPECT_EQ(s.teardown(0), ms::kOk);
}

TEST(MediaSessionTest, FailedPrimaryWithoutSecondaryAndABadHost) {
  {
    test::LivePlatform::Options o;
    o.rules = {R"({"service": "rtsp", "op": "SETUP", "mode": "status", "code": 454})"};
    test::LivePlatform platform(o);
    ASSERT_TRUE(platform.running());
    CMediaSession s(0);
    ASSERT_EQ(s.connectService(u"127.0.0.1", platform.port("media")), ms::kOk);
    ASSERT_EQ(openCamera(s), ms::kOk);
    ASSERT_EQ(s.registerClient(1001), ms::kOk);
    EXPECT_EQ(s.openStream(0, "?q=1"), ms::kNoSecondaryUrl);
    // The platform prints its event line after it answers: wait for it before counting.
    EXPECT_FALSE(platform.waitLine({"\"op\": \"SETUP\""}).empty());
    EXPECT_EQ(platform.count("\"op\": \"SETUP\""), 1u);
    EXPECT_NE(s.receiver(0), nullptr);  // stays, not enabled
    EXPECT_FALSE(s.receiver(0)->enabled());
    EXPECT_EQ(s.teardown(0), ms::kOk);
  }
  test::LivePlatform::Options o;
  o.scenarioJson = R"({"media": {"url": "rtsp://aaaaaaaaaaaaaaaaaaaa:554/x"}})";
  test::LivePlatform platform(o);
  ASSERT_TRUE(platform.running());
  CMediaSession s(0);
  ASSERT_EQ(s.connectService(u"127.0.0.1", platform.port("media")), ms::kOk);
  ASSERT_EQ(openCamera(s), ms::kOk);
  EXPECT_EQ(s.openStream(0, ""), ms::kBadUrl);
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

// The stream service over UDP, as a SETUP asking for RTP/AVP/UDP gets it: the same packets
// as datagrams to the client port, read by a UDP session.
class PayloadSink : public RTPPacketSink {
 public:
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  int32_t onRTPPacket(int32_t, int32_t, RTPPacket* p) override {
    std::lock_guard lock(mutex);
    const auto pl = p->payload();
    bytes.insert(bytes.end(), pl.begin(), pl.end());
    return 0;
  }
  int32_t onPeerAddress(int32_t, int32_t, const char*, uint16_t) override { return 0; }
  int32_t onConnectionClosed(int32_t, int32_t) override { return 0; }
};

TEST(MediaSessionTest, StreamServiceOverUdpWhenAsked) {
  test::LivePlatform::Options o;
  o.repeat = 1;
  test::LivePlatform platform(o);
  ASSERT_TRUE(platform.running());
  PayloadSink sink;
  CRTPSession session(1, CRTPSession::kReceiverReports, nullptr, CRTPSession::Transport::kUdp);
  session.setPacketSink(&sink);
  session.setSelectTimeout(0, 20000);
  session.setBufferSize(TPSocket::kReceiveBufferKind, 1 << 20);
  int32_t port = -1;
  for (int i = 0; i < 50 && port < 0; ++i) {
    const int32_t candidate = 2 * (21000 + (::getpid() * 7 + i * 131) % 8000);
    if (session.setLocalAddress("127.0.0.1", candidate) >= 0) port = candidate;
  }
  ASSERT_GT(port, 0);
  RTSPSetupRequest request;
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(platform.port("rtsp")) + "/live/1";
  std::memcpy(request.url, url.data(), url.size());
  request.clientRtpPort = port;
  request.tcp = 0;
  RTSPSetupResult result;
  ASSERT_EQ(rtspSetup(1, &request, &result), 0);
  ASSERT_EQ(rtspPlay(1, result.session), 0);
  const std::string end = platform.waitLine({"stream_end", "\"connection\": 0"}, 20000);
  ASSERT_FALSE(end.empty());
  const uint64_t sent = std::stoull(test::LivePlatform::field(end, "bytes"));
  const auto limit = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    session.pollOnce();
    std::lock_guard lock(sink.mutex);
    if (sink.bytes.size() >= sent || std::chrono::steady_clock::now() > limit) break;
  }
  std::lock_guard lock(sink.mutex);
  EXPECT_EQ(sink.bytes.size(), sent);
  EXPECT_EQ(rv::md5Hex(sink.bytes), test::LivePlatform::field(end, "md5"));
  (void)rtspTeardown(1, result.session);
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

// A teardown from the user-interface thread while the worker's open waits for its SETUP
// reply: the open ends with an empty slot, the session the SETUP created on the server is
// torn down there, and the slot opens again afterwards.
TEST(MediaSessionConcurrency, TeardownWhileOpenWaitsForSetupEndsTheOpenAndItsServerSession) {
  // The SETUP's answer is held until this thread has torn the slot down and opens the gate,
  // so the teardown comes while the open waits however slow the machine is; a hold that ran
  // out instead says so in its "held" event.
  test::LivePlatform::Options o;
  o.rules = {
      R"({"service": "rtsp", "op": "SETUP", "mode": "hold", "until": "release", "gate": "setup", "ms": 10000,
          "times": 1})"};
  test::LivePlatform platform(o);
  ASSERT_TRUE(platform.running());
  CMediaSession s(0);
  ASSERT_EQ(s.connectService(u"127.0.0.1", platform.port("media")), ms::kOk);
  ASSERT_EQ(openCamera(s), ms::kOk);
  ASSERT_EQ(s.registerClient(1001), ms::kOk);

  std::atomic<int32_t> opened{1};
  std::atomic<bool> openDone{false};
  std::thread worker([&] {
    opened = s.openStream(0, "?q=1");
    openDone = true;
  });
  const bool setupHeld = !platform.waitLine({"\"event\": \"hold\"", "\"reply\": \"SETUP\""}).empty();
  const bool openEndedFirst = openDone.load();
  EXPECT_EQ(s.teardown(0), ms::kOk);
  EXPECT_TRUE(platform.release("setup"));
  worker.join();
  ASSERT_TRUE(setupHeld);
  ASSERT_FALSE(openEndedFirst) << "the held SETUP was answered before the teardown";
  const std::string held = platform.waitLine({"\"event\": \"held\""});
  EXPECT_EQ(test::LivePlatform::field(held, "ended"), "release") << "the SETUP's answer did not wait for the teardown";
  EXPECT_EQ(opened.load(), ms::kEmptySlot);
  EXPECT_EQ(s.receiver(0), nullptr);
  EXPECT_FALSE(platform.waitLine({"\"op\": \"TEARDOWN\""}).empty());

  ASSERT_EQ(s.openStream(0, "?q=1"), ms::kOk);
  EXPECT_EQ(s.teardown(0), ms::kOk);
  EXPECT_FALSE(platform.waitLine({"\"op\": \"TEARDOWN\""}, 10000, 2).empty());
  EXPECT_EQ(platform.count("\"op\": \"SETUP\""), 2u);
  EXPECT_EQ(platform.count("\"op\": \"TEARDOWN\""), 2u);
}

// setPayloadCallback on the worker against a teardown on the user-interface thread, round
// after round: the receiver is never used after the teardown freed it (the sanitizer runs
// catch a use after free or an unordered access).
TEST(MediaSessionConcurrency, PayloadCallbackRacingATeardownNeverUsesAFreedReceiver) {
  CMediaSession s(0);
  for (int round = 0; round < 200; ++round) {
    // Without a URL the open stops at the URL, leaving its created receiver in the slot.
    ASSERT_EQ(s.openStream(0, ""), ms::kBadUrl);
    ASSERT_NE(s.receiver(0), nullptr);
    std::atomic<bool> go{false};
    std::atomic<int32_t> set{0};
    std::thread worker([&] {
      while (!go.load()) std::this_thread::yield();
      set = s.setPayloadCallback(0, countBytes, nullptr);
    });
    go = true;
    EXPECT_EQ(s.teardown(0), ms::kOk);
    worker.join();
    EXPECT_TRUE(set.load() == 1 || set.load() == -1) << set.load();
  }
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

// The value of name=... in a recorded form body, as raw bytes.
std::string formValue(const std::string& raw, const std::string& name) {
  const size_t at = raw.find("&" + name + "=");
  const size_t from = at == std::string::npos ? std::string::npos : at + name.size() + 2;
  if (from == std::string::npos) return "<missing>";
  return raw.substr(from, raw.find('&', from) - from);
}

std::string unhexBytes(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out.push_back(static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16)));
  return out;
}

// Texts longer than their fields are cut at a character boundary: a user name of sixteen
// Chinese characters keeps fifteen (30 bytes of 31), never half of the sixteenth. The
// expected bytes are Python's: "监控中心值班员甲乙丙丁戊己庚辛".encode("cp936").
TEST(MediaSessionTest, LongChineseTextsAreCutAtACharacterBoundary) {
  test::MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  CMediaSession s(0);
  ASSERT_EQ(s.connectService(u"127.0.0.1", platform.mediaPort()), ms::kOk);
  ASSERT_EQ(s.openCamera(u"3201000101$1", u"127.0.0.1", 8101, u"监控中心值班员甲乙丙丁戊己庚辛王",
                         u"a监控中心值班员甲乙丙丁戊己庚辛王"),
            ms::kOk);
  ASSERT_TRUE(platform.waitRequests(2));
  const std::string raw = platform.requests().at(1).raw;
  const std::string fifteen = unhexBytes("bce0bfd8d6d0d0c4d6b5b0e0d4b1bcd7d2d2b1fbb6a1ceecbcbab8fdd0c1");
  EXPECT_EQ(formValue(raw, "username"), fifteen);
  EXPECT_EQ(formValue(raw, "userpsw"), "a" + fifteen);  // 31 bytes: the field is full
}

}  // namespace
}  // namespace rv
