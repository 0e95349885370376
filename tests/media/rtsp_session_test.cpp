// RTSP channel sessions against the test platform's RTSP service: SETUP, PLAY and TEARDOWN
// with the bytes the service recorded, URL and server_port reading, each misbehaviour of
// the service, moving to a secondary server, reconnects and thread hygiene.
#include "media/rtsp_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "tests/media/media_platform.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using test::MediaPlatform;

// The wait of a request that is to time out: any reply held back longer misses it.
constexpr int32_t kShortMs = 1500;
// The wait of a request whose reply must come: far longer than a loaded machine may need,
// and three times the bound within which such a request is expected to end.
constexpr int32_t kPatientMs = 3 * static_cast<int32_t>(test::kEventLimit.count());
constexpr uint64_t kAnswerBoundMs = static_cast<uint64_t>(test::kEventLimit.count());
// A request that times out ends after its short wait, well before the built-in 30 s.
constexpr uint64_t kTimeOutBoundMs = kShortMs + 5000;

RTSPSetupRequest setupRequest(int port, int32_t token = 10, int32_t tcp = 1, const char* path = "/live/1?w=352") {
  RTSPSetupRequest r;
  std::snprintf(r.url, sizeof r.url, "rtsp://127.0.0.1:%d%s", port, path);
  std::strcpy(r.localAddress, "0.0.0.0");
  r.clientRtpPort = 5000;
  r.token = token;
  r.tcp = tcp;
  return r;
}

struct Channel {
  explicit Channel(int32_t setupMs = kPatientMs, int32_t teardownMs = kPatientMs) {
    session.setTimeouts({2, setupMs, teardownMs});
  }
  CRTSPSession session;
};

TEST(RTSPSessionScenario, SetupPlayTeardownCarryTheExpectedBytes) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  const RTSPSetupRequest request = setupRequest(platform.rtspPort());
  ASSERT_EQ(c.session.setup(request, result), 0);
  EXPECT_STREQ(result.session, "20260001");
  EXPECT_EQ(result.serverRtpPort, 6970);
  EXPECT_EQ(result.serverRtcpPort, 6971);
  EXPECT_EQ(c.session.play(result.session, nullptr), 0);
  EXPECT_EQ(c.session.teardown(result.session), 0);

  ASSERT_TRUE(platform.waitRequests(3));
  const auto requests = platform.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].raw, "SETUP " + std::string(request.url) +
                                 " RTSP/1.0\r\nContent-Length: 0\r\nCSeq: 2\r\nTransport: RTP/AVP/TCP;unicast\r\n"
                                 "Token: 10\r\n\r\n");
  EXPECT_EQ(requests[1].raw, "PLAY  RTSP/1.0\r\nContent-Length: 0\r\nCSeq: 3\r\nSession: 20260001\r\n\r\n");
  EXPECT_EQ(requests[2].raw, "TEARDOWN  RTSP/1.0\r\nContent-Length: 0\r\nCSeq: 4\r\nSession: 20260001\r\n\r\n");
  // TEARDOWN does not close the connection: the next SETUP goes out on it.
  EXPECT_EQ(c.session.setup(request, result), 0);
  // Event lines reach the test on the platform reader's thread: wait before counting.
  EXPECT_TRUE(platform.waitFor("\"event\": \"connect\", \"service\": \"rtsp\"", 1));
  EXPECT_EQ(platform.count("\"event\": \"connect\", \"service\": \"rtsp\""), 1u);
}

TEST(RTSPSessionScenario, UdpTransportWithoutToken) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort(), 0, 0), result), 0);
  ASSERT_TRUE(platform.waitRequests(1));
  const std::string raw = platform.requests()[0].raw;
  EXPECT_NE(raw.find("\r\nTransport: RTP/AVP/UDP;unicast;client_port=5000-5001\r\n\r\n"), std::string::npos) << raw;
  EXPECT_EQ(raw.find("Token"), std::string::npos);
}

