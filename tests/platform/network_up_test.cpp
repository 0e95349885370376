// The synchronous "bring the network up": it blocks on what can change its answer (a change
// descriptor, the caller's cancel, the deadline) and looks at the interfaces only then. The
// tests put their own answer and change descriptor in, so nothing here depends on this
// machine's interfaces changing.

#include "platform/network_up.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/tcp_wakeup.h"

namespace rv::platform {
namespace {

// Far beyond any wait a test expects to end: a wait still running then has missed its
// wake-up.
constexpr int32_t kLongMs = 60000;
constexpr uint64_t kMuchSoonerMs = kLongMs / 2;

// An interface answer the test turns, counting the looks and telling a waiting test
// thread of each one.
class Interfaces {
 public:
  std::function<bool()> answer() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++looks_;
      looked_.notify_all();
      return up_;
    };
  }
  void setUp() {
    std::lock_guard lock(mutex_);
    up_ = true;
  }
  int looks() {
    std::lock_guard lock(mutex_);
    return looks_;
  }
  // True once the wait has looked `n` times (bounded, so a broken wait fails the test).
  bool awaitLooks(int n) {
    std::unique_lock lock(mutex_);
    return looked_.wait_for(lock, std::chrono::milliseconds(kLongMs), [&] { return looks_ >= n; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable looked_;
  int looks_ = 0;    // guarded by mutex_
  bool up_ = false;  // guarded by mutex_
};

TEST(NetworkUp, AnInterfaceUpAnswersAtOnce) {
  Interfaces interfaces;
  interfaces.setUp();
  TcpWakeup quiet;
  const uint64_t start = steadyMs();
  EXPECT_EQ(bringNetworkUp(kLongMs, {.interfaceUp = interfaces.answer(), .changeFd = quiet.fd()}), kNetworkUp);
  EXPECT_LT(steadyMs() - start, kMuchSoonerMs);
  EXPECT_EQ(interfaces.looks(), 1);
}

TEST(NetworkUp, NoInterfaceWaitsOutTheTimeWithoutLookingInBetween) {
  Interfaces interfaces;
  TcpWakeup quiet;  // never set: nothing changes during the wait
  for (int32_t timeoutMs : {0, 300}) {
    const int looksBefore = interfaces.looks();
    const uint64_t start = steadyMs();
    EXPECT_EQ(bringNetworkUp(timeoutMs, {.interfaceUp = interfaces.answer(), .changeFd = quiet.fd()}), kNetworkDown);
    EXPECT_GE(steadyMs() - start, static_cast<uint64_t>(timeoutMs));
    // The first look, and for a wait the one at the deadline: no look while nothing changed.
    EXPECT_EQ(interfaces.looks() - looksBefore, timeoutMs == 0 ? 1 : 2) << timeoutMs;
  }
}

TEST(NetworkUpThread, AChangeDuringTheWaitIsLookedAtAtOnce) {
  Interfaces interfaces;
  TcpWakeup change;
  std::thread bringer([&] {
    ASSERT_TRUE(interfaces.awaitLooks(1));
    interfaces.setUp();
    change.set();
  });
  const uint64_t start = steadyMs();
  EXPECT_EQ(bringNetworkUp(kLongMs, {.interfaceUp = interfaces.answer(), .changeFd = change.fd()}), kNetworkUp);
  EXPECT_LT(steadyMs() - start, kMuchSoonerMs);
  EXPECT_EQ(interfaces.looks(), 2);
  bringer.join();
}

TEST(NetworkUpThread, ACancelEndsTheWaitAtOnce) {
  Interfaces interfaces;
  TcpWakeup quiet;
  NetworkWaitCancel cancel;
  std::thread canceller([&] {
    ASSERT_TRUE(interfaces.awaitLooks(1));
    cancel.cancel();
  });
  const uint64_t start = steadyMs();
  EXPECT_EQ(bringNetworkUp(kLongMs, {.cancel = &cancel, .interfaceUp = interfaces.answer(), .changeFd = quiet.fd()}),
            kNetworkWaitCancelled);
  EXPECT_LT(steadyMs() - start, kMuchSoonerMs);
  canceller.join();
}

TEST(NetworkUp, AWaitCancelledBeforeItStartsDoesNotLook) {
  Interfaces interfaces;
  interfaces.setUp();
  NetworkWaitCancel cancel;
  cancel.cancel();
  EXPECT_EQ(bringNetworkUp(kLongMs, {.cancel = &cancel, .interfaceUp = interfaces.answer()}), kNetworkWaitCancelled);
  EXPECT_EQ(interfaces.looks(), 0);
}

TEST(NetworkUp, OnThisMachineAnswersWithinItsTime) {
  // The real routing socket and interface list: whatever this machine has, the answer
  // matches the list and comes within the time.
  const uint64_t start = steadyMs();
  const int32_t result = bringNetworkUp(300);
  EXPECT_LT(steadyMs() - start, 2000u);
  const bool interfaceUp = hasNonLoopbackInterface();
  EXPECT_EQ(result, interfaceUp ? kNetworkUp : kNetworkDown);
}

}  // namespace
}  // namespace rv::platform
