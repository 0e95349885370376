// The periodic timer on a manual clock: ticks on absolute deadlines, missed ticks skipped
// rather than burst, stop joins; one run on the steady clock for the real thread.

#include "platform/periodic_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace rv::platform {
namespace {

using namespace std::chrono_literals;

// Waits in real time for a counter to reach a value.
bool waitFor(const std::atomic<int>& counter, int value, std::chrono::milliseconds timeout = test::kEventLimit) {
  return test::waitUntil([&] { return counter.load() >= value; }, timeout);
}

TEST(NextDeadline, SkipsMissedTicks) {
  const TimerClock::TimePoint t0{};
  struct Case {
    std::chrono::milliseconds late;
    std::chrono::milliseconds next;
  } cases[] = {{0ms, 40ms}, {10ms, 40ms}, {39ms, 40ms}, {40ms, 80ms}, {41ms, 80ms}, {170ms, 200ms}};
  for (const Case& c : cases)
    EXPECT_EQ(nextDeadline(t0, 40ms, t0 + c.late) - t0, TimerClock::Duration(c.next)) << c.late.count();
}

TEST(PeriodicTimerThread, TicksOncePerPeriodOnTheManualClock) {
  ManualTimerClock clock;
  std::atomic<int> ticks{0};
  PeriodicTimer timer(&clock);
  ASSERT_TRUE(timer.start(40ms, [&] { ticks.fetch_add(1); }));
  ASSERT_TRUE(clock.waitForSleeps(1, test::kEventLimit));
  EXPECT_EQ(clock.lastDeadline() - TimerClock::TimePoint{}, TimerClock::Duration(40ms));
  clock.advance(39ms);
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(ticks.load(), 0);
  clock.advance(1ms);
  ASSERT_TRUE(waitFor(ticks, 1));
  ASSERT_TRUE(clock.waitForSleeps(2, test::kEventLimit));
  EXPECT_EQ(clock.lastDeadline() - TimerClock::TimePoint{}, TimerClock::Duration(80ms));
  timer.stop();
  EXPECT_EQ(ticks.load(), 1);
}

TEST(PeriodicTimerThread, LateTickSkipsRatherThanBursts) {
  ManualTimerClock clock;
  std::atomic<int> ticks{0};
  PeriodicTimer timer(&clock);
  // The first tick takes "130 ms": the clock moves on while it runs.
  ASSERT_TRUE(timer.start(40ms, [&] {
    if (ticks.fetch_add(1) == 0) clock.advance(130ms);
  }));
  ASSERT_TRUE(clock.waitForSleeps(1, test::kEventLimit));
  clock.advance(40ms);
  ASSERT_TRUE(clock.waitForSleeps(2, test::kEventLimit));
  // Now at 170 ms: the deadlines at 80, 120 and 160 are gone, the next is 200.
  EXPECT_EQ(clock.lastDeadline() - TimerClock::TimePoint{}, TimerClock::Duration(200ms));
  EXPECT_EQ(ticks.load(), 1);
  clock.advance(30ms);
  ASSERT_TRUE(waitFor(ticks, 2));
  timer.stop();
  EXPECT_EQ(ticks.load(), 2);
}

TEST(PeriodicTimerThread, SlowTickKeepsTheGrid) {
  ManualTimerClock clock;
  std::atomic<int> ticks{0};
  PeriodicTimer timer(&clock);
  ASSERT_TRUE(timer.start(40ms, [&] {
    if (ticks.fetch_add(1) == 0) clock.advance(25ms);  // late, but within its period
  }));
  ASSERT_TRUE(clock.waitForSleeps(1, test::kEventLimit));
  clock.advance(40ms);
  ASSERT_TRUE(clock.waitForSleeps(2, test::kEventLimit));
  EXPECT_EQ(clock.lastDeadline() - TimerClock::TimePoint{}, TimerClock::Duration(80ms));
  timer.stop();
}

TEST(PeriodicTimerThread, StopWakesASleepingTimerAndJoins) {
  ManualTimerClock clock;  // never advanced: the timer sleeps until told to stop
  std::atomic<int> ticks{0};
  PeriodicTimer timer(&clock);
  ASSERT_TRUE(timer.start(1000ms, [&] { ticks.fetch_add(1); }));
  ASSERT_TRUE(clock.waitForSleeps(1, test::kEventLimit));
  // The manual clock's sleep ends only on a wake: a stop that did not wake it would never
  // return. The bound is there to report that rather than hang; a loaded machine may be slow.
  const auto t0 = std::chrono::steady_clock::now();
  timer.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, test::kEventLimit);
  EXPECT_FALSE(timer.running());
  EXPECT_EQ(ticks.load(), 0);
  timer.stop();  // twice is harmless
}

TEST(PeriodicTimerThread, StopWaitsForTheTickInProgress) {
  ManualTimerClock clock;
  std::atomic<bool> inTick{false}, tickDone{false};
  PeriodicTimer timer(&clock);
  ASSERT_TRUE(timer.start(10ms, [&] {
    inTick = true;
    std::this_thread::sleep_for(50ms);
    tickDone = true;
  }));
  ASSERT_TRUE(clock.waitForSleeps(1, test::kEventLimit));
  clock.advance(10ms);
  ASSERT_TRUE(test::waitUntil([&] { return inTick.load(); }));
  timer.stop();
  EXPECT_TRUE(tickDone.load());
}

TEST(PeriodicTimer, RefusesBadPeriodAndSecondStart) {
  ManualTimerClock clock;
  PeriodicTimer timer(&clock);
  EXPECT_FALSE(timer.start(0ms, [] {}));
  EXPECT_FALSE(timer.start(-5ms, [] {}));
  ASSERT_TRUE(timer.start(5ms, [] {}));
  EXPECT_FALSE(timer.start(5ms, [] {}));
  timer.stop();
  EXPECT_TRUE(timer.start(5ms, [] {}));  // restartable after a stop
}

TEST(PeriodicTimerThread, SteadyClockTicksAtItsRate) {
  // Absolute deadlines on the real clock: tick k never comes before k periods after the
  // start (a burst of made-up ticks would), however late the machine lets it run.
  constexpr int kTicks = 20;
  constexpr auto kPeriod = 10ms;
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> at;  // guarded by mutex
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(timer.start(kPeriod, [&] {
    {
      std::lock_guard lock(mutex);
      at.push_back(std::chrono::steady_clock::now());
    }
    ticks.fetch_add(1);
  }));
  ASSERT_TRUE(waitFor(ticks, kTicks, 20000ms));
  timer.stop();
  std::lock_guard lock(mutex);
  ASSERT_GE(at.size(), static_cast<size_t>(kTicks));
  for (size_t k = 1; k <= at.size(); ++k)
    EXPECT_GE(at[k - 1] - start, kPeriod * static_cast<int>(k)) << "tick " << k << " came early";
}

TEST(PeriodicTimerThread, StopFromInsideATickEndsTheThread) {
  std::atomic<int> ticks{0};
  PeriodicTimer timer;
  ASSERT_TRUE(timer.start(5ms, [&] {
    ticks.fetch_add(1);
    timer.stop();
  }));
  ASSERT_TRUE(waitFor(ticks, 1));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ticks.load(), 1);
  timer.stop();
  EXPECT_FALSE(timer.running());
}

}  // namespace
}  // namespace rv::platform