TEST(RTSPSessionScenario, NumericSessionBeyondInt32IsStillASuccess) {
  MediaPlatform::Options options;
  options.rtspSession = "98765432109876543210";
  MediaPlatform platform(options);
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), 0);
  EXPECT_STREQ(result.session, "98765432109876543210");
}

TEST(RTSPSessionScenario, PlayAndTeardownNeedAConnection) {
  Channel c;
  EXPECT_EQ(c.session.play("1", nullptr), -1);
  EXPECT_EQ(c.session.teardown("1"), -1);
  EXPECT_EQ(rtspPlay(36, "1"), -1);
  EXPECT_EQ(rtspTeardown(-1, "1"), -1);
  RTSPSetupRequest r;
  RTSPSetupResult out;
  EXPECT_EQ(rtspSetup(36, &r, &out), -1);
}

// The PLAY response completes the given pending request; the server's later close (on the
// TEARDOWN) leaves that answer as it came: a close fails only the requests nobody answered.
TEST(RTSPSessionScenario, PlayResponseCompletesAGivenPendingRequestAndALaterCloseKeepsIt) {
  MediaPlatform platform({.rules = {R"({"service":"rtsp","op":"TEARDOWN","mode":"close","times":1})"}});
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), 0);
  PendingRequest pending;
  ASSERT_EQ(c.session.play(result.session, &pending), 0);
  EXPECT_TRUE(pending.reply.wait(static_cast<uint32_t>(test::kEventLimit.count())));
  EXPECT_EQ(pending.status, 0);
  EXPECT_EQ(c.session.teardown(result.session), 0);
  EXPECT_TRUE(test::waitUntil([&] { return !c.session.connected(); })) << "the session saw the close";
  c.session.close();  // joins the poll thread: whatever its close did to the request is done
  EXPECT_EQ(pending.status, 0);
  c.session.forget(&pending);
}

TEST(RTSPSessionScenario, BadUrlsAreRefusedWithoutTraffic) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  RTSPSetupRequest r = setupRequest(platform.rtspPort());
  std::snprintf(r.url, sizeof r.url, "rtsp://127.0.0.1:%d", platform.rtspPort());  // no '/' after the port
  EXPECT_EQ(c.session.setup(r, result), -1);
  std::snprintf(r.url, sizeof r.url, "rtsp://127.000.000.0001:%d/x", platform.rtspPort());  // a 16-character host
  EXPECT_EQ(c.session.setup(r, result), -1);
  EXPECT_FALSE(c.session.connected());
  // A good SETUP marks the spot: a connection the refused ones had made would come before.
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), 0);
  ASSERT_TRUE(platform.waitFor("\"op\": \"SETUP\""));
  EXPECT_EQ(platform.count("\"event\": \"connect\""), 1u);
  ASSERT_TRUE(platform.waitRequests(1));
  EXPECT_EQ(platform.requests().size(), 1u);
}

TEST(RTSPSessionScenario, AnotherHostMovesTheChannelThere) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), 0);
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtsp2Port()), result), 0);
  EXPECT_TRUE(platform.waitFor("\"event\": \"close\", \"service\": \"rtsp\""));
  EXPECT_EQ(c.session.teardown(result.session), 0);
  ASSERT_TRUE(platform.waitRequests(3));
  const auto requests = platform.requests();
  EXPECT_EQ(requests[1].service, "rtsp2");
  EXPECT_EQ(requests[2].service, "rtsp2");
  EXPECT_NE(requests[1].raw.find("CSeq: 3\r\n"), std::string::npos);
}

TEST(RTSPSessionScenario, SecondaryUrlAfterAFailedPrimaryAndNothingCarriesOver) {
  MediaPlatform platform({.rules = {R"({"service":"rtsp","op":"SETUP","mode":"status","code":454})",
                                    R"({"service":"rtsp2","op":"SETUP","mode":"no_server_port"})"}});
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  std::strcpy(result.session, "stale");
  result.serverRtpPort = 1234;
  EXPECT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), -1);
  EXPECT_STREQ(result.session, "");
  EXPECT_EQ(result.serverRtpPort, 0);
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtsp2Port()), result), 0);
  EXPECT_STREQ(result.session, "20260001");
  EXPECT_EQ(result.serverRtpPort, 0);  // no server_port in this reply, and none from before
  EXPECT_EQ(result.serverRtcpPort, 0);
}

