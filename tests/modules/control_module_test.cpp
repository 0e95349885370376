// The router and the control module with scripted agents in place of platform agents.
#include "modules/control_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmdproto/ops/camera_ops.h"
#include "cmdproto/ops/control_service_ops.h"
#include "modules/module_router.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using namespace std::chrono_literals;

// What every scripted agent does and saw.
struct Script {
  // Agents work on threads of their own while the test reads and changes the script, so shared
  // fields are reached under this mutex. Tests write them without it only before their first
  // connect, when no agent exists yet.
  std::mutex mutex;
  std::condition_variable cv;
  // A code without an entry is answered 0, so a test names only the steps that are to fail:
  // results[1804] = 6 fails that step and leaves the others successful.
  std::map<int32_t, int32_t> results;  // bus code -> result the agent answers
  // Works together with each agent's own flag: false makes every agent report itself logged out,
  // while true alone logs none in.
  bool loggedIn = true;
  bool refuseStart = false;           // the agents' threads do not start (as when none can be made)
  int32_t presetStatus = 0;           // status of the cuPrePoint response attached to a 1404 reply; 0: none
  std::string managementLinkAddress;  // the management link as the agents report it once 1802 succeeded
  int32_t managementLinkPort = 0;
  struct Seen {
    int64_t agent;
    BusMessage message;
  };
  // One list for all agents, in order of arrival. Tests index it directly: after one connect and
  // one open, entry 0 is 1407, entry 1 is 1804 and entry 2 is 1802.
  std::vector<Seen> seen;

  // Called before the agent replies, so a test that has its reply can rely on the request being
  // listed already.
  void record(int64_t agent, const BusMessage& m) {
    std::lock_guard lock(mutex);
    seen.push_back({agent, m});
    cv.notify_all();
  }
  std::vector<int32_t> codes() {
    std::lock_guard lock(mutex);
    std::vector<int32_t> out;
    for (auto& s : seen) out.push_back(s.message.code);
    return out;
  }
  // True as soon as n or more messages are listed, so it cannot show that no further one follows;
  // a test that needs this must wait a little and compare the size.
  bool waitSeen(size_t n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, test::kEventLimit, [&] { return seen.size() >= n; });
  }
};

class ScriptedAgent final : public CAgentModule {
 public:
  ScriptedAgent(int64_t id, CModuleRouter& router, Script& script)
      : CAgentModule(id, &router), router_(router), script_(script) {}
  // The thread has to end here, while the overrides and members of this class still exist; by the
  // time the base destructor runs they are gone.
  ~ScriptedAgent() override { stop(); }
  // The check has a scope of its own so that the lock is released before the base start: the other
  // overrides take the same mutex, which is not recursive.
  int32_t start() override {
    {
      std::lock_guard lock(script_.mutex);
      if (script_.refuseStart) return work_thread_result::kNotStarted;
    }
    return CAgentModule::start();
  }
  bool loggedIn() const override {
    std::lock_guard lock(script_.mutex);
    return script_.loggedIn && loggedIn_;
  }
  // Stays empty until this agent has answered 1802 with 0, so an agent whose management link
  // failed or was never requested reports no address, and port 0 likewise.
  std::string managementLinkAddress() const override {
    std::lock_guard lock(script_.mutex);
    return managementLinkUp_ ? script_.managementLinkAddress : std::string();
  }
  int32_t managementLinkPort() const override {
    std::lock_guard lock(script_.mutex);
    return managementLinkUp_ ? script_.managementLinkPort : 0;
  }

