/*
 * Serves many datagram peers over one bound socket, telling them apart by the key that peers_
 * gives each address and port. Incoming datagrams reach deliver, which finds or adds the sender,
 * asks onConnect while the peer is still pending, and passes the data on. Outgoing requests share
 * one queue and are matched to a peer's address only in sendInside. The lock is released during
 * onConnect, so the epoch and the peer record are checked again afterwards.
 */
#include "foundation/tp_udp_server.h"

#include <span>
#include <string>

#include "platform/debug_log.h"
#include "platform/net_socket.h"

namespace rv {

namespace net = platform;

TPUDPServer::TPUDPServer(TPSocketListener* listener, int32_t userId) : TPSocket(listener, userId, nullptr) {}

TPUDPServer::~TPUDPServer() { close(); }

int32_t TPUDPServer::openListenSocket() {
  const int32_t s = net::netOpenUdp();
  if (s < 0) platform::debugPrint("TPUDPServer socket function error");
  return s;
}

int32_t TPUDPServer::bindListenSocket() {
  if (!net::netSetReuseAddress(socket_)) {
    platform::debugPrint("TPUDPServer setsockopt error");
    closeOwnSocket();
    return tp::kFailure;
  }
  if (!net::netSetNonBlocking(socket_)) return tp::kFailure;
  if (!net::netBind(socket_, {remoteAddress_, remotePort_})) {
    platform::debugPrint("UDP server bind error");
    closeOwnSocket();
    peers_.clear();
    return tp::kFailure;
  }
  return tp::kOk;
}

// The key is not looked up here, so a peer may be answered from inside onConnect, while it is
// still pending: the request is queued and the key is checked when it is sent.
int32_t TPUDPServer::send(int32_t peerKey, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  if (socket_ < 0) return tp::kFailure;
  if (length > kMaxDatagramBytes) return tp::kBadSize;
  return queueRequest(queue_, peerKey, socket_, data, length);
}

int32_t TPUDPServer::sendInside(int32_t peerKey, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  if (socket_ < 0) return tp::kFailure;
  const TPUdpPeer* p = peers_.findKnown(peerKey);
  if (p == nullptr) {
    platform::debugPrint("id %d error!", peerKey);
    return tp::kUnknownConnection;
  }
  if (length <= 0 || data == nullptr) return 0;
  const int32_t n = net::netSendTo(socket_, data, static_cast<size_t>(length), {p->address, p->port});
  if (n == net::kNetWouldBlock) return 0;
  return n < 0 ? tp::kFailure : n;
}

// Once forgotten, a peer that sends again gets a new key and goes through onConnect again.
int32_t TPUDPServer::closeConnection(int32_t peerKey) {
  LockGuard guard(*lock_);
  if (peers_.findKnown(peerKey) == nullptr) {
    peers_.erase(peerKey);  // a peer never accepted is not a connection, but it goes too
    return tp::kUnknownConnection;
  }
  peers_.erase(peerKey);
  // A place is free again, so the next time the table fills up is logged anew.
  fullReported_ = false;
  return tp::kOk;
}

int32_t TPUDPServer::close() {
  LockGuard guard(*lock_);
  peers_.clear();
  fullReported_ = false;
  return closeOwnSocket();
}

int32_t TPUDPServer::setMaxPeers(size_t n) {
  LockGuard guard(*lock_);
  peers_.setMaxPeers(n);
  return tp::kOk;
}

size_t TPUDPServer::peerCount() {
  LockGuard guard(*lock_);
  return peers_.size();
}

bool TPUDPServer::writeStep(uint64_t epoch) {
  sendQueuedDatagrams(epoch);
  return true;
}

bool TPUDPServer::readStep(uint64_t epoch) {
  net::NetAddress from;
  const int32_t n = net::netReceiveFrom(socket_, recvBuffer_.data(), recvBuffer_.size(), from);
  if (n == net::kNetWouldBlock) return true;
  if (n < 0) {
    // An ICMP report of an earlier datagram, for instance: a UDP socket stays open.
    platform::debugPrint("TPUDPServer rev no data!!");
    return true;
  }
  // An empty datagram is legal in UDP and, unlike a 0 from a TCP read, does not mean the peer has
  // gone.
  if (n == 0) {
    platform::debugPrint("TPUDPServer revlen=0 want to close");
    return true;
  }
  return deliver(epoch, from.address, from.port, recvBuffer_.data(), n);
}

// Feeds in a datagram that was not read by readStep. Address and port are expected in network
// order, as the peer table stores them.
void TPUDPServer::handleDatagram(uint32_t address, uint16_t port, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  if (data == nullptr || length <= 0) return;
  deliver(epoch_, address, port, data, length);
}

bool TPUDPServer::deliver(uint64_t epoch, uint32_t address, uint16_t port, const uint8_t* data, int32_t length) {
  bool added = false;
  // With no listener to ask, a new peer counts as accepted at once.
  const uint16_t state = listener_ != nullptr ? TPUdpPeer::kPending : TPUdpPeer::kKnown;
  TPUdpPeer* p = peers_.findOrAdd(address, port, state, added);
  if (p == nullptr) {
    // Logged once until a peer is closed or the server is, so a full table does not write a line
    // for each dropped datagram.
    if (!fullReported_) {
      platform::debugPrint("drop udp datagram from %s:%u, peer table full (%zu peers)",
                           net::netAddressText(address).c_str(), net::netPortToHost(port), peers_.size());
      fullReported_ = true;
    }
    return true;
  }
  if (listener_ == nullptr) return true;
  // Copied because `p` may dangle after onConnect: with the lock released, the listener can close
  // this peer. From there on the record is looked up again by key.
  const int32_t key = p->key;
  if (p->state != TPUdpPeer::kKnown) {
    const std::string text = net::netAddressText(address);
    const uint16_t hostPort = net::netPortToHost(port);
    const int32_t answer = unlocked([&] { return listener_->onConnect(userId_, key, text.c_str(), hostPort); });
    if (epoch_ != epoch) return false;
    // The listener may have forgotten the peer meanwhile; then it is asked again next time.
    if (TPUdpPeer* again = peers_.find(key); again != nullptr && answer == 0) again->state = TPUdpPeer::kKnown;
  }
  listener_->onData(userId_, key, data, length);
  return epoch_ == epoch;
}

}  // namespace rv