TEST(RTSPSessionScenario, AfterTheServerClosesTheNextSetupConnectsAnew) {
  MediaPlatform platform({.rules = {R"({"service":"rtsp","op":"TEARDOWN","mode":"close","times":1})"}});
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), 0);
  const uint64_t start = platform::steadyMs();
  EXPECT_EQ(c.session.teardown(result.session), 0);
  EXPECT_LT(platform::steadyMs() - start, kAnswerBoundMs);  // the close ends the wait
  EXPECT_TRUE(test::waitUntil([&] { return !c.session.connected(); })) << "the session saw the close";
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), 0);
  // Event lines reach the test on the platform reader's thread: wait before counting.
  EXPECT_TRUE(platform.waitFor("\"event\": \"connect\", \"service\": \"rtsp\"", 2));
  EXPECT_EQ(platform.count("\"event\": \"connect\", \"service\": \"rtsp\""), 2u);
  const auto requests = platform.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_NE(requests[2].raw.find("CSeq: 4\r\n"), std::string::npos);
}

// One misbehaviour of the SETUP reply per row: what the client must give, and whether that
// is the time-out (after the short wait); any other result comes well before the long wait
// those rows run with.
struct SetupCase {
  const char* name;
  const char* rule;
  int32_t expected;
  int32_t rtp;
  int32_t rtcp;
  bool timesOut;
};

const SetupCase kSetupCases[] = {
    {"Status404", R"({"service":"rtsp","op":"SETUP","mode":"status","code":404})", -1, 0, 0, false},
    {"Silent", R"({"service":"rtsp","op":"SETUP","mode":"silent"})", -1, 0, 0, true},
    {"DelayWithin", R"({"service":"rtsp","op":"SETUP","mode":"delay","ms":400})", 0, 6970, 6971, false},
    {"DelayBeyond", R"({"service":"rtsp","op":"SETUP","mode":"delay","ms":2500})", -1, 0, 0, true},
    {"Close", R"({"service":"rtsp","op":"SETUP","mode":"close"})", -1, 0, 0, false},
    {"SplitBytewise", R"({"service":"rtsp","op":"SETUP","mode":"split","size":1})", 0, 6970, 6971, false},
    {"TwoRepliesInOneWrite", R"({"service":"rtsp","op":"SETUP","mode":"double"})", 0, 6970, 6971, false},
    {"BodyOverLimit", R"({"service":"rtsp","op":"SETUP","mode":"big","bytes":9000})", -1, 0, 0, true},
    {"GarbageFirst", R"({"service":"rtsp","op":"SETUP","mode":"garbage"})", 0, 6970, 6971, false},
    {"NoServerPort", R"({"service":"rtsp","op":"SETUP","mode":"no_server_port"})", 0, 0, 0, false},
    {"SinglePort", R"({"service":"rtsp","op":"SETUP","mode":"single_port"})", 0, 6970, 0, false},
    {"PortWithParameters", R"({"service":"rtsp","op":"SETUP","mode":"port_params"})", 0, 6970, 0, false},
    {"UnreadablePort", R"({"service":"rtsp","op":"SETUP","mode":"bad_port"})", -1, 0, 0, false},
    {"ServerRequestInstead", R"({"service":"rtsp","op":"SETUP","mode":"request"})", -1, 0, 0, true},
};

class RTSPSessionSetupMisbehaviour : public ::testing::TestWithParam<SetupCase> {};

