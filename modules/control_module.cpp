/*
 * Serves requests by passing work to other modules and keeping the original request until the
 * reply comes back. Each forwarded request carries in storedKey the key of that original;
 * onResponse gets the forwarded message back as `pending`, takes the original out by this key, and
 * then either answers it or sends the next step. A step that follows another stores the original
 * again under a new key, so a chain needs no state of its own in the class. Camera notifications
 * are the exception: they are addressed and sent on with nothing stored, as no reply is expected.
 */
#include "modules/control_module.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cmdproto/cmd_response.h"
#include "cmdproto/ops/control_service_ops.h"
#include "foundation/text_util.h"
#include "modules/module_router.h"
#include "platform/debug_log.h"

namespace rv {

using platform::debugPrint;
namespace {

// A device id is what the commands that name a device hold of it.
constexpr size_t kDeviceIdChars = sizeof(CAddDvrRequest::id) - 1;

// The first '$'-separated token of a text.
std::string_view firstToken(std::string_view text) {
  const size_t d = text.find('$');
  return d == std::string_view::npos ? text : text.substr(0, d);
}

// Leading decimal digits as a number; 0 when there are none.
int64_t leadingNumber(std::string_view text) {
  int64_t v = 0;
  for (char c : text) {
    // Stops before the next digit could overflow, so v * 10 + 9 still fits; further digits are
    // ignored. "12a" gives 12 and "-5" gives 0.
    if (c < '0' || c > '9' || v > (INT64_MAX - 9) / 10) break;
    v = v * 10 + (c - '0');
  }
  return v;
}

int32_t responseStatus(CCmdMessage* m) {
  // A null message or one of another type fails the cast and counts as status 0, which presetReply
  // does not take for success.
  auto* r = dynamic_cast<CCmdResponse*>(m);
  return r != nullptr ? r->status() : 0;
}

}  // namespace

CControlModule::CControlModule(CModuleRouter* router, MsgModuleLimits limits)
    : CMsgModule(router, false, limits), router_(router) {}

// Stopped here, not left to the base destructor: by then the handlers overridden in this class
// could no longer be reached.
CControlModule::~CControlModule() { stop(); }

// Splits or looks up the key in textA according to `form`. "AB12$3" with the channel-key form
// gives device "AB12" and channel 3 without touching the cache; a camera number and a device id
// both need a cache record.
bool CControlModule::resolve(int64_t form, const BusMessage& m, ResolvedKey& out) {
  const std::string_view key = busText(m.textA);
  if (form == key_form::kChannelKey) {
    const size_t d = key.find('$');
    // A channel key without '$' still returns true, with an empty device id; it is then up to the
    // caller's grant lookup to accept or refuse it.
    if (d == std::string_view::npos) {
      out.deviceId.clear();
      out.channel = 0;
    } else {
      out.deviceId = std::string(key.substr(0, std::min(d, kDeviceIdChars)));
      out.channel = leadingNumber(key.substr(d + 1));
    }
    return true;
  }
  CRecordCache* cache = router_ != nullptr ? router_->recordCache() : nullptr;
  if (cache == nullptr) return false;
  if (form == key_form::kCameraNumber) {
    CacheCameraRecord r;
    if (cache->findCamera(static_cast<int32_t>(leadingNumber(key)), r) != module_result::kOk) return false;
    // strnlen bounds the read, since a name that fills the whole array has no NUL.
    out.deviceId = std::string(r.deviceId, strnlen(r.deviceId, sizeof r.deviceId));
    out.channel = r.channel;
    return true;
  }
  CacheDeviceRecord r;
  if (cache->findDevice(key, r) != module_result::kOk) return false;
  out.deviceId = std::string(r.name, strnlen(r.name, sizeof r.name));
  out.channel = 0;
  return true;
}

// A nonzero return means that nothing was stored or sent for the request. A handler that answers
// the requester itself returns 0, even when that answer reports a failure.
int32_t CControlModule::onRequest(BusEnvelope& request) {
  switch (request.message.code) {
    case bus_code::kResolve1402:
    case bus_code::kResolve1403:
    case bus_code::kResolve1405:
      return resolveForKind5(request);
    case bus_code::kPreset:
      return preset(request);
    case bus_code::kOpenDevice:
      return openDevice(request);
    case bus_code::kConnect:
      return connect(request);
    case bus_code::kPtz:
    case bus_code::kCameraOperation:
    case bus_code::kSit:
    case bus_code::kPrePoint:
      return cameraRequest(request);
    default:
      return bus_result::kNoHandler;
  }
}

int32_t CControlModule::onResponse(BusEnvelope& reply, const BusEnvelope& pending) {
  switch (reply.message.code) {
    case bus_code::kResolve1402:
    case bus_code::kResolve1403: {
      // The stored request is only taken out here, so that it does not stay behind; no answer is
      // sent from this branch.
      BusEnvelope stored;
      (void)takeStored(pending.message.storedKey, stored);
      return 0;
    }
    case bus_code::kPreset:
    case bus_code::kResolve1405:
      return presetReply(reply, pending);
    case bus_code::kConnect:
      return connectReply(reply, pending);
    case bus_code::kConnectDms:
    case bus_code::kDmsAddClient:
    case bus_code::kAddDvr:
    case bus_code::kGrantClient:
      return chainStep(reply, pending);
    case bus_code::kPtz:
    case bus_code::kCameraOperation:
    case bus_code::kSit:
    case bus_code::kPrePoint: {
      BusEnvelope stored;
      if (takeStored(pending.message.storedKey, stored) != module_result::kOk) return module_result::kNotFound;
      // The agent's result goes to the requester unchanged, so it can tell a closed link from a
      // refused command.
      answer(stored, reply.message.result);
      return 0;
    }
    default:
      return module_result::kNotFound;
  }
}

int32_t CControlModule::onNotify(BusEnvelope& notification) {
  switch (notification.message.code) {
    case bus_code::kPtz:
    case bus_code::kCameraOperation:
    case bus_code::kSit:
    case bus_code::kPrePoint:
      cameraNotification(notification);
      break;
    default:
      break;
  }
  return 0;
}

// Reuses the agent for this address and port while it is not logged out, answering at once with
// its id. Otherwise it creates one and forwards the request; the answer then comes from
// connectReply.
int32_t CControlModule::connect(const BusEnvelope& request) {
  const std::string_view address = busText(request.message.textA);
  const int32_t port = request.message.valueA;
  uint64_t id = router_->findAgentByAddress(address, port);
  if (id != 0 && router_->agentLoginState(id) == CModuleRouter::kLoggedOut) {
    // The agent lost its login: it is replaced, and the grants it held go with it.
    (void)router_->removeAgent(id);  // found just above, under the same control thread
    // Grants name an agent by id. Left in the cache, they would route camera commands to the
    // removed agent and let grantCheck skip the steps the new one still needs.
    router_->recordCache()->clearGrants();
    id = 0;
  }
  if (id != 0) {
    answer(request, bus_result::kOk, static_cast<int32_t>(id));
    return 0;
  }
  id = router_->createAgent(address, port);
  if (id == 0) {
    answer(request, bus_result::kNotFound, 0);
    return 0;
  }
  router_->removeUnreachableAgents(id);
  BusEnvelope copy = request;
  // The untouched request is stored, not the copy: its route words still name the requester, and
  // makeBusReply swaps them to address the answer.
  copy.message.storedKey = storeRequest(request);
  copy.sourceKind = static_cast<int32_t>(ModuleKind::kControl);
  copy.destKind = static_cast<int32_t>(ModuleKind::kAgent);
  copy.destId = static_cast<int64_t>(id);
  (void)send(copy);  // a full queue logs the drop; the requester sees its own time-out
  return 0;
}

int32_t CControlModule::connectReply(const BusEnvelope& reply, const BusEnvelope& pending) {
  BusEnvelope stored;
  if (takeStored(pending.message.storedKey, stored) != module_result::kOk) return module_result::kNotFound;
  // connect wrote the agent's id into destId of the message it sent, and `pending` is that
  // message.
  const int64_t agent = pending.destId;
  int32_t result = bus_result::kOk;
  if (reply.message.result != 0) {
    (void)router_->removeAgent(static_cast<uint64_t>(agent));  // may be gone already
    result = bus_result::kNotFound;
  }
  answer(stored, result, static_cast<int32_t>(agent));
  return 0;
}

int32_t CControlModule::openDevice(const BusEnvelope& request) {
  if (!router_->hasAgent(static_cast<uint64_t>(request.message.longA))) return bus_result::kNotFound;
  forwardStep(request, bus_code::kDmsAddClient);
  return 0;
}

// Runs the open-device chain one reply at a time: kDmsAddClient, then kConnectDms if the login
// reply has an attachment, then grantCheck, then kAddDvr and kGrantClient if no grant is cached.
// The first nonzero result ends the chain and becomes the client's answer.
int32_t CControlModule::chainStep(BusEnvelope& reply, const BusEnvelope& pending) {
  BusEnvelope open;
  if (takeStored(pending.message.storedKey, open) != module_result::kOk) return module_result::kNotFound;
  const int32_t result = reply.message.result;
  if (result != 0) {
    answer(open, result);
    return 0;
  }
  switch (reply.message.code) {
    case bus_code::kDmsAddClient: {
      auto* added = dynamic_cast<CDmsAddClientResponse*>(reply.message.attachment.get());
      if (reply.message.attachment == nullptr) {
        grantCheck(open);  // the agent was logged in already
      } else if (added == nullptr) {
        answer(open, bus_result::kNotFound);
      } else {
        // The link addresses overwrite both texts and both values, so they go into a separate
        // copy. `open` is stored as it came, because kAddDvr and kGrantClient are built from its
        // original fields.
        BusEnvelope step = open;
        step.message.code = bus_code::kConnectDms;
        setBusText(step.message.textA, std::string_view(added->ip, strnlen(added->ip, sizeof added->ip)));
        step.message.valueA = added->port;
        setBusText(step.message.textB, std::string_view(added->devip, strnlen(added->devip, sizeof added->devip)));
        step.message.valueB = added->devport;
        forwardToAgent(step, open, open.message.longA);
      }
      break;
    }
    case bus_code::kConnectDms:
      grantCheck(open);
      break;
    case bus_code::kAddDvr:
      forwardStep(open, bus_code::kGrantClient);
      break;
    case bus_code::kGrantClient:
      answer(open, bus_result::kOk);
      break;
    default:
      break;
  }
  return 0;
}

void CControlModule::grantCheck(const BusEnvelope& open) {
  CacheGrantRecord grant;
  // textB holds the device id and the maker, each ended by '$': "AB12$velar$" gives "AB12", the id
  // that grants are looked up by.
  const std::string_view device = firstToken(busText(open.message.textB));
  if (router_->recordCache()->findGrant(device, grant) == module_result::kOk) {
    answer(open, bus_result::kOk);
  } else {
    forwardStep(open, bus_code::kAddDvr);
  }
}

int32_t CControlModule::resolveForKind5(const BusEnvelope& request) {
  ResolvedKey key;
  // Key form in valueA: 0 a camera number, anything else a device id; there is no form 3.
  const int64_t form = request.message.valueA == 0 ? key_form::kCameraNumber : -1;
  if (router_ == nullptr || router_->recordCache() == nullptr || !resolve(form, request.message, key)) {
    return bus_result::kNotFound;
  }
  BusEnvelope copy = request;
  setBusText(copy.message.textB, key.deviceId);
  copy.message.valueB = static_cast<int32_t>(key.channel);
  copy.message.storedKey = storeRequest(request);
  copy.sourceKind = static_cast<int32_t>(ModuleKind::kControl);
  copy.destKind = static_cast<int32_t>(ModuleKind::kKind5);
  copy.destId = 0;
  (void)send(copy);
  return 0;
}

int32_t CControlModule::preset(const BusEnvelope& request) {
  ResolvedKey key;
  CacheGrantRecord grant;
  if (router_ == nullptr || router_->recordCache() == nullptr ||
      !resolve(request.message.longA, request.message, key) ||
      router_->recordCache()->findGrant(key.deviceId, grant) != module_result::kOk) {
    return bus_result::kNotFound;
  }
  BusEnvelope copy = request;
  setBusText(copy.message.textA, key.deviceId);
  // longA held the key form until now. resolve has already read it from `request`, so the channel
  // can take its place.
  copy.message.longA = key.channel;
  forwardToAgent(copy, request, grant.agentId);
  return 0;
}

int32_t CControlModule::presetReply(BusEnvelope& reply, const BusEnvelope& pending) {
  BusEnvelope stored;
  // Taken before the attachment is looked at, so the stored request goes even when the reply
  // brings nothing to pass on.
  const bool found = takeStored(pending.message.storedKey, stored) == module_result::kOk;
  if (reply.message.attachment == nullptr || !found) {
    return found ? module_result::kOk : module_result::kNotFound;
  }
  const int32_t status = responseStatus(reply.message.attachment.get());
  if (status == 200) answer(stored, bus_result::kOk);
  return 0;
}

// Rewrites the command in place, source words included, but only after key and grant are both
// found; on false it is unchanged. The device id goes into textB and textA keeps the key as sent.
bool CControlModule::routeCameraCommand(BusEnvelope& e) {
  BusMessage& m = e.message;
  int64_t form = m.longA;
  // This code has its key form in valueB, where gotoPrePoint puts it; the other camera codes use
  // longA.
  if (m.code == bus_code::kPrePoint) form = m.valueB;
  ResolvedKey key;
  CacheGrantRecord grant;
  if (router_ == nullptr || router_->recordCache() == nullptr || !resolve(form, m, key) ||
      router_->recordCache()->findGrant(key.deviceId, grant) != module_result::kOk) {
    return false;
  }
  e.destId = grant.agentId;
  e.sourceKind = static_cast<int32_t>(ModuleKind::kControl);
  e.destKind = static_cast<int32_t>(ModuleKind::kAgent);
  setBusText(m.textB, key.deviceId);
  // The channel goes where the command has no data of its own. kSit uses valueA, valueB and longB
  // for its position, so the channel replaces the key form in longA: for "AB12$2", longA goes from
  // 3 to 2. The default case leaves the form in longA and fills longB.
  switch (m.code) {
    case bus_code::kSit:
      m.longA = key.channel;
      break;
    case bus_code::kPrePoint:
      m.valueB = static_cast<int32_t>(key.channel);
      break;
    default:
      m.longB = key.channel;
      break;
  }
  return true;
}

void CControlModule::cameraNotification(BusEnvelope& n) {
  if (routeCameraCommand(n)) (void)send(n);  // a full queue logs the drop
}

int32_t CControlModule::cameraRequest(const BusEnvelope& request) {
  // Routing changes the source words, so it works on a copy; `request` must keep the client's
  // route for the later answer.
  BusEnvelope copy = request;
  if (!routeCameraCommand(copy)) return bus_result::kNotFound;
  forwardToAgent(copy, request, copy.destId);
  return 0;
}

void CControlModule::forwardStep(const BusEnvelope& stored, int32_t code) {
  BusEnvelope step = stored;
  step.message.code = code;
  forwardToAgent(step, stored, stored.message.longA);
}

// `message` is taken by value, so the caller's record keeps its fields. Naming the control module
// as source brings the agent's reply back to onResponse.
void CControlModule::forwardToAgent(BusEnvelope message, const BusEnvelope& stored, int64_t agentId) {
  message.message.storedKey = storeRequest(stored);
  message.sourceKind = static_cast<int32_t>(ModuleKind::kControl);
  message.destKind = static_cast<int32_t>(ModuleKind::kAgent);
  message.destId = agentId;
  (void)send(message);
}

void CControlModule::answer(const BusEnvelope& stored, int32_t result, int32_t valueB) {
  BusEnvelope reply = makeBusReply(stored, result);
  // For other codes valueB stays as the request had it; only a connect returns an agent id there.
  if (stored.message.code == bus_code::kConnect) reply.message.valueB = valueB;
  (void)send(reply);
}

}  // namespace rv
