#include "platform_client/platform_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform_client/device_catalog.h"
#include "tests/platform_client/platform_test_support.h"
#include "tests/platform_client/test_platform.h"
#include "tests/support/debug_capture.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using namespace std::chrono_literals;
using test::gbk;
using test::TestPlatform;

constexpr const char* kLoopback = "127.0.0.1";
// Waits that run out in the test: a reply held back longer than these is sure to miss them.
constexpr PlatformClientTimeouts kShort{400, 400, 1000};
// Waits for replies that must come: far longer than a loaded machine may need, and three
// times the bound (test::kEventLimit) within which a reply that ends a wait is expected.
constexpr PlatformClientTimeouts kPatient{30000, 30000, 3000};

// A client on its own store, connected to the platform.
struct Session {
  explicit Session(TestPlatform& p, PlatformClientTimeouts t = kPatient,
                   std::unique_ptr<IHeartbeatPacer> pacer = std::make_unique<test::ManualPacer>())
      : client(&store, t, std::move(pacer)) {
    connected = p.running() && client.connect(kLoopback, p.loginPort(), 2000) == 0;
    client.setServer(kLoopback, p.loginPort());
  }
  CDataStore store;
  CPlatformClient client;
  bool connected = false;
};

std::vector<uint8_t> sentinel(size_t n) { return std::vector<uint8_t>(n, 'S'); }

TEST(PlatformClientTest, LoginResults) {
  TestPlatform p;
  Session s(p);
  ASSERT_TRUE(s.connected);
  struct Case {
    std::u16string user, password;
    int32_t expected;
  };
  for (const Case& c : {Case{u"nobody", u"x", CPlatformClient::kLoginUnknownUser},
                        Case{u"admin", u"wrong", CPlatformClient::kLoginWrongPassword},
                        Case{u"admin", u"admin123", CPlatformClient::kLoginAccepted},
                        Case{u"值班员", u"夜班2026", CPlatformClient::kLoginAccepted},
                        Case{u"值班员", u"夜班", CPlatformClient::kLoginWrongPassword}}) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.client.login(gbk(c.user).c_str(), gbk(c.password).c_str()), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit) << "answered at once, not after the wait";
    EXPECT_TRUE(s.client.isConnected()) << "the connection is kept for the next try";
  }
  EXPECT_TRUE(p.waitFor("\"command\": 4", 5));
}

TEST(PlatformClientTest, SilenceGivesTheTimeOutResultAndKeepsTheConnection) {
  TestPlatform p(TestPlatform::withRules({R"({"command": 4, "mode": "silent", "times": 1})"}));
  Session s(p, kShort);
  ASSERT_TRUE(s.connected);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.client.login("admin", "admin123"), CPlatformClient::kTimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s) << "the 400 ms wait, not the default 10 s";
  EXPECT_TRUE(s.client.isConnected());
}

TEST(PlatformClientTest, FetchFillsStoreAndCatalogueWithChineseNamesIntact) {
  TestPlatform p;
  Session s(p);
  ASSERT_TRUE(s.connected);
  ASSERT_EQ(s.client.login("admin", "admin123"), 0);
  ASSERT_EQ(s.client.fetchData(), 0);
  EXPECT_EQ(s.store.mediaAddress(), u"127.0.0.1");
  EXPECT_EQ(s.store.mediaPort(), 7554);
  EXPECT_EQ(s.store.controlAddress(), u"127.0.0.2");
  EXPECT_EQ(s.store.controlPort(), 7660);
  EXPECT_EQ(s.store.devices().size(), 4 * DeviceRecord::kBytes);

  CDeviceCatalog catalog;
  catalog.loadDevices(s.store);
  const std::vector<std::u16string> platformOrder = {u"东门录像机", u"A01-大厅编码器", u"仓库NVR", u"备用设备"};
  EXPECT_EQ(catalog.platformOrder(), platformOrder);
  std::vector<std::u16string> keys;
  for (const auto& [k, e] : catalog.getMap()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"A01-大厅编码器", u"东门录像机", u"仓库NVR", u"备用设备"}));

  const DeviceEntry* east = catalog.findDevice(u"东门录像机");
  ASSERT_NE(east, nullptr);
  EXPECT_EQ(east->record.cameraIdBase, "3201000101");
  EXPECT_EQ(east->record.deviceAddress, "127.0.0.1");
  EXPECT_EQ(east->record.devicePort, 8101);
  EXPECT_EQ(east->record.userName, "dvr-east");

  ASSERT_EQ(s.client.queryChannels(gbk(u"仓库NVR")), 0);
  ASSERT_EQ(catalog.loadChannels(u"仓库NVR", s.store), CDeviceCatalog::kDeviceKnown);
  const DeviceEntry* store = catalog.findDevice(u"仓库NVR");
  ASSERT_EQ(store->channelCount(), 3);
  EXPECT_EQ(test::wide(store->channels[0].channelName), u"仓库一号门");
  EXPECT_EQ(test::wide(store->channels[2].channelName), u"装卸区（南）");
  EXPECT_EQ(store->channels[2].channelNumber, 3);
  const StreamParams hd{0, 4, 2048, 1280, 720, 30, 60, 1};
  EXPECT_EQ(store->channels[2].streamParams, hd);

  // A device without channels: the store holds none, the catalogue keeps what it had.
  ASSERT_EQ(s.client.queryChannels(gbk(u"备用设备")), 0);
  EXPECT_TRUE(s.store.channels().empty());
  EXPECT_EQ(catalog.loadChannels(u"备用设备", s.store), CDeviceCatalog::kDeviceKnown);
  EXPECT_EQ(catalog.findDevice(u"备用设备")->channelCount(), 0);
  EXPECT_EQ(p.count("bad_request"), 0u) << "the platform read every request as well formed";
}

