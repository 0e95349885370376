// The platform agent driven by hand: bytes fed as its links would receive them, bus
// requests dispatched on the test's thread, and the router's queue read back.
#include "modules/platform_agent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cmdproto/ops/control_service_ops.h"
#include "modules/module_router.h"
#include "tests/modules/command_platform.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

// A router that keeps what reaches it instead of routing it.
class CapturingRouter final : public CModuleRouter {
 public:
  // Dispatches on the calling thread until dispatchOne returns something other than 0, then
  // returns a copy of everything captured so far. Nothing is removed from seen, so the result is
  // cumulative: after one reply and then another, the second drain returns two envelopes, not one.
  std::vector<BusEnvelope> drain() {
    while (dispatchOne() == 0) {
    }
    return seen;
  }
  // Public so that a test running several cases on one router can clear it between them.
  std::vector<BusEnvelope> seen;

 protected:
  // Takes the place of routing: the envelope is copied and goes no further, so a test sees exactly
  // what the agent sent to the router.
  int32_t onMessage(BusEnvelope& e) override {
    seen.push_back(e);
    return 0;
  }
};

// Builds one complete framed response. Content-Length is computed from the wrapped body, so the
// framing stays right even when the elements are broken XML. The sequence in the CFL_Asynch line
// is what pairs the response with a pending command; the header's session stays 0 whatever a
// session element says.
std::string response(int status, const char* operation, int sequence, const std::string& elements) {
  const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<body>\n" + elements + "</body>\n";
  return "HTTP/1.1 " + std::to_string(status) +
         " X\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCFL_Asynch:version=1.0.0.0&operation=" + operation + "&session=0&sequence=" + std::to_string(sequence) +
         "&unit=DMS&id=0\r\n\r\n" + body;
}

// With withIds false, clientid and token are absent rather than empty, which lets a test tell a
// kept value from an overwritten one.
std::string addClientElements(bool withIds) {
  std::string e =
      "<ip>127.0.0.1</ip><devip>127.0.0.1</devip><port>7001</port><prot>1</prot><session>3</session>"
      "<devport>7002</devport>";
  if (withIds) e += "<clientid>1234</clientid><token>55</token>";
  return e;
}

// The router is declared before the agent because the agent is given its address: members are
// destroyed in reverse order, so the agent goes first and its pointer stays valid throughout its
// life.
struct PlatformAgentTest : ::testing::Test {
  CapturingRouter router;
  CPlatformAgent agent{1, &router};

  // The control module's request `code`, awaiting the response of command sequence seq.
  // Returns the key it is stored under.
  int32_t expect(int32_t code, int32_t seq, const char* textB = "12$velar$") {
    // Two records are set up, as if the command had already gone out: the original request, stored
    // under a key, and a placeholder carrying the command's sequence and that key. A response is
    // matched to the placeholder by sequence, and the key then leads to the request to be
    // answered.
    BusEnvelope r;
    r.message.code = code;
    // Differs from the command's own sequence, so a reply carrying 501 for command 1 shows that
    // the number came from the stored request and not from the response.
    r.message.sequence = 500 + seq;
    setBusText(r.message.textB, textB);
    r.sourceKind = static_cast<int32_t>(ModuleKind::kControl);
    r.destKind = static_cast<int32_t>(ModuleKind::kAgent);
    r.destId = 1;
    BusEnvelope placeholder;
    placeholder.message.sequence = seq;
    // The request has to be stored first, since the placeholder carries the key this returns.
    placeholder.message.storedKey = agent.storeRequest(r);
    agent.keepPending(placeholder);
    return placeholder.message.storedKey;
  }
  // The bytes need not be a whole message; a test may pass half of one and the rest in a later
  // call.
  void feed(int32_t link, const std::string& bytes) {
    agent.feedLink(link, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  }
};

TEST_F(PlatformAgentTest, AddClientResponseSetsIdsAndAReplyLackingThemKeepsThem) {
  expect(bus_code::kDmsAddClient, 1);
  feed(CPlatformAgent::kControlLink, response(200, "dmsAddClient", 1, addClientElements(true)));
  auto seen = router.drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message.code, bus_code::kDmsAddClient);
  EXPECT_EQ(seen[0].message.result, 0);
  EXPECT_EQ(seen[0].message.sequence, 501) << "the reply answers the control module's request";
  EXPECT_EQ(seen[0].destKind, static_cast<int32_t>(ModuleKind::kControl));
  ASSERT_NE(seen[0].message.attachment, nullptr);
  EXPECT_EQ(seen[0].message.attachment->classOperation(), kOpDmsAddClient);
  EXPECT_TRUE(agent.loggedIn());
  EXPECT_EQ(agent.clientId(), 1234u);
  EXPECT_EQ(agent.token(), 55u);

