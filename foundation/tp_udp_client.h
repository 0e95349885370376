#pragma once
// Sends datagrams to one fixed remote address and receives on its socket. The connection
// argument of the listener calls is the socket handle. Driven by one thread (own CNullLock).

#include <cstdint>

#include "foundation/tp_socket.h"

namespace rv {

class TPUDPClient : public TPSocket {
 public:
  TPUDPClient(TPSocketListener* listener, int32_t userId);
  ~TPUDPClient() override;

  // tp::kFailure without a socket, kBadSize for a size no datagram can have.
  [[nodiscard]] int32_t send(int32_t connection, const uint8_t* data, int32_t length) override;
  [[nodiscard]] int32_t sendInside(int32_t connection, const uint8_t* data, int32_t length) override;
  int32_t close() override;

 private:
  // connect and connectFrom: address text null = any; port 0 leaves the remote port 0. The
  // socket or tp::kFailure.
  bool connects() const override { return true; }
  int32_t connectLocked(const char* address, uint16_t port) override;
  // A receive error (an ICMP report of an earlier datagram) never closes a UDP socket, so
  // neither step ends the round.
  bool readStep(uint64_t epoch) override;
  bool writeStep(uint64_t epoch) override;
};

}  // namespace rv
