// The command-channel client against the test platform's media service: the three
// operations end to end with the bytes the service recorded, each misbehaviour of the
// service, the close callback, reconnects and thread hygiene.
#include "media/cmd_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock.h"
#include "tests/media/media_platform.h"
#include "tests/support/debug_capture.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using test::MediaPlatform;

// The command wait of a call that is to time out: any reply held back longer misses it.
constexpr int32_t kShortMs = 1500;
// The command wait of a call whose reply must come: far longer than a loaded machine may
// need, and three times the bound within which such a call is expected to end.
constexpr int32_t kPatientMs = 3 * static_cast<int32_t>(test::kEventLimit.count());

CmdServerAddress serverAt(int port) {
  CmdServerAddress a;
  std::strcpy(a.address, "127.0.0.1");
  a.port = port;
  return a;
}

CmdCameraParams cameraParams() {
  CmdCameraParams p;
  p.devtype = 0x1000000;
  std::strcpy(p.deviceAddress, "127.0.0.1");
  p.devicePort = 8101;
  std::strcpy(p.userName, "dvr-east");
  std::strcpy(p.password, "east-pass");
  std::strcpy(p.cameraId, "3201000101$1");
  return p;
}

CmdClientParams clientParams() {
  CmdClientParams p;
  std::strcpy(p.clientName, "VLMobileNV");
  p.clientId = 3;
  p.token = 10;
  p.cameraSessionId = 5;
  return p;
}

std::string head(const char* op, int port, size_t bodyLength, int sequence) {
  return "POST http://127.0.0.1:" + std::to_string(port) + "/" + op +
         " HTTP/1.1\r\nContent-Length: " + std::to_string(bodyLength) +
         "\r\nContent-Type: application/octet-stream\r\nCFL_Asynch:version=1.0.0.0&operation=" + op +
         "&session=0&sequence=" + std::to_string(sequence) + "&unit=BLS&id=0\r\n\r\n";
}

struct Client {
  explicit Client(int32_t commandMs = kPatientMs) { client.setTimeouts({2, commandMs}); }
  CCmdClient client;
};

TEST(CmdClientScenario, LoginAddCameraAddClientCarryTheExpectedBytes) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  test::DebugCapture debug;
  Client c;
  ASSERT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), 0);
  EXPECT_TRUE(debug.contains("warning: unrecognized response !!."));  // loginSvr has no output
  AddCameraResult camera;
  ASSERT_EQ(c.client.addCamera(cameraParams(), camera), 0);
  EXPECT_EQ(std::string(camera.url), "rtsp://127.0.0.1:" + std::to_string(platform.rtspPort()) + "/live/1");
  EXPECT_EQ(camera.cameraSessionId, 5);
  int32_t clientSession = 0;
  ASSERT_EQ(c.client.addClient(clientParams(), clientSession, -1), 0);
  EXPECT_EQ(clientSession, 21);

  ASSERT_TRUE(platform.waitRequests(3));
  const auto requests = platform.requests();
  ASSERT_EQ(requests.size(), 3u);
  const int port = platform.mediaPort();
  EXPECT_EQ(requests[0].raw, head("loginSvr", port, 8, 2) + "useless=");
  const std::string cameraBody =
      "cameraid=3201000101$1&devip=127.0.0.1&devport=8101&devtype=16777216&username=dvr-east&userpsw=east-pass"
      "&streamtype=0&prot=0&keyframe=0&url=&token=0&useless=";
  EXPECT_EQ(requests[1].raw, head("addCamera", port, cameraBody.size(), 3) + cameraBody);
  const std::string clientBody =
      "clientport=0&clienttype=0&prot=0&token=10&cameraSessionId=5&clientname=VLMobileNV&clientip=&clientid=3"
      "&useless=";
  EXPECT_EQ(requests[2].raw, head("addClient", port, clientBody.size(), 4) + clientBody);
  EXPECT_EQ(c.client.disconnect(), 0);
}

TEST(CmdClientScenario, ConnectTwiceAndDisconnectTwiceAreRefused) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Client c;
  ASSERT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), 0);
  EXPECT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), -1);
  EXPECT_EQ(c.client.disconnect(), 0);
  EXPECT_EQ(c.client.disconnect(), -1);
  AddCameraResult camera;
  EXPECT_EQ(c.client.addCamera(cameraParams(), camera), -1);
  EXPECT_EQ(platform.requests().size(), 1u);  // the loginSvr only
}