  // A second round on the same agent, now without the two elements. The router still holds the
  // first reply, hence the count of two below.
  expect(bus_code::kDmsAddClient, 2);
  feed(CPlatformAgent::kControlLink, response(200, "dmsAddClient", 2, addClientElements(false)));
  EXPECT_EQ(router.drain().size(), 2u);
  EXPECT_EQ(agent.clientId(), 1234u) << "an element left out keeps the agent's value";
  EXPECT_EQ(agent.token(), 55u);
}

TEST_F(PlatformAgentTest, StatusOutside2xxAnswers6WithTheStatus) {
  expect(bus_code::kDmsAddClient, 1);
  // The body is a complete, valid login answer with both ids, so the status alone must keep the
  // agent from logging in and the reply from carrying an attachment.
  feed(CPlatformAgent::kControlLink, response(404, "dmsAddClient", 1, addClientElements(true)));
  auto seen = router.drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message.result, bus_result::kHttpStatus);
  EXPECT_EQ(seen[0].message.valueA, 404);
  EXPECT_EQ(seen[0].message.attachment, nullptr);
  EXPECT_FALSE(agent.loggedIn());
}

TEST_F(PlatformAgentTest, EachLinkFramesItsOwnBytes) {
  expect(bus_code::kConnectDms, 1);
  expect(bus_code::kGrantClient, 2);
  const std::string a = response(200, "cuConnectToDMS", 1, "<session>77</session>");
  const std::string b = response(200, "dmsGrantClient", 2, "<session>1</session><useless></useless>");
  // The management link's message is cut in half and a whole control link message arrives in
  // between. With one shared buffer the second would land inside the first and spoil both. The
  // grant completes first, so its reply is first in the router.
  feed(CPlatformAgent::kManagementLink, a.substr(0, a.size() / 2));
  feed(CPlatformAgent::kControlLink, b);
  feed(CPlatformAgent::kManagementLink, a.substr(a.size() / 2));
  auto seen = router.drain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message.code, bus_code::kGrantClient);
  EXPECT_EQ(seen[1].message.code, bus_code::kConnectDms);
  EXPECT_EQ(agent.session(), 77u);
  CacheGrantRecord g;
  // The grant is filed under the part of the request's textB before the first '$': "12$velar$"
  // gives "12".
  ASSERT_EQ(router.recordCache()->findGrant("12", g), module_result::kOk);
  EXPECT_EQ(g.agentId, 1);
}

TEST_F(PlatformAgentTest, UndecodableAndUnaskedResponsesAreDroppedAndTheLinkGoesOn) {
  expect(bus_code::kConnectDms, 1);
  expect(bus_code::kConnectDms, 2);
  // The truncated element still has a matching Content-Length, so the message is framed properly
  // and fails at decoding; the next message therefore starts at the right byte.
  feed(CPlatformAgent::kManagementLink, response(200, "cuConnectToDMS", 1, "<session>7</sess"));      // no XML
  feed(CPlatformAgent::kManagementLink, response(200, "cuConnectToDMS", 9, "<session>8</session>"));  // not asked
  feed(CPlatformAgent::kManagementLink, response(200, "cuConnectToDMS", 2, "<session>9</session>"));
  auto seen = router.drain();
  // One reply for three responses: sequence 2 answers the request numbered 500 + 2. Neither the
  // undecodable response nor the one for sequence 9 produces an envelope or changes the session.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message.sequence, 502);
  EXPECT_EQ(agent.session(), 9u);
}

