/*
 * Lets a test act as the remote side of a connection and observe the code under test from both
 * ends. Listener calls become Event records stored under a mutex, and tests read them back as
 * counts or copies while pollUntil() repeats whatever step makes progress. The raw peers use the
 * platform calls directly, so they do not depend on the socket classes being tested. A socket from
 * rawConnect() belongs to the caller, while RawTcpListener closes the ones it accepted.
 */
#pragma once
// Shared pieces of the socket-layer tests: a recording listener, loopback peers built on the
// platform layer, descriptor and thread counts, and a bounded wait that keeps polling.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/tp_socket.h"
#include "foundation/tp_socket_listener.h"
#include "platform/net_socket.h"

namespace rv::test {

inline constexpr const char* kLoopback = "127.0.0.1";

// Linux only. The count includes the descriptor opened to read the directory itself, so compare
// two results instead of relying on one absolute value.
inline size_t openDescriptorCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Reads the kernel's status text. "Threads:" has 8 characters, so for a line with "Threads:", a
// tab and 3, substr(8) leaves the tab and 3, and stoi skips the tab. Gives -1 if no such line
// exists.
inline int threadCount() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

inline uint32_t loopbackAddress() {
  uint32_t a = 0;
  platform::netParseAddress(kLoopback, a);
  return a;
}

// Calls `step` until `pred` holds or `limit` passes.
template <class Pred, class Step>
bool pollUntil(Pred pred, Step step, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the first step, so one that already holds runs no step at all.
  while (!pred()) {
    // One last test, because the condition may have become true since the loop checked it. Time is
    // only checked between steps, so a step that blocks can overrun the limit.
    if (std::chrono::steady_clock::now() > end) return pred();
    step();
  }
  return true;
}

inline uint64_t fnv1a(const std::vector<uint8_t>& bytes) {
  uint64_t h = 1469598103934665603ull;
  // Each byte is mixed in before the multiplication, so order matters as well as content. The
  // product wraps modulo 2^64, which is well defined for unsigned values.
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// A port on loopback where nothing listens: bound once, then released.
inline uint16_t closedTcpPort() {
  platform::NetSocket s = platform::netOpenTcp();
  platform::netBind(s, {loopbackAddress(), 0});
  platform::NetAddress a;
  // The chosen port must be read while the socket is still open. After the close nothing reserves
  // it, so use the number promptly.
  platform::netLocalAddress(s, a);
  platform::netClose(s);
  return platform::netPortToHost(a.port);
}

// A plain listening socket and the connections it accepts, with blocking-free helpers.
class RawTcpListener {
 public:
  // Binding to port 0 leaves the choice to the system, so the real port has to be read back
  // afterwards.
  RawTcpListener() {
    s_ = platform::netOpenTcp();
    platform::netBind(s_, {loopbackAddress(), 0});
    platform::netListen(s_, 16);
    platform::NetAddress a;
    platform::netLocalAddress(s_, a);
    port_ = platform::netPortToHost(a.port);
  }
  ~RawTcpListener() {
    for (auto c : accepted_) platform::netClose(c);
    platform::netClose(s_);
  }
  uint16_t port() const { return port_; }
  // Waits up to 2 s for one connection; -1 when none came.
  platform::NetSocket accept() {
    // A listening socket becomes readable when a connection is waiting, so polling first keeps
    // netAccept from blocking.
    platform::NetPollEntry e{s_, true, false};
    if (platform::netPoll(std::span(&e, 1), 2, 0) <= 0) return -1;
    platform::NetAddress peer;
    platform::NetSocket c = platform::netAccept(s_, peer);
    if (c >= 0) accepted_.push_back(c);
    return c;
  }
  void closeAccepted(platform::NetSocket c) {
    // Forgotten before it is closed, so the destructor does not close the same number again after
    // it may have been given to another socket.
    std::erase(accepted_, c);
    platform::netClose(c);
  }

 private:
  platform::NetSocket s_;
  uint16_t port_ = 0;
  std::vector<platform::NetSocket> accepted_;
};

// Connects a plain non-blocking socket to 127.0.0.1:port; -1 on failure.
inline platform::NetSocket rawConnect(uint16_t port) {
  platform::NetSocket s = platform::netOpenTcp();
  // Set before connecting so that the connect returns at once and the wait below bounds it to 2
  // seconds.
  platform::netSetNonBlocking(s);
  if (platform::netConnectStart(s, {loopbackAddress(), platform::netPortToNet(port)}) ==
      platform::NetConnectStart::kFailed) {
    platform::netClose(s);
    return -1;
  }
  // A pending connect turns writable on success and on failure alike, so the socket's pending
  // error decides which it was.
  platform::NetPollEntry e{s, false, true};
  if (platform::netPoll(std::span(&e, 1), 2, 0) <= 0 || platform::netPendingError(s) != 0) {
    platform::netClose(s);
    return -1;
  }
  return s;
}

// Reads whatever is there now into `out`; false once the peer closed.
inline bool rawDrain(platform::NetSocket s, std::vector<uint8_t>& out) {
  uint8_t buf[65536];
  for (;;) {
    int32_t n = platform::netReceive(s, buf, sizeof buf);
    if (n > 0) {
      out.insert(out.end(), buf, buf + n);
      continue;
    }
    // Would-block means open with nothing more to read. An ended connection or another error gives
    // false, and bytes read before that stay in `out`. The socket must be non-blocking, or the
    // loop would stall here.
    return n == platform::kNetWouldBlock;
  }
}

// One shape serves all callbacks, with `a` and `b` read according to `kind`. Receiving "hello" on
// connection 7 is stored as {kData, 7, 5, 0, "hello"}. Queue-size and timer events store 0 as the
// connection.
struct Event {
  enum Kind { kData, kClose, kConnect, kSendDone, kSendFailed, kQueueSize, kTimer } kind;
  int32_t connection;
  int32_t a;         // length, sequence, timer id, queue length
  int32_t b;         // bytes, error, timer value, peer port
  std::string text;  // data bytes or peer address
};

// Records every call; answers and hooks are set by the test. Thread-safe.
class RecordingListener : public TPSocketListener {
 public:
  // Answers and hooks are not covered by the mutex, so set them before another thread starts
  // making callbacks.
  int32_t connectAnswer = 0;
  int32_t partialAnswer = 0;
  int32_t timerAnswer = 0;
  // Hooks run after the event is stored and with the lock released, so a hook may call count() or
  // of() without deadlock.
  std::function<void(int32_t connection, const uint8_t*, int32_t)> onDataHook;
  std::function<void(int32_t connection)> onCloseHook;
  std::function<void(int32_t connection, int32_t sequence, int32_t bytes)> onSendDoneHook;
  std::function<int32_t(int32_t connection)> onConnectHook;

  int32_t onData(int32_t, int32_t c, const uint8_t* d, int32_t n) override {
    // The bytes are copied into the event, so they outlive the caller's buffer.
    record({Event::kData, c, n, 0, std::string(reinterpret_cast<const char*>(d), static_cast<size_t>(n))});
    if (onDataHook) onDataHook(c, d, n);
    return 0;
  }
  int32_t onClose(int32_t, int32_t c) override {
    record({Event::kClose, c, 0, 0, {}});
    if (onCloseHook) onCloseHook(c);
    return 0;
  }
  int32_t onConnect(int32_t, int32_t c, const char* address, uint16_t port) override {
    record({Event::kConnect, c, 0, port, address});
    // A hook's result takes the place of connectAnswer.
    if (onConnectHook) return onConnectHook(c);
    return connectAnswer;
  }
  int32_t onSendDone(int32_t, int32_t c, int32_t seq, int32_t bytes) override {
    record({Event::kSendDone, c, seq, bytes, {}});
    if (onSendDoneHook) onSendDoneHook(c, seq, bytes);
    // partialAnswer applies only when `bytes` is above zero; other reports are answered with 0.
    return bytes > 0 ? partialAnswer : 0;
  }
  int32_t onQueueSize(int32_t, int32_t, int32_t, int32_t n) override {
    record({Event::kQueueSize, 0, n, 0, {}});
    return 0;
  }
  int32_t onTimer(int32_t, int32_t id, int32_t value) override {
    record({Event::kTimer, 0, id, value, {}});
    return timerAnswer;
  }
  int32_t onSendFailed(int32_t, int32_t c, int32_t seq, int32_t error) override {
    record({Event::kSendFailed, c, seq, error, {}});
    return 0;
  }

  // Returns a copy, so the caller can walk it while other threads keep recording.
  std::vector<Event> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  size_t count(Event::Kind k) {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    for (const auto& e : events_) n += e.kind == k;
    return n;
  }
  std::vector<Event> of(Event::Kind k) {
    std::lock_guard lock(mutex_);
    std::vector<Event> out;
    for (const auto& e : events_)
      if (e.kind == k) out.push_back(e);
    return out;
  }
  // Everything received on one connection, in order.
  std::string dataOf(int32_t connection) {
    std::lock_guard lock(mutex_);
    std::string out;
    // Joins the chunks in the order recorded: "ab" followed by "c" gives "abc".
    for (const auto& e : events_)
      if (e.kind == Event::kData && e.connection == connection) out += e.text;
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  void record(Event e) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(e));
  }
  std::mutex mutex_;
  std::vector<Event> events_;
};

// The pointer refers to the string's own storage, so the string must stay alive and unchanged
// while it is used.
inline const uint8_t* bytesOf(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
inline int32_t lengthOf(const std::string& s) { return static_cast<int32_t>(s.size()); }

}  // namespace rv::test
