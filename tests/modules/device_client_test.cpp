#include "modules/device_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/str_conv.h"
#include "modules/control_module.h"
#include "tests/modules/command_platform.h"
#include "tests/support/debug_capture.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using namespace std::chrono_literals;
using test::CommandPlatform;

// The default scenario's first device: channel 1 of "东门录像机".
constexpr char16_t kChannelKey[] = u"3201000101$1";
constexpr char16_t kLoopback[] = u"127.0.0.1";

// The default waits as long for a reply as the tests wait for any event: a reply that must
// come is given all the time a loaded machine may need.
DeviceClientOptions shortWaits(uint32_t ms = static_cast<uint32_t>(test::kEventLimit.count())) {
  DeviceClientOptions o;
  o.replyTimeoutMs = ms;
  o.router.agent.connectTimeoutSeconds = 1;
  return o;
}

int32_t openEast(CDeviceClient& c, int64_t agent, bool reopen = false) {
  return c.openDevice(reopen, agent, kChannelKey, 1, kLoopback, 8101, u"dvr-east", u"east-pass", 0,
                      CDeviceClient::kStreamTypeDefault, CDeviceClient::kClientIdDefault);
}

std::string ones(size_t n) { return std::string(n, '1'); }

TEST(DeviceClientTest, ChainRunsOnTheRightLinksInOrderAndCommandsCarryTheirBodies) {
  CommandPlatform p;
  ASSERT_TRUE(p.running());
  CDeviceClient client(shortWaits());
  const int32_t agent = client.connectControl(kLoopback, p.controlPort(), u"123456");
  ASSERT_GE(agent, 1);

  ASSERT_TRUE(p.waitForRequest("loginSvr"));  // answered before its record line is read
  auto login = p.requests("loginSvr");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].service, "control");
  EXPECT_EQ(login[0].unit, "OP_CLIENT");
  EXPECT_EQ(login[0].id, 0);
  EXPECT_EQ(login[0].session, 0);
  EXPECT_EQ(login[0].uri, "http://127.0.0.1:" + std::to_string(p.controlPort()) + "/loginSvr");
  EXPECT_EQ(login[0].body, "useless=");

  const int32_t handle = openEast(client, agent);
  ASSERT_GE(handle, 1);
  EXPECT_EQ(client.currentKey(), "3201000101$1");

  ASSERT_TRUE(p.waitForRequest("dmsGrantClient"));
  std::vector<test::PlatformRequest> chain;
  for (auto& r : p.requests())
    if (r.operation != "loginSvr") chain.push_back(r);
  ASSERT_EQ(chain.size(), 4u);
  const int controlLink = login[0].connection;
  struct Step {
    const char* operation;
    const char* service;
    std::string body;
  };
  const Step expected[] = {
      {"dmsAddClient", "control", "token=0&clientid=9&clientname="},
      {"cuConnectToDMS", "dms", "clientid=1001&token=40961"},
      {"addDvr", "control",
       "port=8101&streamtype=1&model=&ip=127.0.0.1&username=dvr-east&userpsw=***&provider=velar&id=3201000101&"
       "devtype=0&useless="},
      {"dmsGrantClient", "control",
       "id=3201000101&reserved=0&diskspace=0&diskfailed=0&clientid=1001&level=1&ptzRight=1&ptzChannel=" + ones(32) +
           "&configRight=0&configChannel=0&alarmRight=0&alarmChannel=0&statusRight=0&videoRight=0&videoChannel=0"},
  };
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[i].operation);
    EXPECT_EQ(chain[i].operation, expected[i].operation);
    EXPECT_EQ(chain[i].service, expected[i].service);
    EXPECT_EQ(chain[i].body, expected[i].body);
    EXPECT_EQ(chain[i].unit, "OP_CLIENT");
    if (chain[i].service == "control") {
      EXPECT_EQ(chain[i].connection, controlLink);
    }
  }
  EXPECT_EQ(chain[1].uri, "http://127.0.0.1:" + std::to_string(p.dmsPort()) + "/cuConnectToDMS");
  EXPECT_EQ(chain[2].uri, "http://:0/addDvr") << "only loginSvr and cuConnectToDMS name their server";
  EXPECT_EQ(p.count("\"userpsw_ok\": true"), 1u) << "the device's password went out in addDvr";

  // Opened already on this connection: nothing is sent. What the client sends next marks
  // the spot: anything the second open sent would be recorded before it.
  const size_t before = p.requests().size();
  EXPECT_EQ(openEast(client, agent), handle);

  (void)client.ptzMove(3, 5);
  (void)client.cameraOperation(16, 2);
  ASSERT_TRUE(p.waitForRequest("cuCameraOperation"));
  const auto all = p.requests();
  ASSERT_GE(all.size(), before + 1);
  EXPECT_EQ(all[before].operation, "cuPtz") << "the second open sent a request";
  auto ptz = p.requests("cuPtz");
  ASSERT_EQ(ptz.size(), 1u);
  EXPECT_EQ(ptz[0].service, "dms");
  EXPECT_EQ(ptz[0].connection, chain[1].connection);
  EXPECT_EQ(ptz[0].body, "direct=3&step=5&clientid=1001&channelno=1&id=3201000101");
  EXPECT_EQ(ptz[0].session, 5001) << "the session the cuConnectToDMS response gave";
  EXPECT_EQ(ptz[0].id, 1001);
  EXPECT_EQ(ptz[0].sequence, 0);
  auto op = p.requests("cuCameraOperation");
  ASSERT_EQ(op.size(), 1u);
  EXPECT_EQ(op[0].body, "clientid=1001&operation=2&id=3201000101&cameraid=3201000101$1&channelno=1&type=2");

  (void)client.sitPosition(100, 200, 0);
  (void)client.gotoPrePoint(5);
  ASSERT_TRUE(p.waitForRequest("cuPrePoint"));
  ASSERT_TRUE(p.waitForRequest("cuSit"));
  ASSERT_EQ(p.requests("cuSit").size(), 1u);
  ASSERT_EQ(p.requests("cuPrePoint").size(), 1u);
  EXPECT_EQ(p.requests("cuSit")[0].body,
            "clientid=1001&pointX=100&pointY=200&pointZ=0&channelno=1&devid=3201000101&cameraid=3201000101$1");
  EXPECT_EQ(p.requests("cuPrePoint")[0].body, "channelno=1&type=1&point=5&clientid=1001&devid=3201000101&filename=");
  EXPECT_EQ(p.requests("cuPrePoint")[0].uri, "http://:0/cuPrePoint?");
}

