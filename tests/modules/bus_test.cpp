// Bus records, message modules, the endpoint and the record cache.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "cmdproto/ops/control_service_ops.h"
#include "modules/bus_endpoint.h"
#include "modules/bus_message.h"
#include "modules/msg_module.h"
#include "modules/record_cache.h"

namespace rv {
namespace {

// The codes sit on both sides of the range edges, where an off-by-one would show: 1199 still
// belongs to kKind1, while 1200 and 1201 fall in the gap before kKind2 starts at 1202. A code in a
// gap, beyond the last range or below zero maps to kNone.
TEST(BusMessageTest, CodesMapToKindsByClosedRanges) {
  const std::pair<int32_t, ModuleKind> cases[] = {
      {1001, ModuleKind::kNone},  {1002, ModuleKind::kKind1},   {1199, ModuleKind::kKind1},
      {1200, ModuleKind::kNone},  {1201, ModuleKind::kNone},    {1202, ModuleKind::kKind2},
      {1401, ModuleKind::kNone},  {1402, ModuleKind::kControl}, {1599, ModuleKind::kControl},
      {1600, ModuleKind::kNone},  {1602, ModuleKind::kKind5},   {1799, ModuleKind::kKind5},
      {1801, ModuleKind::kNone},  {1802, ModuleKind::kAgent},   {1899, ModuleKind::kAgent},
      {1900, ModuleKind::kNone},  {2001, ModuleKind::kNone},    {2002, ModuleKind::kKind4},
      {2099, ModuleKind::kKind4}, {2100, ModuleKind::kNone},    {-5, ModuleKind::kNone},
  };
  for (auto [code, kind] : cases) EXPECT_EQ(destKindForCode(code), kind) << code;
}

// The route is exchanged as pairs: a request from 7/0 to 6/5 gives a reply from 6/5 to 7/0. The
// sequence must survive the swap, because the asking module finds its pending request by it. The
// second argument of makeBusReply ends up as the result.
TEST(BusMessageTest, ReplySwapsRouteWordsAndKeepsPayload) {
  BusEnvelope req;
  req.message.code = 1802;
  req.message.sequence = 41;
  req.message.valueA = 7;
  setBusText(req.message.textA, "x");
  req.sourceKind = 7;
  req.sourceId = 0;
  req.destKind = 6;
  req.destId = 5;
  const BusEnvelope r = makeBusReply(req, 3);
  EXPECT_EQ(r.sourceKind, 6);
  EXPECT_EQ(r.sourceId, 5);
  EXPECT_EQ(r.destKind, 7);
  EXPECT_EQ(r.destId, 0);
  EXPECT_EQ(r.message.kind, 1);
  EXPECT_EQ(r.message.result, 3);
  EXPECT_EQ(r.message.code, 1802);
  EXPECT_EQ(r.message.sequence, 41);
  EXPECT_EQ(r.message.valueA, 7);
  EXPECT_EQ(busText(r.message.textA), "x");
}

// A text field needs room for 255 characters and a terminator, so 300 characters are cut to 255
// instead of being refused.
TEST(BusMessageTest, TextsKeepAtMost255Characters) {
  BusMessage m;
  setBusText(m.textA, std::string(255, 'a'));
  EXPECT_EQ(busText(m.textA), std::string(255, 'a'));
  EXPECT_EQ(m.textA[255], '\0');
  setBusText(m.textA, std::string(300, 'b'));
  EXPECT_EQ(busText(m.textA), std::string(255, 'b'));
  // The field still holds 255 letters from the call before, so index 200 reads as zero only if the
  // setter clears the whole tail and not just the byte after the text.
  setBusText(m.textA, "short");
  EXPECT_EQ(m.textA[5], '\0');
  EXPECT_EQ(m.textA[200], '\0') << "the rest is zero-padded";
}

// A module whose handlers record what they saw and answer as told.
class ProbeModule : public CMsgModule {
 public:
  using CMsgModule::CMsgModule;
  // What onRequest returns: a value other than 0 makes the module send a reply to its target, and
  // 0 sends none.
  int32_t requestResult = 0;
  int requests = 0, responses = 0, notifies = 0;

