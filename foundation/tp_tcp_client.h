#pragma once
// One outgoing TCP connection of the TP socket layer. The connection argument of every
// listener call is the socket handle. `connect` waits (under the lock) up to the select
// time-out for the connection to complete; owners raise the time-out for the connect.
// Lock: the one given, or a CNullLock of its own (then driven by one thread only).

#include <cstdint>

#include "foundation/tp_socket.h"

namespace rv {

class TPTCPClient : public TPSocket {
 public:
  TPTCPClient(TPSocketListener* listener, int32_t userId);
  // Uses `lock` (taking a reference) when it is not null.
  TPTCPClient(int32_t userId, TPSocketListener* listener, CLock* lock);
  ~TPTCPClient() override;

  // tp::kFailure without a connection or when the maximum queue is reached.
  [[nodiscard]] int32_t send(int32_t connection, const uint8_t* data, int32_t length) override;
  [[nodiscard]] int32_t sendInside(int32_t connection, const uint8_t* data, int32_t length) override;
  int32_t close() override;
  int32_t checkFdSets(int32_t& ready, const TPFdSet& read, const TPFdSet& write, bool& changed) override;
  // 0 = unlimited.
  virtual int32_t setMaxQueue(int32_t n);

 private:
  // connect and connectFrom: the socket handle (>= 0) or tp::kFailure, kBindFailed,
  // kNonBlockingRefused.
  bool connects() const override { return true; }
  int32_t connectLocked(const char* address, uint16_t port) override;
  int32_t waitConnected();
  // These return false once the connection is gone (reported and closed).
  bool readStep(uint64_t epoch) override;
  bool writeStep(uint64_t epoch) override;
  bool sendStep(uint64_t epoch, bool drain, int32_t& attempts);
  void peerGone(uint64_t epoch);

  // The epoch whose onClose is being reported: sends are refused meanwhile.
  uint64_t goneEpoch_ = UINT64_MAX;  // guarded by lock_
};

}  // namespace rv
