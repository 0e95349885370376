#include "foundation/work_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/critical_section.h"
#include "platform/thread.h"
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
  EXPECT_EQ(w.start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return w.threadId() != 0; }));
  uint32_t first = w.threadId();
  EXPECT_EQ(w.start(), work_thread_result::kStarted);
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(w.threadId(), first);
  EXPECT_EQ(w.stop(), work_thread_result::kStopAsked);
  EXPECT_FALSE(w.isRunning());
}

TEST(WorkThreadTest, NegativeStepEndsThreadWithBothLinesAndCanRestart) {
  test::DebugCapture capture;
  StepCounter w(-1);
  ASSERT_EQ(w.start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return !w.isRunning(); }));
  EXPECT_EQ(w.steps.load(), 1);
  std::string id = std::to_string(w.threadId());
  EXPECT_TRUE(capture.contains("thread=" + id + " exit because of return value!"));
  EXPECT_TRUE(capture.contains("thread exit: " + id));
  EXPECT_EQ(w.start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return w.steps.load() == 2 && !w.isRunning(); }));
}

TEST(WorkThreadTest, StopAndKillOnIdleObjectReturnAtOnce) {
  StepCounter w;
  EXPECT_EQ(w.stop(), work_thread_result::kStopAsked);
  EXPECT_EQ(w.kill(), work_thread_result::kStopAsked);
  EXPECT_FALSE(w.isRunning());
}

TEST(WorkThreadTest, StopWaitsForCurrentStep) {
  StepCounter w(0, 30ms);
  ASSERT_EQ(w.start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return w.inStep.load(); }));
  w.stop();
  EXPECT_FALSE(w.inStep.load());
  EXPECT_FALSE(w.isRunning());
}

TEST(WorkThreadTest, KillReturnsWithoutWaitingAndThreadEndsAfterStep) {
  // A step far longer than the bound on kill, so a kill that waited for it shows even on a
  // loaded machine.
  StepCounter w(0, 1500ms);
  ASSERT_EQ(w.start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return w.inStep.load(); }));
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(w.kill(), work_thread_result::kStopAsked);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 750ms);
  EXPECT_TRUE(w.stopRequested());
  ASSERT_TRUE(eventually([&] { return !w.isRunning(); }));
  int steps = w.steps.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(w.steps.load(), steps);
  // Restart after a kill gives a fresh thread.
  EXPECT_EQ(w.start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return w.steps.load() > steps; }));
}

TEST(WorkThreadTest, DestroyingRunningWorkerWaitsForStep) {
  auto w = std::make_unique<StepCounter>(0, 20ms);
  ASSERT_EQ(w->start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return w->inStep.load(); }));
  w.reset();  // must not crash or leave the worker running on freed memory
  SUCCEED();
}

TEST(WorkThreadConcurrencyTest, ManyStartStopCycles) {
  for (int i = 0; i < 200; ++i) {
    StepCounter w(0, 0ms);
    ASSERT_EQ(w.start(), work_thread_result::kStarted);
    if (i % 3 == 0) w.kill();
    w.stop();
    EXPECT_FALSE(w.isRunning());
  }
}

// A worker whose step asks for things from inside: which step does what, and a record of
// every thread that ran a step and of how many ran one at the same time.
class SelfDriven : public CWorkThread {
 public:
  enum class Act { kNothing, kStop, kStopThenStart };
  SelfDriven(int actAt, Act act, std::chrono::milliseconds napAfterAct)
      : actAt_(actAt), act_(act), napAfterAct_(napAfterAct) {}
  ~SelfDriven() override { stop(); }

  std::atomic<int> steps{0};
  std::atomic<int> inside{0};
  std::atomic<int> mostInside{0};
  std::atomic<bool> acted{false};
  std::atomic<int> startResult{-1};

  std::vector<uint32_t> stepThreads() {
    std::lock_guard lock(mutex_);
    return stepThreads_;
  }