// Each misbehaviour of the reply to one command: the result, that it does not take the whole
// wait (unless it is the time-out), and whether the store may change.
TEST(PlatformClientTest, MisbehavingRepliesLeaveNoCorruption) {
  struct Case {
    const char* rule;
    int32_t expected;
    bool devicesReplaced;
    bool stillConnected;
  };
  const Case cases[] = {
      {R"({"command": 1, "mode": "bytewise"})", 0, true, true},
      {R"({"command": 1, "mode": "double"})", 0, true, true},
      {R"({"command": 3, "mode": "double"})", 0, true, true},
      {R"({"command": 1, "mode": "late", "delay_ms": 100})", 0, true, true},
      // Too short for a trailer, or without one: consumed and ignored, the link stays.
      {R"({"command": 1, "mode": "junk_first"})", 0, true, true},
      {R"({"command": 1, "mode": "junk_first", "length": 9})", 0, true, true},
      {R"({"command": 3, "mode": "junk_first", "length": 0})", 0, true, true},
      {R"({"command": 1, "mode": "silent"})", CPlatformClient::kTimedOut, false, true},
      {R"({"command": 1, "mode": "late", "delay_ms": 900})", CPlatformClient::kTimedOut, false, true},
      {R"({"command": 1, "mode": "close_mid"})", CPlatformClient::kFailed, false, false},
      {R"({"command": 1, "mode": "lie_huge"})", CPlatformClient::kFailed, false, false},
      // The short message is ignored; the reply's last bytes then misalign the rest.
      {R"({"command": 1, "mode": "lie_short"})", CPlatformClient::kTimedOut, false, true},
      {R"({"command": 1, "mode": "lie_long"})", CPlatformClient::kTimedOut, false, true},
      {R"({"command": 1, "mode": "cut_body"})", CPlatformClient::kFailed, false, true},
      {R"({"command": 1, "mode": "other", "as_command": 2})", CPlatformClient::kTimedOut, false, true},
      {R"({"command": 3, "mode": "cut_body", "by": 70})", CPlatformClient::kFailed, false, true},
      {R"({"command": 3, "mode": "other", "as_command": 4})", CPlatformClient::kTimedOut, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    test::DebugCapture debug;
    TestPlatform p(TestPlatform::withRules({c.rule}));
    const bool timesOut = c.expected == CPlatformClient::kTimedOut;
    Session s(p, timesOut ? kShort : kPatient);
    ASSERT_TRUE(s.connected);
    s.store.setDevices(sentinel(DeviceRecord::kBytes));
    s.store.setChannels(sentinel(ChannelRecord::kBytes));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(s.client.fetchData(), c.expected);
    EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit);
    EXPECT_EQ(s.store.devices() != sentinel(DeviceRecord::kBytes), c.devicesReplaced);
    if (c.devicesReplaced) {
      EXPECT_EQ(s.store.devices().size(), 4 * DeviceRecord::kBytes);
    }
    EXPECT_EQ(s.store.channels(), sentinel(ChannelRecord::kBytes));
    EXPECT_EQ(s.client.isConnected(), c.stillConnected);
  }
}

TEST(PlatformClientTest, MalformedReplyLeavesTheConnectionUsable) {
  TestPlatform p(TestPlatform::withRules({R"({"command": 1, "mode": "cut_body", "times": 1})"}));
  Session s(p);
  ASSERT_TRUE(s.connected);
  test::DebugCapture debug;
  EXPECT_EQ(s.client.fetchData(), CPlatformClient::kFailed);
  EXPECT_TRUE(debug.contains("body of 1167 bytes does not fit its records"));
  EXPECT_TRUE(s.store.devices().empty());
  EXPECT_EQ(s.client.fetchData(), 0);
  EXPECT_EQ(s.store.devices().size(), 4 * DeviceRecord::kBytes);
}

