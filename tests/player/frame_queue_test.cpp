// The frame queue: first in, first out, one slot always left free, back-pressure that a
// pop or a stop ends, frames larger than a slot refused.

#include "player/frame_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace rv {
namespace {

using namespace std::chrono_literals;

FrameSlot frameOf(const std::vector<uint8_t>& bytes, int32_t key = 0, int32_t codec = 2) {
  return FrameSlot{bytes.data(), int32_t(bytes.size()), key, codec};
}

TEST(FrameQueue, PopsInPushOrderWithKeyMarkAndCodec) {
  CFrameQueue q;
  ASSERT_EQ(q.allocate(5, 100), 0);
  const std::vector<uint8_t> a(10, 'a'), b(100, 'b'), c(0);
  ASSERT_TRUE(q.push(frameOf(a, 1, 2)));
  ASSERT_TRUE(q.push(frameOf(b, 0, 1)));
  ASSERT_TRUE(q.push(FrameSlot{nullptr, 0, 0, 4}));
  EXPECT_EQ(q.readyCount(), 3);
  std::vector<uint8_t> buf(100);
  FrameSlot out;
  ASSERT_TRUE(q.pop(out, buf));
  EXPECT_EQ(out.length, 10);
  EXPECT_EQ(out.keyMark, 1);
  EXPECT_EQ(out.codec, 2);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 10), a);
  ASSERT_TRUE(q.pop(out, buf));
  EXPECT_EQ(out.length, 100);
  EXPECT_EQ(out.codec, 1);
  EXPECT_EQ(buf, b);
  ASSERT_TRUE(q.pop(out, buf));
  EXPECT_EQ(out.length, 0);
  EXPECT_EQ(out.codec, 4);
  EXPECT_EQ(q.readyCount(), 0);
}

TEST(FrameQueue, PopOnEmptyLeavesHolderAlone) {
  CFrameQueue q;
  std::vector<uint8_t> buf(16);
  FrameSlot out{nullptr, 77, 1, 9};
  EXPECT_FALSE(q.pop(out, buf));  // not allocated
  ASSERT_EQ(q.allocate(3, 16), 0);
  EXPECT_FALSE(q.pop(out, buf));
  EXPECT_EQ(out.length, 77);
  EXPECT_EQ(out.keyMark, 1);
}

TEST(FrameQueue, FrameLargerThanSlotIsRefusedAndNothingIsWritten) {
  CFrameQueue q;
  ASSERT_EQ(q.allocate(4, 64), 0);
  const std::vector<uint8_t> big(65, 'x'), fits(64, 'y');
  EXPECT_FALSE(q.push(frameOf(big)));
  EXPECT_EQ(q.readyCount(), 0);
  EXPECT_EQ(q.freeCount(), 4);
  EXPECT_TRUE(q.push(frameOf(fits)));
}

TEST(FrameQueue, PushOnReleasedQueueFailsAtOnce) {
  CFrameQueue q;
  const std::vector<uint8_t> a(4, 1);
  EXPECT_FALSE(q.push(frameOf(a)));
  ASSERT_EQ(q.allocate(3, 8), 0);
  EXPECT_EQ(q.release(), 0);
  EXPECT_FALSE(q.push(frameOf(a)));
  EXPECT_EQ(q.release(), 0);  // twice is harmless
}

struct CapacityCase {
  int32_t slots;
  int32_t maxReady;
};

class FrameQueueCapacity : public ::testing::TestWithParam<CapacityCase> {};

// A push waits while fewer than two slots are free, so one slot always stays free.
TEST_P(FrameQueueCapacity, HoldsOneFewerThanItsSlotsThenWaits) {
  CFrameQueue q;
  ASSERT_EQ(q.allocate(GetParam().slots, 8), 0);
  const std::vector<uint8_t> a(8, 3);
  for (int32_t i = 0; i < GetParam().maxReady; ++i) ASSERT_TRUE(q.push(frameOf(a))) << i;
  EXPECT_EQ(q.readyCount(), GetParam().maxReady);

  std::atomic<bool> done{false};
  std::thread pusher([&] {
    EXPECT_TRUE(q.push(frameOf(a)));
    done = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load()) << "push did not wait for a free slot";
  std::vector<uint8_t> buf(8);
  FrameSlot out;
  ASSERT_TRUE(q.pop(out, buf));
  pusher.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(q.readyCount(), GetParam().maxReady);
}

INSTANTIATE_TEST_SUITE_P(Slots, FrameQueueCapacity,
                         ::testing::Values(CapacityCase{5, 4}, CapacityCase{2, 1}, CapacityCase{25, 24}));

TEST(FrameQueueConcurrency, ClearingRunningEndsAWaitingPushPromptly) {
  CFrameQueue q;
  ASSERT_EQ(q.allocate(2, 8), 0);
  const std::vector<uint8_t> a(8, 3);
  ASSERT_TRUE(q.push(frameOf(a)));
  std::atomic<bool> result{true};
  std::thread pusher([&] { result = q.push(frameOf(a)); });
  std::this_thread::sleep_for(20ms);
  const auto t0 = std::chrono::steady_clock::now();
  q.setRunning(false);
  pusher.join();
  // The push waits without a time-out: one the clear did not wake would never return. The
  // bound reports that instead of hanging; a loaded machine (and ThreadSanitizer) is slow.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, test::kEventLimit);
  EXPECT_FALSE(result.load());
  EXPECT_EQ(q.readyCount(), 1);
}

TEST(FrameQueueConcurrency, ProducerAndConsumerPassEveryFrameInOrder) {
  CFrameQueue q;
  ASSERT_EQ(q.allocate(5, 4), 0);
  constexpr int kFrames = 2000;
  std::thread producer([&] {
    for (int i = 0; i < kFrames; ++i) {
      const uint32_t v = uint32_t(i);
      ASSERT_TRUE(q.push(FrameSlot{reinterpret_cast<const uint8_t*>(&v), 4, i % 10 == 0, 2}));
    }
  });
  std::vector<uint8_t> buf(4);
  int next = 0;
  while (next < kFrames) {
    FrameSlot out;
    if (!q.pop(out, buf)) {
      std::this_thread::yield();
      continue;
    }
    uint32_t v;
    std::memcpy(&v, buf.data(), 4);
    ASSERT_EQ(v, uint32_t(next));
    EXPECT_EQ(out.keyMark, next % 10 == 0 ? 1 : 0);
    ++next;
  }
  producer.join();
}

// popWait blocks on the queue itself: a frame pushed while it waits ends the wait long
// before its time-out, and so does clearing running with nothing ready.
TEST(FrameQueueConcurrency, PopWaitEndsOnAPushOrWhenRunningIsCleared) {
  CFrameQueue q;
  ASSERT_EQ(q.allocate(4, 8), 0);
  const std::vector<uint8_t> a(8, 7);
  std::vector<uint8_t> buf(8);
  FrameSlot out;
  const auto t0 = std::chrono::steady_clock::now();
  std::thread pusher([&] { EXPECT_TRUE(q.push(frameOf(a))); });
  EXPECT_TRUE(q.popWait(out, buf, 30s));
  pusher.join();
  EXPECT_EQ(out.length, 8);
  EXPECT_EQ(buf[0], 7);

  std::thread stopper([&] { q.setRunning(false); });
  EXPECT_FALSE(q.popWait(out, buf, 30s));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << "a wait ran into its time-out";
}

}  // namespace
}  // namespace rv
