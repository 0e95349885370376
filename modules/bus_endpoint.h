#pragma once
// The user-interface side's entry to the module bus: it owns the module router, numbers
// and registers the device access client's requests, and wraps each outgoing message into
// an envelope addressed by its code.
//
// One per device access client, which creates and destroys it (the client is the single
// owner, so no process-wide instance is kept).
//
// Threads: the registered table has its own lock; routeRequest takes no endpoint lock.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>

#include "foundation/critical_section.h"
#include "modules/bus_message.h"
#include "modules/module_result.h"
#include "modules/module_router.h"

namespace rv {

class CBusEndpoint {
 public:
  explicit CBusEndpoint(RouterOptions options = {});
  ~CBusEndpoint();
  CBusEndpoint(const CBusEndpoint&) = delete;
  CBusEndpoint& operator=(const CBusEndpoint&) = delete;

  CModuleRouter* router() { return router_.get(); }

  // Gives the message the next sequence (1, 2, ...) and keeps a copy under it.
  void registerRequest(BusMessage& message);
  // Copies out and erases: module_result::kOk, or kNotFound when none is registered.
  [[nodiscard]] int32_t takeRequest(int32_t sequence, BusMessage& out);
  [[nodiscard]] int32_t dropRequest(int32_t sequence);
  // Posts the message to the router from kind 7 to the kind its code maps to; what the post
  // returns.
  [[nodiscard]] int32_t routeRequest(const BusMessage& message);
  size_t registeredCount();

 private:
  std::unique_ptr<CModuleRouter> router_;
  CriticalSection tableLock_;
  std::map<int32_t, BusMessage> registered_;  // guarded by tableLock_
  std::atomic<int32_t> counter_{0};
};

}  // namespace rv
