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

// The slot borrows the vector's bytes, so the vector must outlive the push. The queue keeps its
// own copy: the producer further down passes the address of a local variable that is gone after
// the call.
FrameSlot frameOf(const std::vector<uint8_t>& bytes, int32_t key = 0, FrameCodec codec = kCodecH264) {
  return FrameSlot{bytes.data(), int32_t(bytes.size()), key, codec};
}

TEST(FrameQueue, PopsInPushOrderWithKeyMarkAndCodec) {
  CFrameQueue q;
  ASSERT_EQ(q.allocate(5, 100), 0);
  const std::vector<uint8_t> a(10, 'a'), b(100, 'b'), c(0);
  ASSERT_TRUE(q.push(frameOf(a, 1, kCodecH264)));
  ASSERT_TRUE(q.push(frameOf(b, 0, kCodecMpeg4)));
  // An empty frame with a null pointer is accepted, takes up a slot and carries its codec through.
  ASSERT_TRUE(q.push(FrameSlot{nullptr, 0, 0, kCodecH264Alt}));
  EXPECT_EQ(q.readyCount(), 3);
  std::vector<uint8_t> buf(100);
  FrameSlot out;
  ASSERT_TRUE(q.pop(out, buf));
  EXPECT_EQ(out.length, 10);
  EXPECT_EQ(out.keyMark, 1);
  EXPECT_EQ(out.codec, kCodecH264);
  EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 10), a);
  ASSERT_TRUE(q.pop(out, buf));
  EXPECT_EQ(out.length, 100);
  EXPECT_EQ(out.codec, kCodecMpeg4);
  EXPECT_EQ(buf, b);
  ASSERT_TRUE(q.pop(out, buf));
  EXPECT_EQ(out.length, 0);
  EXPECT_EQ(out.codec, kCodecH264Alt);
  EXPECT_EQ(q.readyCount(), 0);
}

TEST(FrameQueue, PopOnEmptyLeavesHolderAlone) {
  CFrameQueue q;
  std::vector<uint8_t> buf(16);
  // 77 and 1 are markers: a failed pop has to leave them as they are, before allocation as well as
  // on an empty queue.
  FrameSlot out{nullptr, 77, 1, kCodecMpeg4Alt};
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
  // 65 bytes against a slot of 64. No pop could make it fit, so the push returns false instead of
  // waiting, and all four slots stay free.
  EXPECT_FALSE(q.push(frameOf(big)));
  EXPECT_EQ(q.readyCount(), 0);
  EXPECT_EQ(q.freeCount(), 4);
  EXPECT_TRUE(q.push(frameOf(fits)));
}

TEST(FrameQueue, PushOnReleasedQueueFailsAtOnce) {
  CFrameQueue q;
  const std::vector<uint8_t> a(4, 1);
  // No other thread runs here, so a push that waited for room would hang the test. It has to
  // return false both before allocation and after release.
  EXPECT_FALSE(q.push(frameOf(a)));
  ASSERT_EQ(q.allocate(3, 8), 0);
  EXPECT_EQ(q.release(), 0);
  EXPECT_FALSE(q.push(frameOf(a)));
  EXPECT_EQ(q.release(), 0);  // twice is harmless
}

TEST(FrameQueue, TryPushSaysNoRoomWherePushWouldWaitAndRefusesWhatPushRefuses) {
  CFrameQueue q;
  const std::vector<uint8_t> a(8, 3), big(9, 4);
  EXPECT_EQ(q.tryPush(frameOf(a)), CFrameQueue::PushResult::kRefused) << "not allocated";
  ASSERT_EQ(q.allocate(3, 8), 0);
  EXPECT_EQ(q.tryPush(frameOf(big)), CFrameQueue::PushResult::kRefused);
  // Three slots take two frames; the third try finds one free slot, where push would wait, and
  // leaves the queue as it was.
  EXPECT_EQ(q.tryPush(frameOf(a)), CFrameQueue::PushResult::kPushed);
  EXPECT_EQ(q.tryPush(frameOf(a)), CFrameQueue::PushResult::kPushed);
  EXPECT_EQ(q.tryPush(frameOf(a)), CFrameQueue::PushResult::kNoRoom);
  EXPECT_EQ(q.readyCount(), 2);
  // The queue is still full, but a stop comes before a lack of room, so a caller that retries on
  // kNoRoom gets out of its loop.
  q.setRunning(false);
  EXPECT_EQ(q.tryPush(frameOf(a)), CFrameQueue::PushResult::kRefused) << "a stopped queue is no reason to wait";
}