 protected:
  // Records the request, looks up the scripted result, applies the side effects of a success and
  // sends the reply. The scripted result travels in the reply; the return value is 0 even for a
  // scripted failure.
  int32_t onRequest(BusEnvelope& r) override {
    script_.record(agentId(), r.message);
    int32_t result = 0;
    {
      // This lock must end before the switch, because the management-link and preset cases lock
      // the same mutex again and would deadlock.
      std::lock_guard lock(script_.mutex);
      auto it = script_.results.find(r.message.code);
      if (it != script_.results.end()) result = it->second;
    }
    BusEnvelope reply = makeBusReply(r, result);
    // A scripted failure changes no state: an agent that answers 1804 with 6 stays logged out and
    // attaches no addresses.
    if (result == 0) {
      switch (r.message.code) {
        case bus_code::kDmsAddClient:
          // Only the first success since the last connect carries the addresses for the following
          // step. A later one is a bare 0, which is how a repeated open is told that the login
          // exists already.
          if (!loggedIn_) {
            auto added = std::make_unique<CDmsAddClientResponse>();
            std::snprintf(added->ip, sizeof added->ip, "10.0.0.1");
            added->port = 7001;
            std::snprintf(added->devip, sizeof added->devip, "10.0.0.2");
            added->devport = 7002;
            reply.message.attachment = RefPtr<CCmdMessage>(std::move(added));
            loggedIn_ = true;
          }
          break;
        case bus_code::kConnectDms: {
          std::lock_guard lock(script_.mutex);
          managementLinkUp_ = true;
          break;
        }
        case bus_code::kGrantClient: {
          CacheGrantRecord g;
          g.agentId = agentId();
          const std::string_view t = busText(r.message.textB);
          // The grant is stored under the text before the first '$'. Without a '$', find gives
          // npos and substr takes the whole text.
          router_.recordCache()->storeGrant(t.substr(0, t.find('$')), g);
          break;
        }
        // A new platform connection starts logged out, so the next 1804 attaches the addresses
        // again.
        case bus_code::kConnect:
          loggedIn_ = false;
          break;
        // With presetStatus 0 the reply still has result 0 but no attachment, which lets a test
        // tell a missing response from one with the wrong status. The braces keep the lock out of
        // the scope of the next label.
        case bus_code::kPreset: {
          std::lock_guard lock(script_.mutex);
          if (script_.presetStatus != 0) {
            auto preset = std::make_unique<CCuPrePointResponse>();
            preset->setStatus(script_.presetStatus);
            reply.message.attachment = RefPtr<CCmdMessage>(std::move(preset));
          }
          break;
        }
        default:
          break;
      }
    }
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot be used in
    // a function that returns one.
    EXPECT_EQ(send(reply), module_result::kOk);
    return 0;
  }
  int32_t onNotify(BusEnvelope& n) override {
    script_.record(agentId(), n.message);
    return 0;
  }

 private:
  CModuleRouter& router_;
  Script& script_;
  // Atomic because onRequest uses it without the mutex on the agent's thread while loggedIn() can
  // be asked from another.
  std::atomic<bool> loggedIn_{false};
  bool managementLinkUp_ = false;  // guarded by script_.mutex
};

// A router with scripted agents and the client's side: requests in, replies collected.
class Bus {
 public:
  // The callback is set before the start, so no reply can pass before there is something to
  // collect it. The factory hands each agent a reference to this object's script.
  Bus() {
    RouterOptions o;
    o.agentFactory = [this](int64_t id, CModuleRouter& r) { return std::make_unique<ScriptedAgent>(id, r, script); };
    router = std::make_unique<CModuleRouter>(nullptr, o);
    router->setCallback(&Bus::collect, this);
    EXPECT_EQ(router->startAll(), module_result::kOk);
  }
  // The router must be stopped in the destructor body: the mutex, condition variable and reply
  // list are declared after it and so are destroyed before it, yet collect() uses them from the
  // router's side.
  ~Bus() { router->stopAll(); }

