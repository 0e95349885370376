/*
 * Turns the platform's asynchronous reply stream into blocking calls. request() numbers and sends
 * a message, then sleeps until completeReply(), on the receive thread, applies the matching body
 * and wakes it. Received bytes go from onData through the framer and parser and come back through
 * the sink callbacks. Replies are paired with requests by counting per command, and connect()
 * clears those counts for the new link. A generation number, moved by connect() and
 * markLinkLost(), ends waits that belong to an older link. Requests need a link first, made by
 * connect() or by setServer() and reconnect().
 */
#include "platform_client/platform_client.h"

#include <chrono>
#include <cstring>
#include <utility>

#include "foundation/str_conv.h"
#include "platform/debug_log.h"
#include "platform/secure_wipe.h"
#include "platform_client/channel_record.h"
#include "platform_client/device_record.h"
#include "platform_client/platform_pdu.h"
#include "platform_client/service_address.h"

namespace rv {
namespace {

std::mutex instanceMutex;
std::unique_ptr<CPlatformClient> instance;  // guarded by instanceMutex

// The command words 0 to 4 double as slots of pending_, so a new command also needs kCommandCount
// raised.
size_t index(PlatformCommand command) { return static_cast<size_t>(command); }

const char* commandName(PlatformCommand command) {
  switch (command) {
    case PlatformCommand::kHeartbeat:
      return "heartbeat";
    case PlatformCommand::kDeviceList:
      return "device list";
    case PlatformCommand::kChannels:
      return "channels";
    case PlatformCommand::kServiceAddresses:
      return "service addresses";
    case PlatformCommand::kLogin:
      return "login";
  }
  return "?";
}

}  // namespace

// The caller gets a plain pointer that dangles after destroyInstance().
CPlatformClient* CPlatformClient::getInstance() {
  std::lock_guard lock(instanceMutex);
  if (!instance) instance = std::make_unique<CPlatformClient>();
  return instance.get();
}

void CPlatformClient::destroyInstance() {
  // Declared outside the locked block so the client is destroyed after instanceMutex is released:
  // its destructor joins threads and must not hold up getInstance() meanwhile.
  std::unique_ptr<CPlatformClient> gone;
  {
    std::lock_guard lock(instanceMutex);
    gone = std::move(instance);
  }
}

CPlatformClient::CPlatformClient(CDataStore* store, PlatformClientTimeouts timeouts,
                                 std::unique_ptr<IHeartbeatPacer> pacer)
    : store_(store != nullptr ? store : CDataStore::getInstance()),
      ownsStoreInstance_(store == nullptr),
      timeouts_(timeouts),
      pacer_(pacer ? std::move(pacer) : std::make_unique<CIntervalPacer>()) {
  // Started in the body, when every member the loop uses is built. If the start fails, the client
  // still works, only without heartbeats.
  if (!heartbeatThread_.start([this] { heartbeatLoop(); }))
    platform::debugPrint("platform client: no heartbeat thread could be started");
}

CPlatformClient::~CPlatformClient() {
  // Both threads end before anything they touch goes: the heartbeat thread, then the
  // receive thread (close), then the store.
  pacer_->stop();
  // Not joinable when the constructor could not start the thread.
  if (heartbeatThread_.joinable()) heartbeatThread_.join();
  (void)close();
  if (ownsStoreInstance_) CDataStore::destroyInstance();
}

int32_t CPlatformClient::connect(const char* address, int32_t port, int32_t timeoutMs) {
  (void)close();  // joins the receive thread: the framer is ours until the next one starts
  framer_.reset();
  uint64_t generation;
  {
    // Counts start at zero on each link because replies owed on the old one can no longer arrive.
    // The new generation also ends waits begun before it.
    std::lock_guard lock(pendingMutex_);
    connected_.store(false);
    pending_ = {};
    generation = ++linkGeneration_;
    pendingCv_.notify_all();
  }
  if (open(kKindTcp) != kOk) return kFailed;
  if (CTCPConnection::connect(address, port, timeoutMs) != kOk) return kFailed;
  std::lock_guard lock(pendingMutex_);
  // A link that dropped while the receive thread was starting stays down.
  if (linkGeneration_ != generation) return kFailed;
  connected_.store(true);
  return kOk;
}

// The loss is marked before closing, so a waiting request wakes with kFailed at once instead of
// running out its time.
void CPlatformClient::disconnect() {
  markLinkLost("closed by the client");
  (void)close();
}

void CPlatformClient::setServer(std::string address, int32_t port) {
  serverAddress_ = std::move(address);
  serverPort_ = port;
}

int32_t CPlatformClient::reconnect() {
  if (serverAddress_.empty()) return kFailed;
  return connect(serverAddress_.c_str(), serverPort_, timeouts_.reconnectMs);
}

int32_t CPlatformClient::login(const char* userName, const char* password) {
  uint8_t buffer[kLoginBufferBytes];
  const size_t n = buildLoginPdu(buffer, userName, password);
  if (n == 0) return kFailed;
  int32_t result = 0;
  const int32_t rc = request(PlatformCommand::kLogin, std::span<const uint8_t>(buffer, n), timeouts_.loginMs, &result);
  // Wiped before rc is looked at, so the failure paths are covered too.
  platform::secureWipe(buffer, sizeof buffer);  // it held the password
  if (rc != kOk) return rc;
  platform::debugPrint("platform login result %d", result);
  return result;
}

// The two requests run one after the other. If the second fails, the service addresses from the
// first are already in the store.
int32_t CPlatformClient::fetchData() {
  uint8_t buffer[kRequestBufferBytes];
  size_t n = buildServiceAddressesPdu(buffer);
  int32_t rc =
      request(PlatformCommand::kServiceAddresses, std::span<const uint8_t>(buffer, n), timeouts_.dataMs, nullptr);
  if (rc != kOk) return rc;
  n = buildDeviceListPdu(buffer);
  return request(PlatformCommand::kDeviceList, std::span<const uint8_t>(buffer, n), timeouts_.dataMs, nullptr);
}

int32_t CPlatformClient::queryChannels(std::string_view deviceId) {
  uint8_t buffer[kRequestBufferBytes];
  const size_t n = buildChannelsPdu(buffer, deviceId);
  // The buffer is the limit: 128 bytes less 23 of header and trailer leaves 105 for the id.
  if (n == 0) {
    platform::debugPrint("channels request not sent: device id of %zu bytes exceeds %zu", deviceId.size(),
                         kMaxDeviceIdBytes);
    return kFailed;
  }
  return request(PlatformCommand::kChannels, std::span<const uint8_t>(buffer, n), timeouts_.dataMs, nullptr);
}

// Waits for one reply. Each command has a single slot, so two overlapping requests of the same
// command would overwrite each other's awaited number. The reference p stays valid across the
// reconnect because connect() resets the array in place.
int32_t CPlatformClient::request(PlatformCommand command, std::span<const uint8_t> bytes, int32_t timeoutMs,
                                 int32_t* resultWord) {
  Pending& p = pending_[index(command)];
  bool owed;
  {
    std::lock_guard lock(pendingMutex_);
    owed = p.answered < p.sent;
  }
  if (owed && !serverAddress_.empty()) {
    // An earlier request of this command was never answered: its reply may still come and
    // could not be told from this one's. A fresh link owes nothing.
    platform::debugPrint("platform link owes a %s reply: connecting afresh", commandName(command));
    if (reconnect() != kOk) return kFailed;
  }
  uint64_t generation;
  {
    std::lock_guard lock(pendingMutex_);
    // Checked under the same lock that numbers the request, so the number and the generation
    // belong to one link.
    if (!connected_.load()) return kFailed;
    // Numbered before the bytes go out: the reply may come before send returns.
    p.awaited = ++p.sent;
    p.done = false;
    generation = linkGeneration_;
  }
  if (sendWhole(bytes) != kOk) {
    markLinkLost("a request could not be sent whole");
    std::lock_guard lock(pendingMutex_);
    p.awaited = 0;
    return kFailed;
  }
  std::unique_lock lock(pendingMutex_);
  // The predicate absorbs spurious wakeups. Comparing generations, not connected_, also notices a
  // link that was lost and replaced. A time-out of zero or less checks once without sleeping.
  pendingCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0),
                      [&] { return p.done || linkGeneration_ != generation; });
  int32_t rc = kTimedOut;
  // Tested before the generation, so a reply that arrived just ahead of a link loss still counts.
  if (p.done) {
    rc = p.status;
    if (resultWord != nullptr) *resultWord = p.result;
  } else if (linkGeneration_ != generation) {
    rc = kFailed;
  } else {
    platform::debugPrint("platform %s reply did not arrive within %d ms", commandName(command), timeoutMs);
  }
  // From here on, a reply to this request is late and dropped.
  p.awaited = 0;
  p.done = false;
  return rc;
}

