#pragma once
// The owner's side of a TP socket. Every call gets the socket object's user id first. The
// connection argument is the socket handle for the clients, the connection id for the TCP
// server and the peer key for the UDP server.
//
// onData, onSendDone, onSendFailed and onQueueSize come while the socket holds its lock
// object; onConnect, onClose and onTimer with it released. Any of them may call back into
// the same socket (send, close, closeConnection, connect again); the socket notices and
// stops its own work for that poll. Destroying the socket from inside a call is not allowed.

#include <cstdint>

namespace rv {

class TPSocketListener {
 public:
  virtual ~TPSocketListener() = default;

  // `data` is valid only during the call.
  virtual int32_t onData(int32_t userId, int32_t connection, const uint8_t* data, int32_t length) = 0;
  // The peer is gone (or the connection failed for good); reported once per connection.
  virtual int32_t onClose(int32_t userId, int32_t connection) = 0;
  // 0 accepts the connection or peer; any other value rejects it.
  virtual int32_t onConnect(int32_t userId, int32_t connection, const char* peerAddress, uint16_t peerPort) = 0;
  // `connection` is the value `send` was given. bytes 0: the request went out completely;
  // bytes > 0: only that many more went out, and a result of 1 then drops the rest of the
  // queue, 0 keeps it for the next poll.
  virtual int32_t onSendDone(int32_t userId, int32_t connection, int32_t sequence, int32_t bytes) = 0;
  virtual int32_t onQueueSize(int32_t userId, int32_t unused1, int32_t unused2, int32_t queueLength) = 0;
  // A result of 1 removes the timer.
  virtual int32_t onTimer(int32_t userId, int32_t timerId, int32_t value) = 0;

  // A queued request that can never be sent (the connection failed while writing, the
  // datagram was refused for good, the peer key is unknown) was dropped. `error` is the
  // socket layer's result code. Owners that keep per-request state release it here.
  virtual int32_t onSendFailed(int32_t userId, int32_t connection, int32_t sequence, int32_t error) {
    (void)userId;
    (void)connection;
    (void)sequence;
    (void)error;
    return 0;
  }
};

}  // namespace rv
