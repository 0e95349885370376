#include "modules/msg_module.h"

#include "modules/table_entry.h"
#include "platform/debug_log.h"

namespace rv {

using platform::debugPrint;

CMsgModule::CMsgModule(CMsgModule* peer, bool forward, MsgModuleLimits limits)
    : peer_(peer), forward_(forward), limits_(limits) {}

CMsgModule::~CMsgModule() {
  // A derived module stops its worker in its own destructor; one that did not would leave
  // it blocked for good, and the base's join would never return. Envelopes still queued
  // end their journey with the queue.
  CMsgModule::stop();
}

int32_t CMsgModule::stop() {
  (void)kill();
  return CWorkThread::stop();
}

int32_t CMsgModule::kill() {
  // The request before the wake-up, so the woken worker sees it and does not wait again.
  const int32_t r = CWorkThread::kill();
  posted_.set();
  onWake();
  return r;
}

int32_t CMsgModule::post(const BusEnvelope& envelope) {
  {
    ScopedLock lock(queueLock_);
    if (queue_.size() < limits_.queue) {
      queue_.push_back(envelope);
      lock.unlock();
      posted_.set();
      onWake();
      return module_result::kOk;
    }
  }
  debugPrint("drop bus message %d, queue of %zu envelopes full", envelope.message.code, limits_.queue);
  return module_result::kQueueFull;
}

int32_t CMsgModule::send(BusEnvelope& envelope, CMsgModule* target) {
  CMsgModule* to = target != nullptr ? target : peer_;
  if (to == nullptr) return module_result::kNoTarget;
  if (envelope.message.busKind() == BusKind::kRequest) {
    envelope.message.sequence = nextSequence();
    keepPending(envelope);
  }
  return to->post(envelope);
}

template <class Table>
void CMsgModule::insertBounded(Table& table, int32_t key, const BusEnvelope& e) {
  table[key] = e;
  while (table.size() > limits_.table) {
    debugPrint("bus module gives up request %d of key %d: table of %zu entries full",
               table.begin()->second.message.code, table.begin()->first, limits_.table);
    table.erase(table.begin());
  }
}

void CMsgModule::keepPending(const BusEnvelope& envelope) {
  ScopedLock lock(pendingLock_);
  insertBounded(pending_, envelope.message.sequence, envelope);
}

int32_t CMsgModule::storeRequest(const BusEnvelope& envelope) {
  const int32_t key = ++storedCounter_;
  ScopedLock lock(storedLock_);
  insertBounded(stored_, key, envelope);
  return key;
}

int32_t CMsgModule::takePending(int32_t number, BusEnvelope& out) {
  if (takePendingEntry(number, out) == module_result::kOk) return module_result::kOk;
  return takeStored(number, out);
}

int32_t CMsgModule::takePendingEntry(int32_t sequence, BusEnvelope& out) {
  ScopedLock lock(pendingLock_);
  return takeEntry(pending_, sequence, out);
}

int32_t CMsgModule::takeStored(int32_t key, BusEnvelope& out) {
  ScopedLock lock(storedLock_);
  return takeEntry(stored_, key, out);
}

int32_t CMsgModule::dispatchOne() {
  BusEnvelope e;
  {
    ScopedLock lock(queueLock_);
    if (queue_.empty()) return module_result::kQueueEmpty;
    e = queue_.front();
    queue_.pop_front();
  }
  if (forward_) {
    onMessage(e);
    return module_result::kOk;
  }
  switch (e.message.busKind()) {
    case BusKind::kRequest: {
      const int32_t r = onRequest(e);
      // A full queue has logged the dropped answer; the requester sees its own time-out.
      if (r != bus_result::kOk && peer_ != nullptr) (void)peer_->post(makeBusReply(e, r));
      break;
    }
    case BusKind::kReply: {
      BusEnvelope pending;
      // A reply nobody waits for ends here, with its attachment.
      if (takePendingEntry(e.message.sequence, pending) == module_result::kOk) onResponse(e, pending);
      break;
    }
    case BusKind::kNotification:
      onNotify(e);
      break;
    default:
      break;
  }
  return module_result::kOk;
}

int32_t CMsgModule::onRequest(BusEnvelope&) { return 0; }
int32_t CMsgModule::onResponse(BusEnvelope&, const BusEnvelope&) { return 0; }
int32_t CMsgModule::onNotify(BusEnvelope&) { return 0; }
int32_t CMsgModule::onMessage(BusEnvelope&) { return 0; }

int32_t CMsgModule::step() {
  // A post, a stop and a kill all set posted_, which stays set until a wait takes it, so the
  // idle wait needs no time-out to see any of them.
  if (dispatchOne() == module_result::kQueueEmpty) idleWaitForever();
  return 0;
}

void CMsgModule::idleWait(uint32_t ms) {
  {
    ScopedLock lock(queueLock_);
    if (!queue_.empty()) return;
  }
  if (stopRequested()) return;
  (void)posted_.wait(ms);
}

void CMsgModule::idleWaitForever() {
  {
    ScopedLock lock(queueLock_);
    if (!queue_.empty()) return;
  }
  if (stopRequested()) return;
  posted_.waitForever();
}

size_t CMsgModule::queuedCount() {
  ScopedLock lock(queueLock_);
  return queue_.size();
}
size_t CMsgModule::pendingCount() {
  ScopedLock lock(pendingLock_);
  return pending_.size();
}
size_t CMsgModule::storedCount() {
  ScopedLock lock(storedLock_);
  return stored_.size();
}

}  // namespace rv