TEST(CmdClientScenario, ConnectToAClosedPortFails) {
  Client c;
  // A port just released by a listener of our own: nothing listens there.
  int port = 0;
  {
    MediaPlatform platform;
    port = platform.mediaPort();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(c.client.connectServer(0, serverAt(port)), -1);
  EXPECT_FALSE(c.client.connected());
  EXPECT_FALSE(c.client.hasPollThread());
}

TEST(CmdClientScenario, AddClientWithoutWaitReportsSuccessAtOnce) {
  MediaPlatform platform({.rules = {R"({"service":"media","op":"addClient","mode":"silent"})"}});
  ASSERT_TRUE(platform.running());
  Client c;
  ASSERT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), 0);
  int32_t session = -7;
  const uint64_t start = platform::steadyMs();
  EXPECT_EQ(c.client.addClient(clientParams(), session, 0), 0);
  EXPECT_LT(platform::steadyMs() - start, static_cast<uint64_t>(test::kEventLimit.count())) << "waited for the reply";
  EXPECT_EQ(session, -7);
  EXPECT_TRUE(platform.waitRequests(2));
}

// One misbehaviour of the service per row: the operation it hits, the rule, the result the
// client must give and whether that result is the time-out. A time-out comes after the short
// command wait, well before the built-in 15 s; any other result comes before the bound on
// events, well before the long command wait those rows run with.
struct Misbehaviour {
  const char* name;
  const char* op;
  const char* rule;
  int32_t expected;
  bool timesOut;
};

const Misbehaviour kMisbehaviours[] = {
    {"Status404", "addCamera", R"({"service":"media","op":"addCamera","mode":"status","code":404})", -1, false},
    {"Status500Login", "loginSvr", R"({"service":"media","op":"loginSvr","mode":"status","code":500})", -1, false},
    {"Silent", "addCamera", R"({"service":"media","op":"addCamera","mode":"silent"})", -1, true},
    {"DelayWithin", "addClient", R"({"service":"media","op":"addClient","mode":"delay","ms":400})", 0, false},
    {"DelayBeyond", "addCamera", R"({"service":"media","op":"addCamera","mode":"delay","ms":2500})", -1, true},
    {"Close", "addCamera", R"({"service":"media","op":"addCamera","mode":"close"})", -1, false},
    {"SplitBytewise", "addCamera", R"({"service":"media","op":"addCamera","mode":"split","size":1})", 0, false},
    {"SplitLogin", "loginSvr", R"({"service":"media","op":"loginSvr","mode":"split","size":7})", 0, false},
    {"TwoRepliesInOneWrite", "addCamera", R"({"service":"media","op":"addCamera","mode":"double"})", 0, false},
    {"OtherOperation", "addCamera", R"({"service":"media","op":"addCamera","mode":"other","as_op":"addClient"})", -1,
     false},
    {"OtherOperationLogin", "addClient", R"({"service":"media","op":"addClient","mode":"other","as_op":"addCamera"})",
     -1, false},
    {"BodyOverLimit", "addCamera", R"({"service":"media","op":"addCamera","mode":"big","bytes":9000})", -1, true},
    {"GarbageFirst", "addClient", R"({"service":"media","op":"addClient","mode":"garbage"})", 0, false},
};

class CmdClientMisbehaviour : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(CmdClientMisbehaviour, GivesTheResultWithinItsTimeout) {
  const Misbehaviour& m = GetParam();
  MediaPlatform platform({.rules = {m.rule}});
  ASSERT_TRUE(platform.running());
  Client c;
  const uint64_t maxMs = m.timesOut ? kShortMs + 5000 : static_cast<uint64_t>(test::kEventLimit.count());
  const std::string op = m.op;
  ASSERT_TRUE(op != "loginSvr" || !m.timesOut) << "the login's wait is the long one";
  uint64_t start = platform::steadyMs();
  int32_t rc = c.client.connectServer(0, serverAt(platform.mediaPort()));
  if (op != "loginSvr") {
    ASSERT_EQ(rc, 0);
    if (m.timesOut) c.client.setTimeouts({2, kShortMs});
    start = platform::steadyMs();
    AddCameraResult camera;
    std::strcpy(camera.url, "untouched");
    camera.cameraSessionId = -3;
    int32_t session = -3;
    if (op == "addCamera") {
      rc = c.client.addCamera(cameraParams(), camera);
      if (rc != 0) {
        EXPECT_STREQ(camera.url, "untouched");
        EXPECT_EQ(camera.cameraSessionId, -3);
      } else {
        EXPECT_EQ(camera.cameraSessionId, 5);
      }
    } else {
      rc = c.client.addClient(clientParams(), session, -1);
      EXPECT_EQ(session, rc == 0 ? 21 : -3);
    }
  } else {
    EXPECT_EQ(c.client.connected(), rc == 0);
  }
  EXPECT_EQ(rc, m.expected);
  EXPECT_LE(platform::steadyMs() - start, maxMs);
}

