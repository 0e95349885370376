/*
 * Carries each envelope on the bus from the router's queue to its destination, and creates, finds
 * and deletes the agents that are among those destinations. The base module, built with the
 * forward flag, hands every envelope to onMessage, which chooses the receiver by destKind. Agents
 * sit in a table keyed by id, and creation, look-up, removal and delivery all take agentLock_; the
 * client callback has a lock of its own. startAll brings up the control module, then the agents,
 * then the router's own thread, and stopAll begins with the router.
 */
#include "modules/module_router.h"

#include <vector>

#include "foundation/time_util.h"
#include "modules/control_module.h"
#include "modules/platform_agent.h"
#include "platform/debug_log.h"

namespace rv {

using platform::debugPrint;

// The router is its own peer, so an envelope sent without a target lands in its own queue and is
// routed like the rest.
CModuleRouter::CModuleRouter(void* owner, RouterOptions options)
    : CMsgModule(this, true, options.limits),
      owner_(owner),
      options_(std::move(options)),
      cache_(std::make_unique<CRecordCache>()),
      control_(std::make_unique<CControlModule>(this, options_.limits)) {}

CModuleRouter::~CModuleRouter() {
  stopAll();
  // Agents go before cache_, because a grant answer handled on an agent's thread writes into the
  // cache through recordCache().
  control_.reset();
  destroyAllAgents();
  cache_.reset();
}

int32_t CModuleRouter::setCallback(BusCallback callback, void* context) {
  ScopedLock lock(callbackLock_);
  callback_ = callback;
  callbackContext_ = context;
  return 0;
}

int32_t CModuleRouter::startAll() {
  if (started_) return module_result::kOk;
  started_ = true;
  socketStartup();
  bool all = control_->start() == work_thread_result::kStarted;
  {
    ScopedLock lock(agentLock_);
    for (auto& [id, entry] : agents_) {
      if (entry.agent->start() != work_thread_result::kStarted) {
        debugPrint("agent %llu: its thread did not start", static_cast<unsigned long long>(id));
        all = false;
      }
    }
  }
  // start() stands left of &&, so the router's thread is started even when an earlier module
  // failed.
  all = start() == work_thread_result::kStarted && all;
  if (!all) debugPrint("module bus: not every module thread started");
  return all ? module_result::kOk : module_result::kNotStarted;
}

int32_t CModuleRouter::stopAll() {
  if (!started_) return 0;
  started_ = false;
  // The router stops first, so it delivers nothing more while the modules behind it go down.
  stop();
  control_->stop();
  {
    ScopedLock lock(agentLock_);
    for (auto& [id, entry] : agents_) entry.agent->stop();
  }
  socketCleanup();
  return 0;
}

std::unique_ptr<CAgentModule> CModuleRouter::makeAgent(int64_t id) {
  if (options_.agentFactory) return options_.agentFactory(id, *this);
  return std::make_unique<CPlatformAgent>(id, this, options_.agent, options_.limits);
}

uint64_t CModuleRouter::createAgent(std::string_view address, int32_t port) {
  ScopedLock lock(agentLock_);
  if (agents_.size() >= options_.maxAgents) {
    debugPrint("no agent for %.*s:%d, %zu agents alive", static_cast<int>(address.size()), address.data(), port,
               agents_.size());
    return 0;
  }
  // Counting up before use makes the first id 1, which leaves 0 free to mean failure. An agent
  // that fails to start still uses up its id.
  const uint64_t id = static_cast<uint32_t>(++agentCounter_);
  std::unique_ptr<CAgentModule> agent = makeAgent(static_cast<int64_t>(id));
  if (!agent || agent->start() != work_thread_result::kStarted) return 0;
  agents_.emplace(id, AgentEntry{std::move(agent), std::string(address), port});
  return id;
}

bool CModuleRouter::hasAgent(uint64_t id) {
  ScopedLock lock(agentLock_);
  return agents_.count(id) != 0;
}

int64_t CModuleRouter::agentLoginState(uint64_t id) {
  ScopedLock lock(agentLock_);
  auto it = agents_.find(id);
  if (it == agents_.end()) return module_result::kNotFound;
  return it->second.agent->loggedIn() ? kLoggedIn : kLoggedOut;
}

// The caller holds agentLock_. The map runs in ascending id order, so the first match is the
// lowest id.
uint64_t CModuleRouter::findAgentByAddressLocked(std::string_view address, int32_t port) {
  if (address.empty()) return 0;  // agents made without a control service are found by no look-up
  for (auto& [id, entry] : agents_) {
    if (entry.controlPort == port && entry.controlAddress == address) return id;
  }
  return 0;
}

uint64_t CModuleRouter::findAgentByAddress(std::string_view address, int32_t port) {
  ScopedLock lock(agentLock_);
  return findAgentByAddressLocked(address, port);
}

int64_t CModuleRouter::removeAgent(uint64_t id) {
  ScopedLock lock(agentLock_);
  auto it = agents_.find(id);
  if (it == agents_.end()) return module_result::kNotFound;
  std::unique_ptr<CAgentModule> agent = std::move(it->second.agent);
  agents_.erase(it);
  agent.reset();  // stops and joins its thread, closes its links
  return module_result::kOk;
}

void CModuleRouter::destroyAllAgents() {
  ScopedLock lock(agentLock_);
  agents_.clear();
}

size_t CModuleRouter::removeUnreachableAgents(uint64_t keep) {
  ScopedLock lock(agentLock_);
  std::vector<uint64_t> gone;
  for (auto& [id, entry] : agents_) {
    if (id == keep || cache_->grantNamesAgent(static_cast<int64_t>(id))) continue;
    // If agents 3 and 5 serve the same address and port, the look-up yields 3, so 5 goes. Ids are
    // collected first because erasing inside the loop would invalidate its iterator.
    if (findAgentByAddressLocked(entry.controlAddress, entry.controlPort) != id) gone.push_back(id);
  }
  for (uint64_t id : gone) {
    debugPrint("remove agent %llu, no look-up reaches it", static_cast<unsigned long long>(id));
    agents_.erase(id);
  }
  return gone.size();
}

size_t CModuleRouter::agentCount() {
  ScopedLock lock(agentLock_);
  return agents_.size();
}

int32_t CModuleRouter::onMessage(BusEnvelope& e) {
  switch (static_cast<ModuleKind>(e.destKind)) {
    case ModuleKind::kControl:
      (void)control_->post(e);  // a full queue logs the drop; the attachment ends with e
      return 0;
    case ModuleKind::kAgent: {
      ScopedLock lock(agentLock_);
      auto it = agents_.find(static_cast<uint64_t>(e.destId));
      if (it != agents_.end()) {
        (void)it->second.agent->post(e);  // as above
        return 0;
      }
      break;  // no such agent: dropped without an answer
    }
    case ModuleKind::kClient: {
      ScopedLock lock(callbackLock_);
      if (callback_ != nullptr) {
        callback_(owner_, e, callbackContext_);
        return 0;
      }
      break;
    }
    default:
      if (e.message.busKind() == BusKind::kRequest) {
        // The requester gets an answer instead of waiting for its time-out; the reply passes
        // through onMessage again as an envelope of its own.
        BusEnvelope reply = makeBusReply(e, bus_result::kNoHandler);
        (void)send(reply, this);  // to its own queue; a full one logs the drop
        return 0;
      }
      if (e.message.busKind() == BusKind::kReply) {
        BusEnvelope pending;
        (void)takePending(e.message.sequence, pending);
      }
      break;
  }
  return 0;  // what is dropped here ends with e, attachment and all
}

}  // namespace rv
