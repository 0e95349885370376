#pragma once
// Base of the TP socket layer: non-blocking socket objects without threads of their own.
// The owner calls `poll` from one of its threads; one poll waits once (the select time-out),
// receives what arrived, sends what is queued and reports through the listener. `send` never
// blocks: it copies the bytes into a pooled request, queues it and returns a sequence number.
//
// Every public operation and the whole of one poll run under the object's lock object,
// except the onConnect/onClose calls and the timer callbacks. Objects shared between threads
// get a CCriticalSectionLock; objects driven by one thread a CNullLock.
//
// Whenever the socket handle changes (connect, close, a peer close), the object's socket
// epoch moves on. A poll remembers the epoch it started with and stops touching the socket,
// its queue and its tables as soon as a listener call moved it, so a close or a reconnect
// made from inside a callback (or from another thread while onClose runs) never has its new
// state closed or drained by the poll that was under way.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "foundation/lock.h"
#include "foundation/object_pool.h"
#include "foundation/ref_object.h"
#include "foundation/tp_send_request.h"
#include "foundation/tp_socket_listener.h"
#include "platform/net_socket.h"

namespace rv {

// Result codes of the socket layer.
namespace tp {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kNothingReady = 1;     // poll: nothing happened
inline constexpr int32_t kFailure = -1;         // no socket, wait failed, queue full, socket/option/connect failure
inline constexpr int32_t kBadSize = -2;         // a negative size, or an allocation failure
inline constexpr int32_t kBindFailed = -10;     // binding the client's local address failed
inline constexpr int32_t kNotSupported = -101;  // not an operation of this class
inline constexpr int32_t kUnknownConnection = -102;  // unknown connection id or peer key, or no socket for it
inline constexpr int32_t kNonBlockingRefused = -103;
}  // namespace tp

// A list of sockets for an owner that waits over many socket objects at once (addToFdSets,
// waitFdSets, checkFdSets). Unlike a select set it holds any descriptor number.
struct TPFdSet {
  static constexpr uint32_t kCapacity = 4096;
  uint32_t count = 0;
  std::array<int32_t, kCapacity> sockets{};

  bool contains(int32_t s) const;
  // Adds `s` unless it is there already or the set is full.
  void add(int32_t s);
  void clear() { count = 0; }
};

class TPSocket {
 public:
  static constexpr int32_t kDefaultBufferBytes = 65536;
  static constexpr int32_t kMaxRecvBufferBytes = 0xFFFFF;
  static constexpr int32_t kSendBufferKind = 1;
  static constexpr int32_t kReceiveBufferKind = 2;
  // The largest payload of one IPv4 UDP datagram.
  static constexpr int32_t kMaxDatagramBytes = 65507;

  virtual ~TPSocket();
  TPSocket(const TPSocket&) = delete;
  TPSocket& operator=(const TPSocket&) = delete;

  virtual int32_t closeConnection(int32_t connection);
  // The servers: binds the object's socket (opening one when it has none) to `address`
  // (null or empty: any) and `port`, and listens on it where the class does; the socket
  // handle or a negative code. tp::kNotSupported for the clients.
  [[nodiscard]] int32_t listen(const char* address, uint16_t port);
  // The clients: connects to `address` and `port` (from the local address and port given
  // to connectFrom), with the results of the class's connect step; tp::kFailure for a
  // local address that does not parse. tp::kNotSupported for the servers.
  [[nodiscard]] int32_t connectFrom(const char* localAddress, uint16_t localPort, const char* remoteAddress,
                                    uint16_t remotePort);
  [[nodiscard]] int32_t connect(const char* address, uint16_t port);
  // Copies `length` bytes and queues them; the sequence number (0..65535) or a negative code.
  [[nodiscard]] virtual int32_t send(int32_t connection, const uint8_t* data, int32_t length) = 0;
  virtual int32_t close();
  // One round: the class's round (pollLocked) under the lock, then the timers without it.
  // 0 work done, 1 nothing ready, -1 no socket or the wait failed.
  int32_t poll();
  // The queue of that connection, or null. Read it under the object's lock.
  virtual const TPSendQueue* getSendQueue(int32_t connection);
  virtual int32_t clearSendQueue();
  // One immediate send: bytes the network took now (0 when it takes nothing at the moment),
  // or a negative code when the request can never go out.
  [[nodiscard]] virtual int32_t sendInside(int32_t connection, const uint8_t* data, int32_t length) = 0;
  virtual void addToFdSets(int32_t& highest, TPFdSet& read, TPFdSet& write);
  virtual int32_t checkFdSets(int32_t& ready, const TPFdSet& read, const TPFdSet& write, bool& changed);

  // kind 1 = SO_SNDBUF, 2 = SO_RCVBUF, for sockets created afterwards.
  int32_t setBufferSize(int32_t kind, int32_t bytes);
  int32_t setSelectTimeout(int32_t seconds, int32_t microseconds);
  // The receive chunk: 1 .. kMaxRecvBufferBytes.
  int32_t setRecvBufferSize(int32_t bytes);
  // 0 = no queue-size notices.
  int32_t setQueueSizeThreshold(int32_t threshold);

  // For an owner whose poll thread would otherwise spin or sleep in steps: blocks, without
  // the object's lock, until its socket is readable (or writable while requests are queued),
  // `wakeFd` (when >= 0) is readable, the next timer is due, or `maxMs` passed (negative: no
  // limit). `wakeFd` is neither read nor cleared. A thread that queues a send, closes the
  // socket or asks the poll thread to stop must make `wakeFd` readable, as the wait cannot
  // see those. 1 something may be ready, 0 time-out, -1 the wait failed.
  int32_t waitForWork(int32_t wakeFd, int32_t maxMs);
  // What waitForWork waits on, for an owner that waits on several objects in one poll:
  // `entry` gets the socket (-1 without one), read, and write while requests are queued; the
  // result is the time to the next timer in ms (negative: none).
  int64_t waitInterest(platform::NetPollEntry& entry);

