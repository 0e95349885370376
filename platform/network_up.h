#pragma once
// "Bring the network up" for a handset-style caller: returns once a network interface
// other than loopback is up and carries an address, or after `timeoutMs`. Nothing is
// configured here; the call only waits for the system to have a data connection.
//
// The wait blocks on the kernel's routing socket (links and addresses coming and going),
// re-reading the interface list only when it reports a change, so a waiting thread does not
// wake while nothing happens. Where that socket cannot be opened it re-reads the list every
// kFallbackPollMs instead.

#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/tcp_wakeup.h"

namespace rv::platform {

inline constexpr int32_t kNetworkUp = 0;
inline constexpr int32_t kNetworkDown = -1;           // no such interface within the time
inline constexpr int32_t kNetworkWaitCancelled = -2;  // the caller's cancel ended the wait

// How often the list is re-read without the routing socket.
inline constexpr int32_t kFallbackPollMs = 1000;

// Ends a waiting bringNetworkUp at once, from any thread; a cancelled wait stays cancelled.
class NetworkWaitCancel {
 public:
  void cancel() {
    cancelled_.store(true);
    wakeup_.set();
  }
  bool cancelled() const { return cancelled_.load(); }
  // Readable once cancelled (-1 when no descriptor could be made: the flag alone then, seen
  // at the next re-read of the list).
  int32_t fd() const { return wakeup_.fd(); }

 private:
  std::atomic<bool> cancelled_{false};
  TcpWakeup wakeup_;
};

struct NetworkWaitOptions {
  const NetworkWaitCancel* cancel = nullptr;
  // What "up" means; empty: hasNonLoopbackInterface. Tests put their own answer here.
  std::function<bool()> interfaceUp = {};
  // A descriptor that turns readable when the answer may have changed; it is read empty at
  // each change. -1: the routing socket this call opens. Tests put their own here.
  int32_t changeFd = -1;
};

// kNetworkUp or kNetworkDown.
[[nodiscard]] int32_t bringNetworkUp(int32_t timeoutMs);
// The same, or kNetworkWaitCancelled once options.cancel was cancelled.
[[nodiscard]] int32_t bringNetworkUp(int32_t timeoutMs, const NetworkWaitOptions& options);

// True when an interface other than loopback is up with an IPv4 or IPv6 address now.
bool hasNonLoopbackInterface();

}  // namespace rv::platform