TEST(DeviceClientTest, SameAddressLayoutReusesTheAgent) {
  CommandPlatform::Options o;
  o.sameLayout = true;
  CommandPlatform p(o);
  ASSERT_TRUE(p.running());
  ASSERT_EQ(p.controlPort(), p.dmsPort());
  CDeviceClient client(shortWaits());
  const int32_t agent = client.connectControl(kLoopback, p.controlPort(), u"123456");
  ASSERT_GE(agent, 1);
  ASSERT_GE(openEast(client, agent), 1);
  ASSERT_TRUE(p.waitForRequest("cuConnectToDMS"));
  auto connect = p.requests("cuConnectToDMS");
  ASSERT_EQ(connect.size(), 1u);
  EXPECT_EQ(connect[0].service, "control");
  EXPECT_NE(connect[0].connection, p.requests("loginSvr")[0].connection)
      << "the management link is a connection of its own";

  EXPECT_EQ(client.connectControl(kLoopback, p.controlPort(), u"123456"), agent);
  EXPECT_EQ(p.requests("loginSvr").size(), 1u) << "the logged-in agent is found again";
  EXPECT_EQ(client.router()->agentCount(), 1u);
}

// Each misbehaviour of the platform and the result the client sees.
struct MisbehaviourCase {
  const char* rule;
  bool failsAtConnect;
  int32_t expected;
};

