#pragma once
// A listening TCP socket of the TP socket layer and the connections it accepts, each with a
// connection id (process-wide, never reused) and a send queue of its own. The connection
// argument of every listener call is the connection id. Queues are kept per connection id,
// not per descriptor, so a descriptor number the system hands out again can never pick up
// another connection's requests.
// Driven by one thread (its own CNullLock); closeConnection may come from any thread.

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "foundation/critical_section.h"
#include "foundation/socket_handle.h"
#include "foundation/tp_socket.h"

namespace rv {

class TPTCPServer : public TPSocket {
 public:
  static constexpr int32_t kBacklog = 5;

  TPTCPServer(TPSocketListener* listener, int32_t userId);
  ~TPTCPServer() override;

  // tp::kUnknownConnection for an id that is not a current connection; kFailure when its queue is full.
  [[nodiscard]] int32_t send(int32_t connection, const uint8_t* data, int32_t length) override;
  [[nodiscard]] int32_t sendInside(int32_t connection, const uint8_t* data, int32_t length) override;
  const TPSendQueue* getSendQueue(int32_t connection) override;
  // Keeps the requests already under way (part sent), drops the others.
  int32_t clearSendQueue() override;
  // Asks for the close; it happens at the start of the next poll (or addToFdSets in fd-set
  // mode). Any thread, any callback.
  int32_t closeConnection(int32_t connection) override;
  int32_t close() override;
  void addToFdSets(int32_t& highest, TPFdSet& read, TPFdSet& write) override;
  int32_t checkFdSets(int32_t& ready, const TPFdSet& read, const TPFdSet& write, bool& changed) override;
  virtual int32_t setMaxQueue(int32_t n);
  size_t queuedCount() override;
  size_t connectionCount();

 private:
  struct Connection {
    uint32_t peerAddress = 0;  // network order
    uint16_t peerPort = 0;     // network order
    uint16_t state = 1;        // 1 = open
    SocketHandle socket;       // closed when the connection leaves the map
    int32_t id = 0;
    bool ended = false;  // reported closed in this poll; closed at the next
    TPSendQueue queue;
  };
  struct Readiness {
    bool listenReadable = false;
    std::vector<std::pair<int32_t, uint8_t>> connections;  // id, 1 = read | 2 = write
  };

  bool listens() const override { return true; }
  int32_t openListenSocket() override;
  // listen's own refusal: tp::kNonBlockingRefused.
  int32_t bindListenSocket() override;
  int32_t pollLocked() override;
  void closePending();
  void closeOne(int32_t id);
  size_t queuedTotal() const;
  // The accept, receive and send steps; false when the server was closed by a callback.
  bool runSteps(uint64_t epoch, const Readiness& r, bool& changed);
  bool acceptStep(uint64_t epoch, bool& changed);
  bool receiveStep(uint64_t epoch, const Readiness& r, bool& changed);
  bool sendStep(uint64_t epoch, const Readiness& r, bool& changed);
  // Sends one connection's queue; false when the server was closed by a callback.
  bool sendQueue(uint64_t epoch, int32_t id, bool& changed);
  // The connection is gone: report once, close at the next poll.
  bool endConnection(uint64_t epoch, int32_t id);

  std::map<int32_t, Connection> connections_;  // id order; guarded by lock_
  CriticalSection pendingSection_;
  std::deque<int32_t> pendingCloses_;  // guarded by pendingSection_
};

}  // namespace rv
