/*
 * Keeps a copy of each registered request under a rising number until it is taken or dropped, and
 * posts messages to the router it owns. The two are independent: routeRequest neither reads the
 * table nor adds to it.
 */
#include "modules/bus_endpoint.h"

#include "modules/table_entry.h"

namespace rv {

CBusEndpoint::CBusEndpoint(RouterOptions options)
    : router_(std::make_unique<CModuleRouter>(nullptr, std::move(options))) {}

// Members are destroyed in reverse order, which would leave the router until last; resetting it
// first ends it while the table and its lock still exist.
CBusEndpoint::~CBusEndpoint() { router_.reset(); }

void CBusEndpoint::registerRequest(BusMessage& message) {
  ScopedLock lock(tableLock_);
  message.sequence = ++counter_;
  registered_[message.sequence] = message;
}

int32_t CBusEndpoint::takeRequest(int32_t sequence, BusMessage& out) {
  ScopedLock lock(tableLock_);
  return takeEntry(registered_, sequence, out);
}

int32_t CBusEndpoint::dropRequest(int32_t sequence) {
  ScopedLock lock(tableLock_);
  return registered_.erase(sequence) != 0 ? module_result::kOk : module_result::kNotFound;
}

int32_t CBusEndpoint::routeRequest(const BusMessage& message) {
  BusEnvelope e;
  e.message = message;
  e.sourceKind = static_cast<int32_t>(ModuleKind::kClient);
  e.sourceId = 0;
  e.destKind = static_cast<int32_t>(destKindForCode(message.code));
  e.destId = 0;
  return router_->post(e);
}

size_t CBusEndpoint::registeredCount() {
  ScopedLock lock(tableLock_);
  return registered_.size();
}

}  // namespace rv