  // Sends a request as the client endpoint does and waits for its reply.
  bool request(BusMessage m, BusMessage& reply, std::chrono::milliseconds wait = test::kEventLimit) {
    m.kind = static_cast<int32_t>(BusKind::kRequest);
    // Each request gets a number of its own, the first being 101. Replies are matched by it, so a
    // late answer to an earlier request is never taken for this one.
    m.sequence = ++sequence_;
    // Posted before mutex_ is taken, as collect() needs that mutex. A reply that arrives in
    // between is not lost, because the wait checks the list before it sleeps.
    post(m);
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, wait, [&] {
      for (auto& r : replies_)
        if (r.sequence == m.sequence) {
          reply = r;
          return true;
        }
      return false;
    });
  }
  // Marks the client as the source and derives the destination from the code; the destination id
  // keeps its default. Kind and sequence are left to the caller.
  void post(const BusMessage& m) {
    BusEnvelope e;
    e.message = m;
    e.sourceKind = static_cast<int32_t>(ModuleKind::kClient);
    e.destKind = static_cast<int32_t>(destKindForCode(m.code));
    EXPECT_EQ(router->post(e), module_result::kOk);
  }
  // Folds three outcomes into one number: the agent id from valueB on success, the negated result
  // on a refusal (answer 1 gives -1), and -100 when no reply came in time.
  int32_t connect(const char* address = "127.0.0.1", int32_t port = 7660) {
    BusMessage m;
    m.code = bus_code::kConnect;
    m.valueA = port;
    setBusText(m.textA, address);
    BusMessage reply;
    if (!request(m, reply)) return -100;
    return reply.result == 0 ? reply.valueB : -reply.result;
  }
  // Returns only whether a reply came; the outcome of the open is in reply.result, so callers
  // check both. Device "12" is sent as "12$velar$".
  bool open(int64_t agent, const char* device, BusMessage& reply) {
    BusMessage m;
    m.code = bus_code::kOpenDevice;
    m.longA = agent;
    m.longB = 9;
    setBusText(m.textA, "127.0.0.1$user$pw$");
    setBusText(m.textB, std::string(device) + "$velar$");
    return request(m, reply);
  }

  // Declared before the router and therefore destroyed after it, since the agents the router holds
  // keep references to the script.
  Script script;
  std::unique_ptr<CModuleRouter> router;

 private:
  // Static so that it can serve as a plain function callback; self is the Bus passed to
  // setCallback. Replies are kept for the life of the Bus and never removed.
  static int32_t collect(void*, const BusEnvelope& e, void* self) {
    auto* bus = static_cast<Bus*>(self);
    std::lock_guard lock(bus->mutex_);
    bus->replies_.push_back(e.message);
    bus->cv_.notify_all();
    return 0;
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<BusMessage> replies_;
  int32_t sequence_ = 100;
};

TEST(ControlModuleTest, OpenOnAFreshAgentRunsTheWholeChain) {
  Bus bus;
  const int32_t agent = bus.connect();
  ASSERT_EQ(agent, 1);
  BusMessage reply;
  ASSERT_TRUE(bus.open(agent, "12", reply));
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(reply.code, bus_code::kOpenDevice);
  // 1407 comes from connect(), the other four from the one open.
  EXPECT_EQ(bus.script.codes(), (std::vector<int32_t>{1407, 1804, 1802, 1805, 1806}));
  // Entry 2 is the 1802 request. It must carry what the agent attached to its 1804 reply; the two
  // addresses and ports all differ, so a swapped pair would show.
  const BusMessage& dms = bus.script.seen[2].message;
  EXPECT_EQ(busText(dms.textA), "10.0.0.1");
  EXPECT_EQ(dms.valueA, 7001);
  EXPECT_EQ(busText(dms.textB), "10.0.0.2");
  EXPECT_EQ(dms.valueB, 7002);
  EXPECT_EQ(busText(bus.script.seen[3].message.textA), "127.0.0.1$user$pw$") << "addDvr gets the stored open";
  CacheGrantRecord g;
  ASSERT_EQ(bus.router->recordCache()->findGrant("12", g), module_result::kOk);
  EXPECT_EQ(g.agentId, 1);
}