TEST(PlatformClientTest, LateReplyNeverAnswersAnotherWaitNorReplacesData) {
  // The platform answers in order, so the fetch's replies come behind the late one: the late
  // reply misses the query's wait and comes a second into the fetch's.
  TestPlatform p(TestPlatform::withRules({R"({"command": 2, "mode": "late", "delay_ms": 4000, "times": 1})"}));
  Session s(p, {400, 3000, 1000});
  ASSERT_TRUE(s.connected);
  test::DebugCapture debug;
  EXPECT_EQ(s.client.queryChannels(gbk(u"东门录像机")), CPlatformClient::kTimedOut);
  s.store.setChannels(sentinel(ChannelRecord::kBytes));
  // The late reply (two channels) comes during this fetch, which is not waiting for it.
  ASSERT_EQ(s.client.fetchData(), 0);
  EXPECT_TRUE(
      test::waitUntil([&] { return debug.contains("drop platform channels reply 1: its request stopped waiting"); }));
  EXPECT_EQ(s.store.channels(), sentinel(ChannelRecord::kBytes));
}

TEST(PlatformClientTest, RequestAfterAnUnansweredOneStartsOnAFreshLink) {
  // The late reply misses the first query's wait and comes a second into the second's.
  TestPlatform p(TestPlatform::withRules({R"({"command": 2, "mode": "late", "delay_ms": 4000, "times": 1})"}));
  Session s(p, {400, 3000, 1000});
  ASSERT_TRUE(s.connected);
  EXPECT_EQ(s.client.queryChannels(gbk(u"东门录像机")), CPlatformClient::kTimedOut);
  // Its reply would come during this wait on the old link; the fresh link's is the one taken.
  ASSERT_EQ(s.client.queryChannels(gbk(u"A01-大厅编码器")), 0);
  EXPECT_EQ(s.store.channels().size(), 1 * ChannelRecord::kBytes);
  EXPECT_TRUE(p.waitFor("\"event\": \"connect\"", 2));
}

TEST(PlatformClientTest, ServiceAddressReplyDoesNotAnswerALogin) {
  // The service-address reply carries a result word (0) like the login's. It comes late,
  // after the fetch gave up waiting and while a login the platform never answers waits.
  // The late reply misses the fetch's wait and comes a second into the login's.
  TestPlatform p(TestPlatform::withRules({R"({"command": 3, "mode": "late", "delay_ms": 3000, "times": 1})",
                                          R"({"command": 4, "mode": "silent", "times": 1})"}));
  Session s(p, {4000, 2000, 1000});
  ASSERT_TRUE(s.connected);
  test::DebugCapture debug;
  EXPECT_EQ(s.client.fetchData(), CPlatformClient::kTimedOut);
  EXPECT_EQ(s.client.login("admin", "admin123"), CPlatformClient::kTimedOut)
      << "the late service-address reply answered the login";
  // The platform read the login only after it had sent the late reply, and the client took
  // that reply in during the login's wait.
  EXPECT_TRUE(p.waitFor("\"command\": 4", 1));
  EXPECT_TRUE(test::waitUntil(
      [&] { return debug.contains("drop platform service addresses reply 1: its request stopped waiting"); }));
  EXPECT_EQ(s.client.login("admin", "admin123"), 0);
}

TEST(PlatformClientTest, PeerCloseEndsTheWaitAndTheNextQueryConnectsAfresh) {
  TestPlatform p(TestPlatform::withRules({R"({"command": 2, "mode": "close_mid", "times": 1})"}));
  Session s(p);
  ASSERT_TRUE(s.connected);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.client.queryChannels(gbk(u"仓库NVR")), CPlatformClient::kFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit) << "the lost link ends the 30 s wait";
  EXPECT_FALSE(s.client.isConnected());
  EXPECT_TRUE(s.store.channels().empty()) << "half a reply stores nothing";
  EXPECT_EQ(s.client.queryChannels(gbk(u"仓库NVR")), 0);
  EXPECT_EQ(s.store.channels().size(), 3 * ChannelRecord::kBytes);
}

TEST(PlatformClientTest, NothingIsSentWhileDisconnectedUntilReconnect) {
  TestPlatform p;
  Session s(p);
  ASSERT_TRUE(s.connected);
  s.client.disconnect();
  EXPECT_FALSE(s.client.isConnected());
  EXPECT_EQ(s.client.queryChannels(gbk(u"仓库NVR")), CPlatformClient::kFailed);
  ASSERT_EQ(s.client.reconnect(), 0);
  EXPECT_TRUE(s.client.isConnected());
  EXPECT_EQ(s.client.queryChannels(gbk(u"仓库NVR")), 0);
  ASSERT_TRUE(p.waitFor("\"command\": 2", 1));
  EXPECT_EQ(p.count("\"command\": 2"), 1u);
}

