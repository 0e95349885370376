#include "foundation/work_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/critical_section.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

using namespace std::chrono_literals;

class StepCounter : public CWorkThread {
 public:
  explicit StepCounter(int32_t result = 0, std::chrono::milliseconds nap = 1ms) : result_(result), nap_(nap) {}
  ~StepCounter() override { stop(); }
  std::atomic<int> steps{0};
  std::atomic<bool> inStep{false};

 protected:
  int32_t step() override {
    inStep = true;
    ++steps;
    std::this_thread::sleep_for(nap_);
    inStep = false;
    return result_;
  }

 private:
  const int32_t result_;
  const std::chrono::milliseconds nap_;
};

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 10000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  return pred();
}

TEST(WorkThreadTest, StartTwiceMakesOneThread) {
  StepCounter w;
  EXPECT_EQ(w.start(), 1);
  ASSERT_TRUE(eventually([&] { return w.threadId() != 0; }));
  uint32_t first = w.threadId();
  EXPECT_EQ(w.start(), 1);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(w.threadId(), first);
  EXPECT_EQ(w.stop(), 1);
  EXPECT_FALSE(w.isRunning());
}

TEST(WorkThreadTest, NegativeStepEndsThreadWithBothLinesAndCanRestart) {
  test::DebugCapture capture;
  StepCounter w(-1);
  ASSERT_EQ(w.start(), 1);
  ASSERT_TRUE(eventually([&] { return !w.isRunning(); }));
  EXPECT_EQ(w.steps.load(), 1);
  std::string id = std::to_string(w.threadId());
  EXPECT_TRUE(capture.contains("thread=" + id + " exit because of return value!"));
  EXPECT_TRUE(capture.contains("thread exit: " + id));
  EXPECT_EQ(w.start(), 1);
  ASSERT_TRUE(eventually([&] { return w.steps.load() == 2 && !w.isRunning(); }));
}

TEST(WorkThreadTest, StopAndKillOnIdleObjectReturnAtOnce) {
  StepCounter w;
  EXPECT_EQ(w.stop(), 1);
  EXPECT_EQ(w.kill(), 1);
  EXPECT_FALSE(w.isRunning());
}

TEST(WorkThreadTest, StopWaitsForCurrentStep) {
  StepCounter w(0, 30ms);
  ASSERT_EQ(w.start(), 1);
  ASSERT_TRUE(eventually([&] { return w.inStep.load(); }));
  w.stop();
  EXPECT_FALSE(w.inStep.load());
  EXPECT_FALSE(w.isRunning());
}

TEST(WorkThreadTest, KillReturnsWithoutWaitingAndThreadEndsAfterStep) {
  // A step far longer than the bound on kill, so a kill that waited for it shows even on a
  // loaded machine.
  StepCounter w(0, 1500ms);
  ASSERT_EQ(w.start(), 1);
  ASSERT_TRUE(eventually([&] { return w.inStep.load(); }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(w.kill(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 750ms);
  EXPECT_TRUE(w.stopRequested());
  ASSERT_TRUE(eventually([&] { return !w.isRunning(); }));
  int steps = w.steps.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(w.steps.load(), steps);
  // Restart after a kill gives a fresh thread.
  EXPECT_EQ(w.start(), 1);
  ASSERT_TRUE(eventually([&] { return w.steps.load() > steps; }));
}

TEST(WorkThreadTest, DestroyingRunningWorkerWaitsForStep) {
  auto w = std::make_unique<StepCounter>(0, 20ms);
  ASSERT_EQ(w->start(), 1);
  ASSERT_TRUE(eventually([&] { return w->inStep.load(); }));
  w.reset();  // must not crash or leave the worker running on freed memory
  SUCCEED();
}

TEST(WorkThreadConcurrencyTest, ManyStartStopCycles) {
  for (int i = 0; i < 200; ++i) {
    StepCounter w(0, 0ms);
    ASSERT_EQ(w.start(), 1);
    if (i % 3 == 0) w.kill();
    w.stop();
    EXPECT_FALSE(w.isRunning());
  }
}

TEST(ScopedLockTest, EarlyUnlockLeavesOnce) {
  CriticalSection cs;
  {
    ScopedLock lock(cs);
    lock.unlock();
    lock.unlock();
  }
  // Had the section been left more often than entered, another thread could not take it
  // back cleanly; check it is free.
  std::atomic<bool> taken{false};
  std::thread t([&] {
    taken = cs.tryEnter();
    if (taken) cs.leave();
  });
  t.join();
  EXPECT_TRUE(taken.load());
}

TEST(CriticalSectionThreadTest, GuardsCounterAcrossThreads) {
  CriticalSection cs;
  int counter = 0;
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        ScopedLock lock(cs);
        ++counter;
      }
    });
  for (auto& t : ts) t.join();
  EXPECT_EQ(counter, 80000);
}

TEST(CriticalSectionTest, ReentrantForOwner) {
  CriticalSection cs;
  ScopedLock outer(cs);
  ScopedLock inner(cs);
  SUCCEED();
}

}  // namespace
}  // namespace rv
