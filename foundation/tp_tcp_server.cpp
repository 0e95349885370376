/*
 * Listens on one socket and serves the accepted connections, each found by its id in connections_.
 * A poll first carries out the queued closes, then waits, records which ids are ready, and runs
 * the accept, receive and send steps on that record; checkFdSets enters the same steps from an
 * owner's own select. Requests are queued by send and leave in sendQueue. A lost peer is marked
 * ended and reported at once, but its entry stays in the map until the queued closes are next
 * carried out. If a listener call moves the epoch by closing or reopening the server, the
 * remaining steps are abandoned.
 */
#include "foundation/tp_tcp_server.h"

#include <algorithm>
#include <span>
#include <string>

#include "platform/debug_log.h"
#include "platform/net_socket.h"

namespace rv {

namespace net = platform;

namespace {
// Bits, so that one byte can carry both: 3 means readable and writable.
constexpr uint8_t kRead = 1;
constexpr uint8_t kWrite = 2;
}  // namespace

TPTCPServer::TPTCPServer(TPSocketListener* listener, int32_t userId) : TPSocket(listener, userId, nullptr) {}

TPTCPServer::~TPTCPServer() { close(); }

int32_t TPTCPServer::openListenSocket() {
  const int32_t s = net::netOpenTcp();
  if (s < 0)
    platform::debugPrint("tcp server socket creation failed: %s", net::netErrorText(net::netLastError()).c_str());
  return s;
}

int32_t TPTCPServer::bindListenSocket() {
  if (!net::netSetNonBlocking(socket_)) return tp::kNonBlockingRefused;
  // For a server the remote fields hold the address to listen on. They are in network order, which
  // is why the log line converts the port back.
  if (!net::netBind(socket_, {remoteAddress_, remotePort_}) || !net::netListen(socket_, kBacklog)) {
    platform::debugPrint("tcp server cannot listen on %s:%u: %s", net::netAddressText(remoteAddress_).c_str(),
                         net::netPortToHost(remotePort_), net::netErrorText(net::netLastError()).c_str());
    connections_.clear();
    closeOwnSocket();
    return tp::kFailure;
  }
  return tp::kOk;
}

int32_t TPTCPServer::send(int32_t connection, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  auto it = connections_.find(connection);
  if (it == connections_.end()) return tp::kUnknownConnection;
  Connection& c = it->second;
  // The limit counts this connection's queue alone, so a slow peer that fills its own queue does
  // not block sends to the others.
  if (maxQueue_ > 0 && c.queue.size() >= static_cast<size_t>(maxQueue_)) return tp::kFailure;
  return queueRequest(c.queue, connection, c.socket.get(), data, length);
}

int32_t TPTCPServer::sendInside(int32_t connection, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  auto it = connections_.find(connection);
  if (it == connections_.end() || !it->second.socket) {
    platform::debugPrint("TPTCPServer^_^socket invalid");
    return tp::kUnknownConnection;
  }
  if (length <= 0 || data == nullptr) return 0;
  const int32_t n = net::netSend(it->second.socket.get(), data, static_cast<size_t>(length));
  if (n == net::kNetWouldBlock) return 0;
  return n < 0 ? tp::kFailure : n;
}

// The pointer leads into the map entry and outlives the lock taken here. It stays good while that
// connection is in the map, since a std::map does not move its entries when others come or go, and
// dangles once the connection is erased.
const TPSendQueue* TPTCPServer::getSendQueue(int32_t connection) {
  LockGuard guard(*lock_);
  auto it = connections_.find(connection);
  return it == connections_.end() ? nullptr : &it->second.queue;
}

int32_t TPTCPServer::clearSendQueue() {
  LockGuard guard(*lock_);
  for (auto& [id, c] : connections_) {
    // A request already under way stays, or the peer would get a torn message.
    std::erase_if(c.queue, [](const RefPtr<TPSendRequest>& r) { return !r->inProgress; });
  }
  return tp::kOk;
}

// Takes pendingSection_ and not lock_, because the server's own lock excludes nobody and other
// threads may call this. The id is not checked: an unknown or repeated one is ignored later by
// closeOne.
int32_t TPTCPServer::closeConnection(int32_t connection) {
  ScopedLock guard(pendingSection_);
  pendingCloses_.push_back(connection);
  return tp::kOk;
}

int32_t TPTCPServer::close() {
  LockGuard guard(*lock_);
  // Erasing the entries closes the accepted descriptors through their SocketHandle; onClose is not
  // called for them.
  connections_.clear();
  return closeOwnSocket();
}

int32_t TPTCPServer::setMaxQueue(int32_t n) {
  LockGuard guard(*lock_);
  maxQueue_ = n;
  return tp::kOk;
}

size_t TPTCPServer::queuedCount() {
  LockGuard guard(*lock_);
  return queuedTotal();
}

size_t TPTCPServer::connectionCount() {
  LockGuard guard(*lock_);
  return connections_.size();
}

size_t TPTCPServer::queuedTotal() const {
  size_t total = 0;
  for (const auto& [id, c] : connections_) total += c.queue.size();
  return total;
}

void TPTCPServer::closePending() {
  std::deque<int32_t> ids;
  {
    ScopedLock guard(pendingSection_);
    // The swap keeps the section held only briefly, and the descriptors are closed outside it. An
    // id added after the swap waits for the next round.
    ids.swap(pendingCloses_);
  }
  for (int32_t id : ids) closeOne(id);
}

void TPTCPServer::closeOne(int32_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return;
  connections_.erase(it);
}

int32_t TPTCPServer::pollLocked() {
  beginPoll();
  if (socket_ < 0) return tp::kFailure;
  // Has to run before the entries are built, while no step holds a reference into the map.
  closePending();
  const uint64_t epoch = epoch_;
  std::vector<net::NetPollEntry> entries;
  std::vector<int32_t> ids;
  entries.reserve(connections_.size() + 1);
  ids.reserve(connections_.size());
  // The listening socket takes entry 0, so ids[i] belongs to entries[i + 1]. Ended connections are
  // left out of both vectors, which keeps that offset right: with ids 7, 8 and 9 and 8 ended, 9 is
  // ids[1] and entries[2].
  entries.push_back({socket_, true, false});
  for (const auto& [id, c] : connections_) {
    if (c.ended) continue;
    entries.push_back({c.socket.get(), true, !c.queue.empty()});
    ids.push_back(id);
  }
  const int32_t n = net::netPoll(entries, timeoutSeconds_, timeoutMicros_);
  if (n < 0) {
    platform::debugPrint("TPTCPServer^_^select error");
    queueNotice(queuedTotal());
    return tp::kFailure;
  }
  if (n == 0) {
    queueNotice(queuedTotal());
    return tp::kNothingReady;
  }
  Readiness r;
  r.listenReadable = entries[0].readable;
  // Ids are recorded, not references, and each step looks them up again, because a listener call
  // between two steps may have changed the connections.
  for (size_t i = 0; i < ids.size(); ++i) {
    const uint8_t flags = (entries[i + 1].readable ? kRead : 0) | (entries[i + 1].writable ? kWrite : 0);
    if (flags != 0) r.connections.emplace_back(ids[i], flags);
  }
  bool changed = false;
  // On false a callback has closed or reopened the server, so the queue total of this round is no
  // longer reported.
  if (!runSteps(epoch, r, changed)) return tp::kOk;
  queueNotice(queuedTotal());
  return tp::kOk;
}

// Receiving comes before sending so that a peer found gone is already marked ended and its queue
// is left alone. A connection accepted here is not in `r` and is first served in the next round.
bool TPTCPServer::runSteps(uint64_t epoch, const Readiness& r, bool& changed) {
  if (r.listenReadable && !acceptStep(epoch, changed)) return false;
  if (!receiveStep(epoch, r, changed)) return false;
  return sendStep(epoch, r, changed);
}

// Accepts at most one connection per round; others stay in the system's backlog and make the
// listening socket readable again.
bool TPTCPServer::acceptStep(uint64_t epoch, bool& changed) {
  net::NetAddress peer;
  const int32_t s = net::netAccept(socket_, peer);
  if (s == net::kNetWouldBlock) return true;
  if (s < 0) {
    platform::debugPrint("invalid dlg socket");
    return true;
  }
  // Every return before the connection joins the map closes the accepted descriptor.
  Connection c;
  c.socket.reset(s);
  // With no listener there is nobody to accept the connection, so it is closed.
  if (listener_ == nullptr) return true;
  c.peerAddress = peer.address;
  c.peerPort = peer.port;
  c.id = nextConnectionId();
  const std::string text = net::netAddressText(peer.address);
  const uint16_t port = net::netPortToHost(peer.port);
  // The connection is not in the map yet: a send to this id from inside onConnect gets
  // kUnknownConnection. A closeConnection from there is only queued and takes effect in the next
  // round.
  const int32_t answer = unlocked([&] { return listener_->onConnect(userId_, c.id, text.c_str(), port); });
  if (epoch_ != epoch) return false;  // the server was closed or re-opened meanwhile
  if (answer != 0) return true;
  applyBufferOptions(s);  // accepted non-blocking already
  const int32_t id = c.id;
  connections_.emplace(id, std::move(c));
  changed = true;
  return true;
}

// Reads one buffer at most from each ready connection, so a busy peer cannot hold up the rest;
// what is left keeps the socket readable for the next poll.
bool TPTCPServer::receiveStep(uint64_t epoch, const Readiness& r, bool& changed) {
  for (const auto& [id, flags] : r.connections) {
    if ((flags & kRead) == 0) continue;
    auto it = connections_.find(id);
    if (it == connections_.end() || it->second.ended) continue;
    const int32_t n = net::netReceive(it->second.socket.get(), recvBuffer_.data(), recvBuffer_.size());
    if (n > 0) {
      if (listener_ != nullptr) listener_->onData(userId_, id, recvBuffer_.data(), n);
      if (epoch_ != epoch) return false;
      continue;
    }
    if (n == net::kNetWouldBlock) continue;
    // Reached on end of stream (0) or a real error.
    changed = true;
    if (!endConnection(epoch, id)) return false;
    break;  // the others are read at the next poll
  }
  return true;
}

bool TPTCPServer::sendStep(uint64_t epoch, const Readiness& r, bool& changed) {
  for (const auto& [id, flags] : r.connections) {
    if ((flags & kWrite) != 0 && !sendQueue(epoch, id, changed)) return false;
  }
  return true;
}

bool TPTCPServer::sendQueue(uint64_t epoch, int32_t id, bool& changed) {
  auto it = connections_.find(id);
  if (it == connections_.end() || it->second.ended) return true;
  // Connections leave the map only at the start of a poll or by close (which moves the
  // epoch), so `c` stays valid across the callbacks below while the epoch holds.
  Connection& c = it->second;
  // Fixed on entry so that requests queued from onSendDone wait for the next round. With 3 queued
  // and each callback adding one, 3 are sent and 3 remain.
  size_t budget = c.queue.size();
  while (budget-- > 0 && !c.queue.empty()) {
    // This reference keeps the request alive after pop_front and through the callbacks, which may
    // empty the queue.
    RefPtr<TPSendRequest> req = c.queue.front();
    if (req->socket != c.socket.get()) break;
    const int32_t want = req->remaining();
    const int32_t n = sendInside(id, req->data(), want);
    if (n < 0) {
      platform::debugPrint("tcp send on connection %d failed: %s", id, net::netErrorText(net::netLastError()).c_str());
      // Removed before the callback, so the listener sees a queue without the failed request.
      c.queue.pop_front();
      notifySendFailed(req->connection, req->sequence, tp::kFailure);
      if (epoch_ != epoch) return false;
      if (c.ended) return true;
      changed = true;
      return endConnection(epoch, id);
    }
    if (n == want) {
      c.queue.pop_front();
      notifySendDone(req->connection, req->sequence, 0);
      if (epoch_ != epoch) return false;
      if (c.ended) return true;
      continue;
    }
    if (n == 0) break;  // the socket's buffer is full
    // Set before the callback: a clearSendQueue made from inside onSendDone then keeps this
    // half-sent request. An answer of 1 drops it all the same.
    req->inProgress = true;
    const int32_t answer = notifySendDone(req->connection, req->sequence, n);
    if (epoch_ != epoch) return false;
    if (answer == 1) {
      c.queue.clear();
    } else if (!c.queue.empty() && c.queue.front().get() == req.get()) {
      req->advance(n);
    }
    break;
  }
  return true;
}

bool TPTCPServer::endConnection(uint64_t epoch, int32_t id) {
  auto it = connections_.find(id);
  if (it == connections_.end()) return true;
  // Marked before the lock is released, so the steps skip this connection from now on and onClose
  // is not reported twice. The entry itself must stay, since sendQueue still holds a reference to
  // it; closeConnection only queues the removal.
  it->second.ended = true;
  if (listener_ != nullptr) unlocked([&] { return listener_->onClose(userId_, id); });
  if (epoch_ != epoch) return false;
  closeConnection(id);
  return true;
}

void TPTCPServer::addToFdSets(int32_t& highest, TPFdSet& read, TPFdSet& write) {
  LockGuard guard(*lock_);
  if (socket_ < 0) return;
  // The queued closes happen here as at the start of a poll: an ended peer's descriptor
  // stays readable (end of stream) and would wake the owner's wait at once, for ever.
  closePending();
  read.add(socket_);
  write.add(socket_);
  // Raised but never lowered, since the owner may have put other sockets into the same sets.
  highest = std::max(highest, socket_);
  for (const auto& [id, c] : connections_) {
    if (c.ended) continue;
    read.add(c.socket.get());
    // Only a connection with something to send waits for room, as in poll: an idle
    // socket is always writable and would wake the wait at once as well.
    if (!c.queue.empty()) write.add(c.socket.get());
    highest = std::max(highest, c.socket.get());
  }
}

// Lowers `ready` by the flags that belong to this server and returns how many it took. With ready
// at 4, the listening socket readable and one connection both readable and writable, ready ends at
// 1 and the result is 3.
int32_t TPTCPServer::checkFdSets(int32_t& ready, const TPFdSet& read, const TPFdSet& write, bool& changed) {
  LockGuard guard(*lock_);
  if (socket_ < 0) return 0;
  const uint64_t epoch = epoch_;
  const int32_t before = ready;
  Readiness r;
  if (ready > 0 && read.contains(socket_)) {
    r.listenReadable = true;
    --ready;
  }
  // Readiness is collected in full before any step runs, because the listener calls in the steps
  // may change the map this loop walks.
  for (const auto& [id, c] : connections_) {
    if (c.ended || ready <= 0) continue;
    uint8_t flags = 0;
    if (read.contains(c.socket.get())) {
      flags |= kRead;
      --ready;
    }
    if (ready > 0 && !c.queue.empty() && write.contains(c.socket.get())) {
      flags |= kWrite;
      --ready;
    }
    if (flags != 0) r.connections.emplace_back(id, flags);
  }
  runSteps(epoch, r, changed);
  return before - ready;
}

}  // namespace rv
