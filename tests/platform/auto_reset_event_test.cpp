/*
 * Checks that a set releases a single wait, whether it comes before the wait or during it, and
 * that reset discards a pending one.
 */
#include "platform/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace rv::platform {
namespace {

TEST(AutoResetEventTest, SetBeforeWaitIsRememberedOnce) {
  AutoResetEvent e;
  e.set();
  EXPECT_TRUE(e.wait(0));
  EXPECT_FALSE(e.wait(10));
}

TEST(AutoResetEventTest, ResetClearsPendingSet) {
  AutoResetEvent e;
  e.set();
  e.reset();
  EXPECT_FALSE(e.wait(5));
}

TEST(AutoResetEventThreadTest, ReleasesOneWaiterPerSet) {
  AutoResetEvent e;
  std::atomic<int> woke{0};
  std::thread a([&] { woke += e.wait(2000) ? 1 : 0; });
  // Whichever thread takes the set, the other times out, so the sum is 1.
  std::thread b([&] { woke += e.wait(300) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  e.set();
  a.join();
  b.join();
  EXPECT_EQ(woke.load(), 1);
}

}  // namespace
}  // namespace rv::platform