 protected:
  int32_t step() override {
    const int now = ++inside;
    for (int seen = mostInside.load(); now > seen && !mostInside.compare_exchange_weak(seen, now);) {
    }
    {
      std::lock_guard lock(mutex_);
      const uint32_t me = platform::currentThreadId();
      if (stepThreads_.empty() || stepThreads_.back() != me) stepThreads_.push_back(me);
    }
    if (++steps == actAt_) {
      if (act_ != Act::kNothing) stop();
      if (act_ == Act::kStopThenStart) startResult = start();
      acted = true;
      std::this_thread::sleep_for(napAfterAct_);
    } else {
      std::this_thread::sleep_for(1ms);
    }
    --inside;
    return 0;
  }

 private:
  const int actAt_;
  const Act act_;
  const std::chrono::milliseconds napAfterAct_;
  std::mutex mutex_;
  std::vector<uint32_t> stepThreads_;  // each change of the thread that runs the steps
};

// What a worker and its owner tell each other outside the worker object, which may go.
struct Outside {
  std::atomic<bool> ownerGone{false};
  std::atomic<bool> stepLeft{false};
};

// Stops itself in its first step and lingers in it until its owner has let the object go
// (or a while has passed), then uses its own members.
class StopsItselfThenLingers : public CWorkThread {
 public:
  explicit StopsItselfThenLingers(Outside& o) : outside_(o) {}
  ~StopsItselfThenLingers() override { stop(); }
  std::atomic<bool> acted{false};

 protected:
  int32_t step() override {
    stop();
    acted = true;
    const auto end = std::chrono::steady_clock::now() + 300ms;
    while (!outside_.ownerGone.load() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ++steps_;  // the object must still be there
    outside_.stepLeft = true;
    return 0;
  }

 private:
  Outside& outside_;
  std::atomic<int> steps_{0};
};

// A worker that stopped itself and is then destroyed by its owner: the destructor waits for
// the worker to leave the object (ASan saw the freed object used by the worker before).
TEST(WorkThreadConcurrencyTest, SelfStoppedWorkerIsJoinedBeforeItsObjectGoes) {
  Outside outside;
  auto w = std::make_unique<StopsItselfThenLingers>(outside);
  ASSERT_EQ(w->start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return w->acted.load(); }));
  w.reset();
  EXPECT_TRUE(outside.stepLeft.load()) << "the object went while its worker was inside it";
  outside.ownerGone = true;
  ASSERT_TRUE(eventually([&] { return outside.stepLeft.load(); }));
}

// stop() then start() from inside step: the same worker carries on; no second one starts.
TEST(WorkThreadConcurrencyTest, StopThenStartInsideStepKeepsOneWorker) {
  SelfDriven w(3, SelfDriven::Act::kStopThenStart, 5ms);
  ASSERT_EQ(w.start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return w.acted.load() && w.steps.load() >= 20; }));
  EXPECT_EQ(w.startResult.load(), 1);
  EXPECT_TRUE(w.isRunning());
  w.stop();
  EXPECT_FALSE(w.isRunning());
  EXPECT_EQ(w.mostInside.load(), 1) << "two workers ran steps at once";
  EXPECT_EQ(w.stepThreads().size(), 1u) << "the steps moved to another thread";
}

// After a stop from inside, the owner's start reaps that worker before it makes the next.
TEST(WorkThreadConcurrencyTest, OwnerStartAfterSelfStopReapsTheOldWorker) {
  SelfDriven w(2, SelfDriven::Act::kStop, 30ms);
  ASSERT_EQ(w.start(), work_thread_result::kStarted);
  ASSERT_TRUE(eventually([&] { return w.acted.load(); }));
  ASSERT_EQ(w.start(), work_thread_result::kStarted);  // the old worker is still inside its last step
  ASSERT_TRUE(eventually([&] { return w.steps.load() >= 6; }));
  w.stop();
  EXPECT_EQ(w.mostInside.load(), 1);
  EXPECT_EQ(w.stepThreads().size(), 2u);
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
