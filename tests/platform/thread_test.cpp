#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <utility>

#include "tests/support/debug_capture.h"

namespace rv::platform {
namespace {

TEST(ThreadTest, JoinedThreadRanItsBody) {
  std::atomic<int> ran{0};
  Thread t;
  ASSERT_TRUE(t.start([&] { ++ran; }));
  EXPECT_TRUE(t.joinable());
  t.join();
  EXPECT_FALSE(t.joinable());
  EXPECT_EQ(ran.load(), 1);
}

// A body that asks straight away whether it runs on its own thread (as one that must not
// join itself does) sees its handle: start() stores it before the body runs. Without that
// order the body could read the handle while start() still writes it (ThreadSanitizer
// reported it) and answer false.
TEST(ThreadConcurrencyTest, BodySeesItselfAsCurrentFromItsFirstStep) {
  for (int i = 0; i < 200; ++i) {
    Thread t;
    std::atomic<int> sawItself{-1};
    ASSERT_TRUE(t.start([&] { sawItself.store(t.isCurrent() ? 1 : 0); }));
    t.join();
    ASSERT_EQ(sawItself.load(), 1) << i;
    EXPECT_FALSE(t.isCurrent());
  }
}

void leaveJoinable() {
  Thread t;
  if (!t.start([] {})) std::abort();
}

void moveOverJoinable() {
  Thread a;
  Thread b;
  if (!a.start([] {}) || !b.start([] {})) std::abort();
  a = std::move(b);
  a.join();
}

// A handle that goes while its thread is joinable means the owner forgot the join; in debug
// and sanitizer builds that must not pass unnoticed.
TEST(ThreadDeathTest, ForgottenJoinAbortsInDebugAndSanitizerBuilds) {
  if (!kForgottenJoinAborts) GTEST_SKIP() << "release build: a forgotten join is a debug line";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(leaveJoinable(), "owner forgot to join it");
  EXPECT_DEATH(moveOverJoinable(), "owner forgot to join it");
}

TEST(ThreadTest, ForgottenJoinInReleaseIsADebugLine) {
  if (kForgottenJoinAborts) GTEST_SKIP() << "debug or sanitizer build: a forgotten join aborts";
  test::DebugCapture debug;
  {
    Thread t;
    ASSERT_TRUE(t.start([] {}));
  }
  EXPECT_TRUE(debug.contains("owner forgot to join it"));
}

}  // namespace
}  // namespace rv::platform