INSTANTIATE_TEST_SUITE_P(Service, CmdClientMisbehaviour, ::testing::ValuesIn(kMisbehaviours),
                         [](const auto& p) { return std::string(p.param.name); });

std::atomic<int> gClosedHandle{-1};
std::atomic<void*> gClosedData{nullptr};
int32_t onClosed(int32_t handle, void* data) {
  gClosedData = data;
  gClosedHandle = handle;
  return 0;
}

TEST(CmdClientScenario, ServerCloseCallsTheCallbackAndAReconnectWorks) {
  MediaPlatform platform({.rules = {R"({"service":"media","op":"addCamera","mode":"close","times":1})"}});
  ASSERT_TRUE(platform.running());
  Client c;
  int tag = 0;
  c.client.setCloseCallback(onClosed, &tag);
  ASSERT_EQ(c.client.connectServer(7, serverAt(platform.mediaPort())), 0);
  AddCameraResult camera;
  EXPECT_EQ(c.client.addCamera(cameraParams(), camera), -1);
  EXPECT_TRUE(test::waitUntil([] { return gClosedHandle.load() >= 0; })) << "the close callback ran";
  EXPECT_EQ(gClosedHandle.load(), 7);
  EXPECT_EQ(gClosedData.load(), &tag);
  EXPECT_FALSE(c.client.connected());

  ASSERT_EQ(c.client.connectServer(7, serverAt(platform.mediaPort())), 0);
  ASSERT_EQ(c.client.addCamera(cameraParams(), camera), 0);
  ASSERT_TRUE(platform.waitRequests(4));
  // The sequence goes on across the reconnect: 2 loginSvr, 3 addCamera, 4 loginSvr, 5 addCamera.
  const auto requests = platform.requests();
  EXPECT_NE(requests[3].raw.find("operation=addCamera&session=0&sequence=5&unit=BLS"), std::string::npos);
}

TEST(CmdClientScenario, TableHandlesOutsideTheTableAreRefused) {
  const CmdServerAddress a = serverAt(1);
  EXPECT_EQ(cmdConnect(-1, &a), -1);
  EXPECT_EQ(cmdConnect(36, &a), -1);
  EXPECT_EQ(cmdDisconnect(36), -1);
  EXPECT_EQ(cmdSetCloseCallback(36, nullptr, nullptr), -1);
  EXPECT_EQ(cmdDisconnect(35), -1);  // a table entry that never connected
}

TEST(CmdClientScenario, TableEntryZeroRunsTheScenario) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  cmdClientAt(0)->setTimeouts({2, kPatientMs});
  const CmdServerAddress a = serverAt(platform.mediaPort());
  ASSERT_EQ(cmdConnect(0, &a), 0);
  const CmdCameraParams cp = cameraParams();
  AddCameraResult camera;
  ASSERT_EQ(cmdAddCamera(0, &cp, &camera), 0);
  const CmdClientParams cl = clientParams();
  int32_t session = 0;
  ASSERT_EQ(cmdAddClient(0, &cl, &session, -1), 0);
  EXPECT_EQ(session, 21);
  EXPECT_EQ(cmdDisconnect(0), 0);
}

TEST(CmdClientTshark, RecordedRequestsDissectAsHttp) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Client c;
  ASSERT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), 0);
  AddCameraResult camera;
  ASSERT_EQ(c.client.addCamera(cameraParams(), camera), 0);
  ASSERT_TRUE(platform.waitRequests(2));
  std::vector<std::string> payloads;
  for (const auto& r : platform.requests()) payloads.push_back(r.raw);
  const std::string out = test::tsharkFields(payloads, platform.mediaPort(), "http",
                                             {"http.request.method", "http.request.uri", "http.content_type"});
  if (out.empty()) GTEST_SKIP() << "tshark gave no output";
  const std::string uri = "http://127.0.0.1:" + std::to_string(platform.mediaPort());
  EXPECT_NE(out.find("POST|" + uri + "/loginSvr|application/octet-stream"), std::string::npos) << out;
  EXPECT_NE(out.find("POST|" + uri + "/addCamera|application/octet-stream"), std::string::npos) << out;
}