TEST_P(RTSPSessionSetupMisbehaviour, GivesTheResultWithinItsTimeout) {
  const SetupCase& m = GetParam();
  MediaPlatform platform({.rules = {m.rule}});
  ASSERT_TRUE(platform.running());
  Channel c(m.timesOut ? kShortMs : kPatientMs);
  RTSPSetupResult result;
  const uint64_t start = platform::steadyMs();
  EXPECT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), m.expected);
  EXPECT_LE(platform::steadyMs() - start, m.timesOut ? kTimeOutBoundMs : kAnswerBoundMs);
  EXPECT_EQ(result.serverRtpPort, m.rtp);
  EXPECT_EQ(result.serverRtcpPort, m.rtcp);
  EXPECT_STREQ(result.session, m.expected == 0 ? "20260001" : "");
}

INSTANTIATE_TEST_SUITE_P(Service, RTSPSessionSetupMisbehaviour, ::testing::ValuesIn(kSetupCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(RTSPSessionScenario, TeardownReportsNoStatusAndEndsAtItsTimeout) {
  MediaPlatform platform({.rules = {R"({"service":"rtsp","op":"TEARDOWN","mode":"status","code":454,"times":1})",
                                    R"({"service":"rtsp","op":"TEARDOWN","mode":"silent"})"}});
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), 0);
  EXPECT_EQ(c.session.teardown(result.session), 0);
  c.session.setTimeouts({2, kPatientMs, kShortMs});  // the next TEARDOWN is never answered
  const uint64_t start = platform::steadyMs();
  EXPECT_EQ(c.session.teardown(result.session), 0);
  const uint64_t took = platform::steadyMs() - start;
  EXPECT_GE(took, static_cast<uint64_t>(kShortMs) - 50);
  EXPECT_LE(took, kTimeOutBoundMs);
}

struct UrlCase {
  const char* url;
  int32_t result;
  const char* host;
  int32_t port;
};

TEST(RTSPUrl, ParsesWithinItsBounds) {
  const UrlCase cases[] = {
      {"rtsp://1.2.3.4:554/live", 0, "1.2.3.4", 554},
      {"rtsp://192.168.100.200:8554/a/b?x=1", 0, "192.168.100.200", 8554},
      {"rtsp://1.2.3.4:554/", 0, "1.2.3.4", 554},
      {"xx rtsp://10.0.0.1:1/", 0, "10.0.0.1", 1},
      {"rtsp://1.2.3.4", -1, "", 0},               // a bare host
      {"rtsp://1.2.3.4:", -1, "", 0},              // ends at the colon
      {"rtsp://1.2.3.4:554", -1, "", 0},           // no '/' after the port
      {"rtsp://1.2.3.4:/x", -1, "", 0},            // no port digits
      {"rtsp://1.2.3.4:1234567890/x", -1, "", 0},  // ten port characters
      {"rtsp://1.2.34:554/x", -1, "", 0},          // six host characters
      {"rtsp://1234567890123456:1/x", -1, "", 0},  // sixteen host characters
      {"http://1.2.3.4:554/x", -1, "", 0},
      {"", -1, "", 0},
      {"rtsp://", -1, "", 0},
  };
  for (const auto& c : cases) {
    RTSPUrl out;
    EXPECT_EQ(parseRtspUrl(c.url, out), c.result) << c.url;
    EXPECT_STREQ(out.host, c.host) << c.url;
    EXPECT_EQ(out.port, c.port) << c.url;
  }
  // A URL field filled to its last byte, with no terminator: only the field is read.
  RTSPSetupRequest r;
  std::memset(r.url, 'a', sizeof r.url);
  RTSPSetupResult out;
  CRTSPSession s;
  EXPECT_EQ(s.setup(r, out), -1);
}

