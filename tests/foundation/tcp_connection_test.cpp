/*
 * Runs CTCPConnection against plain loopback sockets and checks what it returns and what it calls
 * back. A test opens a Recorder, which is itself a connection, connects it to a Listener and takes
 * the other end with accept(). The overridden onData and onClose store what happened under one
 * mutex, and the test thread waits on a condition variable for it. The order open, connect, accept
 * matters, since a connect needs an opened socket and the accept needs a connect to have reached
 * the listener. The last two tests run sends on other threads while the main thread closes.
 */
#include "foundation/tcp_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/wait_until.h"

namespace rv {
namespace {

using namespace std::chrono_literals;

// A loopback listener on an ephemeral port, in plain POSIX calls.
class Listener {
 public:
  explicit Listener(const char* address = "127.0.0.1") {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    // The port stays 0 from the zero initialisation, so bind picks a free one and getsockname
    // reads back which one it was.
    a.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    socklen_t len = sizeof a;
    // A listener that could not be made has port 0: the connects then fail their tests.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  // Closes the accepted sockets too, so a test uses the number from accept() without ever closing
  // it.
  ~Listener() {
    for (int c : accepted_) ::close(c);
    if (fd_ >= 0) ::close(fd_);
  }
  int port() const { return port_; }
  // The next connection, or -1 after 3 s.
  int accept() {
    // The poll bounds the wait: a connection that never comes gives -1 and a failed test, where a
    // bare accept would hang.
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 3000) != 1) return -1;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) accepted_.push_back(c);
    return c;
  }
  // Closes an accepted connection with a reset instead of an orderly close.
  void reset(int c) {
    // Linger switched on with a time of 0 makes close drop the connection with a reset, so the
    // other end sees an error instead of an end of stream.
    linger hard{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    ::close(c);
    // Forgotten here so that the destructor does not close the same number again; by then it could
    // belong to another descriptor.
    std::erase(accepted_, c);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> accepted_;
};

// The port was bound a moment ago, so the number is valid, but its listener is gone once the
// function returns and a connect to it is refused.
int closedPort() {
  Listener l;
  return l.port();  // released when l goes
}

// The connection under test and its own observer. Every field below is read and written with
// mutex_ held, because callbacks and test code may run on different threads.
class Recorder : public CTCPConnection {
 public:
  // Closes while the members and overrides of this class still exist; left to the base destructor,
  // a late callback would find the mutex already destroyed. The result is dropped because close
  // gives -1 when nothing is open.
  ~Recorder() override { (void)close(); }
  int32_t onData(const uint8_t* data, int32_t length) override {
    std::lock_guard lock(mutex_);
    // Appends and never clears, so the bytes of several connections of one object line up in order
    // of arrival.
    bytes_.insert(bytes_.end(), data, data + length);
    maxChunk_ = std::max(maxChunk_, length);
    ++chunks_;
    cv_.notify_all();
    return 0;
  }
  int32_t onClose() override {
    std::lock_guard lock(mutex_);
    ++closes_;
    cv_.notify_all();
    return 0;
  }
  bool waitBytes(size_t n) {
    std::unique_lock lock(mutex_);
    // The condition is tested before the first wait, so bytes that came earlier count as well. n
    // is a total since construction, and false means the time ran out.
    return cv_.wait_for(lock, test::kEventLimit, [&] { return bytes_.size() >= n; });
  }
  bool waitClose() {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, test::kEventLimit, [&] { return closes_ > 0; });
  }
  int closes() {
    std::lock_guard lock(mutex_);
    return closes_;
  }
  // Returns a copy made under the lock, so the caller can compare it while more data arrives.
  std::vector<uint8_t> bytes() {
    std::lock_guard lock(mutex_);
    return bytes_;
  }
  int32_t maxChunk() {
    std::lock_guard lock(mutex_);
    return maxChunk_;
  }
  int chunks() {
    std::lock_guard lock(mutex_);
    return chunks_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<uint8_t> bytes_;
  int32_t maxChunk_ = 0;
  int chunks_ = 0;
  int closes_ = 0;
};

TEST(TCPConnectionTest, OpenKinds) {
  Recorder c;
  // The none kind is accepted but creates no socket, which is why isOpen stays false and the next
  // open can still succeed.
  EXPECT_EQ(c.open(CTCPConnection::kKindNone), 0);
  EXPECT_FALSE(c.isOpen());
  EXPECT_EQ(c.open(2), -1);
  EXPECT_EQ(c.open(CTCPConnection::kKindTcp), 0);
  EXPECT_TRUE(c.isOpen());
  EXPECT_EQ(c.close(), 0);
  EXPECT_EQ(c.close(), -1);
}

TEST(TCPConnectionTest, CloseWithoutOpenFails) {
  Recorder c;
  EXPECT_EQ(c.close(), -1);
}

TEST(TCPConnectionTest, BadArgumentsFailAtOnce) {
  Listener l;
  struct Case {
    const char* address;
    int32_t port;
  };
  for (const Case& c : {Case{"127.0.0.1", 0}, Case{"127.0.0.1", -5}, Case{"127.0.0.1", 65536}, Case{"localhost", 80},
                        Case{"127.0.0.256", 80}, Case{"1.2.3", 80}, Case{"0127.000.000.001", l.port()},
                        Case{nullptr, 80}, Case{"", 80}}) {
    Recorder r;
    ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
    // A null char pointer must not be streamed, hence the replacement text in the message.
    EXPECT_EQ(r.connect(c.address, c.port, 1000), -1) << (c.address ? c.address : "null") << ":" << c.port;
    EXPECT_TRUE(r.isOpen()) << "a failed connect leaves the socket to the caller";
  }
  Recorder unopened;
  EXPECT_EQ(unopened.connect("127.0.0.1", l.port(), 1000), -1);
}

TEST(TCPConnectionTest, AddressOfFifteenCharactersPassesTheLengthTest) {
  Listener l("127.100.100.100");  // 15 characters, still loopback
  Recorder r;
  ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
  EXPECT_EQ(r.connect("127.100.100.100", l.port(), 2000), 0);
  Recorder r2;
  ASSERT_EQ(r2.open(CTCPConnection::kKindTcp), 0);
  // The listener is live at this very address, so the failure can only come from the trailing
  // space.
  EXPECT_EQ(r2.connect("127.100.100.100 ", l.port(), 2000), -1);  // 16
}

TEST(TCPConnectionTest, RefusedConnectFailsFast) {
  Recorder r;
  ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
  const auto start = std::chrono::steady_clock::now();
  // Loopback answers a closed port at once. The 30000 ms limit is what a connect that missed the
  // refusal would sit through.
  EXPECT_EQ(r.connect("127.0.0.1", closedPort(), 30000), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit) << "waited out the connect limit";
}

TEST(TCPConnectionTest, ConnectWithoutLimitSucceeds) {
  Listener l;
  Recorder r;
  ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
  EXPECT_EQ(r.connect("127.0.0.1", l.port(), 0), 0);
  EXPECT_EQ(r.connect("127.0.0.1", l.port(), 0), -1) << "already connected";
}

TEST(TCPConnectionTest, SendAndReceiveLargeBurstInBoundedChunks) {
  Listener l;
  Recorder r;
  ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
  ASSERT_EQ(r.connect("127.0.0.1", l.port(), 2000), 0);
  const int peer = l.accept();
  ASSERT_GE(peer, 0);

  const uint8_t hello[] = {1, 2, 3, 4, 5};
  ASSERT_EQ(r.send(hello, 5), 0);
  uint8_t got[5] = {};
  // TCP may deliver the five bytes in pieces; MSG_WAITALL holds the call until they are all there.
  ASSERT_EQ(::recv(peer, got, 5, MSG_WAITALL), 5);
  EXPECT_EQ(std::vector<uint8_t>(got, got + 5), std::vector<uint8_t>(hello, hello + 5));

  std::vector<uint8_t> burst(200000);
  // Multiplying by 7 gives 256 different values before the pattern repeats, so bytes swapped or
  // shifted within a block show up; index 37 gives 259, stored as 3.
  for (size_t i = 0; i < burst.size(); ++i) burst[i] = static_cast<uint8_t>(i * 7);
  // The peer socket blocks, so this returns the full count only once the rest has moved into
  // kernel buffers or been received.
  ASSERT_EQ(::send(peer, burst.data(), burst.size(), MSG_NOSIGNAL), static_cast<ssize_t>(burst.size()));
  ASSERT_TRUE(r.waitBytes(burst.size()));
  EXPECT_EQ(r.bytes(), burst);
  EXPECT_LE(r.maxChunk(), static_cast<int32_t>(CTCPConnection::kReceiveBufferBytes));
  EXPECT_EQ(r.closes(), 0);
}

TEST(TCPConnectionTest, PeerCloseGivesOneOnCloseAndSocketStaysUntilClose) {
  Listener l;
  Recorder r;
  ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
  ASSERT_EQ(r.connect("127.0.0.1", l.port(), 2000), 0);
  const int peer = l.accept();
  ASSERT_GE(peer, 0);
  ::shutdown(peer, SHUT_RDWR);
  ASSERT_TRUE(r.waitClose());
  // waitClose returns at the first call of onClose; the pause gives a wrong second one time to
  // arrive.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(r.closes(), 1);
  EXPECT_TRUE(r.isOpen());
  EXPECT_EQ(r.close(), 0);
  EXPECT_FALSE(r.isOpen());
}

TEST(TCPConnectionTest, ResetIsReportedAsClose) {
  Listener l;
  Recorder r;
  ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
  ASSERT_EQ(r.connect("127.0.0.1", l.port(), 2000), 0);
  const int peer = l.accept();
  ASSERT_GE(peer, 0);
  // A reset makes the receive fail instead of returning 0, and both ways must end in the same
  // single onClose.
  l.reset(peer);
  ASSERT_TRUE(r.waitClose());
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(r.closes(), 1);
}

TEST(TCPConnectionTest, SendWithoutSocketFails) {
  Recorder r;
  const uint8_t x = 0;
  EXPECT_EQ(r.send(&x, 1), -1);
}

TEST(TCPConnectionTest, SendToAPeerThatDoesNotReadFailsWithinTheTimeOut) {
  Listener l;
  Recorder r;
  ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
  ASSERT_EQ(r.connect("127.0.0.1", l.port(), 2000), 0);
  ASSERT_GE(l.accept(), 0);
  r.setSendTimeout(100);
  std::vector<uint8_t> big(1 << 20);
  int32_t rc = 0;
  const auto start = std::chrono::steady_clock::now();
  // Early sends succeed while the kernel buffers still have room. The loop stops at the first
  // result other than 0, so at most one send runs into the 100 ms time-out.
  for (int i = 0; i < 64 && rc == 0; ++i) rc = r.send(big.data(), static_cast<int32_t>(big.size()));
  EXPECT_EQ(rc, -1) << "the kernel buffers cannot take 64 MiB";
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

TEST(TCPConnectionTest, CloseStopsAnIdleReceiveThreadPromptly) {
  Listener l;
  Recorder r;
  ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
  r.setReceiveTimeout(30000);  // the stop must not wait for the poll to run out
  ASSERT_EQ(r.connect("127.0.0.1", l.port(), 2000), 0);
  ASSERT_GE(l.accept(), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(r.close(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit) << "waited for the poll to run out";
  EXPECT_EQ(r.closes(), 0) << "closing ourselves is not the peer's close";
}

TEST(TCPConnectionTest, ReconnectReusesTheObject) {
  Listener l;
  Recorder r;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
    ASSERT_EQ(r.connect("127.0.0.1", l.port(), 2000), 0) << i;
    const int peer = l.accept();
    ASSERT_GE(peer, 0);
    const uint8_t x = static_cast<uint8_t>(i);
    ASSERT_EQ(::send(peer, &x, 1, 0), 1);
    // Bytes add up over the rounds, so round i waits for i + 1 of them. The wait must come before
    // the close, which could otherwise cut off a byte still on its way.
    ASSERT_TRUE(r.waitBytes(static_cast<size_t>(i + 1)));
    EXPECT_EQ(r.close(), 0);
  }
  EXPECT_EQ(r.bytes(), (std::vector<uint8_t>{0, 1, 2}));
}

TEST(TCPConnectionTest, LiveCountFollowsObjects) {
  // Counts are compared with this starting value, so connections alive elsewhere do not matter.
  const int32_t before = CTCPConnection::liveCount();
  {
    Recorder a;
    {
      Recorder b;
      EXPECT_EQ(CTCPConnection::liveCount(), before + 2);
    }
    EXPECT_EQ(CTCPConnection::liveCount(), before + 1);
  }
  EXPECT_EQ(CTCPConnection::liveCount(), before);
}

// Bytes the peer has received and not yet read.
int queuedAt(int fd) {
  int n = 0;
  // A failed query gives -1, which a caller testing for more than 0 treats as nothing there yet.
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

TEST(TCPConnectionThreadTest, CloseEndsASendBlockedOnAFullSocketAtOnce) {
  Listener l;
  Recorder r;
  ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
  ASSERT_EQ(r.connect("127.0.0.1", l.port(), 2000), 0);
  const int peer = l.accept();
  ASSERT_GE(peer, 0);
  // Far longer than the bound below: a close that waits for the send's time-out fails it.
  r.setSendTimeout(static_cast<int32_t>(3 * test::kEventLimit.count()));
  // The peer never reads, so the kernel buffers fill long before this is all sent.
  std::vector<uint8_t> big(64 << 20);
  // Starts at 1, which is neither success (0) nor failure (-1), so reading 1 means the send has
  // not returned.
  std::atomic<int32_t> rc{1};
  std::thread sender([&] { rc.store(r.send(big.data(), static_cast<int32_t>(big.size()))); });
  // Bytes at the peer prove the send is under way; it cannot finish, so it is waiting for room.
  ASSERT_TRUE(test::waitUntil([&] { return queuedAt(peer) > 0; }));
  EXPECT_EQ(rc.load(), 1) << "the send ended before the close";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(r.close(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit) << "the close waited out the send";
  sender.join();
  EXPECT_EQ(rc.load(), -1) << "a send cut short by a close is a failure";
  EXPECT_FALSE(r.isOpen());
}

TEST(TCPConnectionThreadTest, SendFromManyThreadsWhileReceivingAndClosing) {
  Listener l;
  for (int round = 0; round < 20; ++round) {
    Recorder r;
    ASSERT_EQ(r.open(CTCPConnection::kKindTcp), 0);
    ASSERT_EQ(r.connect("127.0.0.1", l.port(), 2000), 0);
    // Once the echo stops reading, each send holds the socket for its whole time-out and the
    // close queues behind the senders (one second each by default): rounds took from 0.2 s to
    // over 2 s, more on a loaded machine. A short time-out keeps the close racing blocked sends.
    r.setSendTimeout(50);
    const int peer = l.accept();
    ASSERT_GE(peer, 0);
    std::atomic<bool> go{true};
    // Counts threads, not sends: each sender adds itself once, after its first send has returned,
    // so 3 means that all of them are running.
    std::atomic<int> sending{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < 3; ++t)
      senders.emplace_back([&] {
        const uint8_t m[23] = {};
        bool counted = false;
        while (go.load()) {
          (void)r.send(m, sizeof m);
          if (!counted) sending.fetch_add(1);
          counted = true;
        }
      });
    std::thread echo([&] {
      uint8_t buf[4096];
      // Reads at most 50 times and then stops, after which the senders fill the buffers and start
      // to block.
      for (int i = 0; i < 50; ++i) {
        const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
        if (n <= 0) break;
        (void)::send(peer, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
      }
    });
    ASSERT_TRUE(test::waitUntil([&] { return sending.load() == 3; }));
    (void)r.close();  // while the senders still run
    // Cleared only after the close, so the senders go on calling send on a closed connection for a
    // while and must simply get failures.
    go.store(false);
    for (auto& s : senders) s.join();
    ::shutdown(peer, SHUT_RDWR);
    // The shutdown just before wakes an echo thread still waiting in recv; without it this join
    // could hang.
    echo.join();
  }
}

}  // namespace
}  // namespace rv
