// What every socket class shares: sequence numbers, connection ids, options, timers and the
// pooled, self-owned send requests. TPUDPClient stands in for the base where one is needed.
#include "foundation/tp_socket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "foundation/tp_send_request.h"
#include "foundation/tp_udp_client.h"
#include "foundation/tp_udp_server.h"
#include "tests/foundation/tp_test_support.h"

namespace rv {
namespace {

using namespace std::chrono_literals;
using test::Event;
using test::RecordingListener;

TEST(TPSocketTest, SequenceStartsAtOneAndWrapsToZeroAfter65535) {
  TPUDPClient s(nullptr, 0);
  EXPECT_EQ(s.nextSequence(), 1);
  // The first call took 1 and the loop takes 2 to 65535, so the next one must wrap. It gives 0,
  // not 1, and counting goes on from there.
  for (int i = 2; i <= 65535; ++i) s.nextSequence();
  EXPECT_EQ(s.nextSequence(), 0);
  EXPECT_EQ(s.nextSequence(), 1);
}

TEST(TPSocketTest, SendSequenceWrapsLikeNextSequence) {
  TPUDPClient s(nullptr, 0);
  ASSERT_GE(s.connect(test::kLoopback, 9), 0);
  // Uses up 1 to 65534, so the first send gets 65535. Sends draw from the same counter, and 0 is a
  // valid sequence, which is why success is tested as not negative.
  for (int i = 1; i < 65535; ++i) s.nextSequence();
  const uint8_t b = 0;
  EXPECT_EQ(s.send(0, &b, 1), 65535);
  EXPECT_EQ(s.send(0, &b, 1), 0);
}

TEST(TPSocketTest, OptionSettersCheckTheirArguments) {
  TPUDPClient s(nullptr, 0);
  struct Case {
    int32_t kind, bytes, result;
  };
  // Kinds 1 and 2 exist and a size of 0 is allowed; a negative size and an unknown kind fail with
  // different codes.
  for (const Case& c : {Case{1, 1000, 0}, Case{2, 0, 0}, Case{1, -1, tp::kBadSize}, Case{3, 10, tp::kFailure}})
    EXPECT_EQ(s.setBufferSize(c.kind, c.bytes), c.result) << c.kind << " " << c.bytes;
  EXPECT_EQ(s.setSelectTimeout(-1, 0), tp::kFailure);
  EXPECT_EQ(s.setSelectTimeout(0, -1), tp::kFailure);
  EXPECT_EQ(s.setSelectTimeout(5, 0), 0);
  // The accepted range is 1 to 0xFFFFF, tested on both sides of each end.
  for (const auto& [bytes, result] : std::vector<std::pair<int32_t, int32_t>>{
           {0, tp::kFailure}, {1, 0}, {0xFFFFF, 0}, {0x100000, tp::kFailure}, {-5, tp::kFailure}})
    EXPECT_EQ(s.setRecvBufferSize(bytes), result) << bytes;
}

TEST(TPSocketTest, BaseOperationsNotOfTheClassAreNotSupported) {
  TPUDPClient s(nullptr, 0);
  EXPECT_EQ(s.listen(nullptr, 1), tp::kNotSupported);
  EXPECT_EQ(s.closeConnection(1), tp::kNotSupported);
  // A server neither connects nor takes the local end a connect would set.
  TPUDPServer server(nullptr, 0);
  EXPECT_EQ(server.connect(test::kLoopback, 9), tp::kNotSupported);
  // The unreadable address must not change the answer: the refusal is about the class, not the
  // arguments.
  EXPECT_EQ(server.connectFrom("not an address", 1, test::kLoopback, 9), tp::kNotSupported);
  EXPECT_EQ(server.socketHandle(), -1);
}

TEST(TPSocketTest, NegativeLengthIsABadSize) {
  TPUDPClient s(nullptr, 0);
  ASSERT_GE(s.connect(test::kLoopback, 9), 0);
  const uint8_t b = 0;
  EXPECT_EQ(s.send(0, &b, -1), tp::kBadSize);
  EXPECT_EQ(s.send(0, nullptr, 5), tp::kBadSize);
  // A refused send must leave nothing behind in the queue.
  EXPECT_EQ(s.queuedCount(), 0u);
}

TEST(TPSocketTest, ReleasedRequestsReturnToThePoolAndDropTheirBytes) {
  TPUDPClient s(nullptr, 0);
  TPSendRequest* r = s.getSendRequest();
  // The request comes without a counted reference, so this one is the only one and the Release
  // below brings the count to 0.
  r->AddRef();
  const uint8_t bytes[3] = {1, 2, 3};
  r->assign(4, 5, 6, bytes, 3);
  r->inProgress = true;
  r->advance(2);
  EXPECT_EQ(r->remaining(), 1);
  EXPECT_EQ(*r->data(), 3);
  // Advancing past the end stops at it, so remaining never turns negative.
  r->advance(99);
  EXPECT_EQ(r->remaining(), 0);
  EXPECT_EQ(r->Release(), 0);
  TPSendRequest* again = s.getSendRequest();
  // Getting the same object back shows that the last Release returned it to the pool; its progress
  // flag and bytes must be cleared by then.
  EXPECT_EQ(again, r);
  EXPECT_FALSE(again->inProgress);
  EXPECT_EQ(again->remaining(), 0);
  // Takes and drops a reference so that the request goes back to the pool instead of being lost.
  again->AddRef();
  again->Release();
}

// After warm-up a steady stream of sends reuses the same few requests.
TEST(TPSocketTest, SteadySendsRecycleTheirRequests) {
  TPUDPClient s(nullptr, 0);
  ASSERT_GE(s.connect(test::kLoopback, 9), 0);
  std::set<const TPSendRequest*> seen;
  const uint8_t bytes[32] = {};
  for (int i = 0; i < 1000; ++i) {
    ASSERT_GE(s.send(0, bytes, sizeof bytes), 0);
    {
      // The queue is read under the socket's own lock, and the scope gives it up again before the
      // poll.
      LockGuard guard(s.lockObject());
      seen.insert(s.getSendQueue(0)->front().get());
    }
    ASSERT_EQ(s.poll(), 0);
    ASSERT_EQ(s.queuedCount(), 0u);
  }
  // Each poll empties the queue, so the one request is free again before the next send, and all
  // 1000 sends show a single address.
  EXPECT_EQ(seen.size(), 1u);
}

TEST(TPSocketTest, TimersFireOnceOrPeriodicallyAndAnswerOneRemoves) {
  RecordingListener l;
  TPUDPClient s(&l, 0);
  ASSERT_EQ(s.addTimer(1, 0, 0, false, 11), 0);
  ASSERT_EQ(s.addTimer(2, 0, 1, true, 22), 0);
  // Due so late that it cannot fire during the test; it is still there to be removed at the end.
  ASSERT_EQ(s.addTimer(3, 3'600'000, 0, false, 33), 0);
  const auto fired = [&](int32_t id) {
    size_t n = 0;
    // In a timer event a is the timer's id and b the value given to addTimer.
    for (const auto& e : l.of(Event::kTimer)) n += e.a == id;
    return n;
  };
  ASSERT_TRUE(test::pollUntil([&] { return fired(2) >= 3; },
                              [&] {
                                s.poll();
                                std::this_thread::sleep_for(1ms);
                              }));
  EXPECT_EQ(fired(1), 1u);
  EXPECT_EQ(fired(3), 0u);
  EXPECT_EQ(l.of(Event::kTimer)[0].b, 11);
  // From now on the listener answers 1, so the periodic timer fires once more and is then removed;
  // the later polls must not raise its count.
  l.timerAnswer = 1;
  const size_t before = fired(2);
  ASSERT_TRUE(test::pollUntil([&] { return fired(2) > before; },
                              [&] {
                                s.poll();
                                std::this_thread::sleep_for(1ms);
                              }));
  const size_t after = fired(2);
  for (int i = 0; i < 5; ++i) {
    s.poll();
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(fired(2), after);
  EXPECT_EQ(s.removeTimer(3), 0);
  EXPECT_EQ(s.removeTimer(3), tp::kFailure);
}

TEST(TPSocketTest, FdSetHoldsAnyDescriptorOnceUpToItsCapacity) {
  TPFdSet set;
  set.add(5000);
  set.add(5000);
  EXPECT_EQ(set.count, 1u);
  EXPECT_TRUE(set.contains(5000));
  // Offers more different descriptors than the set can hold; the surplus is dropped and the count
  // stays at the capacity.
  for (int32_t i = 0; i < 5000; ++i) set.add(i);
  EXPECT_EQ(set.count, TPFdSet::kCapacity);
}

TEST(TPSocketConcurrencyTest, ConnectionIdsAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 2000;
  // Sized before the threads start, and each thread appends only to its own vector, so no lock is
  // needed.
  std::vector<std::vector<int32_t>> got(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) got[t].push_back(TPSocket::nextConnectionId());
    });
  for (auto& t : threads) t.join();
  std::set<int32_t> all;
  for (const auto& v : got) {
    EXPECT_TRUE(std::is_sorted(v.begin(), v.end()));
    all.insert(v.begin(), v.end());
  }
  // The set drops duplicates, so any id given out twice would make it smaller than 8000.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_GT(*all.begin(), 0);
}

}  // namespace
}  // namespace rv
