/*
 * Turns bus requests into platform commands on two TCP links, control and management, and turns
 * the platform's answers back into bus replies. A numbered command is remembered in two steps: the
 * bus request is stored under a key, and a pending placeholder leads from the command's sequence
 * to that key. Camera commands are not numbered here; their answers are matched by order of
 * sending through awaiting_. The module's thread runs step, which expires old camera commands,
 * dispatches envelopes, polls both sockets and then sleeps until something is due. Client id,
 * token and session learned from answers are stamped into later commands.
 */
#include "modules/platform_agent.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <span>
#include <utility>

#include "cmdproto/cmd_request.h"
#include "cmdproto/cmd_response.h"
#include "cmdproto/create_pdu_from_stream.h"
#include "cmdproto/ops/camera_ops.h"
#include "cmdproto/ops/control_service_ops.h"
#include "cmdproto/ops/media_service_ops.h"
#include "cmdproto/ops/talk_snapshot_ops.h"
#include "foundation/lock.h"
#include "modules/module_router.h"
#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/net_socket.h"
#include "platform_client/stream_params.h"

namespace rv {

using platform::debugPrint;
using platform::steadyMs;

namespace {

constexpr int32_t kUnitClient = 7;  // OP_CLIENT
// A grant opens pan/tilt control of the device's channels 0-31.
constexpr size_t kGrantedPtzChannels = 32;

// The address a link keeps is the address its requests name.
static_assert(sizeof(CCmdRequest::serverAddress) == CPlatformAgent::kAddressChars + 1);

// Cuts src to what the field holds with its terminating NUL.
template <size_t N>
void copyText(char (&dst)[N], std::string_view src, size_t maxChars = N - 1) {
  // The whole field is zeroed first, so a short text leaves no old bytes behind and the last byte
  // stays NUL. Longer text is cut silently: "abcdef" in a 4-byte field becomes "abc". maxChars can
  // lower the limit but not raise it.
  const size_t n = std::min({src.size(), maxChars, N - 1});
  std::memset(dst, 0, N);
  if (n > 0) std::memcpy(dst, src.data(), n);
}

// The '$'-separated token `index` of text; empty when there are fewer tokens.
std::string_view dollarToken(std::string_view text, size_t index) {
  // For "a$b$c", index 1 drops "a$" and returns "b". Index 2 leaves "c", where find gives npos and
  // min takes the rest. Index 3 runs out of separators and returns empty.
  for (size_t i = 0; i < index; ++i) {
    const size_t d = text.find('$');
    if (d == std::string_view::npos) return {};
    text.remove_prefix(d + 1);
  }
  return text.substr(0, std::min(text.find('$'), text.size()));
}

// The camera operation of a command code: 15/18 -> 1, 16/19 -> 2, 17/20 -> 3, else 0.
uint8_t cameraOperationOf(int32_t code) {
  switch (code) {
    case 15:
    case 18:
      return 1;
    case 16:
    case 19:
      return 2;
    case 17:
    case 20:
      return 3;
    default:
      return 0;
  }
}

// The command operation that answers each bus request of the agent.
int32_t expectedOperation(int32_t busCode) {
  // Camera commands have no entry here, since onCameraAnswer matches their answers by order and
  // not by operation.
  switch (busCode) {
    case bus_code::kConnect:
      return kOpLoginSvr;
    case bus_code::kDmsAddClient:
      return kOpDmsAddClient;
    case bus_code::kAddDvr:
      return kOpAddDvr;
    case bus_code::kGrantClient:
      return kOpDmsGrantClient;
    case bus_code::kConnectDms:
      return kOpCuConnectToDMS;
    case bus_code::kPreset:
      return kOpCuPrePoint;
    default:
      return -1;
  }
}

// A new request to fill in, and the reference that keeps it alive for the scope.
template <class T>
std::pair<T*, RefPtr<CCmdMessage>> makeRequest() {
  RefPtr<CCmdMessage> hold = makeRef<T, CCmdMessage>();
  // Braces evaluate left to right, so the pointer is read before hold is moved from. Callers test
  // that pointer, which is null when no message was made.
  return {static_cast<T*>(hold.get()), std::move(hold)};
}

}  // namespace

CPlatformAgent::CPlatformAgent(int64_t agentId, CModuleRouter* router, PlatformAgentOptions options,
                               MsgModuleLimits limits)
    : CAgentModule(agentId, router, limits), router_(router), options_(options) {
  // The link number is also the user id that the socket callbacks bring back, where linkOf turns
  // it into the link again. Each link has its own lock, socket and framer.
  for (int32_t which : {kManagementLink, kControlLink}) {
    Link& l = *linkOf(which);
    const RefPtr<CCriticalSectionLock> lock = makeRef<CCriticalSectionLock>();
    l.socket = std::make_unique<TPTCPClient>(which, this, lock.get());
    l.socket->setRecvBufferSize(kReceiveBufferBytes);
    // A zero select time-out keeps poll() from blocking, so one quiet link does not hold up the
    // other or the bus queue.
    l.socket->setSelectTimeout(0, 0);
    l.socket->setMaxQueue(options_.maxLinkQueue);
    l.framer = std::make_unique<MessageStreamFramer<CCmdMessage>>(which, 0, &sink_, createPDUFromStream);
  }
}

CPlatformAgent::~CPlatformAgent() {
  // The thread must be joined before the links go, because step polls these sockets and feeds
  // these framers. The base destructor stops it as well, but runs only after this class's members
  // are gone.
  stop();
  for (Link* l : {&management_, &control_}) {
    l->framer.reset();
    l->socket.reset();
    l->sendTable.clear();
  }
}

// Null for an unknown id. The socket callbacks test for that; openLink and sendOnLink do not, so
// they must be given one of the two link constants.
CPlatformAgent::Link* CPlatformAgent::linkOf(int32_t userId) {
  return userId == kManagementLink ? &management_ : userId == kControlLink ? &control_ : nullptr;
}
const CPlatformAgent::Link* CPlatformAgent::linkOf(int32_t userId) const {
  return userId == kManagementLink ? &management_ : userId == kControlLink ? &control_ : nullptr;
}

// Returned as a copy, because the mutex is released on return and openLink may assign the string
// afterwards on the agent's thread.
std::string CPlatformAgent::managementLinkAddress() const {
  std::lock_guard lock(addressMutex_);
  return managementLinkAddress_;
}
std::string CPlatformAgent::controlLinkAddress() const {
  std::lock_guard lock(addressMutex_);
  return controlLinkAddress_;
}

size_t CPlatformAgent::sendTableSize(int32_t link) const {
  const Link* l = linkOf(link);
  return l != nullptr ? l->sendTable.size() : 0;
}

int32_t CPlatformAgent::openLinkA(std::string_view address, int32_t port) {
  return openLink(kManagementLink, address, port);
}
int32_t CPlatformAgent::openLinkB(std::string_view address, int32_t port) {
  return openLink(kControlLink, address, port);
}

int32_t CPlatformAgent::openLink(int32_t which, std::string_view address, int32_t port) {
  Link& l = *linkOf(which);
  // The 0 counts as success for callers, which test for a negative result, so a repeated connect
  // request sends its login over the existing link whatever address it names. onClose clears up
  // but leaves connected set.
  if (l.connected) return 0;  // a link is connected once and never again
  const std::string host(address.substr(0, std::min(address.size(), kAddressChars)));
  if (which == kManagementLink) {
    // Once the control link has an address, the management link is accepted only for that same
    // host; the port is not compared. While the control link has none, any host passes this test.
    const std::string b = controlLinkAddress();
    if (!b.empty() && b != host) return kAddressRefused;
  }
  if (host.empty() || port <= 0 || port > 65535) return kAddressRefused;
  // The longer time-out applies to the connect alone and is put back to zero on failure too, since
  // step counts on polls that return at once.
  l.socket->setSelectTimeout(options_.connectTimeoutSeconds, 0);
  const int32_t r = l.socket->connect(host.c_str(), static_cast<uint16_t>(port));
  l.socket->setSelectTimeout(0, 0);
  if (r < 0) {
    debugPrint("agent %lld: connect %s:%d failed (%d)", static_cast<long long>(agentId()), host.c_str(), port, r);
    return r;
  }
  l.connected = true;
  l.up = true;
  {
    std::lock_guard lock(addressMutex_);
    (which == kManagementLink ? managementLinkAddress_ : controlLinkAddress_) = host;
  }
  (which == kManagementLink ? managementLinkPort_ : controlLinkPort_).store(port);
  return r;
}

int32_t CPlatformAgent::sendOnLinkA(CCmdRequest& request) { return sendOnLink(kManagementLink, request); }
int32_t CPlatformAgent::sendOnLinkB(CCmdRequest& request) { return sendOnLink(kControlLink, request); }

// Stamps the identity the agent holds at this moment into the command, encodes it and queues the
// bytes. A failure at either stage leaves nothing in the send table.
int32_t CPlatformAgent::sendOnLink(int32_t which, CCmdRequest& request) {
  Link& l = *linkOf(which);
  RefPtr<CCmdMessage> hold(&request);
  request.unit = kUnitClient;
  request.id = clientId_.load();
  // The qualified name reaches the base class's field even if CCmdRequest declares a session of
  // its own.
  request.CCmdMessage::session = session_.load();
  if (request.encode() != 0) return bus_result::kEncodeFailed;
  const std::string_view out = request.output();
  const int32_t seq = l.socket->send(l.socket->socketHandle(), reinterpret_cast<const uint8_t*>(out.data()),
                                     static_cast<int32_t>(out.size()));
  if (seq < 0) return bus_result::kQueueFailed;
  // The table holds a reference to the message until onSendDone reports 0 bytes, the send fails or
  // the link closes. The key is the socket's sequence number, not the command's.
  l.sendTable.insert_or_assign(seq, std::move(hold));
  return bus_result::kOk;
}

// Say the command gets sequence 5 and the stored request gets key 2: the pending table then holds,
// under 5, a placeholder whose storedKey is 2. A response with sequence 5 leads to the
// placeholder, and that to the request to answer. The two counters are independent, so the numbers
// need not match.
int32_t CPlatformAgent::sendTracked(int32_t which, CCmdRequest& request, const BusEnvelope& busRequest) {
  const int32_t seq = nextSequence();
  request.sequence = static_cast<uint32_t>(seq);
  const int32_t r = sendOnLink(which, request);
  // Nothing has been recorded yet, so a failed send leaves no entries, and the returned code makes
  // dispatchOne answer the requester.
  if (r != bus_result::kOk) return r;
  BusEnvelope placeholder;
  placeholder.message.sequence = seq;
  placeholder.message.storedKey = storeRequest(busRequest);
  keepPending(placeholder);
  return bus_result::kOk;
}

void CPlatformAgent::answer(const BusEnvelope& stored, int32_t result, int32_t valueA, CCmdMessage* attachment) {
  BusEnvelope reply = makeBusReply(stored, result);
  // valueA is passed on only with kHttpStatus; with other results the reply keeps what
  // makeBusReply put there.
  if (result == bus_result::kHttpStatus) reply.message.valueA = valueA;
  // The reply takes its own reference: the framer lets the message go when it returns.
  if (attachment != nullptr) reply.message.attachment = RefPtr<CCmdMessage>(attachment);
  // A full router queue logs the drop, and the attachment ends with reply; the requester
  // times out.
  (void)send(reply);
}

// A handler that returns kOk has taken over the duty to answer, either at once or when the
// platform responds. Any other code is sent to the requester by dispatchOne, so a handler that has
// already called answer must return kOk or the requester gets two replies.
int32_t CPlatformAgent::onRequest(BusEnvelope& r) {
  switch (r.message.code) {
    case bus_code::kPreset:
      return presetRequest(r);
    case bus_code::kConnect:
      return login(r);
    case bus_code::kConnectDms:
      return connectDms(r);
    case bus_code::kDmsAddClient:
      return dmsAddClient(r);
    case bus_code::kAddDvr:
      return addDvr(r);
    case bus_code::kGrantClient:
      return grantClient(r);
    case bus_code::kPtz:
    case bus_code::kCameraOperation:
    case bus_code::kSit:
    case bus_code::kPrePoint:
      return sendCameraCommand(r, true);
    default:
      return bus_result::kNoHandler;
  }
}

// Opens the control link and sends the login command. Its answer leaves loggedIn_ alone: that flag
// is set by the answer to dmsAddClient.
int32_t CPlatformAgent::login(const BusEnvelope& r) {
  const std::string_view address = busText(r.message.textA);
  if (openLinkB(address, r.message.valueA) < 0) return bus_result::kConnectFailed;
  auto [req, hold] = makeRequest<CLoginSvrRequest>();
  if (!req) return bus_result::kEncodeFailed;
  copyText(req->serverAddress, address);
  req->serverPort = r.message.valueA;
  return sendTracked(kControlLink, *req, r);
}

int32_t CPlatformAgent::dmsAddClient(const BusEnvelope& r) {
  // Already accepted by the platform, so no command goes out. This reply has no attachment, unlike
  // the one that follows a real exchange.
  if (loggedIn()) {
    answer(r, bus_result::kOk);
    return bus_result::kOk;
  }
  auto [req, hold] = makeRequest<CDmsAddClientRequest>();
  if (!req) return bus_result::kEncodeFailed;
  req->clientid = static_cast<uint32_t>(r.message.longB);
  req->token = token_.load();
  return sendTracked(kControlLink, *req, r);
}

int32_t CPlatformAgent::addDvr(const BusEnvelope& r) {
  // textA: address, user name and password, each followed by '$'.
  const std::string_view a = busText(r.message.textA);
  // Each of the three parts needs its closing '$': "a$b$c$" has three and passes, "a$b$c" has two
  // and is refused.
  if (std::count(a.begin(), a.end(), '$') < 3) return bus_result::kNotFound;
  const std::string_view b = busText(r.message.textB);
  auto [req, hold] = makeRequest<CAddDvrRequest>();
  if (!req) return bus_result::kEncodeFailed;
  copyText(req->ip, dollarToken(a, 0));
  copyText(req->username, dollarToken(a, 1));
  copyText(req->userpsw, dollarToken(a, 2));
  // Without a '$' in textB the whole text is the id and provider stays empty.
  copyText(req->id, dollarToken(b, 0));
  copyText(req->provider, dollarToken(b, 1));
  req->port = static_cast<uint32_t>(r.message.valueA);
  req->streamtype = static_cast<uint32_t>(r.message.valueB);
  return sendTracked(kControlLink, *req, r);
}

int32_t CPlatformAgent::grantClient(const BusEnvelope& r) {
  auto [req, hold] = makeRequest<CDmsGrantClientRequest>();
  if (!req) return bus_result::kEncodeFailed;
  // The same token is read again from the stored request when the answer arrives, as the key of
  // the cached grant, so both places must split textB alike.
  copyText(req->id, dollarToken(busText(r.message.textB), 0));
  req->clientid = clientId_.load();
  req->level = 1;
  req->ptzRight = 1;
  for (size_t i = 0; i < kGrantedPtzChannels; ++i) req->ptzChannel[i] = 1;
  return sendTracked(kControlLink, *req, r);
}

int32_t CPlatformAgent::connectDms(const BusEnvelope& r) {
  if (management_.connected) {
    answer(r, bus_result::kOk);
    return bus_result::kOk;
  }
  // The second address is tried only when the first one fails. The request below therefore reads
  // address and port back from the link, to name the one that was opened.
  if (openLinkA(busText(r.message.textA), r.message.valueA) < 0 &&
      openLinkA(busText(r.message.textB), r.message.valueB) < 0) {
    return bus_result::kConnectFailed;
  }
  auto [req, hold] = makeRequest<CCuConnectToDMSRequest>();
  if (!req) return bus_result::kEncodeFailed;
  copyText(req->serverAddress, managementLinkAddress());
  req->serverPort = managementLinkPort();
  req->clientid = clientId_.load();
  req->token = token_.load();
  return sendTracked(kManagementLink, *req, r);
}

// Numbered, unlike the camera commands, so its answer finds this very request and goes back
// attached to the reply. The fields also differ from kPrePoint in cameraCommand: here the channel
// is longA and the type comes from valueB, there the channel is valueB and the type is fixed at 1.
int32_t CPlatformAgent::presetRequest(const BusEnvelope& r) {
  auto [req, hold] = makeRequest<CCuPrePointRequest>();
  if (!req) return bus_result::kEncodeFailed;
  copyText(req->devid, busText(r.message.textA));
  copyText(req->filename, busText(r.message.textB));
  req->channelno = static_cast<uint8_t>(r.message.longA);
  req->type = static_cast<uint8_t>(r.message.valueB);
  req->point = static_cast<uint8_t>(r.message.valueA);
  req->clientid = clientId_.load();
  return sendTracked(kManagementLink, *req, r);
}

// The numeric fields change meaning with the code: the channel is longB for kPtz and
// kCameraOperation, longA for kSit and valueB for kPrePoint. It is narrowed to 8 bits, so 256
// would go out as 0. An empty result means an unknown code or no message, which the sender reports
// as kEncodeFailed.
RefPtr<CCmdMessage> CPlatformAgent::cameraCommand(const BusMessage& m) {
  const std::string_view device = busText(m.textB);
  switch (m.code) {
    case bus_code::kPtz: {
      auto [req, hold] = makeRequest<CCuPtzRequest>();
      if (!req) return {};
      copyText(req->id, device);
      req->direct = static_cast<uint8_t>(m.valueA);
      req->step = static_cast<uint8_t>(m.valueB);
      req->channelno = static_cast<uint8_t>(m.longB);
      req->clientid = clientId_.load();
      return hold;
    }
    case bus_code::kCameraOperation: {
      auto [req, hold] = makeRequest<CCuCameraOperationRequest>();
      if (!req) return {};
      copyText(req->id, device);
      copyText(req->cameraid, channelKey(device, static_cast<int32_t>(m.longB)));
      req->channelno = static_cast<uint8_t>(m.longB);
      req->type = static_cast<uint8_t>(m.valueB);
      req->clientid = clientId_.load();
      req->operation = cameraOperationOf(m.valueA);
      return hold;
    }
    case bus_code::kSit: {
      auto [req, hold] = makeRequest<CCuSitRequest>();
      if (!req) return {};
      copyText(req->devid, device);
      copyText(req->cameraid, channelKey(device, static_cast<int32_t>(m.longA)));
      req->channelno = static_cast<uint8_t>(m.longA);
      req->pointX = static_cast<uint32_t>(m.valueA);
      req->pointY = static_cast<uint32_t>(m.valueB);
      req->pointZ = static_cast<uint32_t>(m.longB);
      req->clientid = clientId_.load();
      return hold;
    }
    case bus_code::kPrePoint: {
      auto [req, hold] = makeRequest<CCuPrePointRequest>();
      if (!req) return {};
      copyText(req->devid, device);
      req->type = 1;
      req->point = static_cast<uint8_t>(m.valueA);
      req->channelno = static_cast<uint8_t>(m.valueB);
      req->clientid = clientId_.load();
      return hold;
    }
    default:
      return {};
  }
}

// awaitAnswer is true for a bus request and false for a notification. Both take a place in
// awaiting_, because answers are matched by order alone: a notification without a place would let
// its answer be credited to the next command.
int32_t CPlatformAgent::sendCameraCommand(const BusEnvelope& e, bool awaitAnswer) {
  // A closed link's socket refuses the bytes anyway; saying so names the cause.
  if (awaitAnswer && !management_.up) return bus_result::kLinkClosed;
  RefPtr<CCmdMessage> command = cameraCommand(e.message);
  if (!command) return bus_result::kEncodeFailed;
  const int32_t r = sendOnLinkA(static_cast<CCmdRequest&>(*command));
  // A command that was not queued takes no place, or it would shift the matching of later answers.
  if (r != bus_result::kOk) return r;
  // The max keeps the bound at 1 or more. With a bound of 0 the test would hold for an empty list,
  // and front() below would have no element to return.
  if (awaiting_.size() >= static_cast<size_t>(std::max(options_.maxLinkQueue, 1))) {
    // A platform that stopped answering: the oldest place is given up.
    answerAwaiting(awaiting_.front(), bus_result::kNoAnswer);
    awaiting_.pop_front();
  }
  AwaitingCommand c;
  c.answer = awaitAnswer;
  c.request = e;
  // Adding the same wait to a steady clock makes deadlines rise from front to back, which lets
  // expireAwaiting and waitForWork look at the front alone.
  c.deadlineMs = steadyMs() + options_.commandAnswerMs;
  awaiting_.push_back(c);
  return bus_result::kOk;
}

void CPlatformAgent::answerAwaiting(AwaitingCommand& c, int32_t result, int32_t status) {
  if (!c.answer) return;
  // Clearing the flag limits each command to one reply. Notifications start with it false and so
  // get none.
  c.answer = false;
  answer(c.request, result, status);
}

void CPlatformAgent::expireAwaiting() {
  const uint64_t now = steadyMs();
  // Deadlines rise in order of sending. A command past its wait gives up its place, taken
  // as one the platform will not answer; kept, it would take the next command's answer.
  while (!awaiting_.empty() && awaiting_.front().deadlineMs <= now) {
    AwaitingCommand& c = awaiting_.front();
    if (c.answer) {
      debugPrint("agent %lld: camera command %d unanswered after %u ms", static_cast<long long>(agentId()),
                 c.request.message.code, options_.commandAnswerMs);
    }
    answerAwaiting(c, bus_result::kNoAnswer);
    awaiting_.pop_front();
  }
}

// The caller has checked that awaiting_ is not empty. The front is the oldest command still
// holding a place: with a kPtz and then a kSit outstanding, the first answer settles the kPtz. The
// entry is removed even when nobody wants the reply, which keeps the order in step.
void CPlatformAgent::onCameraAnswer(CCmdMessage* message) {
  AwaitingCommand c = awaiting_.front();
  awaiting_.pop_front();
  const int32_t status = static_cast<CCmdResponse*>(message)->status();
  if (status >= 200 && status <= 299) {
    answerAwaiting(c, bus_result::kOk);
  } else {
    answerAwaiting(c, bus_result::kHttpStatus, status);
  }
}

int32_t CPlatformAgent::onNotify(BusEnvelope& n) {
  const int32_t code = n.message.code;
  // The range test relies on the camera codes lying between kPtz and kPrePoint; notifications
  // outside it are ignored. A notification has no requester to tell, so a failure is only logged.
  if (code >= bus_code::kPtz && code <= bus_code::kPrePoint) {
    const int32_t r = sendCameraCommand(n, false);
    if (r != bus_result::kOk)
      debugPrint("agent %lld: camera command %d not sent (%d)", static_cast<long long>(agentId()), code, r);
  }
  return 0;
}

void CPlatformAgent::onHttpResponse(int32_t link, CCmdMessage* message) {
  if (message == nullptr) return;
  if (message->getKind() == static_cast<int32_t>(CmdKind::kResponse)) {
    // Numbered commands start at sequence 1, so 0 on the management link marks a camera answer.
    // With no camera command waiting, such a response goes on to onResponseMessage, which drops it
    // when no pending entry matches.
    if (link == kManagementLink && message->sequence == 0 && !awaiting_.empty()) {
      onCameraAnswer(message);
      return;
    }
    onResponseMessage(message);
  } else {
    onPlatformRequest(message);
  }
}

void CPlatformAgent::onResponseMessage(CCmdMessage* message) {
  BusEnvelope placeholder;
  // Taking the placeholder erases it, so a second response with the same sequence ends here.
  if (takePendingEntry(static_cast<int32_t>(message->sequence), placeholder) != module_result::kOk) return;
  auto* response = static_cast<CCmdResponse*>(message);
  const int32_t status = response->status();
  const int32_t op = message->classOperation();
  // The platform accepted the client: that holds even when the request waiting for the
  // answer was given up (the stored table is bounded), or a later open would skip a login
  // that did happen while the connect treats the agent as logged out.
  if (status >= 200 && status <= 299 && op == kOpDmsAddClient) loggedIn_.store(true);
  BusEnvelope stored;
  if (takeStored(placeholder.message.storedKey, stored) != module_result::kOk) return;
  // The status is tested before the operation, so an error response reaches the requester even if
  // its body could not be decoded.
  if (status < 200 || status > 299) {
    answer(stored, bus_result::kHttpStatus, status);
    return;
  }
  if (op != expectedOperation(stored.message.code)) {
    // A body that did not decode (or another operation's answer): dropped; the requester
    // sees its own time-out.
    debugPrint("agent %lld: drop response of operation %d to sequence %u", static_cast<long long>(agentId()), op,
               message->sequence);
    return;
  }
  // The casts in these cases rely on classOperation naming the concrete class of the message.
  switch (op) {
    case kOpLoginSvr:
    case kOpAddDvr:
      answer(stored, bus_result::kOk);
      break;
    case kOpDmsAddClient: {
      auto* added = static_cast<CDmsAddClientResponse*>(message);
      // An element the platform left out keeps the value the agent held.
      if (added->clientidPresent) clientId_.store(added->clientid);
      if (added->tokenPresent) token_.store(added->token);
      answer(stored, bus_result::kOk, 0, message);
      break;
    }
    case kOpDmsGrantClient: {
      CacheGrantRecord grant;
      copyText(grant.dmsAddress, managementLinkAddress(), CacheGrantRecord::kAddressChars);
      grant.dmsPort = static_cast<uint16_t>(managementLinkPort());
      // The record ties the device to this agent; while a grant names the agent,
      // removeUnreachableAgents leaves it in place.
      grant.agentId = agentId();
      if (router_ != nullptr && router_->recordCache() != nullptr) {
        router_->recordCache()->storeGrant(dollarToken(busText(stored.message.textB), 0), grant);
      }
      answer(stored, bus_result::kOk);
      break;
    }
    case kOpCuConnectToDMS: {
      auto* connected = static_cast<CCuConnectToDMSResponse*>(message);
      // From here on sendOnLink stamps this session into the commands of both links.
      if (connected->sessionPresent) session_.store(connected->session);
      answer(stored, bus_result::kOk);
      break;
    }
    case kOpCuPrePoint:
      answer(stored, bus_result::kOk, 0, message);
      break;
    default:
      break;
  }
}

void CPlatformAgent::onPlatformRequest(CCmdMessage* message) {
  // Platform requests other than the alarm are dropped, and nothing is sent back on the link. The
  // alarm travels as a notification, so send neither numbers it nor keeps a pending copy.
  if (message->classOperation() != kOpCuAlarm) return;
  BusEnvelope n;
  n.message.code = bus_code::kAlarm;
  n.message.kind = static_cast<int32_t>(BusKind::kNotification);
  n.sourceKind = static_cast<int32_t>(ModuleKind::kAgent);
  n.sourceId = agentId();
  n.destKind = static_cast<int32_t>(ModuleKind::kKind4);
  n.message.attachment = RefPtr<CCmdMessage>(message);  // its own reference, as an answer's
  (void)send(n);                                        // as an answer's: a full queue logs the drop
}

void CPlatformAgent::feedLink(int32_t link, const uint8_t* data, int32_t length) {
  Link* l = linkOf(link);
  // TCP keeps no message boundaries, so the bytes go through the link's own framer. A framer
  // shared by both links would mix pieces of their messages.
  if (l != nullptr && data != nullptr && length > 0) l->framer->feed(reinterpret_cast<const char*>(data), length);
}

int32_t CPlatformAgent::onData(int32_t userId, int32_t, const uint8_t* data, int32_t length) {
  feedLink(userId, data, length);
  return 0;
}

// Losing either link logs the agent out, so the next dmsAddClient sends its command instead of
// answering from the flag.
int32_t CPlatformAgent::onClose(int32_t userId, int32_t) {
  Link* l = linkOf(userId);
  if (l == nullptr) return 0;
  l->framer->reset();
  l->sendTable.clear();  // the link dropped its queue with the connection
  l->up = false;
  loggedIn_.store(false);
  if (userId == kManagementLink) {
    // Only the management link carries camera answers, so its loss ends every wait at once, ahead
    // of the deadlines. Numbered requests keep their table entries.
    for (AwaitingCommand& c : awaiting_) answerAwaiting(c, bus_result::kLinkClosed);
    awaiting_.clear();
  }
  debugPrint("agent %lld: %s link closed", static_cast<long long>(agentId()),
             userId == kManagementLink ? "management" : "control");
  return 0;
}

int32_t CPlatformAgent::onSendDone(int32_t userId, int32_t, int32_t sequence, int32_t bytes) {
  Link* l = linkOf(userId);
  // A report with bytes other than 0 leaves the message in the table.
  if (l != nullptr && bytes == 0) l->sendTable.erase(sequence);
  return 0;
}

int32_t CPlatformAgent::onSendFailed(int32_t userId, int32_t, int32_t sequence, int32_t) {
  Link* l = linkOf(userId);
  if (l != nullptr) l->sendTable.erase(sequence);
  return 0;
}

// Expiry comes first, so an overdue command gives up its place before a poll can read an answer
// meant for a newer one. One envelope is dispatched ahead of each poll, so a long bus queue cannot
// keep the links from being served.
int32_t CPlatformAgent::step() {
  expireAwaiting();
  const bool idleFirst = dispatchOne() == module_result::kQueueEmpty;
  const int32_t pollManagement = management_.socket->poll();
  const bool idleSecond = dispatchOne() == module_result::kQueueEmpty;
  const int32_t pollControl = control_.socket->poll();
  // Links are polled without waiting; the wait afterwards is where the agent idles.
  if (idleFirst && idleSecond && pollManagement != 0 && pollControl != 0) waitForWork();
  rounds_.fetch_add(1);
  return 0;
}

void CPlatformAgent::waitForWork() {
  // Without a wake-up descriptor a post could not interrupt a wait on the sockets. The agent then
  // waits on the module's event, for idleMs at most, so that the sockets are polled again soon.
  if (!wakeup_.valid()) {
    idleWait(options_.idleMs);
    return;
  }
  // Cleared before the look at the queue: a post after the look sets it again, so the poll
  // below sees every post that the look missed.
  wakeup_.clear();
  if (queuedCount() > 0 || stopRequested()) return;
  platform::NetPollEntry entries[3] = {{}, {}, {wakeup_.fd(), true, false}};
  // -1 stands for no limit, and the smallest limit found wins. With 5000 ms from the management
  // link, none from the control link and a camera deadline 1200 ms away, waitMs ends at 1200,
  // passed to netPoll as 1 and 200000.
  int64_t waitMs = -1;
  for (int32_t i : {0, 1}) {
    const int64_t timer = (i == 0 ? management_ : control_).socket->waitInterest(entries[i]);
    if (timer >= 0 && (waitMs < 0 || timer < waitMs)) waitMs = timer;
  }
  if (!awaiting_.empty()) {
    // Deadlines rise in order of sending: the oldest is the next.
    const uint64_t now = steadyMs();
    const uint64_t due = awaiting_.front().deadlineMs;
    // Compared before subtracting because both values are unsigned: a deadline of 100 at time 150
    // would wrap to a huge wait instead of giving 0.
    const int64_t answerMs = due <= now ? 0 : static_cast<int64_t>(due - now);
    if (waitMs < 0 || answerMs < waitMs) waitMs = answerMs;
  }
  const int32_t n = waitMs < 0 ? platform::netPollForever(std::span(entries))
                               : platform::netPoll(std::span(entries), static_cast<int32_t>(waitMs / 1000),
                                                   static_cast<int32_t>(waitMs % 1000) * 1000);
  // A failed wait would turn the loop into a spin: it falls back to the pause a post ends.
  if (n < 0) idleWait(options_.idleMs);
}

}  // namespace rv