TEST(RTSPServerPort, ReadsOnePortAPairOrPortsWithParameters) {
  struct Case {
    const char* transport;
    int32_t result;
    int32_t rtp;
    int32_t rtcp;
  };
  const Case cases[] = {
      {"RTP/AVP/TCP;unicast;server_port=5000-5002", 1, 5000, 5002},
      {"RTP/AVP/TCP;unicast;server_port=5000", 1, 5000, 7},
      {"RTP/AVP/TCP;unicast;server_port=5000;ssrc=1a-2b", 1, 5000, 7},
      {"RTP/AVP;unicast;server_port=5000-5001;ssrc=1a-2b;mode=play", 1, 5000, 5001},
      {"RTP/AVP/TCP;unicast", 0, 3, 7},
      {"RTP/AVP/TCP;unicast;server_port=", -1, 3, 7},
      {"RTP/AVP/TCP;unicast;server_port=x", -1, 3, 7},
      {"RTP/AVP/TCP;unicast;server_port=1234567890-1", -1, 3, 7},
      {"RTP/AVP/TCP;unicast;server_port=5000-", -1, 3, 7},
  };
  for (const auto& c : cases) {
    RTSPSetupResult r;
    r.serverRtpPort = 3;
    r.serverRtcpPort = 7;
    EXPECT_EQ(readServerPorts(c.transport, r), c.result) << c.transport;
    EXPECT_EQ(r.serverRtpPort, c.rtp) << c.transport;
    EXPECT_EQ(r.serverRtcpPort, c.rtcp) << c.transport;
  }
}

TEST(RTSPSessionTshark, RecordedRequestsDissectAsRtsp) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), 0);
  ASSERT_EQ(c.session.play(result.session, nullptr), 0);
  ASSERT_EQ(c.session.teardown(result.session), 0);
  ASSERT_TRUE(platform.waitRequests(3));
  std::vector<std::string> payloads;
  for (const auto& r : platform.requests()) payloads.push_back(r.raw);
  const std::string out = test::tsharkFields(payloads, platform.rtspPort(), "rtsp",
                                             {"rtsp.method", "rtsp.url", "rtsp.transport", "rtsp.session", "text"});
  if (out.empty()) GTEST_SKIP() << "tshark gave no output";
  const std::string url = "rtsp://127.0.0.1:" + std::to_string(platform.rtspPort()) + "/live/1?w=352";
  EXPECT_NE(out.find("SETUP|" + url + "|RTP/AVP/TCP;unicast||Timestamps,CSeq: 2\\r\\n,Token: 10\\r\\n"),
            std::string::npos)
      << out;
  // With the request URI empty, tshark takes the version for the URI (two blanks, then
  // "RTSP/1.0"): the method and the Session still dissect.
  EXPECT_NE(out.find("PLAY|RTSP/1.0||20260001|Timestamps,CSeq: 3\\r\\n"), std::string::npos) << out;
  EXPECT_NE(out.find("TEARDOWN|RTSP/1.0||20260001|Timestamps,CSeq: 4\\r\\n"), std::string::npos) << out;
}

TEST(RTSPSessionSlow, SilentSetupAndTeardownEndAtThirtySeconds) {
  MediaPlatform platform({.rules = {R"({"service":"rtsp","op":"SETUP","mode":"silent","times":1})",
                                    R"({"service":"rtsp","op":"TEARDOWN","mode":"silent"})"}});
  ASSERT_TRUE(platform.running());
  CRTSPSession session;  // the built-in time-outs
  RTSPSetupResult result;
  uint64_t start = platform::steadyMs();
  EXPECT_EQ(session.setup(setupRequest(platform.rtspPort()), result), -1);
  uint64_t took = platform::steadyMs() - start;
  EXPECT_GE(took, 29900u);
  EXPECT_LE(took, 35000u);  // a loaded machine may be late, never early
  ASSERT_EQ(session.setup(setupRequest(platform.rtspPort()), result), 0);
  start = platform::steadyMs();
  EXPECT_EQ(session.teardown(result.session), 0);
  took = platform::steadyMs() - start;
  EXPECT_GE(took, 29900u);
  EXPECT_LE(took, 35000u);  // a loaded machine may be late, never early
}