// No request is set up beforehand. The alarm arrives as a POST with a key=value body instead of a
// status line with XML, and must leave as a notification from agent 1.
TEST_F(PlatformAgentTest, UnsolicitedAlarmBecomesOneNotification) {
  const std::string body = "type=1&status=1&channelno=2&alarmLevel=3&alarmTime=4&devtype=0&id=12&message=m";
  const std::string alarm =
      "POST http://127.0.0.1:7001/cuAlarm HTTP/1.1\r\nContent-Type: application/octet-stream\r\n"
      "Content-Length: " +
      std::to_string(body.size()) +
      "\r\nCFL_Asynch:version=1.0.0.0&operation=cuAlarm&session=0&sequence=5&unit=DMS&id=0\r\n\r\n" + body;
  feed(CPlatformAgent::kManagementLink, alarm);
  auto seen = router.drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message.code, bus_code::kAlarm);
  EXPECT_EQ(seen[0].message.kind, static_cast<int32_t>(BusKind::kNotification));
  EXPECT_EQ(seen[0].destKind, static_cast<int32_t>(ModuleKind::kKind4));
  EXPECT_EQ(seen[0].sourceId, 1);
  ASSERT_NE(seen[0].message.attachment, nullptr);
  EXPECT_EQ(seen[0].message.attachment->classOperation(), kOpCuAlarm);
}

TEST_F(PlatformAgentTest, RequestsThatCannotGoOutAreAnsweredAtOnce) {
  struct Case {
    int32_t code;
    const char* textA;
    int32_t result;
  };
  const Case cases[] = {
      {bus_code::kAddDvr, "127.0.0.1$user$", bus_result::kNotFound},        // only two '$'
      {bus_code::kAddDvr, "127.0.0.1$user$pw$", bus_result::kQueueFailed},  // the control link never connected
      {bus_code::kConnect, "", bus_result::kConnectFailed},
      {bus_code::kDmsAddClient, "", bus_result::kQueueFailed},
      {1899, "", bus_result::kNoHandler},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // Needed because drain is cumulative: without it the second case would see two envelopes and
    // fail the size check.
    router.seen.clear();
    BusEnvelope r;
    r.message.code = c.code;
    setBusText(r.message.textA, c.textA);
    setBusText(r.message.textB, "12$velar$");
    r.sourceKind = static_cast<int32_t>(ModuleKind::kControl);
    r.destKind = static_cast<int32_t>(ModuleKind::kAgent);
    EXPECT_EQ(agent.post(r), module_result::kOk);
    // The post merely queues the request; this call runs its handler on the test's thread, so the
    // answer is at the router before the drain.
    agent.dispatchOne();
    auto seen = router.drain();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].message.result, c.result);
  }
  // A request that failed must leave nothing waiting to be sent on either link.
  EXPECT_EQ(agent.sendTableSize(CPlatformAgent::kManagementLink) + agent.sendTableSize(CPlatformAgent::kControlLink),
            0u);
  // No control link has been opened on this agent, so the management link has no address to match
  // and the open is refused with -1.
  EXPECT_EQ(agent.openLinkA("127.0.0.1", 0), -1);
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

