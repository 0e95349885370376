// The polled connection's lifecycle with a connection that only counts: a close seen on the
// poll thread must leave the connection alive until another thread joins that thread, and a
// wake-up must end the poll thread's wait at once.

#include "media/polled_connection.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/wait_until.h"

namespace rv {
namespace {

constexpr int32_t kNothingToDo = 1;  // any result but tp::kOk sends the loop to its wait
constexpr int32_t kConnectSeconds = 7;

struct FakeConnection {
  explicit FakeConnection(std::atomic<int>& destroyedCount) : destroyed(destroyedCount) {}
  ~FakeConnection() { ++destroyed; }

  int32_t poll() {
    const int n = ++polls;
    if (onPoll) onPoll(n);
    return kNothingToDo;
  }
  // Waits on the wake-up only; without one, the loop's short wait.
  int32_t waitForWork(int32_t wakeFd, int32_t maxMs) {
    pollfd p{wakeFd, POLLIN, 0};
    (void)::poll(&p, 1, maxMs);
    return 0;
  }

  int32_t connect(const char* host, uint16_t port) {
    connectedTo = std::string(host) + ":" + std::to_string(port);
    timeoutAtConnect = timeoutSeconds;
    return connectResult;
  }
  int32_t setSelectTimeout(int32_t seconds, int32_t) {
    timeoutSeconds = seconds;
    return 0;
  }

  std::atomic<int>& destroyed;
  int32_t connectResult = 0;
  std::string connectedTo;
  int32_t timeoutSeconds = -1;
  int32_t timeoutAtConnect = -1;
  std::atomic<int> polls{0};
  std::function<void(int poll)> onPoll;  // set before start
};

// The connect waits at most the connect time-out (the latest one set); afterwards the
// connection's waits are the poll thread's own again.
TEST(PolledConnection, ConnectsWithinTheConnectTimeOutOnly) {
  std::mutex state;
  std::atomic<int> destroyed{0};
  PolledConnection<FakeConnection> link(state, kConnectSeconds);
  struct Case {
    int32_t connectResult;
    bool connects;
    int32_t timeoutAfter;
  };
  for (const Case c : {Case{0, true, 0}, Case{-1, false, kConnectSeconds}}) {
    FakeConnection conn(destroyed);
    conn.connectResult = c.connectResult;
    EXPECT_EQ(link.connectWithin(conn, "127.0.0.1", 554), c.connects);
    EXPECT_EQ(conn.connectedTo, "127.0.0.1:554");
    EXPECT_EQ(conn.timeoutAtConnect, kConnectSeconds);
    EXPECT_EQ(conn.timeoutSeconds, c.timeoutAfter);
  }
  link.setConnectSeconds(2);
  FakeConnection conn(destroyed);
  EXPECT_TRUE(link.connectWithin(conn, "127.0.0.2", 1));
  EXPECT_EQ(conn.timeoutAtConnect, 2);
}

TEST(PolledConnectionThread, CloseOnThePollThreadKeepsTheConnectionUntilAnotherThreadReaps) {
  std::mutex api;  // lifecycle calls are serialised, as the owners do
  std::mutex state;
  std::atomic<int> destroyed{0};
  PolledConnection<FakeConnection> link(state, kConnectSeconds);
  std::atomic<bool> closedInPoll{false};
  std::atomic<bool> closeResult{false};
  auto conn = std::make_unique<FakeConnection>(destroyed);
  conn->onPoll = [&](int n) {
    if (n != 1) return;
    std::lock_guard lock(api);
    closeResult = link.close();  // as a close callback that disconnects does
    closedInPoll = true;
  };
  {
    std::lock_guard lock(api);
    ASSERT_TRUE(link.start(std::move(conn)));
  }
  ASSERT_TRUE(test::waitUntil([&] { return closedInPoll.load(); }));
  EXPECT_TRUE(closeResult.load());
  EXPECT_FALSE(link.connected());
  // The poll that called close is still running inside the connection.
  EXPECT_EQ(destroyed.load(), 0);
  EXPECT_TRUE(link.hasPollThread());

  std::lock_guard lock(api);
  link.reap();
  EXPECT_FALSE(link.hasPollThread());
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(link.close());  // nothing live any more
}

TEST(PolledConnectionThread, PeerCloseStopsThePollingAndAReconnectStartsAfresh) {
  std::mutex state;
  std::atomic<int> destroyed{0};
  PolledConnection<FakeConnection> link(state, kConnectSeconds);
  std::atomic<bool> forgotten{false};
  auto first = std::make_unique<FakeConnection>(destroyed);
  first->onPoll = [&](int n) {
    if (n == 1) forgotten = link.forgetClosed();
  };
  ASSERT_TRUE(link.start(std::move(first)));
  ASSERT_TRUE(test::waitUntil([&] { return forgotten.load(); }));
  EXPECT_FALSE(link.connected());
  EXPECT_EQ(destroyed.load(), 0);

  link.reap();  // what a reconnect does first
  EXPECT_EQ(destroyed.load(), 1);
  EXPECT_FALSE(link.hasPollThread());

  auto second = std::make_unique<FakeConnection>(destroyed);
  FakeConnection* raw = second.get();
  ASSERT_TRUE(link.start(std::move(second)));
  EXPECT_TRUE(link.connected());
  EXPECT_TRUE(test::waitUntil([&] { return raw->polls.load() >= 1; }));
  EXPECT_TRUE(link.close());
  EXPECT_EQ(destroyed.load(), 2);
  EXPECT_FALSE(link.hasPollThread());
}

TEST(PolledConnectionThread, WakeEndsTheWaitSoQueuedWorkIsPolled) {
  std::mutex state;
  std::atomic<int> destroyed{0};
  PolledConnection<FakeConnection> link(state, kConnectSeconds);
  auto conn = std::make_unique<FakeConnection>(destroyed);
  FakeConnection* raw = conn.get();
  ASSERT_TRUE(link.start(std::move(conn)));
  ASSERT_TRUE(test::waitUntil([&] { return raw->polls.load() >= 1; }));
  for (int round = 0; round < 3; ++round) {
    const int before = raw->polls.load();
    link.wake();
    EXPECT_TRUE(test::waitUntil([&] { return raw->polls.load() > before; })) << "round " << round;
  }
  EXPECT_TRUE(link.close());
  EXPECT_EQ(destroyed.load(), 1);
}

}  // namespace
}  // namespace rv