// A borrowed frame is read in its slot; the slot is neither ready nor free until it is given
// back, and a second borrow waits for that.
TEST(FrameQueue, BorrowedSlotIsNeitherReadyNorFreeUntilGivenBack) {
  CFrameQueue q;
  ASSERT_EQ(q.allocate(3, 8), 0);
  const std::vector<uint8_t> a(5, 'a'), b(8, 'b');
  ASSERT_TRUE(q.push(frameOf(a, 1, kCodecMpeg4)));
  ASSERT_TRUE(q.push(frameOf(b)));
  FrameSlot out;
  // Before the borrow two slots are ready and one is free. The borrow leaves one ready and one
  // free, with the third lent out; giveBack makes it one ready and two free. After the second
  // borrow is returned, all three are free.
  ASSERT_TRUE(q.borrow(out));
  EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.length), a);
  EXPECT_EQ(out.keyMark, 1);
  EXPECT_EQ(out.codec, kCodecMpeg4);
  EXPECT_EQ(q.readyCount(), 1);
  EXPECT_EQ(q.freeCount(), 1);
  FrameSlot second;
  EXPECT_FALSE(q.borrow(second));
  EXPECT_EQ(q.tryPush(frameOf(a)), CFrameQueue::PushResult::kNoRoom) << "the borrowed slot is not free";
  q.giveBack();
  EXPECT_EQ(q.freeCount(), 2);
  ASSERT_TRUE(q.borrow(second));
  EXPECT_EQ(std::vector<uint8_t>(second.data, second.data + second.length), b);
  q.giveBack();
  q.giveBack();  // harmless without a borrow
  EXPECT_EQ(q.freeCount(), 3);
  EXPECT_FALSE(q.borrow(second));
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
  // The pause gives a push that does not wait the time to finish and show itself. A thread that
  // starts late cannot make a correct queue fail here.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(done.load()) << "push did not wait for a free slot";
  std::vector<uint8_t> buf(8);
  FrameSlot out;
  // One pop brings the free slots from one to two, which lets the waiting push go on and fill the
  // queue again.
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
  // Starts as true, so a false at the end must have come from the push.
  std::atomic<bool> result{true};
  std::thread pusher([&] { result = q.push(frameOf(a)); });
  // The pause lets the push reach its wait. If the clear comes first, the push finds the queue
  // stopped and returns false just the same.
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
      ASSERT_TRUE(q.push(FrameSlot{reinterpret_cast<const uint8_t*>(&v), 4, i % 10 == 0, kCodecH264}));
    }
  });
  std::vector<uint8_t> buf(4);
  int next = 0;
  while (next < kFrames) {
    FrameSlot out;
    if (!q.pop(out, buf)) {
      // pop does not wait, so an empty queue is polled, and the thread yields to let the producer
      // run.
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
  // The clock covers both waits, and its bound of 20 s is below a single time-out of 30 s, so
  // neither can have run out. The push may come before or after the wait begins; the result is the
  // same.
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

// The batch waits end when what they ask for is there, not at the first push or pop, and
// when running is cleared.
TEST(FrameQueueConcurrency, WaitReadyAndWaitForRoomEndAtTheirCount) {
  CFrameQueue q;
  // Eight slots hold seven frames. stage records how far the waiting threads have come: 1 after
  // waitReady, 2 after waitForRoom.
  ASSERT_EQ(q.allocate(8, 4), 0);
  const std::vector<uint8_t> a(4, 1);
  std::atomic<int> stage{0};
  std::thread consumer([&] {
    EXPECT_TRUE(q.waitReady(3, 30s));
    EXPECT_GE(q.readyCount(), 3);
    stage = 1;
  });
  ASSERT_TRUE(q.push(frameOf(a)));
  ASSERT_TRUE(q.push(frameOf(a)));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(stage.load(), 0) << "woken before three frames were ready";
  ASSERT_TRUE(q.push(frameOf(a)));
  consumer.join();
  EXPECT_EQ(stage.load(), 1);

  while (q.tryPush(frameOf(a)) == CFrameQueue::PushResult::kPushed) {
  }
  ASSERT_EQ(q.freeCount(), 1);
  std::thread producer([&] {
    EXPECT_TRUE(q.waitForRoom(4));
    EXPECT_GE(q.freeCount(), 4);
    stage = 2;
  });
  std::vector<uint8_t> buf(4);
  FrameSlot out;
  // Two pops bring the free slots from one to three, one short of the four asked for.
  ASSERT_TRUE(q.pop(out, buf));
  ASSERT_TRUE(q.pop(out, buf));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(stage.load(), 1) << "woken before four slots were free";
  // Borrowing takes the frame out of the ready count without freeing its slot. giveBack frees the
  // fourth slot, so it has to wake the producer just as a pop does.
  ASSERT_TRUE(q.borrow(out));
  q.giveBack();
  producer.join();
  EXPECT_EQ(stage.load(), 2);

  const auto t0 = std::chrono::steady_clock::now();
  std::thread stopper([&] { q.setRunning(false); });
  // Four frames are ready and four slots free, so neither 7 nor 8 is reached and the stop is what
  // ends both waits. waitForRoom is given no time-out and relies on the stop to return.
  EXPECT_FALSE(q.waitReady(7, 30s));
  EXPECT_FALSE(q.waitForRoom(8));
  stopper.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s) << "a wait ran into its time-out";
}

}  // namespace
}  // namespace rv