// A result other than kNoReply comes with the answer, well before the reply wait runs out:
// those cases wait three times as long as any event may take and must end within that limit.
// The kNoReply cases wait out a short reply wait.
void checkMisbehaviours(std::initializer_list<MisbehaviourCase> cases) {
  for (const MisbehaviourCase& c : cases) {
    SCOPED_TRACE(c.rule);
    CommandPlatform::Options o;
    o.misbehave = {c.rule};
    CommandPlatform p(o);
    ASSERT_TRUE(p.running());
    const bool answered = c.expected != CDeviceClient::kNoReply;
    CDeviceClient client(shortWaits(answered ? 3 * static_cast<uint32_t>(test::kEventLimit.count()) : 1500));
    const int32_t agent = client.connectControl(kLoopback, p.controlPort(), u"123456");
    if (c.failsAtConnect) {
      EXPECT_EQ(agent, c.expected);
      continue;
    }
    ASSERT_GE(agent, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(openEast(client, agent), c.expected);
    if (answered) {
      EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit) << "waited out the reply wait";
    }
  }
}

TEST(DeviceClientTest, ErrorStatusesMapToResultCodes) {
  checkMisbehaviours({
      {R"({"operation": "loginSvr", "mode": "status", "status": 500})", true, CDeviceClient::kConnectRefused},
      {R"({"operation": "dmsAddClient", "mode": "status", "status": 404})", false, CDeviceClient::kOpenFailed},
      {R"({"operation": "cuConnectToDMS", "mode": "status", "status": 403})", false, CDeviceClient::kOpenFailed},
      {R"({"operation": "addDvr", "mode": "status", "status": 409})", false, CDeviceClient::kOpenFailed},
  });
}

// These wait out the reply time-out.
TEST(DeviceClientSlowTest, SilenceBrokenBodiesAndClosesGiveNoReply) {
  checkMisbehaviours({
      {R"({"operation": "loginSvr", "mode": "silent"})", true, CDeviceClient::kNoReply},
      {R"({"operation": "dmsAddClient", "mode": "silent"})", false, CDeviceClient::kNoReply},
      {R"({"operation": "dmsGrantClient", "mode": "silent"})", false, CDeviceClient::kNoReply},
      {R"({"operation": "dmsAddClient", "mode": "garbage"})", false, CDeviceClient::kNoReply},
      {R"({"operation": "dmsAddClient", "mode": "close"})", false, CDeviceClient::kNoReply},
  });
}

TEST(DeviceClientSlowTest, UndecodableResponseIsDroppedAndTheLinkGoesOn) {
  CommandPlatform::Options o;
  o.misbehave = {R"({"operation": "dmsAddClient", "mode": "garbage", "times": 1})"};
  CommandPlatform p(o);
  ASSERT_TRUE(p.running());
  // The wait is short for the dropped response, and long enough for the next open's answers.
  CDeviceClient client(shortWaits(3000));
  const int32_t agent = client.connectControl(kLoopback, p.controlPort(), u"123456");
  ASSERT_GE(agent, 1);
  EXPECT_EQ(openEast(client, agent), CDeviceClient::kNoReply);
  EXPECT_GE(openEast(client, agent), 1) << "the next response on the same link is read";
  EXPECT_EQ(p.requests("dmsAddClient").size(), 2u);
  EXPECT_EQ(p.requests("loginSvr").size(), 1u);
}