TEST(ControlModuleTest, FailingStepEndsTheChainWithItsResult) {
  // The failing step is itself in the expected codes, because an agent records a request before it
  // answers. A failing 1407 is not among the cases: it leaves no agent to open on.
  struct Case {
    int32_t failing;
    int32_t result;
    std::vector<int32_t> codes;
  };
  const Case cases[] = {
      {1804, 6, {1407, 1804}},
      {1802, 3, {1407, 1804, 1802}},
      {1805, 6, {1407, 1804, 1802, 1805}},
      {1806, 5, {1407, 1804, 1802, 1805, 1806}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    // A new Bus for each case, so that agent ids start at 1 and the list of seen codes starts
    // empty.
    Bus bus;
    bus.script.results[c.failing] = c.result;
    const int32_t agent = bus.connect();
    ASSERT_EQ(agent, 1);
    BusMessage reply;
    ASSERT_TRUE(bus.open(agent, "12", reply));
    EXPECT_EQ(reply.result, c.result);
    EXPECT_EQ(bus.script.codes(), c.codes);
  }
}

TEST(ControlModuleTest, GrantRecordSkipsRegistrationAndUnknownAgentIsAnswered1) {
  Bus bus;
  const int32_t agent = bus.connect();
  BusMessage reply;
  ASSERT_TRUE(bus.open(agent, "12", reply));
  ASSERT_EQ(reply.result, 0);
  // Logged in already and granted: the 1804 step answers without attachment, no more steps.
  ASSERT_TRUE(bus.open(agent, "12", reply));
  EXPECT_EQ(reply.result, 0);
  EXPECT_EQ(bus.script.codes(), (std::vector<int32_t>{1407, 1804, 1802, 1805, 1806, 1804}));
  // No agent 99 exists, so the reply cannot come from an agent; the open is answered all the same
  // instead of running into the time limit.
  ASSERT_TRUE(bus.open(99, "12", reply));
  EXPECT_EQ(reply.result, 1);
}

TEST(ControlModuleTest, ConnectReusesTheLoggedInAgentAndReplacesOneThatLostItsLogin) {
  Bus bus;
  bus.script.managementLinkAddress = "127.0.0.1";
  bus.script.managementLinkPort = 7660;  // the management link on the control service's address and port
  ASSERT_EQ(bus.connect(), 1);
  BusMessage reply;
  ASSERT_TRUE(bus.open(1, "12", reply));
  ASSERT_EQ(bus.connect(), 1);
  EXPECT_EQ(bus.router->agentCount(), 1u);
  {
    std::lock_guard lock(bus.script.mutex);
    // Set under the lock because agent 1 is already running. Its own flag stays true, but
    // loggedIn() now reports false and the next connect must not reuse it.
    bus.script.loggedIn = false;
  }
  ASSERT_EQ(bus.connect(), 2) << "a new agent with the next id";
  EXPECT_FALSE(bus.router->hasAgent(1));
  CacheGrantRecord g;
  EXPECT_EQ(bus.router->recordCache()->findGrant("12", g), module_result::kNotFound)
      << "grants are cleared with the agent";
}

TEST(ControlModuleTest, FailedConnectRemovesTheAgent) {
  Bus bus;
  bus.script.results[1407] = 3;
  EXPECT_EQ(bus.connect(), -1) << "answered 1";
  EXPECT_EQ(bus.router->agentCount(), 0u);
}

TEST(ControlModuleTest, DmsOnAPortOfItsOwnStillFindsTheAgentOfTheControlService) {
  Bus bus;
  bus.script.managementLinkAddress = "127.0.0.1";
  bus.script.managementLinkPort = 7700;  // the DMS on a port of its own, the control service on 7660
  BusMessage reply;
  // Six devices, 12 to 17, each with its own connect and open. The counts below must come out as
  // one login, one management link and six grants.
  for (int device = 12; device < 18; ++device) {
    ASSERT_EQ(bus.connect(), 1) << "the agent of 127.0.0.1:7660 again";
    ASSERT_TRUE(bus.open(1, std::to_string(device).c_str(), reply));
    EXPECT_EQ(reply.result, 0);
  }
  EXPECT_EQ(bus.router->agentCount(), 1u);
  const std::vector<int32_t> codes = bus.script.codes();
  EXPECT_EQ(std::count(codes.begin(), codes.end(), bus_code::kConnect), 1) << "one platform login";
  EXPECT_EQ(std::count(codes.begin(), codes.end(), bus_code::kConnectDms), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), bus_code::kGrantClient), 6) << "one grant per device";
  // The codes were copied before this, so the login of the second agent does not disturb the count
  // of one. The last connect shows that agent 1 is still found for port 7660 beside agent 2.
  EXPECT_EQ(bus.connect("127.0.0.1", 7661), 2) << "another control service has an agent of its own";
  EXPECT_EQ(bus.connect("127.0.0.1", 7660), 1);
}

