/*
 * Exchanges datagrams with a remote address over one non-blocking socket. Connecting sends
 * nothing: it stores the remote address and, if no socket is open, sets one up. Requests are
 * queued by send and go out from writeStep, while readStep hands a received datagram to the
 * listener. Errors in either step leave the socket open.
 */
#include "foundation/tp_udp_client.h"

#include <span>

#include "platform/debug_log.h"
#include "platform/net_socket.h"

namespace rv {

namespace net = platform;

TPUDPClient::TPUDPClient(TPSocketListener* listener, int32_t userId) : TPSocket(listener, userId, nullptr) {}

TPUDPClient::~TPUDPClient() { close(); }

int32_t TPUDPClient::connectLocked(const char* address, uint16_t port) {
  uint32_t remote = 0;
  if (!parseAddress(address, true, remote)) return tp::kFailure;
  remoteAddress_ = remote;
  remotePort_ = net::netPortToNet(port);
  // An open socket is kept and only the target changes. Since sendInside reads the remote address
  // when it sends, requests already queued go to the new target too.
  if (socket_ >= 0) return socket_;
  const int32_t s = net::netOpenUdp();
  if (s < 0) {
    platform::debugPrint("TPUDPClient socket function error");
    return tp::kFailure;
  }
  adoptSocket(s);
  // Only a fixed local port needs SO_REUSEADDR. On a socket the system binds itself, the
  // option lets it hand out a port another such socket already has, and the two would then
  // steal each other's datagrams.
  if (localPort_ != 0 && !net::netSetReuseAddress(socket_)) {
    platform::debugPrint("setsockopt SO_REUSEADDR error~!");
    closeOwnSocket();
    return tp::kFailure;
  }
  applyBufferOptions(socket_);
  if (!net::netSetNonBlocking(socket_)) return tp::kFailure;
  // Comes after SO_REUSEADDR, which helps only when it is set before the bind.
  if (localPort_ != 0 && !net::netBind(socket_, {localAddress_, localPort_})) {
    platform::debugPrint("udp client bind error");
    closeOwnSocket();
    return tp::kFailure;
  }
  return socket_;
}

int32_t TPUDPClient::send(int32_t connection, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  if (socket_ < 0) return tp::kFailure;
  // Checked here so that the caller learns of an impossible size at once, not when the datagram's
  // turn comes.
  if (length > kMaxDatagramBytes) return tp::kBadSize;
  return queueRequest(queue_, connection, socket_, data, length);
}

int32_t TPUDPClient::sendInside(int32_t, const uint8_t* data, int32_t length) {
  LockGuard guard(*lock_);
  if (socket_ < 0) return tp::kFailure;
  if (length <= 0 || data == nullptr) return 0;
  const int32_t n = net::netSendTo(socket_, data, static_cast<size_t>(length), {remoteAddress_, remotePort_});
  // Would-block becomes 0, meaning nothing was sent this time, as opposed to a failure.
  if (n == net::kNetWouldBlock) return 0;
  if (n < 0) {
    platform::debugPrint("TPUDPClient::sendInside(), sendto Error! %s", net::netErrorText(net::netLastError()).c_str());
    return tp::kFailure;
  }
  return n;
}

int32_t TPUDPClient::close() {
  LockGuard guard(*lock_);
  return closeOwnSocket();
}

bool TPUDPClient::readStep(uint64_t) {
  const int32_t fd = socket_;
  net::NetAddress from;
  const int32_t got = net::netReceiveFrom(fd, recvBuffer_.data(), recvBuffer_.size(), from);
  // Takes one datagram per call; errors, would-block and empty datagrams are passed over without a
  // listener call.
  if (got > 0 && listener_ != nullptr) listener_->onData(userId_, fd, recvBuffer_.data(), got);
  return true;
}

bool TPUDPClient::writeStep(uint64_t epoch) {
  sendQueuedDatagrams(epoch);
  return true;
}

}  // namespace rv
