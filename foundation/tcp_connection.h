#pragma once
// A plain TCP client connection with its own receive thread. A derived class opens a socket,
// connects it to a dotted IPv4 address within a time-out, sends whole messages from any
// thread, and gets every received chunk through onData on the receive thread; onClose tells
// it that the link is gone (orderly close, reset, or any receive failure).
//
// Threads: open, connect and close run on the owner's thread, one at a time; send may run on
// any thread at once with them (the socket lock keeps a closing descriptor from being used;
// a close ends a send's wait for room at once, and that send fails).
// onData and onClose run on the receive thread. A derived class must call close() in its
// own destructor, so the receive thread never calls into a half-destroyed object.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/net_socket.h"
#include "platform/tcp_wakeup.h"
#include "platform/thread.h"

namespace rv {

class CTCPConnection {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kFailed = -1;

  static constexpr int32_t kKindNone = 0;
  static constexpr int32_t kKindTcp = 1;

  // One receive moves at most this many bytes; the chunk lies in this buffer during onData.
  static constexpr size_t kReceiveBufferBytes = 0x23000;
  static constexpr int32_t kSocketBufferBytes = 0x20000;
  static constexpr int32_t kDefaultReceiveTimeoutMs = 100;
  static constexpr int32_t kDefaultSendTimeoutMs = 1000;
  static constexpr size_t kMaxAddressChars = 15;  // "255.255.255.255"

  // onData's result: kStopReceiving ends the receive thread without onClose (the owner has
  // found the stream unusable and will close it).
  static constexpr int32_t kStopReceiving = -1;

  CTCPConnection();
  virtual ~CTCPConnection();
  CTCPConnection(const CTCPConnection&) = delete;
  CTCPConnection& operator=(const CTCPConnection&) = delete;

  // kKindNone: nothing, kOk. kKindTcp: a new TCP socket with linger off and 128 KiB kernel
  // buffers. Anything else: kFailed. An open socket is not closed first: call close().
  [[nodiscard]] int32_t open(int32_t kind);
  // Connects the open socket to address:port (port 1..65535) within timeoutMs (0 = no
  // limit) and starts the receive thread. A refused connection fails at once. On failure
  // the socket stays open; the caller closes it.
  [[nodiscard]] int32_t connect(const char* address, int32_t port, int32_t timeoutMs);
  // Sends all `length` bytes within the send time-out; a short write is a failure, and so is
  // a close from another thread while the send waits for room.
  [[nodiscard]] int32_t send(const uint8_t* data, int32_t length);
  // Stops and joins the receive thread, then closes the socket. kFailed when none was open.
  int32_t close();

  bool isOpen() const;
  // How long one receive wait lasts where no wake-up descriptor could be made (a stop is
  // seen within it); with one, the receive thread waits for data or the stop alone.
  void setReceiveTimeout(int32_t ms) { receiveTimeoutMs_.store(ms); }
  void setSendTimeout(int32_t ms) { sendTimeoutMs_.store(ms); }
  // Live connection objects in this process; the socket library is released at 0.
  static int32_t liveCount() { return liveCount_.load(); }

 protected:
  // A received chunk of length > 0, valid only during the call. The base does nothing.
  virtual int32_t onData(const uint8_t* data, int32_t length);
  // The link ended; called once, then the receive thread ends. The base does nothing.
  virtual int32_t onClose();

 private:
  static constexpr int32_t kStepData = 0;
  static constexpr int32_t kStepIdle = 1;
  static constexpr int32_t kStepEnd = -1;

  int32_t startReceiveThread(platform::NetSocket s);
  void receiveThreadProc(platform::NetSocket s);
  int32_t receiveStep(platform::NetSocket s);
  void stopReceiveThread();

  static std::atomic<int32_t> liveCount_;

  mutable std::mutex socketMutex_;                       // guards socket_ against send vs close
  platform::NetSocket socket_ = platform::kNoNetSocket;  // guarded by socketMutex_
  std::atomic<int32_t> receiveTimeoutMs_{kDefaultReceiveTimeoutMs};
  std::atomic<int32_t> sendTimeoutMs_{kDefaultSendTimeoutMs};

  platform::Thread receiveThread_;  // owner's thread only
  std::atomic<bool> stop_{false};
  platform::TcpWakeup wakeup_;
  // Set by close() before it takes socketMutex_ and cleared under it: ends a sender's wait.
  platform::TcpWakeup closing_;
  // Touched only by the receive thread while it runs.
  std::unique_ptr<std::array<uint8_t, kReceiveBufferBytes>> receiveBuffer_;
};

}  // namespace rv
