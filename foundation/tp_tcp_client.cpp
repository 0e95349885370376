/*
 * Runs one outgoing stream connection: it connects a non-blocking socket, queues requests, and
 * moves bytes when the socket is ready. A call to send only queues; the bytes leave later in
 * sendStep, which passes the front request to sendInside. A lost connection, found by a read or a
 * failed write, ends in peerGone, which tells the listener and then closes the socket. Listener
 * calls may close or reconnect the socket, so the steps compare the epoch they started with
 * against epoch_ before they go on.
 */
#include "foundation/tp_tcp_client.h"

#include <span>

#include "platform/debug_log.h"
#include "platform/net_socket.h"

namespace rv {

namespace net = platform;

TPTCPClient::TPTCPClient(TPSocketListener* listener, int32_t userId) : TPSocket(listener, userId, nullptr) {}

TPTCPClient::TPTCPClient(int32_t userId, TPSocketListener* listener, CLock* lock) : TPSocket(listener, userId, lock) {}

TPTCPClient::~TPTCPClient() { close(); }

int32_t TPTCPClient::connectLocked(const char* address, uint16_t port) {
  uint32_t remote = 0;
  if (!parseAddress(address, false, remote)) return tp::kFailure;
  remoteAddress_ = remote;
  remotePort_ = net::netPortToNet(port);
  // A reconnect while the poll reports the old connection gone starts on a fresh socket.
  if (socket_ >= 0 && goneEpoch_ == epoch_) closeOwnSocket();
  if (socket_ < 0) {
    const int32_t s = net::netOpenTcp();
    if (s < 0) {
      platform::debugPrint("tcp socket creation failed: %s", net::netErrorText(net::netLastError()).c_str());
      return tp::kFailure;
    }
    adoptSocket(s);
    // With local port 0 there is no bind, and the system picks the port when the connect starts.
    if (localPort_ != 0 && !net::netBind(socket_, {localAddress_, localPort_})) {
      platform::debugPrint("bind local address error");
      closeOwnSocket();
      return tp::kBindFailed;
    }
  }
  // Must come before the connect starts: on a blocking socket the connect itself would wait, and
  // the time-out used in waitConnected would not limit it.
  if (!net::netSetNonBlocking(socket_)) return tp::kNonBlockingRefused;
  applyBufferOptions(socket_);
  switch (net::netConnectStart(socket_, {remoteAddress_, remotePort_})) {
    case net::NetConnectStart::kConnected:
      return socket_;
    case net::NetConnectStart::kFailed:
      closeOwnSocket();
      return tp::kFailure;
    case net::NetConnectStart::kInProgress:
      break;
  }
  return waitConnected();
}

// A non-blocking connect is over when the socket turns writable; whether it worked is
// only known from the socket's pending error.
int32_t TPTCPClient::waitConnected() {
  net::NetPollEntry e{socket_, false, true};
  const int32_t n = net::netPoll(std::span(&e, 1), timeoutSeconds_, timeoutMicros_);
  // A time-out (n is 0), a poll error and a refused connect all end the same way, with the socket
  // closed, so the next connect opens a new one.
  if (n <= 0 || !e.writable || net::netPendingError(socket_) != 0) {
    closeOwnSocket();
    return tp::kFailure;
  }
  return socket_;
}

int32_t TPTCPClient::send(int32_t connection, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  // The second test refuses requests made from inside onClose, until a connect or close has moved
  // the epoch on.
  if (socket_ < 0 || goneEpoch_ == epoch_) return tp::kFailure;
  if (maxQueue_ > 0 && queue_.size() >= static_cast<size_t>(maxQueue_)) return tp::kFailure;
  return queueRequest(queue_, connection, socket_, data, length);
}

// Would-block is turned into 0 so that sendStep can tell a full buffer from a dead connection. The
// lock is taken again while checkFdSets already holds it, so a lock given to this class must let
// its owner enter twice.
int32_t TPTCPClient::sendInside(int32_t, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  if (socket_ < 0) {
    platform::debugPrint("socket invalid");
    return tp::kFailure;
  }
  if (length <= 0 || data == nullptr) return 0;
  const int32_t n = net::netSend(socket_, data, static_cast<size_t>(length));
  if (n == net::kNetWouldBlock) return 0;
  return n < 0 ? tp::kFailure : n;
}

int32_t TPTCPClient::close() {
  LockGuard guard(*lock_);
  return closeOwnSocket();
}

int32_t TPTCPClient::setMaxQueue(int32_t n) {
  LockGuard guard(*lock_);
  maxQueue_ = n;
  return tp::kOk;
}

bool TPTCPClient::readStep(uint64_t epoch) {
  const int32_t fd = socket_;
  const int32_t n = net::netReceive(fd, recvBuffer_.data(), recvBuffer_.size());
  if (n > 0) {
    if (listener_ != nullptr) listener_->onData(userId_, fd, recvBuffer_.data(), n);
    return true;
  }
  // What remains after this test is end of stream (0) or a real error; both mean the connection is
  // gone.
  if (n == net::kNetWouldBlock) return true;
  peerGone(epoch);
  return false;
}

bool TPTCPClient::writeStep(uint64_t epoch) {
  int32_t attempts = 0;
  return sendStep(epoch, false, attempts);
}

bool TPTCPClient::sendStep(uint64_t epoch, bool drain, int32_t& attempts) {
  // Without drain, the budget is the queue length on entry, so a listener that queues a new
  // request from each onSendDone cannot keep the loop running.
  size_t budget = drain ? SIZE_MAX : queue_.size();
  while (budget-- > 0 && !queue_.empty() && epoch_ == epoch) {
    RefPtr<TPSendRequest> req = queue_.front();
    const int32_t want = req->remaining();
    const int32_t n = sendInside(req->connection, req->data(), want);
    ++attempts;
    if (n < 0) {
      platform::debugPrint("tcp send on socket %d failed: %s", socket_, net::netErrorText(net::netLastError()).c_str());
      queue_.pop_front();
      notifySendFailed(req->connection, req->sequence, tp::kFailure);
      if (epoch_ == epoch) peerGone(epoch);
      return false;
    }
    // Has to be tested before n == 0: a request with nothing left gives 0 for both values and
    // counts as done, not as a full buffer.
    if (n == want) {
      queue_.pop_front();
      notifySendDone(req->connection, req->sequence, 0);
      continue;
    }
    if (n == 0) break;  // the socket's buffer is full
    req->inProgress = true;
    const int32_t answer = notifySendDone(req->connection, req->sequence, n);
    if (epoch_ != epoch) break;
    if (answer == 1) {
      queue_.clear();
    } else if (!queue_.empty() && queue_.front().get() == req.get()) {
      req->advance(n);
    }
    break;
  }
  return true;
}

void TPTCPClient::peerGone(uint64_t epoch) {
  const int32_t fd = socket_;
  // Set before the lock is released, so that send already refuses while onClose runs.
  goneEpoch_ = epoch;
  if (listener_ != nullptr) unlocked([&] { return listener_->onClose(userId_, fd); });
  // A connect or close made while onClose ran owns the socket now.
  if (epoch_ == epoch) closeOwnSocket();
}

// Takes this socket's share out of `ready` and returns the steps made, one for a read and one for
// each send attempt. With ready at 3, both sets hit and two requests sent whole, ready drops to 1
// and the result is 3.
int32_t TPTCPClient::checkFdSets(int32_t& ready, const TPFdSet& read, const TPFdSet& write, bool& changed) {
  LockGuard guard(*lock_);
  if (socket_ < 0 || ready < 1) return 0;
  const uint64_t epoch = epoch_;
  bool readable = false;
  bool writable = false;
  if (read.contains(socket_)) {
    readable = true;
    --ready;
  }
  if (ready > 0 && write.contains(socket_)) {
    writable = true;
    --ready;
  }
  int32_t ops = 0;
  if (readable) {
    ++ops;
    if (!readStep(epoch)) {
      changed = true;
      return 1;
    }
  }
  if (writable && epoch_ == epoch && !sendStep(epoch, true, ops)) changed = true;
  return ops;
}

}  // namespace rv
