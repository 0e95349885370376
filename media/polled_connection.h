#pragma once
// One connection of a request channel (the command client's, an RTSP session's) and the
// poll thread that drives it: start, close, a close seen by the poll thread itself, and the
// reaping that keeps that close from racing the reconnect that follows. The owner keeps its
// messages, its pending requests and its own fields; this class keeps only the lifecycle.
//
// Connection is any type with poll() (tp::kOk while there is more to do),
// waitForWork(wakeFd, maxMs), connect(host, port) (negative on failure) and
// setSelectTimeout(seconds, microseconds), as TPTCPClient and CRTSPClient have.
//
// Threads: start, close, reap and hasPollThread run under the owner's api mutex (lifecycle
// calls serialised; that mutex is also what orders a close called from the poll thread after
// the start that made it); forgetClosed runs on the poll thread (from the connection's close
// callback). The owner's state mutex, given at construction, guards live_ and closed_: the
// owner holds it around live() and may guard fields of its own by it too. Lock order: the
// api mutex, the state mutex, the connection's own lock. The connect time-out may be set
// from any thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "foundation/tp_socket.h"
#include "platform/tcp_wakeup.h"
#include "platform/thread.h"

namespace rv {

template <class Connection>
class PolledConnection {
 public:
  PolledConnection(std::mutex& stateMutex, int32_t connectSeconds)
      : stateMutex_(stateMutex), connectSeconds_(connectSeconds) {}
  ~PolledConnection() { close(); }
  PolledConnection(const PolledConnection&) = delete;
  PolledConnection& operator=(const PolledConnection&) = delete;

  // The live connection or nullptr; call with the state mutex held.
  Connection* live() { return live_.get(); }
  bool connected() {
    std::lock_guard state(stateMutex_);
    return live_ != nullptr;
  }
  // True while a poll thread exists (also one that has been asked to stop and not joined).
  bool hasPollThread() { return poll_.joinable(); }
  // A close callback runs on the poll thread, which can neither join nor destroy itself.
  bool onPollThread() { return poll_.isCurrent(); }

  // How long the next connect may take; later connects use the new value.
  void setConnectSeconds(int32_t seconds) { connectSeconds_ = seconds; }

  // Connects a new connection within the connect time-out; its waits afterwards are the
  // poll thread's own, with no select time-out. False when it did not connect.
  bool connectWithin(Connection& connection, const char* host, uint16_t port) const {
    (void)connection.setSelectTimeout(connectSeconds_.load(), 0);  // a negative one keeps the last
    if (connection.connect(host, port) < 0) return false;
    (void)connection.setSelectTimeout(0, 0);
    return true;
  }

  // Makes a connected connection the live one and starts its poll thread. False (and the
  // connection destroyed) when no thread could be started. Call after reap.
  bool start(std::unique_ptr<Connection> connection) {
    stop_ = false;
    wakeup_.clear();
    Connection* raw = connection.get();
    {
      std::lock_guard state(stateMutex_);
      live_ = std::move(connection);
    }
    if (!poll_.start([this, raw] { pollLoop(raw); })) {
      std::lock_guard state(stateMutex_);
      live_.reset();
      return false;
    }
    return true;
  }

  // Ends the poll thread and the connection. Called on the poll thread itself, the
  // connection is kept until a later call from another thread can join and destroy it.
  // True when there was a live connection.
  bool close() {
    std::unique_ptr<Connection> connection;
    bool hadLive = false;
    {
      std::lock_guard state(stateMutex_);
      stop_ = true;
      wakeup_.set();
      connection = std::move(live_);
      hadLive = connection != nullptr;
      if (connection && poll_.isCurrent()) closed_ = std::move(connection);
    }
    reap();
    return hadLive;
  }

  // Joins a poll thread whose connection has gone (unless called on it) and destroys that
  // connection. A live connection keeps its poll thread.
  void reap() {
    {
      std::lock_guard state(stateMutex_);
      if (live_) return;
    }
    // A thread asked to stop ends within one poll.
    if (poll_.joinable() && !poll_.isCurrent()) {
      stop_ = true;
      wakeup_.set();
      poll_.join();
    }
    if (!poll_.joinable()) {
      std::unique_ptr<Connection> old;
      std::lock_guard state(stateMutex_);
      old = std::move(closed_);
    }
  }

  // Poll thread, when the peer closed: the thread stops and the connection stops being
  // live, but is not destroyed (this call comes from inside its own poll). False when the
  // connection was no longer live.
  bool forgetClosed() {
    std::lock_guard state(stateMutex_);
    if (!live_) return false;
    stop_ = true;
    closed_ = std::move(live_);
    return true;
  }

  // Ends the poll thread's wait, so that it sends what was queued.
  void wake() { wakeup_.set(); }

 private:
  // Blocks between polls on the socket and the wake-up: a queued request, a stop and the
  // peer's bytes each end the wait, so nothing waits out a sleep.
  void pollLoop(Connection* connection) {
    while (!stop_) {
      if (connection->poll() == tp::kOk) continue;
      // Without an eventfd a stop is seen within a short wait instead.
      (void)connection->waitForWork(wakeup_.fd(), wakeup_.valid() ? -1 : 20);
      wakeup_.clear();
    }
  }

  std::mutex& stateMutex_;
  std::unique_ptr<Connection> live_;    // guarded by stateMutex_
  std::unique_ptr<Connection> closed_;  // forgotten by forgetClosed; destroyed once the poll thread ended
  platform::Thread poll_;               // started and joined under the owner's api mutex
  std::atomic<bool> stop_{false};
  std::atomic<int32_t> connectSeconds_;
  platform::TcpWakeup wakeup_;  // ends the poll thread's wait: a request queued, a stop
};

}  // namespace rv
