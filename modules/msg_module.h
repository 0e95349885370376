#pragma once
// A worker thread with a bounded queue of bus envelopes. Any thread posts envelopes in; the
// module's own thread takes them out one at a time and hands each to a handler by its kind
// (or, with the forward flag, every one to onMessage). The module numbers the requests it
// sends and keeps a copy of each until its reply comes back (pending table), and keeps
// copies of received requests that it will answer later (stored table).
//
// Threads: post, send, storeRequest and takePending may be called from any thread (queue,
// pending and stored tables each have their own lock); dispatchOne and the handlers run on
// the module's thread only, with no module lock held, so a handler may post anywhere.
// Queue and tables are bounded: a full queue refuses the post; a full table gives up its
// oldest entry (a chain whose reply never came).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>

#include "foundation/critical_section.h"
#include "foundation/work_thread.h"
#include "modules/bus_message.h"
#include "modules/module_result.h"
#include "platform/auto_reset_event.h"

namespace rv {

struct MsgModuleLimits {
  size_t queue = 1024;
  size_t table = 256;  // pending and stored entries each
};

class CMsgModule : public CWorkThread {
 public:
  // peer: where send delivers without a target and where automatic replies go (may be
  // null). forward: every envelope goes to onMessage.
  CMsgModule(CMsgModule* peer, bool forward, MsgModuleLimits limits = {});
  ~CMsgModule() override;

  // A module with nothing queued blocks until a post, a stop or a kill wakes it: each of
  // them sets the module's event.
  int32_t stop() override;
  int32_t kill() override;

  // Appends a copy; module_result::kOk, or kQueueFull (no copy is kept, so the attachment's
  // journey ends with the caller's envelope).
  [[nodiscard]] int32_t post(const BusEnvelope& envelope);
  // To target (default: the peer); module_result::kNoTarget with neither. A request first
  // gets the next sequence number and a pending copy. Returns what the post returns.
  [[nodiscard]] int32_t send(BusEnvelope& envelope, CMsgModule* target = nullptr);
  // Keeps a copy under the envelope's sequence (a full table gives up its oldest entry).
  void keepPending(const BusEnvelope& envelope);
  // The key (1, 2, ...) under which a copy of the request is kept.
  [[nodiscard]] int32_t storeRequest(const BusEnvelope& envelope);
  // The pending entry of that sequence, else the stored entry of that key, copied out and
  // erased: module_result::kOk; kNotFound when neither exists (out untouched).
  [[nodiscard]] int32_t takePending(int32_t number, BusEnvelope& out);
  // Only the pending table, by sequence.
  [[nodiscard]] int32_t takePendingEntry(int32_t sequence, BusEnvelope& out);
  // Only the stored table, by key.
  [[nodiscard]] int32_t takeStored(int32_t key, BusEnvelope& out);
  // The next pending sequence number (for senders that number commands themselves).
  int32_t nextSequence() { return ++pendingCounter_; }

  static void makeReply(const BusEnvelope& request, BusEnvelope& reply, int32_t result) {
    reply = makeBusReply(request, result);
  }

  // Handles one queued envelope: module_result::kOk, or kQueueEmpty when there was none.
  int32_t dispatchOne();

  size_t queuedCount();
  size_t pendingCount();
  size_t storedCount();
  CMsgModule* peer() const { return peer_; }

 protected:
  // A nonzero result makes dispatchOne answer the requester with it.
  virtual int32_t onRequest(BusEnvelope& request);
  // `pending` is the copy kept when the request was sent. The reply's attachment stays while
  // the handler or a copy it passes on holds it.
  virtual int32_t onResponse(BusEnvelope& reply, const BusEnvelope& pending);
  virtual int32_t onNotify(BusEnvelope& notification);
  virtual int32_t onMessage(BusEnvelope& envelope);

  int32_t step() override;
  // Waits up to ms for a post (or a stop); returns at once when one is queued.
  void idleWait(uint32_t ms);
  // The same without a limit.
  void idleWaitForever();
  // Called on the posting or stopping thread after every post, stop and kill has set the
  // module's event: a module that waits on more than that event (its sockets) wakes its own wait here.
  virtual void onWake() {}

 private:
  template <class Table>
  void insertBounded(Table& table, int32_t key, const BusEnvelope& e);

  CMsgModule* const peer_;
  const bool forward_;
  const MsgModuleLimits limits_;

  CriticalSection queueLock_;
  std::deque<BusEnvelope> queue_;  // guarded by queueLock_
  platform::AutoResetEvent posted_;

  CriticalSection pendingLock_;
  std::map<int32_t, BusEnvelope> pending_;  // guarded by pendingLock_
  std::atomic<int32_t> pendingCounter_{0};

  CriticalSection storedLock_;
  std::map<int32_t, BusEnvelope> stored_;  // guarded by storedLock_
  std::atomic<int32_t> storedCounter_{0};
};

}  // namespace rv