TEST_F(PlatformAgentTest, ManagementLinkGoesOnlyToTheControlLinksAddressAndEachLinkConnectsOnce) {
  test::CommandPlatform p;
  ASSERT_TRUE(p.running());
  ASSERT_GE(agent.openLinkB("127.0.0.1", p.controlPort()), 0);
  EXPECT_EQ(agent.controlLinkAddress(), "127.0.0.1");
  // The comparison is made on the text, not on the resolved host, so "localhost" is refused
  // although it commonly means the same machine.
  EXPECT_EQ(agent.openLinkA("localhost", p.dmsPort()), -1) << "another address text than the control link's";
  EXPECT_EQ(agent.managementLinkAddress(), "");
  EXPECT_GE(agent.openLinkA("127.0.0.1", p.dmsPort()), 0);
  EXPECT_EQ(agent.managementLinkPort(), p.dmsPort());
  // Port 1 would fail if it were tried. The result 0 and the unchanged port below show that the
  // existing connection is kept and the new arguments are ignored.
  EXPECT_EQ(agent.openLinkA("127.0.0.1", 1), 0) << "connected once and never again";
  EXPECT_EQ(agent.managementLinkPort(), p.dmsPort());
  ASSERT_TRUE(p.waitFor("\"event\": \"connect\"", 2));
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

BusEnvelope cameraRequest(int32_t code, int32_t sequence) {
  BusEnvelope r;
  r.message.code = code;
  r.message.kind = static_cast<int32_t>(BusKind::kRequest);
  r.message.sequence = sequence;
  setBusText(r.message.textB, "12");
  r.sourceKind = static_cast<int32_t>(ModuleKind::kControl);
  r.destKind = static_cast<int32_t>(ModuleKind::kAgent);
  return r;
}

// Also used as the body for cuCameraOperation with status 500, where the status decides the
// result.
const std::string kPtzAnswer = "<clientname>c</clientname><level>1</level><useless></useless>";

TEST_F(PlatformAgentTest, AcceptedAddClientLogsInEvenWhenItsRequestWasGivenUp) {
  const int32_t key = expect(bus_code::kDmsAddClient, 1);
  BusEnvelope gone;
  // Removes the stored request but leaves the pending placeholder, so the response is still
  // recognised while its key leads to no request.
  ASSERT_EQ(agent.takeStored(key, gone), module_result::kOk);  // as a full stored table gives up its oldest entry
  feed(CPlatformAgent::kControlLink, response(200, "dmsAddClient", 1, addClientElements(true)));
  EXPECT_TRUE(router.drain().empty()) << "nobody to answer";
  EXPECT_TRUE(agent.loggedIn());
}

TEST_F(PlatformAgentTest, CameraCommandRequestsAreAnsweredInOrderByTheirResponsesOrTheLinksClose) {
  test::CommandPlatform p;
  ASSERT_TRUE(p.running());
  ASSERT_GE(agent.openLinkB("127.0.0.1", p.controlPort()), 0);
  ASSERT_GE(agent.openLinkA("127.0.0.1", p.dmsPort()), 0);
  // Each request gets its own sequence, 600 plus its code, so the replies can be told apart
  // although the commands themselves all go out with sequence 0.
  for (int32_t code : {bus_code::kPtz, bus_code::kCameraOperation, bus_code::kSit}) {
    EXPECT_EQ(agent.post(cameraRequest(code, 600 + code)), module_result::kOk);
    agent.dispatchOne();
  }
  EXPECT_EQ(agent.awaitingCount(), 3u);
  EXPECT_TRUE(router.drain().empty()) << "no answer before the platform's";
  // Camera commands go out with sequence 0, and so come their responses, in order.
  feed(CPlatformAgent::kManagementLink, response(200, "cuPtz", 0, kPtzAnswer));
  // Second in, so it belongs to the second command waiting. The failed status is reported to that
  // request alone, and kSit goes on waiting.
  feed(CPlatformAgent::kManagementLink, response(500, "cuCameraOperation", 0, kPtzAnswer));
  auto seen = router.drain();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].message.sequence, 600 + bus_code::kPtz);
  EXPECT_EQ(seen[0].message.result, bus_result::kOk);
  EXPECT_EQ(seen[0].destKind, static_cast<int32_t>(ModuleKind::kControl));
  EXPECT_EQ(seen[1].message.sequence, 600 + bus_code::kCameraOperation);
  EXPECT_EQ(seen[1].message.result, bus_result::kHttpStatus);
  EXPECT_EQ(seen[1].message.valueA, 500);

  // Closing the link answers whatever still waits on it, here just kSit; the two already answered
  // get no second reply.
  agent.onClose(CPlatformAgent::kManagementLink, 0);
  seen = router.drain();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].message.sequence, 600 + bus_code::kSit);
  EXPECT_EQ(seen[2].message.result, bus_result::kLinkClosed) << "its link closed before the answer";
  EXPECT_FALSE(agent.loggedIn());
  EXPECT_EQ(agent.post(cameraRequest(bus_code::kPrePoint, 700)), module_result::kOk);
  agent.dispatchOne();
  seen = router.drain();
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].message.result, bus_result::kLinkClosed) << "a closed link takes no command";
  EXPECT_EQ(agent.awaitingCount(), 0u);
}