TEST(DeviceClientTest, ConnectAndOpenArgumentChecks) {
  // Nothing here waits for a reply: a reply wait far beyond the bound below shows one that did.
  CDeviceClient client(shortWaits(3 * static_cast<uint32_t>(test::kEventLimit.count())));
  EXPECT_EQ(client.connectControl(u"", 7660, u"123456"), CDeviceClient::kEmptyAddress);
  EXPECT_EQ(client.openDevice(false, 1, kChannelKey, 1, u"", 8101, u"u", u"p", 0, 1, 9), CDeviceClient::kBadText);
  EXPECT_EQ(client.openDevice(false, 1, kChannelKey, 1, kLoopback, 8101, u"", u"p", 0, 1, 9), CDeviceClient::kBadText);
  EXPECT_EQ(client.openDevice(false, 1, kChannelKey, 3, kLoopback, 8101, u"u", u"p", 0, 1, 9),
            CDeviceClient::kBadMaker);
  // '$' separates the fields of the open request: a text holding one is refused, not split.
  test::DebugCapture debug;
  EXPECT_EQ(client.openDevice(false, 1, kChannelKey, 1, kLoopback, 8101, u"u", u"pa$$", 0, 1, 9),
            CDeviceClient::kBadText);
  EXPECT_TRUE(debug.contains("password holds '$'"));
  EXPECT_EQ(client.openDevice(false, 1, kChannelKey, 1, kLoopback, 8101, u"a$b", u"p", 0, 1, 9),
            CDeviceClient::kBadText);
  // No agent 1: the control module answers 1.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.openDevice(false, 1, kChannelKey, 1, kLoopback, 8101, u"u", u"p", 0, 1, 9),
            CDeviceClient::kOpenFailed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit) << "waited out the reply wait";
  EXPECT_EQ(client.endpoint()->registeredCount(), 0u);
}

TEST(DeviceClientTest, ConnectToAPortWithoutServiceIsRefused) {
  // A port that was just free: nothing listens there.
  int port = 0;
  {
    CommandPlatform p;
    ASSERT_TRUE(p.running());
    port = p.controlPort();
  }
  CDeviceClient client(shortWaits(3000));
  EXPECT_EQ(client.connectControl(kLoopback, port, u"123456"), CDeviceClient::kConnectRefused);
  EXPECT_EQ(client.router()->agentCount(), 0u) << "the agent whose connect failed is removed";
}

