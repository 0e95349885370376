#include "foundation/tcp_connection.h"

#include <cstring>

#include "foundation/time_util.h"
#include "platform/debug_log.h"

namespace rv {

std::atomic<int32_t> CTCPConnection::liveCount_{0};

CTCPConnection::CTCPConnection()
    : receiveBuffer_(std::make_unique_for_overwrite<std::array<uint8_t, kReceiveBufferBytes>>()) {
  socketStartup();
  liveCount_.fetch_add(1);
}

CTCPConnection::~CTCPConnection() {
  (void)close();
  if (liveCount_.fetch_sub(1) - 1 <= 0) socketCleanup();
}

bool CTCPConnection::isOpen() const {
  std::lock_guard lock(socketMutex_);
  return socket_ != platform::kNoNetSocket;
}

int32_t CTCPConnection::open(int32_t kind) {
  if (kind == kKindNone) return kOk;
  if (kind != kKindTcp) return kFailed;
  const platform::NetSocket s = platform::netOpenTcp();
  if (s == platform::kNoNetSocket) return kFailed;
  // Buffer sizes are a wish: a refused size leaves the system's default, which works too.
  (void)platform::netSetNoLinger(s);
  (void)platform::netSetReceiveBuffer(s, kSocketBufferBytes);
  (void)platform::netSetSendBuffer(s, kSocketBufferBytes);
  std::lock_guard lock(socketMutex_);
  if (socket_ != platform::kNoNetSocket) {
    // The caller forgot close(); keep the socket it has rather than leak one of the two.
    platform::netClose(s);
    return kFailed;
  }
  socket_ = s;
  return kOk;
}

int32_t CTCPConnection::connect(const char* address, int32_t port, int32_t timeoutMs) {
  if (address == nullptr || std::strlen(address) > kMaxAddressChars) return kFailed;
  if (port < 1 || port > 65535 || timeoutMs < 0) return kFailed;
  uint32_t remote = 0;
  if (!platform::netParseAddress(address, remote)) return kFailed;
  if (receiveThread_.joinable()) return kFailed;  // already connected
  platform::NetSocket s;
  {
    std::lock_guard lock(socketMutex_);
    s = socket_;
  }
  if (s == platform::kNoNetSocket) return kFailed;
  // Only this (owner's) thread opens or closes the socket, so s stays valid without the lock.
  const platform::NetAddress to{remote, platform::netPortToNet(static_cast<uint16_t>(port))};
  if (platform::netConnect(s, to, timeoutMs) != platform::NetConnectResult::kConnected) return kFailed;
  return startReceiveThread(s);
}

int32_t CTCPConnection::send(const uint8_t* data, int32_t length) {
  if (data == nullptr || length < 0) return kFailed;
  std::lock_guard lock(socketMutex_);
  if (socket_ == platform::kNoNetSocket) return kFailed;
  const uint64_t deadline = nowMs() + static_cast<uint64_t>(sendTimeoutMs_.load() > 0 ? sendTimeoutMs_.load() : 0);
  size_t sent = 0;
  const size_t total = static_cast<size_t>(length);
  while (sent < total) {
    const uint64_t now = nowMs();
    if (now >= deadline && sent > 0) break;
    const int32_t wait = now >= deadline ? 0 : static_cast<int32_t>(deadline - now);
    const auto ready = platform::netWaitWritable(socket_, closing_.fd(), wait);
    if (ready == platform::NetWait::kTimedOut) break;
    if (ready == platform::NetWait::kWoken) {
      platform::debugPrint("tcp send abandoned after %zu of %zu bytes: the connection is closing", sent, total);
      return kFailed;
    }
    if (ready != platform::NetWait::kReady) return kFailed;
    const int32_t n = platform::netSend(socket_, data + sent, total - sent);
    if (n == platform::kNetFailed) return kFailed;
    if (n > 0) sent += static_cast<size_t>(n);
  }
  if (sent == total) return kOk;
  if (sent > 0)
    platform::debugPrint("tcp send incomplete: %zu of %zu bytes within %d ms", sent, total, sendTimeoutMs_.load());
  return kFailed;
}

int32_t CTCPConnection::close() {
  // A sender holds the socket lock while it waits for room; without this signal the close
  // would queue behind every blocked send for its whole time-out.
  closing_.set();
  stopReceiveThread();
  std::lock_guard lock(socketMutex_);
  // Senders that reach the lock from here on find no socket, so the signal can go.
  closing_.clear();
  if (socket_ == platform::kNoNetSocket) return kFailed;
  const int32_t rc = platform::netClose(socket_);
  socket_ = platform::kNoNetSocket;
  return rc == 0 ? kOk : kFailed;
}

int32_t CTCPConnection::onData(const uint8_t*, int32_t) { return 0; }

int32_t CTCPConnection::onClose() { return 0; }

int32_t CTCPConnection::startReceiveThread(platform::NetSocket s) {
  stop_.store(false);
  wakeup_.clear();
  if (!receiveThread_.start([this, s] { receiveThreadProc(s); })) return kFailed;
  return kOk;
}

void CTCPConnection::stopReceiveThread() {
  if (!receiveThread_.joinable()) return;
  stop_.store(true);
  wakeup_.set();
  if (receiveThread_.isCurrent()) {
    // close() from inside onData/onClose: the loop ends when the callback returns.
    receiveThread_.detach();
    return;
  }
  receiveThread_.join();
}

void CTCPConnection::receiveThreadProc(platform::NetSocket s) {
  while (!stop_.load()) {
    if (receiveStep(s) < 0) return;
  }
}

int32_t CTCPConnection::receiveStep(platform::NetSocket s) {
  // With the wake-up a stop ends the wait at once, so the wait needs no limit; without it
  // the receive time-out is how soon a stop is seen.
  const auto ready = wakeup_.valid() ? platform::netWaitReadable(s, wakeup_.fd(), -1)
                                     : platform::netWaitReadable(s, -1, receiveTimeoutMs_.load());
  if (ready == platform::NetWait::kWoken) return kStepEnd;
  if (ready == platform::NetWait::kTimedOut) return kStepIdle;
  if (ready == platform::NetWait::kFailed) {
    onClose();
    return kStepEnd;
  }
  const int32_t n = platform::netReceive(s, receiveBuffer_->data(), receiveBuffer_->size());
  if (n > 0) {
    if (stop_.load()) return kStepEnd;  // closing: nobody wants the bytes any more
    return onData(receiveBuffer_->data(), n) == kStopReceiving ? kStepEnd : kStepData;
  }
  if (n == platform::kNetWouldBlock) return kStepIdle;
  // An orderly close and every receive failure mean the same to the owner: the link is gone.
  if (n == platform::kNetFailed) platform::debugPrint("tcp receive failed: errno %d", platform::netLastError());
  onClose();
  return kStepEnd;
}

}  // namespace rv