  // Timers fire from the end of each poll while a listener is set.
  int32_t addTimer(int32_t timerId, uint64_t firstDelayMs, uint64_t periodMs, bool periodic, int32_t value);
  int32_t removeTimer(int32_t timerId);

  // A request from this object's pool, count 0.
  TPSendRequest* getSendRequest();
  uint16_t nextSequence();
  // Process-wide; the first id is 1.
  static int32_t nextConnectionId();

  // Waits over the sockets of both sets; leaves only the ready ones in them and returns
  // their number (a socket ready both ways counts twice), 0 on time-out, -1 on failure.
  static int32_t waitFdSets(TPFdSet& read, TPFdSet& write, int32_t seconds, int32_t microseconds);

  int32_t userId() const { return userId_; }
  // The object's socket (the listening one for servers), or -1.
  int32_t socketHandle();
  // The local port the socket is bound to, host order; 0 without a socket.
  uint16_t boundPort();
  // Number of requests queued on the object (every connection for the TCP server).
  virtual size_t queuedCount();
  CLock& lockObject() { return *lock_; }

 protected:
  // `lock` null: the object makes its own CNullLock.
  TPSocket(TPSocketListener* listener, int32_t userId, CLock* lock);

  // Helpers for the classes; all expect the lock held.
  void adoptSocket(int32_t s);  // socket_ = s, new epoch
  int32_t closeOwnSocket();     // closes socket_, new epoch, drops the queue
  void applyBufferOptions(int32_t s);
  int32_t queueRequest(TPSendQueue& queue, int32_t connection, int32_t socket, const uint8_t* data, int32_t length);
  void queueNotice(size_t queueLength);
  int32_t notifySendDone(int32_t connection, int32_t sequence, int32_t bytes);
  void notifySendFailed(int32_t connection, int32_t sequence, int32_t error);
  void beginPoll();  // frees a receive buffer that was replaced during the last poll
  // The round of one poll, lock held. This one serves the classes with one socket: one
  // wait on it, then readStep when it is readable and writeStep when it is writable, each
  // only while the socket is still the one the round began with; a class with more
  // sockets replaces the whole round.
  virtual int32_t pollLocked();
  // The steps of that round; false when a listener call ended the round. The defaults
  // have nothing to do.
  virtual bool readStep(uint64_t epoch);
  virtual bool writeStep(uint64_t epoch);
  // The steps of listen, lock held, for the classes that listen: a new socket of their
  // kind (negative on failure), then its options and its bind to remoteAddress_ and
  // remotePort_ (tp::kOk, or the code listen returns).
  virtual bool listens() const { return false; }
  virtual int32_t openListenSocket() { return tp::kNotSupported; }
  virtual int32_t bindListenSocket() { return tp::kNotSupported; }
  // The step of connect and connectFrom, lock held, for the classes that connect: the
  // remote end parsed and connected (the local one is set already).
  virtual bool connects() const { return false; }
  virtual int32_t connectLocked(const char*, uint16_t) { return tp::kNotSupported; }
  // The line logged when the round's wait fails.
  virtual const char* waitFailedText() const { return "client select error"; }
  // Runs `f` with the lock object released (for onConnect/onClose).
  template <class F>
  auto unlocked(F&& f) {
    lock_->unlock();
    auto r = f();
    lock_->lock();
    return r;
  }
  static bool parseAddress(const char* text, bool nullIsAny, uint32_t& address);
  // The send step of the datagram classes: whole datagrams in order; one the network cannot
  // take now stays at the head for the next poll, one it refuses for good is dropped and
  // reported, so it never holds back the datagrams behind it.
  void sendQueuedDatagrams(uint64_t epoch);

  // The timer step: runs without the lock held.
  void runTimers();
  // Milliseconds until the next timer is due (0 when one is due), -1 without timers. Lock held.
  int64_t msToNextTimer() const;

  TPSocketListener* const listener_;  // not owned; may be null
  const int32_t userId_;
  RefPtr<CLock> lock_;
  CObjectPool pool_;  // before every queue, so it outlives the requests they hold

  // Guarded by lock_.
  uint32_t remoteAddress_ = 0;  // network order
  uint16_t remotePort_ = 0;     // network order
  uint32_t localAddress_ = 0;
  uint16_t localPort_ = 0;  // 0 = do not bind
  int32_t socket_ = -1;
  uint64_t epoch_ = 0;
  TPSendQueue queue_;
  uint16_t sequence_ = 0;
  int32_t sendBufferOption_ = kDefaultBufferBytes;
  int32_t recvBufferOption_ = kDefaultBufferBytes;
  std::vector<uint8_t> recvBuffer_;
  int32_t timeoutSeconds_ = 0;
  int32_t timeoutMicros_ = 1;
  int32_t queueThreshold_ = 0;
  size_t lastQueueLength_ = 0;
  int32_t maxQueue_ = 0;  // TCP classes: 0 = unlimited

 private:
  struct Timer {
    uint64_t firstDelayMs = 0;
    uint64_t periodMs = 0;
    bool periodic = false;
    int32_t value = 0;
    uint64_t createdMs = 0;
    uint64_t lastFiredMs = 0;  // 0 = never
  };
  std::map<int32_t, Timer> timers_;     // guarded by lock_
  std::vector<uint8_t> retiredBuffer_;  // a buffer replaced while onData may still read it
};

}  // namespace rv
