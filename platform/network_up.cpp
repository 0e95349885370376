#include "platform/network_up.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/debug_log.h"

namespace rv::platform {

namespace {
constexpr int32_t kPollMs = 250;
}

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

int32_t bringNetworkUp(int32_t timeoutMs) {
  const uint64_t deadline = steadyMs() + static_cast<uint64_t>(timeoutMs > 0 ? timeoutMs : 0);
  for (;;) {
    if (hasNonLoopbackInterface()) return kNetworkUp;
    const uint64_t now = steadyMs();
    if (now >= deadline) break;
    const uint64_t left = deadline - now;
    std::this_thread::sleep_for(std::chrono::milliseconds(left < kPollMs ? left : kPollMs));
  }
  debugPrint("network: no interface besides loopback came up within %d ms", timeoutMs);
  return kNetworkDown;
}

}  // namespace rv::platform