TEST(CmdClientSlow, SilentServiceFailsAtTheFifteenSecondTimeout) {
  MediaPlatform platform({.rules = {R"({"service":"media","op":"addCamera","mode":"silent"})"}});
  ASSERT_TRUE(platform.running());
  CCmdClient client;  // the built-in time-outs
  ASSERT_EQ(client.connectServer(0, serverAt(platform.mediaPort())), 0);
  AddCameraResult camera;
  const uint64_t start = platform::steadyMs();
  EXPECT_EQ(client.addCamera(cameraParams(), camera), -1);
  const uint64_t took = platform::steadyMs() - start;
  EXPECT_GE(took, 14900u);
  EXPECT_LE(took, 20000u);  // a loaded machine may be late, never early
}

TEST(CmdClientConcurrency, FiftyConnectDisconnectCyclesKeepTheThreadCount) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Client c;
  ASSERT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), 0);
  ASSERT_EQ(c.client.disconnect(), 0);
  const int before = test::threadCount();
  for (int i = 0; i < 50; ++i) {
    ASSERT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), 0) << i;
    ASSERT_EQ(c.client.disconnect(), 0);
  }
  // A joined thread can stay listed for a moment after its join returns (and one of the
  // first cycle may still have been listed in `before`): no thread is left over once the
  // count is back at or below where it started.
  EXPECT_TRUE(test::waitUntil([&] { return test::threadCount() <= before; }))
      << test::threadCount() << " threads, " << before << " before the cycles";
}

TEST(CmdClientConcurrency, ServerClosesWhileTheCallerReconnects) {
  // Every addCamera closes the connection; the caller reconnects at once each time, so a
  // close on the poll thread meets a connect on the caller's thread.
  MediaPlatform platform({.rules = {R"({"service":"media","op":"addCamera","mode":"close"})"}});
  ASSERT_TRUE(platform.running());
  Client c;
  const int before = test::threadCount();
  for (int i = 0; i < 20; ++i) {
    // A connect that meets the last round's close still on the poll thread may fail; the
    // next is worth trying once the client has seen the close.
    const auto deadline = std::chrono::steady_clock::now() + test::kEventLimit;
    int32_t rc = c.client.connectServer(0, serverAt(platform.mediaPort()));
    while (rc != 0 && std::chrono::steady_clock::now() < deadline) {
      ASSERT_TRUE(test::waitUntil([&] { return !c.client.connected(); })) << i << ": a failed connect, still connected";
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      rc = c.client.connectServer(0, serverAt(platform.mediaPort()));
    }
    ASSERT_EQ(rc, 0) << i;
    AddCameraResult camera;
    EXPECT_EQ(c.client.addCamera(cameraParams(), camera), -1);
  }
  (void)c.client.disconnect();  // the service closed on the last addCamera: maybe nothing to end
  // A joined poll thread can stay listed for a moment after its join returns.
  EXPECT_TRUE(test::waitUntil([&] { return test::threadCount() <= before; }))
      << test::threadCount() << " threads, " << before << " before the rounds";
}