BusEnvelope connectDmsRequest(const char* address, int32_t port, const char* second, int32_t secondPort) {
  BusEnvelope r;
  r.message.code = bus_code::kConnectDms;
  r.message.sequence = 900;
  setBusText(r.message.textA, address);
  r.message.valueA = port;
  setBusText(r.message.textB, second);
  r.message.valueB = secondPort;
  r.sourceKind = static_cast<int32_t>(ModuleKind::kControl);
  r.destKind = static_cast<int32_t>(ModuleKind::kAgent);
  return r;
}

// The dmsAddClient response's "ip"/"port" first; when the management link cannot go
// there (another address than the control link's, or nothing listening), its "devip"/"devport".
TEST_F(PlatformAgentTest, ConnectDmsFallsBackToTheSecondAddress) {
  test::CommandPlatform p;
  ASSERT_TRUE(p.running());
  ASSERT_GE(agent.openLinkB("127.0.0.1", p.controlPort()), 0);
  // Port 0 for both addresses, so the fallback is tried and fails as well, and the requester gets
  // a single answer.
  EXPECT_EQ(agent.post(connectDmsRequest("127.0.0.1", 0, "127.0.0.1", 0)), module_result::kOk);
  agent.dispatchOne();
  auto seen = router.drain();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message.result, bus_result::kConnectFailed) << "neither address opens the management link";

  struct Case {
    const char* first;
    int32_t firstPort;
  };
  for (const Case& c : {Case{"localhost", p.dmsPort()}, Case{"127.0.0.1", 1}}) {
    SCOPED_TRACE(c.first);
    CapturingRouter r;
    CPlatformAgent fresh(2, &r);
    ASSERT_GE(fresh.openLinkB("127.0.0.1", p.controlPort()), 0);
    EXPECT_EQ(fresh.post(connectDmsRequest(c.first, c.firstPort, "127.0.0.1", p.dmsPort())), module_result::kOk);
    fresh.dispatchOne();
    EXPECT_TRUE(r.drain().empty()) << "the cuConnectToDMS went out; its answer is to come";
    EXPECT_EQ(fresh.managementLinkAddress(), "127.0.0.1");
    EXPECT_EQ(fresh.managementLinkPort(), p.dmsPort());
    EXPECT_EQ(fresh.sendTableSize(CPlatformAgent::kManagementLink), 1u);
  }
}

// Waits (bounded) until the router holds n envelopes.
std::vector<BusEnvelope> drainUntil(CapturingRouter& router, size_t n) {
  // Since drain is cumulative, n is the total since the router was created, not the number of new
  // envelopes. At the deadline whatever has arrived is returned, so callers must check the size
  // themselves.
  const auto deadline = std::chrono::steady_clock::now() + test::kEventLimit;
  std::vector<BusEnvelope> seen = router.drain();
  while (seen.size() < n && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    seen = router.drain();
  }
  return seen;
}

TEST(PlatformAgentWaitTest, UnansweredCameraCommandEndsAfterTheWaitAndTheNextIsAnswered) {
  test::CommandPlatform::Options o;
  o.misbehave = {R"({"operation": "cuPtz", "mode": "silent", "times": 1})"};
  test::CommandPlatform p(o);
  ASSERT_TRUE(p.running());
  CapturingRouter router;
  PlatformAgentOptions options;
  options.commandAnswerMs = 1000;
  CPlatformAgent agent(1, &router, options);
  ASSERT_GE(agent.openLinkB("127.0.0.1", p.controlPort()), 0);
  ASSERT_GE(agent.openLinkA("127.0.0.1", p.dmsPort()), 0);
  // Queued before the thread starts; the worker picks it up once running. The platform stays
  // silent for this first cuPtz only, so the one-second limit set above ends the wait.
  EXPECT_EQ(agent.post(cameraRequest(bus_code::kPtz, 801)), module_result::kOk);
  ASSERT_EQ(agent.start(), 1);
  auto seen = drainUntil(router, 1);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].message.sequence, 801);
  EXPECT_EQ(seen[0].message.result, bus_result::kNoAnswer);
  // The silent one gave up its place: the next answer is the next command's.
  EXPECT_EQ(agent.post(cameraRequest(bus_code::kPtz, 802)), module_result::kOk);
  seen = drainUntil(router, 2);
  agent.stop();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].message.sequence, 802);
  EXPECT_EQ(seen[1].message.result, bus_result::kOk);
  ASSERT_TRUE(p.waitForRequest("cuPtz", 2));  // answered before its record line is read
  // Exactly two: the unanswered command was reported as failed and not sent again.
  EXPECT_EQ(p.requests("cuPtz").size(), 2u);
}