TEST(PlatformClientTest, ConnectFailures) {
  CDataStore store;
  CPlatformClient client(&store, kShort, std::make_unique<test::ManualPacer>());
  int closed;
  {
    TestPlatform p;
    closed = p.loginPort();
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.connect(kLoopback, closed, 30000), CPlatformClient::kFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit) << "a refused connect fails at once";
  EXPECT_FALSE(client.isConnected());
  EXPECT_EQ(client.reconnect(), CPlatformClient::kFailed) << "no server remembered";
  client.setServer(kLoopback, closed);
  EXPECT_EQ(client.reconnect(), CPlatformClient::kFailed);
  EXPECT_EQ(client.login("admin", "admin123"), CPlatformClient::kFailed);
  EXPECT_EQ(client.fetchData(), CPlatformClient::kFailed);
}

TEST(PlatformClientTest, OverlongDeviceIdIsNotSent) {
  TestPlatform p;
  Session s(p);
  ASSERT_TRUE(s.connected);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(s.client.queryChannels(std::string(106, 'd')), CPlatformClient::kFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit) << "waited for a reply";
  EXPECT_EQ(s.client.queryChannels(std::string(105, 'd')), 0);  // an unknown device: no channels
  ASSERT_TRUE(p.waitFor("\"command\": 2", 1));
  EXPECT_EQ(p.count("\"command\": 2"), 1u);
}

TEST(PlatformClientTest, HeartbeatsGoOutInThe101stConnectedPassAndEvery100) {
  TestPlatform p;
  auto pacer = std::make_unique<test::ManualPacer>();
  test::ManualPacer* clock = pacer.get();
  CDataStore store;
  CPlatformClient client(&store, kPatient, std::move(pacer));
  clock->run(0);  // the thread's first pass ran while not connected
  ASSERT_EQ(client.connect(kLoopback, p.loginPort(), 2000), 0);
  client.setServer(kLoopback, p.loginPort());
  const char* heartbeat = "\"command\": 0";
  // The platform logs requests in arrival order: once the n-th login shows, every
  // heartbeat sent before it shows too.
  size_t logins = 0;
  auto loginAndSettle = [&] {
    ASSERT_EQ(client.login("admin", "admin123"), 0);
    ASSERT_TRUE(p.waitFor("\"command\": 4", ++logins));
  };
  clock->run(100);
  loginAndSettle();
  EXPECT_EQ(p.count(heartbeat), 0u);
  clock->run(1);
  EXPECT_TRUE(p.waitFor(heartbeat, 1));
  // Then every 100 connected passes; passes while disconnected neither count nor reset.
  clock->run(49);
  client.disconnect();
  clock->run(150);
  ASSERT_EQ(client.reconnect(), 0);
  clock->run(50);
  loginAndSettle();
  EXPECT_EQ(p.count(heartbeat), 1u);
  clock->run(1);
  EXPECT_TRUE(p.waitFor(heartbeat, 2));
}

TEST(PlatformClientTest, UserNameAndPasswordNeverReachTheDebugOutput) {
  TestPlatform p(TestPlatform::withRules({R"({"command": 4, "mode": "silent", "times": 1})"}));
  test::DebugCapture debug;
  {
    Session s(p, kShort);
    ASSERT_TRUE(s.connected);
    (void)s.client.login("secretuser", "secretpass");
    (void)s.client.login("secretuser", "secretpass");
    (void)s.client.login("admin", "admin123");
  }
  ASSERT_FALSE(debug.lines().empty());
  for (const auto& line : debug.lines()) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find("admin"), std::string::npos) << line;
  }
}

TEST(PlatformClientTest, ProcessWideClientUsesAndDestroysTheProcessStore) {
  TestPlatform p;
  CPlatformClient* client = CPlatformClient::getInstance();
  ASSERT_NE(client, nullptr);
  EXPECT_EQ(CPlatformClient::getInstance(), client);
  ASSERT_NE(CDataStore::existingInstance(), nullptr);
  ASSERT_EQ(client->connect(kLoopback, p.loginPort(), 2000), 0);
  ASSERT_EQ(client->fetchData(), 0);
  CDeviceCatalog catalog;
  catalog.loadDevices();
  EXPECT_EQ(catalog.getMap().size(), 4u);
  CPlatformClient::destroyInstance();
  EXPECT_EQ(CDataStore::existingInstance(), nullptr);
}

}  // namespace
}  // namespace rv
