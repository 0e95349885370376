#pragma once
// The hub of the module bus: its thread takes every envelope any module posts to it and
// delivers it by destination kind, to the control module, to one platform agent by id, or
// to the client's callback. It owns the control module, the record cache and the agents,
// creates and removes agents for the control module, and starts and stops every module
// thread.
//
// Threads: onMessage runs on the router's thread. createAgent, removeAgent, the look-ups and
// the kind-6 delivery hold the agent lock for their whole work, so an agent is never deleted
// between its look-up and the queueing of an envelope for it; deleting an agent joins its
// thread (which never takes the agent lock). The callback lock is held while the callback
// runs; the callback must not call back into the router. startAll and stopAll run on the
// owner's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/critical_section.h"
#include "modules/agent_module.h"
#include "modules/msg_module.h"
#include "modules/platform_agent_options.h"
#include "modules/record_cache.h"

namespace rv {

class CControlModule;
class CModuleRouter;

// The client's receiver of kind-7 envelopes: (owner, envelope, context).
using BusCallback = int32_t (*)(void* owner, const BusEnvelope& envelope, void* context);
using AgentFactory = std::function<std::unique_ptr<CAgentModule>(int64_t id, CModuleRouter& router)>;

struct RouterOptions {
  MsgModuleLimits limits;
  PlatformAgentOptions agent;
  // Null: real platform agents with `agent` as their options.
  AgentFactory agentFactory;
  // createAgent refuses (returns 0) with this many agents alive.
  size_t maxAgents = 64;
};

class CModuleRouter : public CMsgModule {
 public:
  explicit CModuleRouter(void* owner = nullptr, RouterOptions options = {});
  ~CModuleRouter() override;

  int32_t setCallback(BusCallback callback, void* context);
  // Starts the socket library, the control module, every agent and the router:
  // module_result::kOk, or kNotStarted when a thread could not be started (stopAll still
  // stops the others and releases the library).
  [[nodiscard]] int32_t startAll();
  // Stops the router, the control module and every agent (joining each) and releases the
  // socket library, once per startAll; a second call does nothing. Deletes nothing.
  int32_t stopAll();

  // A new started agent with the next id (1, 2, ...; never reused); 0 when the table is full
  // or the agent's thread did not start. `address` and `port` name the connect request it
  // serves.
  [[nodiscard]] uint64_t createAgent(std::string_view address = {}, int32_t port = 0);
  [[nodiscard]] bool hasAgent(uint64_t id);
  // kLoggedIn or kLoggedOut, or module_result::kNotFound for an id not in the table.
  static constexpr int64_t kLoggedOut = 0;
  static constexpr int64_t kLoggedIn = 1;
  [[nodiscard]] int64_t agentLoginState(uint64_t id);
  // In ascending id order, the first agent created for exactly this control-service address
  // and port; 0 when none (and for an empty address). The control service is what a connect
  // names: the device-management link may go elsewhere (to a port or host of its own), so a
  // look-up by that link would never find the agent there.
  [[nodiscard]] uint64_t findAgentByAddress(std::string_view address, int32_t port);
  // Stops, joins and deletes the agent; module_result::kOk, or kNotFound for an id not in
  // the table.
  [[nodiscard]] int64_t removeAgent(uint64_t id);
  void destroyAllAgents();
  // Removes every agent but `keep` that nothing can reach any more: no grant record names
  // it and no look-up by its control service would find it. Returns how many went.
  size_t removeUnreachableAgents(uint64_t keep);
  size_t agentCount();

  CRecordCache* recordCache() { return cache_.get(); }
  CControlModule* controlModule() { return control_.get(); }
  void* owner() const { return owner_; }

 protected:
  int32_t onMessage(BusEnvelope& envelope) override;

 private:
  std::unique_ptr<CAgentModule> makeAgent(int64_t id);
  uint64_t findAgentByAddressLocked(std::string_view address, int32_t port);

  void* const owner_;
  const RouterOptions options_;
  std::unique_ptr<CRecordCache> cache_;
  std::unique_ptr<CControlModule> control_;

  struct AgentEntry {
    std::unique_ptr<CAgentModule> agent;
    // The control service of the connect the agent was made for.
    std::string controlAddress;
    int32_t controlPort = 0;
  };

  CriticalSection agentLock_;
  std::map<uint64_t, AgentEntry> agents_;  // guarded by agentLock_
  std::atomic<int32_t> agentCounter_{0};

  CriticalSection callbackLock_;
  BusCallback callback_ = nullptr;  // guarded by callbackLock_
  void* callbackContext_ = nullptr;

  bool started_ = false;  // owner's thread only
};

}  // namespace rv