// An idle agent with both links open blocks until something happens: over a quiet period
// its loop does not go round (a loaded machine only makes it go round less), and a post and
// the stop each take effect at once although nothing else would end the wait.
TEST(PlatformAgentThreadTest, AnIdleAgentSleepsUntilAPostOrTheStopWakesIt) {
  test::CommandPlatform p;
  ASSERT_TRUE(p.running());
  CapturingRouter router;
  CPlatformAgent agent(1, &router);
  ASSERT_GE(agent.openLinkB("127.0.0.1", p.controlPort()), 0);
  ASSERT_GE(agent.openLinkA("127.0.0.1", p.dmsPort()), 0);
  ASSERT_EQ(agent.start(), work_thread_result::kStarted);
  // Taken just after the start, so the worker's first rounds may still fall inside the measured
  // period; the limit of 5 leaves room for them.
  const uint64_t before = agent.rounds();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Polling in 10 ms steps went round about 30 times here.
  EXPECT_LT(agent.rounds() - before, 5u) << "the idle agent woke without cause";

  BusEnvelope unknown;
  unknown.message.code = 1899;  // no handler: answered without the network
  unknown.sourceKind = static_cast<int32_t>(ModuleKind::kControl);
  unknown.destKind = static_cast<int32_t>(ModuleKind::kAgent);
  EXPECT_EQ(agent.post(unknown), module_result::kOk);
  const auto seen = drainUntil(router, 1);
  ASSERT_EQ(seen.size(), 1u) << "the post did not wake the agent";
  EXPECT_EQ(seen[0].message.result, bus_result::kNoHandler);

  const auto stopAsked = std::chrono::steady_clock::now();
  agent.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopAsked, std::chrono::seconds(10)) << "the stop waited";
  EXPECT_FALSE(agent.isRunning());
}

// The channel key names the device and the channel, and a field of 32 bytes keeps 31 of it: a
// device id that fills the field leaves no room for the '$' and the channel.
TEST(PlatformAgentWireTest, ChannelKeyIsCutToTheCommandsField) {
  test::CommandPlatform p;
  ASSERT_TRUE(p.running());
  CapturingRouter router;
  CPlatformAgent agent(1, &router);
  ASSERT_GE(agent.openLinkB("127.0.0.1", p.controlPort()), 0);
  ASSERT_GE(agent.openLinkA("127.0.0.1", p.dmsPort()), 0);
  const std::string wide(40, 'd');
  for (const std::string& device : {std::string("3201000101"), wide}) {
    BusEnvelope n = cameraRequest(bus_code::kCameraOperation, 0);
    n.message.kind = static_cast<int32_t>(BusKind::kNotification);
    setBusText(n.message.textB, device);
    n.message.longB = 12;
    // Both are queued before the agent starts, which fixes their order: the short device id is
    // sent first and the wide one second.
    EXPECT_EQ(agent.post(n), module_result::kOk);
  }
  ASSERT_EQ(agent.start(), 1);
  // The outcome is kept and checked after the stop, so the worker has ended before a failed
  // assertion can leave the test.
  const bool arrived = p.waitForRequest("cuCameraOperation", 2);
  agent.stop();
  ASSERT_TRUE(arrived);
  const auto sent = p.requests("cuCameraOperation");
  ASSERT_EQ(sent.size(), 2u);
  // The closing '&' in both patterns pins the field's end. Device and channel fit here, giving
  // "3201000101$12"; from the 40 characters below exactly 31 must remain, as a 32nd 'd' or a '$'
  // would break the match.
  EXPECT_NE(sent[0].body.find("&cameraid=3201000101$12&"), std::string::npos) << sent[0].body;
  EXPECT_NE(sent[1].body.find("&cameraid=" + std::string(31, 'd') + "&"), std::string::npos) << sent[1].body;
}

}  // namespace
}  // namespace rv