TEST(CmdClientConcurrency, CallsFromSeveralThreadsEachGetTheirOwnReply) {
  MediaPlatform platform;
  ASSERT_TRUE(platform.running());
  Client c;
  ASSERT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), 0);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        if (t % 2 == 0) {
          AddCameraResult camera;
          if (c.client.addCamera(cameraParams(), camera) == 0 && camera.cameraSessionId == 5) ++ok;
        } else {
          int32_t session = 0;
          if (c.client.addClient(clientParams(), session, -1) == 0 && session == 21) ++ok;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
  EXPECT_EQ(c.client.disconnect(), 0);
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

bool waitFlag(const std::atomic<bool>& flag, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

int32_t raiseFlag(int32_t, void* user) {
  static_cast<std::atomic<bool>*>(user)->store(true);
  return 0;
}

// The reply comes after the caller's time-out; the caller is held between its timed-out wait
// and the reading of its outcome until the poll thread has taken that reply and the close the
// service sends right behind it. Whatever the call then reports, its output agrees with it.
TEST(CmdClientConcurrency, LateReplyNeverFillsTheOutputOfACallThatReportsATimeout) {
  for (const char* op : {"addCamera", "addClient"}) {
    SCOPED_TRACE(op);
    const std::string rule =
        std::string(R"({"service":"media","op":")") + op + R"(","mode":"delay","ms":600,"close_after":true})";
    MediaPlatform platform({.rules = {rule}});
    ASSERT_TRUE(platform.running());
    Client c(300);
    std::atomic<bool> closed{false};
    c.client.setCloseCallback(raiseFlag, &closed);
    c.client.setWaitEndedHook([&](bool answered) {
      if (!answered) {
        EXPECT_TRUE(waitFlag(closed, std::chrono::seconds(10)));
      }
    });
    ASSERT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), 0);
    AddCameraResult camera;
    std::strcpy(camera.url, "untouched");
    camera.cameraSessionId = -3;
    int32_t session = -3;
    const int32_t rc = std::string(op) == "addCamera" ? c.client.addCamera(cameraParams(), camera)
                                                      : c.client.addClient(clientParams(), session, -1);
    EXPECT_TRUE(closed.load());
    if (rc != 0) {
      EXPECT_STREQ(camera.url, "untouched");
      EXPECT_EQ(camera.cameraSessionId, -3);
      EXPECT_EQ(session, -3);
    } else if (std::string(op) == "addCamera") {
      EXPECT_EQ(camera.cameraSessionId, 5);
    } else {
      EXPECT_EQ(session, 21);
    }
  }
}

struct BlockingClose {
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> left{false};
};

int32_t blockInClose(int32_t, void* user) {
  auto* b = static_cast<BlockingClose*>(user);
  b->entered = true;
  (void)waitFlag(b->release, std::chrono::seconds(10));
  b->left = true;
  return 0;
}

// The owner clears the pair before it frees the user data: clearing must wait for a callback
// that is running, or the owner frees what the callback still uses.
TEST(CmdClientConcurrency, ClearingTheCloseCallbackWaitsForARunningOne) {
  MediaPlatform platform({.rules = {R"({"service":"media","op":"addCamera","mode":"close"})"}});
  ASSERT_TRUE(platform.running());
  Client c;
  BlockingClose block;
  c.client.setCloseCallback(blockInClose, &block);
  ASSERT_EQ(c.client.connectServer(0, serverAt(platform.mediaPort())), 0);
  AddCameraResult camera;
  EXPECT_EQ(c.client.addCamera(cameraParams(), camera), -1);
  ASSERT_TRUE(waitFlag(block.entered, std::chrono::seconds(10)));
  std::atomic<bool> cleared{false};
  std::atomic<bool> leftBeforeCleared{false};
  std::thread owner([&] {
    c.client.setCloseCallback(nullptr, nullptr);
    leftBeforeCleared = block.left.load();
    cleared = true;
  });
  // A clear that does not wait returns at once; give it the time to show that.
  EXPECT_FALSE(waitFlag(cleared, std::chrono::milliseconds(300)));
  block.release = true;
  owner.join();
  EXPECT_TRUE(leftBeforeCleared.load());
}

std::atomic<int> gTornPairs{0};
int32_t expectOwnData(int32_t, void* user) {
  if (user == nullptr) ++gTornPairs;
  return 0;
}

// One thread sets and clears the pair over and over while the service closes the connection
// again and again: the callback that runs always comes with its own user data.
TEST(CmdClientConcurrency, CloseCallbackAndUserDataAreReadAsOnePair) {
  MediaPlatform platform({.rules = {R"({"service":"media","op":"addCamera","mode":"close"})"}});
  ASSERT_TRUE(platform.running());
  Client c;
  int tag = 0;
  std::atomic<bool> stop{false};
  std::thread toggler([&] {
    while (!stop) {
      c.client.setCloseCallback(expectOwnData, &tag);
      c.client.setCloseCallback(nullptr, nullptr);
    }
  });
  gTornPairs = 0;
  for (int i = 0; i < 30; ++i) {
    int32_t rc = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((rc = c.client.connectServer(0, serverAt(platform.mediaPort()))) != 0 &&
           std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(rc, 0) << i;
    AddCameraResult camera;
    EXPECT_EQ(c.client.addCamera(cameraParams(), camera), -1);
  }
  stop = true;
  toggler.join();
  (void)c.client.disconnect();  // the service closed on the last addCamera: maybe nothing to end
  EXPECT_EQ(gTornPairs.load(), 0);
}

}  // namespace
}  // namespace rv