TEST(ControlModuleTest, CameraNotificationsGoToTheGrantedAgent) {
  Bus bus;
  ASSERT_EQ(bus.connect(), 1);
  BusMessage reply;
  ASSERT_TRUE(bus.open(1, "12", reply));
  const size_t before = bus.script.codes().size();
  struct Case {
    int32_t code;
    const char* key;
    bool delivered;
  };
  // Delivery needs both a channel after the '$' and a grant for the device: "12" has no channel
  // and device 13 has no grant. Two of the four arrive, so expected ends at before + 2.
  const Case cases[] = {{1408, "12$3", true}, {1408, "12", false}, {1409, "13$1", false}, {1409, "12$7x", true}};
  size_t expected = before;
  for (const Case& c : cases) {
    BusMessage n;
    n.code = c.code;
    n.kind = static_cast<int32_t>(BusKind::kNotification);
    n.valueA = 16;
    n.longA = key_form::kChannelKey;
    setBusText(n.textA, c.key);
    bus.post(n);
    if (c.delivered) ++expected;
  }
  BusMessage marker;
  bus.post(marker);  // a code no module handles; the router answers nothing for it
  ASSERT_TRUE(bus.script.waitSeen(expected));
  // waitSeen is satisfied by the two wanted messages; the pause gives a wrongly forwarded one time
  // to appear before the exact size is checked.
  std::this_thread::sleep_for(100ms);
  ASSERT_EQ(bus.script.codes().size(), expected);
  const BusMessage& ptz = bus.script.seen[before].message;
  EXPECT_EQ(ptz.code, 1408);
  EXPECT_EQ(busText(ptz.textB), "12");
  EXPECT_EQ(ptz.longB, 3);
  EXPECT_EQ(bus.script.seen[before + 1].message.longB, 7) << "leading digits of the channel";
}

// Kind and sequence are left open because Bus::request() fills them in. The form decides how the
// key is read, and only the channel form uses the "device$channel" text.
BusMessage presetRequest(const char* key, int64_t form = key_form::kChannelKey) {
  BusMessage m;
  m.code = bus_code::kPreset;
  m.valueA = 7;  // point
  m.valueB = 2;  // type
  m.longA = form;
  setBusText(m.textA, key);
  setBusText(m.textB, "plan.xml");
  return m;
}

