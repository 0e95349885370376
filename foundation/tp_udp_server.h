#pragma once
// A bound UDP socket that learns its peers from the datagrams that arrive and sends to each
// of them by peer key. The connection argument of the listener calls is the peer key. Peers
// are told apart by their exact address and port; the peer table is bounded (see
// TPUdpPeerTable). Driven by one thread (own CNullLock).

#include <cstddef>
#include <cstdint>

#include "foundation/tp_socket.h"
#include "foundation/tp_udp_peer_table.h"

namespace rv {

class TPUDPServer : public TPSocket {
 public:
  TPUDPServer(TPSocketListener* listener, int32_t userId);
  ~TPUDPServer() override;

  // Queues a datagram for a peer key (looked up when it is sent); tp::kFailure without a socket, kBadSize
  // for a size no datagram can have.
  [[nodiscard]] int32_t send(int32_t peerKey, const uint8_t* data, int32_t length) override;
  // tp::kUnknownConnection for a key that is not an accepted peer.
  [[nodiscard]] int32_t sendInside(int32_t peerKey, const uint8_t* data, int32_t length) override;
  // Forgets the peer; tp::kUnknownConnection for an unknown key.
  int32_t closeConnection(int32_t peerKey) override;
  int32_t close() override;

  int32_t setMaxPeers(size_t n);
  size_t peerCount();

  // What the receive step does with one datagram from `address`:`port` (network order):
  // finds or makes the peer, asks the listener about a peer not yet accepted, hands the
  // bytes on. Also the way in for tests that need senders other than loopback sockets.
  void handleDatagram(uint32_t address, uint16_t port, const uint8_t* data, int32_t length);

 private:
  // False when a callback closed or re-opened the server.
  bool listens() const override { return true; }
  int32_t openListenSocket() override;
  int32_t bindListenSocket() override;
  bool readStep(uint64_t epoch) override;
  bool writeStep(uint64_t epoch) override;
  const char* waitFailedText() const override { return "select < 0, error"; }
  bool deliver(uint64_t epoch, uint32_t address, uint16_t port, const uint8_t* data, int32_t length);

  TPUdpPeerTable peers_;       // guarded by lock_
  bool fullReported_ = false;  // the table-full line is written once until a peer goes
};

}  // namespace rv
