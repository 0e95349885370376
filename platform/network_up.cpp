#include "platform/network_up.h"

#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <span>
#include <thread>

#include "platform/clock.h"
#include "platform/debug_log.h"
#include "platform/net_socket.h"

namespace rv::platform {

namespace {

// The kernel's routing socket, joined to the groups that tell of links going up or down
// and of addresses added or removed: the changes that can turn the answer.
class RoutingSocket {
 public:
  RoutingSocket() : fd_(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE)) {
    if (fd_ < 0) return;
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RoutingSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  RoutingSocket(const RoutingSocket&) = delete;
  RoutingSocket& operator=(const RoutingSocket&) = delete;

  int32_t fd() const { return fd_; }

 private:
  int32_t fd_;
};

// Reads a change descriptor empty: what changed does not matter, the list is read again. A
// routing socket that overflowed (ENOBUFS) lost messages, which the re-read makes up for.
void drain(int32_t fd) {
  std::array<uint8_t, 8192> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n > 0) continue;
    if (n < 0 && (errno == EINTR || errno == ENOBUFS)) continue;
    return;  // empty (EAGAIN), closed or failed
  }
}

bool isCancelled(const NetworkWaitOptions& options) { return options.cancel != nullptr && options.cancel->cancelled(); }

}  // namespace

bool hasNonLoopbackInterface() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (const ifaddrs* it = list; it && !found; it = it->ifa_next) {
    if (!it->ifa_addr) continue;
    const int family = it->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;
    const unsigned flags = it->ifa_flags;
    found = (flags & IFF_UP) && (flags & IFF_RUNNING) && !(flags & IFF_LOOPBACK);
  }
  ::freeifaddrs(list);
  return found;
}

int32_t bringNetworkUp(int32_t timeoutMs) { return bringNetworkUp(timeoutMs, NetworkWaitOptions{}); }

int32_t bringNetworkUp(int32_t timeoutMs, const NetworkWaitOptions& options) {
  const uint64_t deadline = steadyMs() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  // Joined before the first look, so a change between that look and the wait is not missed.
  RoutingSocket routing;
  const int32_t changeFd = options.changeFd >= 0 ? options.changeFd : routing.fd();
  if (changeFd < 0) debugPrint("network: no routing socket, looking every %d ms", kFallbackPollMs);
  const int32_t cancelFd = options.cancel != nullptr ? options.cancel->fd() : -1;
  const auto interfaceUp = options.interfaceUp ? options.interfaceUp : &hasNonLoopbackInterface;
  for (;;) {
    if (isCancelled(options)) return kNetworkWaitCancelled;
    if (interfaceUp()) return kNetworkUp;
    const uint64_t now = steadyMs();
    if (now >= deadline) break;
    uint64_t waitMs = deadline - now;
    // Without a change descriptor only a fresh look can see a change; without a cancel
    // descriptor only the flag can say it.
    if ((changeFd < 0 || (options.cancel != nullptr && cancelFd < 0)) && waitMs > kFallbackPollMs) {
      waitMs = kFallbackPollMs;
    }
    std::array<NetPollEntry, 2> entries{{{changeFd, changeFd >= 0, false}, {cancelFd, cancelFd >= 0, false}}};
    if (netPoll(std::span(entries), static_cast<int32_t>(waitMs / 1000), static_cast<int32_t>(waitMs % 1000) * 1000) <
        0) {
      // Only a broken wait gets here (no memory): the time-out still holds, in steps.
      debugPrint("network: wait failed (%s)", netErrorText(netLastError()).c_str());
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(waitMs, kFallbackPollMs)));
      continue;
    }
    if (entries[0].readable) drain(changeFd);
  }
  debugPrint("network: no interface besides loopback came up within %d ms", timeoutMs);
  return kNetworkDown;
}

}  // namespace rv::platform