// The preset request goes to the granted agent; its requester hears 0 only when the
// agent's cuPrePoint response has status exactly 200, and nothing otherwise.
TEST(ControlModuleTest, PresetIsAnsweredOnlyForAStatusOfExactly200) {
  struct Case {
    int32_t status;  // of the attached response; 0: the agent's reply has none
    bool answered;
  };
  const Case cases[] = {{200, true}, {201, false}, {204, false}, {0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Bus bus;
    bus.script.presetStatus = c.status;
    ASSERT_EQ(bus.connect(), 1);
    BusMessage reply;
    ASSERT_TRUE(bus.open(1, "12", reply));
    const size_t before = bus.script.codes().size();
    // An expected silence costs its whole wait, so those cases wait just 300 ms, while the case
    // with an answer returns as soon as it arrives.
    const bool got = bus.request(presetRequest("12$3"), reply, c.answered ? 2000ms : 300ms);
    EXPECT_EQ(got, c.answered);
    if (got) {
      EXPECT_EQ(reply.result, 0);
    }
    // In the unanswered cases no reply proves that the agent has the request, so its arrival is
    // awaited before the entry is read.
    ASSERT_TRUE(bus.script.waitSeen(before + 1));
    const BusMessage& forwarded = bus.script.seen[before].message;
    EXPECT_EQ(forwarded.code, bus_code::kPreset);
    EXPECT_EQ(busText(forwarded.textA), "12") << "the device id in place of the key";
    EXPECT_EQ(forwarded.longA, 3) << "the channel in place of the key form";
    EXPECT_EQ(forwarded.valueA, 7);
    EXPECT_EQ(busText(forwarded.textB), "plan.xml");
  }
}

TEST(ControlModuleTest, PresetAndKind5ResolvesThatFindNothingAreAnswered1) {
  Bus bus;
  ASSERT_EQ(bus.connect(), 1);
  BusMessage reply;
  ASSERT_TRUE(bus.open(1, "12", reply));
  const size_t before = bus.script.codes().size();
  // No grant for device 13; forms 0 and 1 look up camera and device records, which this
  // system never fills.
  for (const BusMessage& m :
       {presetRequest("13$1"), presetRequest("12", key_form::kCameraNumber), presetRequest("12", 1)}) {
    SCOPED_TRACE(busText(m.textA));
    ASSERT_TRUE(bus.request(m, reply));
    EXPECT_EQ(reply.result, bus_result::kNotFound);
  }
  for (int32_t code : {bus_code::kResolve1402, bus_code::kResolve1403, bus_code::kResolve1405}) {
    for (int32_t form : {0, 1}) {
      // The last digit of the trace is the form, the digits before it are the code.
      SCOPED_TRACE(code * 10 + form);
      BusMessage m;
      m.code = code;
      // These codes take the form in valueA, unlike the preset request, which has it in longA.
      m.valueA = form;
      setBusText(m.textA, "12");
      ASSERT_TRUE(bus.request(m, reply));
      EXPECT_EQ(reply.result, bus_result::kNotFound);
    }
  }
  EXPECT_EQ(bus.script.codes().size(), before) << "no agent saw any of them";
}

TEST(ModuleRouterTest, RequestsWithoutModuleAreAnswered2AndAgentIdsAreNeverReused) {
  Bus bus;
  for (int32_t code : {1602, 1001, 2002}) {
    SCOPED_TRACE(code);
    BusMessage m;
    m.code = code;
    BusMessage reply;
    ASSERT_TRUE(bus.request(m, reply));
    EXPECT_EQ(reply.result, bus_result::kNoHandler);
    EXPECT_EQ(reply.kind, 1);
  }
  BusMessage toAgent;
  toAgent.code = 1804;  // kind 6 with destId 0: no such agent, dropped without answer
  BusMessage reply;
  // The wait is short because it runs out in full: the test passes only when no reply comes.
  EXPECT_FALSE(bus.request(toAgent, reply, 200ms));

  EXPECT_EQ(bus.router->createAgent(), 1u);
  EXPECT_EQ(bus.router->createAgent(), 2u);
  EXPECT_EQ(bus.router->removeAgent(1), module_result::kOk);
  EXPECT_EQ(bus.router->removeAgent(1), module_result::kNotFound);
  // The next id is 3 although 1 is free again, so an id kept from a removed agent can never reach
  // a newer one.
  EXPECT_EQ(bus.router->createAgent(), 3u);
  EXPECT_EQ(bus.router->agentLoginState(1), module_result::kNotFound);
  EXPECT_EQ(bus.router->findAgentByAddress("", 0), 0u) << "links never connected are found by no look-up";
}

// A module thread that cannot be made is a failure its caller hears of, not a bus that
// looks started and never answers.
TEST(ModuleRouterTest, AnAgentThreadThatDoesNotStartFailsStartAllAndCreateAgent) {
  Bus bus;
  ASSERT_EQ(bus.router->createAgent(), 1u);
  // Stopping keeps agent 1 in the router, so the startAll below has an agent to start again and
  // meets the refusal.
  EXPECT_EQ(bus.router->stopAll(), 0);
  {
    std::lock_guard lock(bus.script.mutex);
    bus.script.refuseStart = true;
  }
  EXPECT_EQ(bus.router->startAll(), module_result::kNotStarted);
  // 0 is never an agent id, so it can stand for the failure.
  EXPECT_EQ(bus.router->createAgent(), 0u);
  EXPECT_EQ(bus.router->agentCount(), 1u) << "the agent that did not start is not added";
}

TEST(ModuleRouterTest, StopAllTwiceIsHarmless) {
  CModuleRouter router;
  EXPECT_EQ(router.startAll(), module_result::kOk);
  EXPECT_EQ(router.stopAll(), 0);
  // The second stop finds nothing running and must still return 0. The Bus destructor relies on
  // this when a test has stopped the router itself.
  EXPECT_EQ(router.stopAll(), 0);
}

}  // namespace
}  // namespace rv
