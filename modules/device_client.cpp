/*
 * Gives callers blocking calls on top of a bus that answers on another thread. A call builds a
 * BusMessage, and sendMessage registers it and opens a slot under its sequence number before
 * routing it. The caller then sleeps in awaitReply until onReply, on the router's thread, fills
 * that slot or the time runs out. A request and its slot are created and removed as a pair, so a
 * late reply finds no request and is dropped. Opening a channel also makes its key the current
 * one, which the camera commands copy when they are built.
 */
#include "modules/device_client.h"

#include <chrono>
#include <cstdio>

#include "foundation/str_conv.h"
#include "platform/debug_log.h"

namespace rv {

using platform::debugPrint;

namespace {

std::string narrow(std::u16string_view wide) { return toAnsiString(wide); }

// Texts joined with '$' must not hold one themselves, or the receiver splits them wrongly.
bool holdsDollar(std::u16string_view text) { return text.find(u'$') != std::u16string_view::npos; }

}  // namespace

CDeviceClient::CDeviceClient(DeviceClientOptions options)
    : options_(std::move(options)), endpoint_(std::make_unique<CBusEndpoint>(options_.router)) {
  // The callback is set before the threads start, so no reply can come up while there is nobody to
  // take it.
  endpoint_->router()->setCallback(&CDeviceClient::onReply, this);
  modulesStarted_ = endpoint_->router()->startAll() == module_result::kOk;
}

// The router's thread calls onReply with this object, so it must stop first. Left to member order,
// the slots and their mutex would be destroyed before endpoint_.
CDeviceClient::~CDeviceClient() {
  if (endpoint_) {
    endpoint_->router()->stopAll();
    endpoint_.reset();
  }
}

int32_t CDeviceClient::connectControl(std::u16string_view address, int32_t port, std::u16string_view accessCode) {
  ScopedLock table(tableLock_);
  if (address.empty()) return kEmptyAddress;
  BusMessage m;
  m.code = bus_code::kConnect;
  m.kind = static_cast<int32_t>(BusKind::kRequest);
  m.valueA = port;
  setBusText(m.textA, narrow(address));
  setBusText(m.textB, narrow(accessCode));
  if (sendMessage(m) != module_result::kOk) return kNoReply;
  BusMessage reply;
  // The sequence is read after sendMessage, which registers the request and so settles the number
  // the slot is filed under.
  if (awaitReply(m.sequence, reply, options_.replyTimeoutMs) != 0) return kNoReply;
  if (reply.result != 0) return kConnectRefused;
  return reply.valueB;
}

int32_t CDeviceClient::openDevice(bool reopen, int64_t agentId, std::u16string_view channelKey, int32_t makerType,
                                  std::u16string_view deviceAddress, int32_t devicePort, std::u16string_view userName,
                                  std::u16string_view password, int32_t channelNumber, int32_t streamType,
                                  int32_t clientId) {
  ScopedLock table(tableLock_);
  std::string key = narrow(channelKey);
  // A key without '$' is replaced, not completed. Address "host1", port 8000 and channel 2 give
  // "host1:8000$2", whose device id is "host1:8000". Port and channel are cut to 16 bits, so port
  // 70000 becomes 4464.
  if (key.empty() || key.find('$') == std::string::npos) {
    char tail[32];
    std::snprintf(tail, sizeof tail, ":%u$%u", static_cast<unsigned>(static_cast<uint16_t>(devicePort)),
                  static_cast<unsigned>(static_cast<uint16_t>(channelNumber)));
    key = narrow(deviceAddress) + tail;
  }
  if (key.empty() || deviceAddress.empty() || userName.empty()) return kBadText;
  for (auto [text, name] : {std::pair{deviceAddress, "device address"}, std::pair{userName, "user name"},
                            std::pair{password, "password"}}) {
    if (holdsDollar(text)) {
      debugPrint("open device refused: the %s holds '$', which separates the fields", name);
      return kBadText;
    }
  }
  const int32_t found = findHandle(key);
  // findHandle has already made this key current, so commands go to this channel even when no
  // request is sent. With `reopen` the old handle is erased first: success gives a new number, and
  // a failure leaves the channel without one.
  if (found > 0) {
    if (!reopen) return found;
    handles_.erase(found);
  }
  const char* maker = makerType == 1 ? "velar" : makerType == 2 ? "kvx" : nullptr;
  if (maker == nullptr) return kBadMaker;
  const std::string deviceId = key.substr(0, key.find('$'));

  BusMessage m;
  m.code = bus_code::kOpenDevice;
  m.kind = static_cast<int32_t>(BusKind::kRequest);
  m.valueA = static_cast<uint16_t>(devicePort);
  m.valueB = static_cast<uint16_t>(streamType);
  m.longA = agentId;
  m.longB = clientId;
  setBusText(m.textA, narrow(deviceAddress) + "$" + narrow(userName) + "$" + narrow(password) + "$");
  // The control module takes the text before the first '$' as the device id when it looks for a
  // grant.
  setBusText(m.textB, deviceId + "$" + maker + "$");
  if (sendMessage(m) != module_result::kOk) return kNoReply;
  BusMessage reply;
  if (awaitReply(m.sequence, reply, options_.replyTimeoutMs) != 0) return kNoReply;
  if (reply.result != 0) return kOpenFailed;
  // Counting starts at 1, which keeps handles apart from the negative error codes; an erased
  // number is not used again.
  const int32_t handle = ++handleCounter_;
  handles_[handle] = key;
  setCurrentKey(key);
  return handle;
}

// The key is copied into the message here, so a channel opened afterwards does not redirect a
// command already built.
BusMessage CDeviceClient::commandFor(int32_t code) {
  BusMessage m;
  m.code = code;
  m.kind = static_cast<int32_t>(BusKind::kRequest);
  setBusText(m.textA, currentKey());
  return m;
}

int32_t CDeviceClient::command(BusMessage& message) {
  if (sendMessage(message) != module_result::kOk) return kNoReply;
  BusMessage reply;
  if (awaitReply(message.sequence, reply, options_.commandTimeoutMs) != 0) return kNoReply;
  if (reply.result != 0) {
    // Printing the view's data as a C string works because setBusText, which filled textA, leaves
    // a NUL within the field.
    debugPrint("camera command %d for %s failed (%d)", message.code, busText(message.textA).data(), reply.result);
  }
  return reply.result;
}

int32_t CDeviceClient::ptzMove(int32_t direction, int32_t step) {
  BusMessage m = commandFor(bus_code::kPtz);
  m.valueA = direction;
  m.valueB = step;
  m.longA = key_form::kChannelKey;
  return command(m);
}

int32_t CDeviceClient::cameraOperation(int32_t operationCode, int32_t type) {
  BusMessage m = commandFor(bus_code::kCameraOperation);
  m.valueA = operationCode;
  m.valueB = type;
  m.longA = key_form::kChannelKey;
  return command(m);
}

int32_t CDeviceClient::sitPosition(int32_t x, int32_t y, int32_t z) {
  BusMessage m = commandFor(bus_code::kSit);
  m.valueA = x;
  m.valueB = y;
  // z takes longB and the key form longA; the control module later puts the channel over the form,
  // not over the position.
  m.longB = z;
  m.longA = key_form::kChannelKey;
  return command(m);
}

int32_t CDeviceClient::gotoPrePoint(int32_t point) {
  BusMessage m = commandFor(bus_code::kPrePoint);
  m.valueA = point;
  m.valueB = static_cast<int32_t>(key_form::kChannelKey);
  return command(m);
}

int32_t CDeviceClient::sendMessage(BusMessage& message) {
  if (!endpoint_ || endpoint_->router() == nullptr) return module_result::kNoTarget;
  // Nothing would carry it: the caller hears so now rather than after its wait.
  if (!modulesStarted_) return module_result::kNoTarget;
  if (message.busKind() == BusKind::kRequest) {
    // Both entries must exist before routing: the reply can arrive on the router's thread before
    // routeRequest returns, and without them it would be dropped and the caller would wait in
    // vain.
    endpoint_->registerRequest(message);
    addSlot(message.sequence);
  }
  const int32_t routed = endpoint_->routeRequest(message);
  if (routed != module_result::kOk && message.busKind() == BusKind::kRequest) {
    dropSlot(message.sequence);
    (void)endpoint_->dropRequest(message.sequence);  // registered just above
    return routed;
  }
  return module_result::kOk;
}

int32_t CDeviceClient::onReply(void*, const BusEnvelope& envelope, void* context) {
  auto* self = static_cast<CDeviceClient*>(context);
  const BusMessage& m = envelope.message;
  if (self == nullptr || m.busKind() != BusKind::kReply) return 0;
  BusMessage request;
  // Taking the request lets only one reply through per sequence: a second one finds nothing. The
  // request's content is not used.
  if (self->endpoint_->takeRequest(m.sequence, request) != module_result::kOk) return 0;  // it timed out
  if (m.code == bus_code::kOpenDevice || m.code == bus_code::kConnect ||
      (m.code >= bus_code::kPtz && m.code <= bus_code::kPrePoint)) {
    self->storeReply(m);
  }
  return 0;
}

void CDeviceClient::addSlot(int32_t sequence) {
  std::lock_guard lock(slotMutex_);
  slots_[sequence] = Slot{};
}

void CDeviceClient::storeReply(const BusMessage& reply) {
  {
    std::lock_guard lock(slotMutex_);
    auto it = slots_.find(reply.sequence);
    // Looked up with find, not [], so a reply nobody waits for does not create a slot that would
    // never be removed.
    if (it == slots_.end()) return;
    it->second.filled = true;
    it->second.reply = reply;
  }
  // A command may wait while a connect or open does: each waiter checks its own slot.
  replyStored_.notify_all();
}

int32_t CDeviceClient::takeReply(int32_t sequence, BusMessage& out) {
  std::lock_guard lock(slotMutex_);
  auto it = slots_.find(sequence);
  if (it == slots_.end()) return -1;
  const bool filled = it->second.filled;
  if (filled) out = it->second.reply;
  // The slot goes whether filled or not, so a sequence can be collected only once.
  slots_.erase(it);
  return filled ? 0 : -1;
}

void CDeviceClient::dropSlot(int32_t sequence) {
  std::lock_guard lock(slotMutex_);
  slots_.erase(sequence);
}

int32_t CDeviceClient::awaitReply(int32_t sequence, BusMessage& out, uint32_t timeoutMs) {
  {
    std::unique_lock lock(slotMutex_);
    // The condition is tested before sleeping, so a reply stored before the wait began is not
    // missed. A slot that has vanished also ends the wait, and takeReply then turns it into
    // kNoReply.
    const bool filled = replyStored_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      auto it = slots_.find(sequence);
      return it == slots_.end() || it->second.filled;
    });
    if (!filled) {
      // Slot and request go together, so a reply arriving now finds neither.
      slots_.erase(sequence);
      // Released before the endpoint is called, so the slot lock is not held while waiting for the
      // endpoint's lock, which onReply takes first.
      lock.unlock();
      (void)endpoint_->dropRequest(sequence);  // a reply taken meanwhile took it already
      return kNoReply;
    }
  }
  return takeReply(sequence, out) == 0 ? 0 : kNoReply;
}

// Expects the caller to hold tableLock_. A match also becomes the current key; the misses differ
// only in their negative number, and openDevice just tests for a positive one.
int32_t CDeviceClient::findHandle(const std::string& key) {
  if (key.empty()) return -1;
  if (handles_.empty()) return -2;
  for (const auto& [handle, k] : handles_) {
    if (k == key) {
      setCurrentKey(key);
      return handle;
    }
  }
  return -3;
}

void CDeviceClient::setCurrentKey(const std::string& key) {
  std::lock_guard lock(keyMutex_);
  currentKey_ = key;
}

// Returns a copy, as another thread may replace the key once the lock is released.
std::string CDeviceClient::currentKey() {
  std::lock_guard lock(keyMutex_);
  return currentKey_;
}

}  // namespace rv