// The owner's thread and the heartbeat thread both send; without the lock their messages could
// interleave.
int32_t CPlatformClient::sendWhole(std::span<const uint8_t> bytes) {
  std::lock_guard lock(sendMutex_);
  return send(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The generation moves even when connected_ is already false: that is how connect() learns of a
// drop before it has declared the link up. The message is printed only on the change from up to
// down. Must be called without pendingMutex_ held.
void CPlatformClient::markLinkLost(const char* why) {
  std::lock_guard lock(pendingMutex_);
  if (connected_.exchange(false)) platform::debugPrint("platform link lost: %s", why);
  ++linkGeneration_;
  pendingCv_.notify_all();
}

int32_t CPlatformClient::onData(const uint8_t* data, int32_t length) {
  if (framer_.feed(std::span<const uint8_t>(data, static_cast<size_t>(length))) ==
      CPlatformReplyFramer::FeedResult::kFramingLost) {
    // The rest of the stream cannot be cut into messages: give the link up; the next
    // channel query reconnects.
    markLinkLost("reply framing lost");
    return kStopReceiving;
  }
  return 0;
}

int32_t CPlatformClient::onClose() {
  markLinkLost("closed by the platform");
  return 0;
}

void CPlatformClient::onResult(int32_t command, int32_t result) {
  // The service-addresses reply also carries a result word; it is completed with its body.
  if (command == static_cast<int32_t>(PlatformCommand::kLogin))
    completeReply(PlatformCommand::kLogin, result, true, 0, [] {});
}

void CPlatformClient::onData(int32_t command, std::span<const uint8_t> body) {
  switch (static_cast<PlatformCommand>(command)) {
    case PlatformCommand::kDeviceList:
      // Only whole records pass: 584 bytes are two devices, 300 are refused. An empty body is
      // valid and passes an empty list to the store.
      completeReply(PlatformCommand::kDeviceList, 0, body.size() % DeviceRecord::kBytes == 0, body.size(),
                    [&] { store_->setDevices(body); });
      break;
    case PlatformCommand::kChannels:
      completeReply(PlatformCommand::kChannels, 0, body.size() % ChannelRecord::kBytes == 0, body.size(),
                    [&] { store_->setChannels(body); });
      break;
    case PlatformCommand::kServiceAddresses:
      // At least 80 bytes, since storeServiceAddresses reads up to offset 72 + 8.
      completeReply(PlatformCommand::kServiceAddresses, 0, body.size() >= ServiceAddress::kPairBytes, body.size(),
                    [&] { storeServiceAddresses(body); });
      break;
    default:
      break;
  }
}

// Pairs a reply with its request by arrival count. apply runs under pendingMutex_, so neither a
// time-out nor a reconnect can slip in between the check and the store update; it must therefore
// not take that mutex itself.
template <class Apply>
void CPlatformClient::completeReply(PlatformCommand command, int32_t result, bool valid, size_t bodyBytes,
                                    Apply apply) {
  std::lock_guard lock(pendingMutex_);
  if (!connected_.load()) return;  // the link was given up; its replies mean nothing now
  Pending& p = pending_[index(command)];
  if (p.answered >= p.sent) {
    platform::debugPrint("drop platform %s reply: none was asked for", commandName(command));
    return;
  }
  // Counted even if the reply is then dropped, to keep later ones in step. If request 1 timed out
  // and request 2 waits on the same link, the first reply makes answered 1 against awaited 2 and
  // is dropped; the next makes it 2 and matches.
  ++p.answered;
  if (p.awaited != p.answered) {
    platform::debugPrint("drop platform %s reply %u: its request stopped waiting", commandName(command), p.answered);
    return;
  }
  if (valid) {
    apply();
    p.status = kOk;
    p.result = result;
  } else {
    platform::debugPrint("drop platform %s reply: body of %zu bytes does not fit its records", commandName(command),
                         bodyBytes);
    // A malformed body leaves the stored data alone and ends the wait now, not at its time-out.
    p.status = kFailed;
  }
  p.done = true;
  pendingCv_.notify_all();
}

void CPlatformClient::storeServiceAddresses(std::span<const uint8_t> body) {
  // The fixed-size subspans are not bounds-checked; the caller has verified the length.
  const auto media = ServiceAddress::decode(body.subspan<0, 8>());
  const auto control = ServiceAddress::decode(body.subspan<ServiceAddress::kBytes, 8>());
  store_->setServiceAddresses(toWideString(media.addressText()), media.port, toWideString(control.addressText()),
                              control.port);
}

// The first pass runs before any wait. A failed send marks the link lost, which also wakes a
// request waiting on it; the loop itself carries on and counts again once connected.
void CPlatformClient::heartbeatLoop() {
  do {
    if (schedule_.pass(connected_.load())) {
      uint8_t buffer[kRequestBufferBytes];
      const size_t n = buildHeartbeatPdu(buffer);
      if (sendWhole(std::span<const uint8_t>(buffer, n)) != kOk) markLinkLost("a heartbeat could not be sent");
    }
  } while (pacer_->waitNextPass());
}

}  // namespace rv