 protected:
  int32_t onRequest(BusEnvelope&) override {
    ++requests;
    return requestResult;
  }
  int32_t onResponse(BusEnvelope&, const BusEnvelope&) override {
    ++responses;
    return 0;
  }
  int32_t onNotify(BusEnvelope&) override {
    ++notifies;
    return 0;
  }
};

// The default code 1406 lies in the control range 1402 to 1599. Passing a sequence by hand lets a
// test forge a reply to a request that was never sent.
BusEnvelope envelope(BusKind kind, int32_t code = 1406, int32_t sequence = 0) {
  BusEnvelope e;
  e.message.kind = static_cast<int32_t>(kind);
  e.message.code = code;
  e.message.sequence = sequence;
  return e;
}

TEST(MsgModuleTest, DispatchByKindAndAutomaticReplies) {
  // The peer is declared first because m keeps a pointer to it and must be destroyed before it.
  // Posted envelopes stay queued until dispatchOne is called, which is what makes the counts below
  // exact.
  ProbeModule peer(nullptr, false);
  ProbeModule m(&peer, false);
  EXPECT_EQ(m.dispatchOne(), module_result::kQueueEmpty) << "empty queue";
  EXPECT_EQ(m.requests, 0);

  EXPECT_EQ(m.post(envelope(BusKind::kRequest)), module_result::kOk);
  EXPECT_EQ(m.dispatchOne(), module_result::kOk);
  EXPECT_EQ(peer.queuedCount(), 0u) << "a handler result of 0 answers nothing";

  // With a result of 4 the same request now produces a reply in the peer's queue. That reply
  // carries the request's sequence 9, and since the peer has no pending entry under 9, it drops
  // it.
  m.requestResult = 4;
  EXPECT_EQ(m.post(envelope(BusKind::kRequest, 1406, 9)), module_result::kOk);
  m.dispatchOne();
  ASSERT_EQ(peer.queuedCount(), 1u);
  peer.dispatchOne();
  EXPECT_EQ(peer.responses, 0) << "the reply's sequence 9 was never sent by the peer";

  EXPECT_EQ(m.post(envelope(BusKind::kReply, 1406, 77)), module_result::kOk);
  m.dispatchOne();
  EXPECT_EQ(m.responses, 0) << "a reply whose sequence is not pending reaches no handler";
  EXPECT_EQ(m.post(envelope(BusKind::kNotification)), module_result::kOk);
  m.dispatchOne();
  EXPECT_EQ(m.notifies, 1);
}

TEST(MsgModuleTest, SequencesKeysAndPendingCopies) {
  ProbeModule target(nullptr, false);
  ProbeModule alone(nullptr, false);
  BusEnvelope e = envelope(BusKind::kRequest);
  // A send that fails for want of a target must leave no pending entry, as no reply could ever
  // remove it.
  EXPECT_EQ(alone.send(e), module_result::kNoTarget);
  EXPECT_EQ(alone.pendingCount(), 0u);

  ProbeModule m(&target, false);
  BusEnvelope r = envelope(BusKind::kRequest);
  // The number is written into the caller's envelope, so r can later serve to build the matching
  // reply.
  EXPECT_EQ(m.send(r), 0);
  EXPECT_EQ(r.message.sequence, 1);
  // Sent and stored requests are numbered separately, so key 1 now exists in both tables. The
  // pending count covers only the sent one and stays at 1.
  EXPECT_EQ(m.storeRequest(r), 1) << "the stored counter is its own";
  EXPECT_EQ(m.pendingCount(), 1u);
  BusEnvelope n = envelope(BusKind::kNotification);
  EXPECT_EQ(m.send(n), module_result::kOk);
  EXPECT_EQ(n.message.sequence, 0) << "notifications keep their sequence";

  // The reply to the sent request reaches onResponse with the pending copy.
  EXPECT_EQ(m.post(makeBusReply(r, 0)), module_result::kOk);
  m.dispatchOne();
  EXPECT_EQ(m.responses, 1);
  EXPECT_EQ(m.pendingCount(), 0u);

  // The reply used up the sent entry with key 1, so the first take finds the stored request with
  // that key and removes it, and the second finds neither.
  BusEnvelope out;
  EXPECT_EQ(m.takePending(1, out), module_result::kOk) << "falls back to the stored table by key";
  EXPECT_EQ(m.takePending(1, out), module_result::kNotFound);
}

// The two bounds act differently when full: the queue refuses the newcomer, while the table
// accepts it and evicts its oldest entry.
TEST(MsgModuleTest, QueueAndTablesAreBounded) {
  MsgModuleLimits limits;
  limits.queue = 3;
  limits.table = 2;
  ProbeModule m(nullptr, false, limits);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.post(envelope(BusKind::kNotification)), module_result::kOk);
  EXPECT_EQ(m.post(envelope(BusKind::kNotification)), module_result::kQueueFull);
  EXPECT_EQ(m.queuedCount(), 3u);
  // Keys 1 to 5 are handed out, and with room for two only 4 and 5 remain.
  for (int i = 0; i < 5; ++i) (void)m.storeRequest(envelope(BusKind::kRequest));
  EXPECT_EQ(m.storedCount(), 2u);
  BusEnvelope out;
  EXPECT_EQ(m.takeStored(1, out), module_result::kNotFound) << "the oldest entries went first";
  EXPECT_EQ(m.takeStored(5, out), module_result::kOk);
}

// Each copy of an envelope holds its attachment; whichever way the journey ends (a full
// queue, a reply nobody waits for, a handler, a module that stops with envelopes queued),
// the attachment is back to the test's one reference.
TEST(MsgModuleTest, AttachmentsEndWithTheLastEnvelopeThatHoldsThem) {
  RefPtr<CCmdMessage> attachment(std::make_unique<CDmsAddClientResponse>());
  ASSERT_EQ(attachment->refCount(), 1);
  // The returned envelope is a temporary that holds its own reference until the posting statement
  // ends. The counts are therefore read in later statements, where only the queued copies and the
  // test's own reference remain.
  auto carrying = [&](BusKind kind, int32_t sequence) {
    BusEnvelope e = envelope(kind, 1804, sequence);
    e.message.attachment = attachment;
    return e;
  };
  MsgModuleLimits limits;
  limits.queue = 2;
  {
    // The inner block ends the module's life while one envelope is still queued, so the last count
    // can be checked after its destruction.
    ProbeModule m(nullptr, false, limits);
    EXPECT_EQ(m.post(carrying(BusKind::kReply, 77)), module_result::kOk);
    EXPECT_EQ(m.post(carrying(BusKind::kNotification, 0)), module_result::kOk);
    EXPECT_EQ(attachment->refCount(), 3) << "each queued copy holds it";
    EXPECT_EQ(m.post(carrying(BusKind::kNotification, 0)), module_result::kQueueFull);
    EXPECT_EQ(attachment->refCount(), 3) << "a refused post keeps no copy";
    // The queue is first in, first out: this takes reply 77 and leaves the notification, so the
    // count falls from 3 to 2.
    EXPECT_EQ(m.dispatchOne(), module_result::kOk);
    EXPECT_EQ(attachment->refCount(), 2) << "a reply whose sequence is not pending ends there";
    // Reply 78 raises the count to 3 and queues behind the notification. The next dispatch handles
    // the notification, leaving reply 78 as the envelope that is destroyed with the module.
    EXPECT_EQ(m.post(carrying(BusKind::kReply, 78)), module_result::kOk);
    EXPECT_EQ(m.dispatchOne(), module_result::kOk);
    EXPECT_EQ(m.notifies, 1);
    EXPECT_EQ(attachment->refCount(), 2) << "the notification went through its handler";
  }
  EXPECT_EQ(attachment->refCount(), 1) << "the envelope still queued went with its module";
}

TEST(BusEndpointTest, RegisteredRequestsAndRouting) {
  CBusEndpoint endpoint;
  BusMessage a, b;
  // Registering writes the sequence into the message itself, counting from 1. Taking and dropping
  // both remove the entry, so a repeat of either finds nothing.
  endpoint.registerRequest(a);
  endpoint.registerRequest(b);
  EXPECT_EQ(a.sequence, 1);
  EXPECT_EQ(b.sequence, 2);
  BusMessage out;
  EXPECT_EQ(endpoint.takeRequest(1, out), module_result::kOk);
  EXPECT_EQ(endpoint.takeRequest(1, out), module_result::kNotFound);
  EXPECT_EQ(endpoint.dropRequest(2), module_result::kOk);
  EXPECT_EQ(endpoint.dropRequest(2), module_result::kNotFound);
  BusMessage ptz;
  // Code 1408 is in the control range. The request is only queued on the router here, not
  // dispatched, so the count of 1 shows that it arrived.
  ptz.code = 1408;
  EXPECT_EQ(endpoint.routeRequest(ptz), 0);
  EXPECT_EQ(endpoint.router()->queuedCount(), 1u);
}

TEST(RecordCacheTest, GrantRecords) {
  CRecordCache cache;
  CacheGrantRecord g;
  EXPECT_EQ(cache.findGrant("7", g), module_result::kNotFound);
  CacheGrantRecord first;
  first.agentId = 1;
  CacheGrantRecord second;
  second.agentId = 2;
  // The 25 characters are longer than the field, so snprintf cuts them to fit and still
  // terminates. The 19 that survive below correspond to a field of 20 bytes.
  std::snprintf(second.dmsAddress, sizeof second.dmsAddress, "%s", std::string(25, 'd').c_str());
  cache.storeGrant("7", first);
  // Storing under an existing key replaces the record, so agent 1, named only by the first one, is
  // no longer found.
  cache.storeGrant("7", second);
  EXPECT_EQ(cache.grantCount(), 1u);
  ASSERT_EQ(cache.findGrant("7", g), module_result::kOk);
  EXPECT_EQ(g.agentId, 2);
  EXPECT_EQ(std::string(g.dmsAddress), std::string(19, 'd'));
  EXPECT_TRUE(cache.grantNamesAgent(2));
  EXPECT_FALSE(cache.grantNamesAgent(1));
  cache.clearGrants();
  EXPECT_EQ(cache.findGrant("7", g), module_result::kNotFound);
  // Devices and cameras are looked up apart from grants, a device by text and a camera by number.
  // None was stored, so both lookups report not found.
  CacheDeviceRecord d;
  CacheCameraRecord c;
  EXPECT_EQ(cache.findDevice("7", d), module_result::kNotFound);
  EXPECT_EQ(cache.findCamera(7, c), module_result::kNotFound);
}

}  // namespace
}  // namespace rv
