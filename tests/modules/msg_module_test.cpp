// A message module's thread idles blocked: only a post, a stop or a kill wakes it.
#include "modules/msg_module.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace rv {
namespace {

using namespace std::chrono_literals;

// Counts its loop's rounds and tells of each notification it handles.
class CountingModule final : public CMsgModule {
 public:
  CountingModule() : CMsgModule(nullptr, false) {}
  ~CountingModule() override { stop(); }

  std::atomic<int> rounds{0};

  bool awaitNotifications(int n) {
    std::unique_lock lock(mutex_);
    return handled_.wait_for(lock, 30s, [&] { return notifications_ >= n; });
  }

 protected:
  int32_t step() override {
    ++rounds;
    return CMsgModule::step();
  }
  int32_t onNotify(BusEnvelope&) override {
    std::lock_guard lock(mutex_);
    ++notifications_;
    handled_.notify_all();
    return 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable handled_;
  int notifications_ = 0;  // guarded by mutex_
};

BusEnvelope notification() {
  BusEnvelope e;
  e.message.kind = static_cast<int32_t>(BusKind::kNotification);
  e.message.code = 1406;
  return e;
}

// Waits (bounded) until the worker has ended.
bool awaitEnded(const CWorkThread& t) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (t.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  return !t.isRunning();
}

TEST(MsgModuleThreadTest, AnIdleModuleDoesNotWakeUntilAPost) {
  CountingModule m;
  ASSERT_EQ(m.start(), work_thread_result::kStarted);
  // An idle wait with a one-second limit went round a second time within this period (a
  // loaded machine can only make it go round less).
  std::this_thread::sleep_for(1200ms);
  EXPECT_LE(m.rounds.load(), 1) << "the idle module woke without cause";
  EXPECT_EQ(m.post(notification()), module_result::kOk);
  EXPECT_TRUE(m.awaitNotifications(1)) << "the post did not wake the module";
}

TEST(MsgModuleThreadTest, AKillAloneEndsAnIdleModule) {
  CountingModule m;
  ASSERT_EQ(m.start(), work_thread_result::kStarted);
  EXPECT_EQ(m.post(notification()), module_result::kOk);
  ASSERT_TRUE(m.awaitNotifications(1));  // the worker runs and is about to idle
  EXPECT_EQ(m.kill(), work_thread_result::kStopAsked);
  EXPECT_TRUE(awaitEnded(m));
}

}  // namespace
}  // namespace rv
