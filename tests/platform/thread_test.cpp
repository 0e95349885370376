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