TEST(DeviceClientTest, ChannelKeyWithoutDollarIsMadeFromAddressPortAndChannel) {
  CommandPlatform p;
  ASSERT_TRUE(p.running());
  CDeviceClient client(shortWaits());
  const int32_t agent = client.connectControl(kLoopback, p.controlPort(), u"123456");
  ASSERT_GE(agent, 1);
  ASSERT_GE(client.openDevice(false, agent, u"nokey", 2, kLoopback, 5000, u"u", u"p", 0, 1, 9), 1);
  EXPECT_EQ(client.currentKey(), "127.0.0.1:5000$0");
  ASSERT_TRUE(p.waitForRequest("addDvr"));
  auto dvr = p.requests("addDvr");
  ASSERT_EQ(dvr.size(), 1u);
  EXPECT_NE(dvr[0].body.find("provider=kvx&id=127.0.0.1:5000&"), std::string::npos) << dvr[0].body;
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

TEST(DeviceClientTest, UnsolicitedAlarmIsTakenAndTheLinkGoesOn) {
  CommandPlatform::Options o;
  o.misbehave = {R"({"operation": "cuConnectToDMS", "mode": "alarm"})"};
  CommandPlatform p(o);
  ASSERT_TRUE(p.running());
  CDeviceClient client(shortWaits());
  const int32_t agent = client.connectControl(kLoopback, p.controlPort(), u"123456");
  ASSERT_GE(agent, 1);
  ASSERT_GE(openEast(client, agent), 1);
  ASSERT_TRUE(p.waitFor("\"alarm_sent\""));
  (void)client.ptzMove(4, 3);
  ASSERT_TRUE(p.waitForRequest("cuPtz"));
  EXPECT_EQ(p.requests("cuPtz")[0].body, "direct=4&step=3&clientid=1001&channelno=1&id=3201000101");
  EXPECT_EQ(p.requests("cuAlarm").size(), 0u) << "the agent does not answer the platform's request";
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

TEST(DeviceClientSlowTest, LateReplyAfterTheTimeOutLeavesNoTrace) {
  CommandPlatform::Options o;
  // The platform answers in order: a later open's answers come behind the late one, so the
  // wait is long enough for both when the late reply comes after the sleep below.
  o.misbehave = {R"({"operation": "dmsAddClient", "mode": "late", "delay_ms": 3000, "times": 1})"};
  CommandPlatform p(o);
  ASSERT_TRUE(p.running());
  CDeviceClient client(shortWaits(2000));
  const int32_t agent = client.connectControl(kLoopback, p.controlPort(), u"123456");
  ASSERT_GE(agent, 1);
  EXPECT_EQ(openEast(client, agent), CDeviceClient::kNoReply);
  EXPECT_EQ(client.endpoint()->registeredCount(), 0u);
  std::this_thread::sleep_for(1500ms);  // the late reply arrives and is dropped
  EXPECT_EQ(client.endpoint()->registeredCount(), 0u);
  EXPECT_GE(openEast(client, agent), 1) << "a later open is not ended by the stale reply";
  EXPECT_EQ(p.requests("dmsAddClient").size(), 1u) << "the late response had logged the agent in";
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

// The device-management service on a port of its own: every device opened in turn is
// served by the one agent of the control service, so none is refused for want of agents.
TEST(DeviceClientTest, HundredDistinctDevicesInTurnShareOneAgentAndAllGetTheirCommandsThrough) {
  CommandPlatform p;
  ASSERT_TRUE(p.running());
  ASSERT_NE(p.controlPort(), p.dmsPort());
  CDeviceClient client(shortWaits());
  constexpr int kDevices = 100;
  int32_t lastAgent = 0;
  for (int i = 0; i < kDevices; ++i) {
    SCOPED_TRACE(i);
    const int32_t agent = client.connectControl(kLoopback, p.controlPort(), u"123456");
    ASSERT_GE(agent, 1);
    const std::u16string key = toWideString("dev" + std::to_string(i) + "$1");
    ASSERT_GE(client.openDevice(agent != lastAgent, agent, key, 1, kLoopback, 8101, u"dvr-east", u"east-pass", 0,
                                CDeviceClient::kStreamTypeDefault, CDeviceClient::kClientIdDefault),
              1);
    lastAgent = agent;
    ASSERT_EQ(client.ptzMove(1, 3), 0) << "answered by the platform";
  }
  EXPECT_EQ(client.router()->agentCount(), 1u);
  EXPECT_EQ(p.requests("loginSvr").size(), 1u);
  EXPECT_EQ(p.requests("cuConnectToDMS").size(), 1u);
  ASSERT_TRUE(p.waitForRequest("dmsGrantClient", kDevices));
  EXPECT_EQ(p.requests("dmsGrantClient").size(), static_cast<size_t>(kDevices));
  ASSERT_TRUE(p.waitForRequest("cuPtz", kDevices));
  const auto ptz = p.requests("cuPtz");
  ASSERT_EQ(ptz.size(), static_cast<size_t>(kDevices));
  EXPECT_EQ(ptz[kDevices - 1].body, "direct=1&step=3&clientid=1001&channelno=1&id=dev99");
}

// A command for a device no grant names reports it; each kind of command is answered.
TEST(DeviceClientTest, CommandsReportWhetherThePlatformAnsweredThem) {
  CommandPlatform p;
  ASSERT_TRUE(p.running());
  CDeviceClient client(shortWaits());
  EXPECT_EQ(client.ptzMove(1, 3), bus_result::kNotFound) << "nothing opened: no grant, no agent";
  const int32_t agent = client.connectControl(kLoopback, p.controlPort(), u"123456");
  ASSERT_GE(agent, 1);
  ASSERT_GE(openEast(client, agent), 1);
  EXPECT_EQ(client.cameraOperation(15, 1), 0);
  EXPECT_EQ(client.sitPosition(1, 2, 3), 0);
  EXPECT_EQ(client.gotoPrePoint(4), 0);
}

}  // namespace
}  // namespace rv
