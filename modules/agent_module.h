#pragma once
// What the module router and the control module need of a platform agent: its id, whether
// it is logged in, and where its device-management link is connected. CPlatformAgent is the
// real one; tests put scripted agents in its place.
//
// Threads: the three accessors are read on the control module's thread while the agent's
// own thread changes them; implementations make them safe for that.

#include <cstdint>
#include <string>

#include "modules/msg_module.h"

namespace rv {

class CAgentModule : public CMsgModule {
 public:
  CAgentModule(int64_t agentId, CMsgModule* router, MsgModuleLimits limits = {})
      : CMsgModule(router, false, limits), agentId_(agentId) {}

  int64_t agentId() const { return agentId_; }
  virtual bool loggedIn() const = 0;
  // Empty and 0 while the management link has never been connected.
  virtual std::string managementLinkAddress() const = 0;
  virtual int32_t managementLinkPort() const = 0;

 private:
  const int64_t agentId_;
};

}  // namespace rv