TEST(RTSPSessionConcurrency, FiftyOpenTeardownCyclesKeepTheThreadCount) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Channel c;
  RTSPSetupResult result;
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), result), 0);
  c.session.close();
  const int before = test::threadCount();
  for (int i = 0; i < 50; ++i) {
    // Alternate servers, so every other SETUP moves the channel (a close and a join).
    const int port = i % 2 ? platform.rtsp2Port() : platform.rtspPort();
    ASSERT_EQ(c.session.setup(setupRequest(port), result), 0) << i;
    ASSERT_EQ(c.session.play(result.session, nullptr), 0);
    ASSERT_EQ(c.session.teardown(result.session), 0);
    if (i % 5 == 4) c.session.close();
  }
  c.session.close();
  EXPECT_FALSE(c.session.hasPollThread());
  // A joined thread can stay listed for a moment after its join returns (and one of the
  // first cycle may still have been listed in `before`): no thread is left over once the
  // count is back at or below where it started.
  EXPECT_TRUE(test::waitUntil([&] { return test::threadCount() <= before; }))
      << test::threadCount() << " threads, " << before << " before the cycles";
}

TEST(RTSPSessionConcurrency, ServerClosesWhileTheCallerSetsUpAgain) {
  MediaPlatform platform({.rules = {R"({"service":"rtsp","op":"PLAY","mode":"close"})"}});
  ASSERT_TRUE(platform.running());
  Channel c;
  const int before = test::threadCount();
  for (int i = 0; i < 20; ++i) {
    RTSPSetupResult result;
    // The last round's close may still be on its way: a SETUP that meets it fails, and the
    // next is worth sending once the session has seen the close (it then connects anew).
    const auto deadline = std::chrono::steady_clock::now() + test::kEventLimit;
    int32_t rc = c.session.setup(setupRequest(platform.rtspPort()), result);
    while (rc != 0 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(test::waitUntil([&] { return !c.session.connected(); })) << i << ": a failed SETUP, still connected";
      rc = c.session.setup(setupRequest(platform.rtspPort()), result);
    }
    ASSERT_EQ(rc, 0) << i;
    // The service closes the connection on it; the close may be there first, so the play
    // may find no connection.
    (void)c.session.play(result.session, nullptr);
  }
  c.session.close();
  // A joined poll thread can stay listed for a moment after its join returns.
  EXPECT_TRUE(test::waitUntil([&] { return test::threadCount() <= before; }))
      << test::threadCount() << " threads, " << before << " before the rounds";
}

TEST(RTSPSessionConcurrency, TeardownFromAnotherThreadWhileSetupWaits) {
  // The service answers the first SETUP at once and holds the second's answer until the
  // client's next bytes arrive: the TEARDOWN itself ends the hold, so the SETUP is answered
  // only after the TEARDOWN went out. A TEARDOWN that waited for the SETUP's answer would
  // leave the hold to run out, which its "held" event says.
  MediaPlatform platform({.rules = {R"({"service":"rtsp","op":"SETUP","mode":"delay","ms":0,"times":1})",
                                    R"({"service":"rtsp","op":"SETUP","mode":"hold","ms":10000,"times":1})"}});
  ASSERT_TRUE(platform.running());
  Channel c(20000, 20000);
  RTSPSetupResult first;
  ASSERT_EQ(c.session.setup(setupRequest(platform.rtspPort()), first), 0);
  RTSPSetupResult second;
  std::atomic<int32_t> rc{-2};
  std::thread setupThread([&] { rc = c.session.setup(setupRequest(platform.rtspPort()), second); });
  const bool setupHeld = !platform.waitLine({"\"event\": \"hold\"", "\"reply\": \"SETUP\""}).empty();
  EXPECT_TRUE(setupHeld);
  EXPECT_EQ(rc.load(), -2) << "the SETUP was answered before the TEARDOWN went out: no overlap";
  EXPECT_EQ(c.session.teardown(first.session), 0);
  setupThread.join();
  EXPECT_EQ(rc.load(), 0);
  EXPECT_STREQ(second.session, "20260001");
  const std::string held = platform.waitLine({"\"event\": \"held\""});
  EXPECT_EQ(MediaPlatform::field(held, "ended"), "next_request") << "the SETUP's answer did not wait for the TEARDOWN";
}

}  // namespace
}  // namespace rv
