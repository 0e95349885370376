/*
 * Runs TPTCPClient over loopback against plain sockets and, in one test, a TPTCPServer. A send
 * only copies the bytes into a queue and returns a sequence number; writing, reading and the
 * reports to the listener happen when the client is polled. That is why nearly every wait is a
 * pollUntil whose second function polls. The select time-out limits a connect as well as a poll,
 * so tests set it long before connecting and short afterwards. Pair bundles such a connection for
 * most of the tests.
 */
#include "foundation/tp_tcp_client.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "foundation/lock.h"
#include "foundation/tp_tcp_server.h"
#include "platform/tcp_wakeup.h"
#include "tests/foundation/tp_test_support.h"
#include "tests/support/debug_capture.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using namespace std::chrono_literals;
using test::Event;
using test::kLoopback;
using test::lengthOf;
using test::RawTcpListener;
using test::RecordingListener;

TEST(TPTCPClientTest, ConnectToClosedPortFailsFastLeavingNoDescriptor) {
  const uint16_t port = test::closedTcpPort();
  // Counted after the port helper has run, so its descriptors do not disturb the comparison.
  const size_t before = test::openDescriptorCount();
  RecordingListener l;
  TPTCPClient c(&l, 7);
  ASSERT_EQ(c.setSelectTimeout(30, 0), 0);  // far beyond the bound: a connect that waited it out shows
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.connect(kLoopback, port), tp::kFailure);
  EXPECT_LT(std::chrono::steady_clock::now() - start, test::kEventLimit);
  EXPECT_EQ(c.socketHandle(), -1);
  EXPECT_EQ(test::openDescriptorCount(), before);
  EXPECT_EQ(c.poll(), tp::kFailure);
}

TEST(TPTCPClientTest, BadAddressTextIsRefused) {
  TPTCPClient c(nullptr, 0);
  // Names are not looked up, and the numeric texts have too few parts, too many parts or a part
  // above 255.
  for (const char* text : {"", "localhost", "127.0.0", "127.0.0.1.5", "300.1.1.1"}) {
    EXPECT_EQ(c.connect(text, 80), tp::kFailure) << text;
    EXPECT_EQ(c.socketHandle(), -1) << text;
  }
}

TEST(TPTCPClientTest, ThousandConnectCloseCyclesLeaveDescriptorsAndThreadsAlone) {
  RecordingListener serverEvents;
  TPTCPServer server(&serverEvents, 1);
  ASSERT_GE(server.listen(kLoopback, 0), 0);
  const uint16_t port = server.boundPort();
  TPTCPClient client(nullptr, 2);
  ASSERT_EQ(client.setSelectTimeout(2, 0), 0);
  // Both counts are taken once the server and the client are set up, so a difference at the end
  // comes from the cycles alone.
  const size_t fds = test::openDescriptorCount();
  const int threads = test::threadCount();
  for (int i = 0; i < 1000; ++i) {
    ASSERT_GE(client.connect(kLoopback, port), 0) << "cycle " << i;
    // The server must see each connection before it is closed, and see the close before the next
    // cycle. Otherwise cycles would overlap and the totals of exactly 1000 would not be certain.
    ASSERT_TRUE(test::pollUntil([&] { return server.connectionCount() == 1; }, [&] { server.poll(); }))
        << "cycle " << i;
    EXPECT_EQ(client.close(), 0);
    ASSERT_TRUE(test::pollUntil([&] { return server.connectionCount() == 0; }, [&] { server.poll(); }))
        << "cycle " << i;
  }
  EXPECT_EQ(serverEvents.count(Event::kConnect), 1000u);
  EXPECT_EQ(serverEvents.count(Event::kClose), 1000u);
  EXPECT_EQ(test::openDescriptorCount(), fds);
  // A joined thread can stay listed for a moment after its join returns.
  EXPECT_TRUE(test::waitUntil([&] { return test::threadCount() <= threads; }))
      << test::threadCount() << " threads, " << threads << " before the cycles";
}

// A connected client and the plain socket it talks to.
struct Pair {
  RawTcpListener raw;
  // Declared before the client, which keeps its address: members are destroyed in reverse order,
  // so the listener outlives the client.
  RecordingListener events;
  TPTCPClient client{&events, 5};
  platform::NetSocket peer = -1;

  explicit Pair(int32_t sendBuffer = 0) {
    // A small send buffer, set before the connect, makes a peer that does not read hold up the
    // client early.
    if (sendBuffer > 0) client.setBufferSize(TPSocket::kSendBufferKind, sendBuffer);
    client.setSelectTimeout(2, 0);
    // An ASSERT cannot be used in a constructor because it returns; tests that need the link check
    // peer themselves.
    EXPECT_GE(client.connect(kLoopback, raw.port()), 0);
    peer = raw.accept();
    // With the link up, each poll should wait only briefly, since the tests poll in loops.
    client.setSelectTimeout(0, 1000);
  }
  // Polls until the client has a partial send that the network does not take further.
  bool stall(std::chrono::milliseconds limit = test::kEventLimit) {
    size_t lastPartials = 0;
    int quiet = 0;
    return test::pollUntil([&] { return quiet >= 20; },
                           [&] {
                             client.poll();
                             size_t p = events.count(Event::kSendDone);
                             // Counts polls in a row without a new send report and starts again
                             // from 0 at each report; 20 quiet ones count as stalled. An empty
                             // queue is quiet too, so a caller that needs unsent data has to check
                             // for it.
                             quiet = p == lastPartials ? quiet + 1 : 0;
                             lastPartials = p;
                           },
                           limit);
  }
};

TEST(TPTCPClientTest, MegabyteToStalledPeerArrivesWholeOnceItReads) {
  Pair p(16 * 1024);
  ASSERT_GE(p.peer, 0);
  constexpr size_t kTotal = 1 << 20;
  constexpr size_t kChunk = size_t{64} * 1024;
  std::vector<uint8_t> sent(kTotal);
  // The pattern does not repeat within the megabyte, so a chunk that is lost, doubled or out of
  // place changes the hash.
  for (size_t i = 0; i < kTotal; ++i) sent[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  std::vector<uint8_t> scratch(kChunk);
  std::vector<int32_t> sequences;
  for (size_t off = 0; off < kTotal; off += kChunk) {
    // All 16 chunks go through the same scratch buffer. If the client kept a pointer instead of
    // copying, the peer would receive the 0xEE filling.
    std::copy_n(sent.begin() + off, kChunk, scratch.begin());
    const int32_t seq = p.client.send(0, scratch.data(), static_cast<int32_t>(kChunk));
    ASSERT_GE(seq, 0);
    sequences.push_back(seq);
    // The caller's buffer is free again as soon as send returns.
    std::fill(scratch.begin(), scratch.end(), 0xEE);
  }
  ASSERT_TRUE(p.stall());
  ASSERT_GT(p.client.queuedCount(), 0u) << "the peer's window took everything";

  std::vector<uint8_t> received;
  ASSERT_TRUE(test::pollUntil([&] { return received.size() >= kTotal; },
                              [&] {
                                p.client.poll();
                                // This ASSERT leaves only the lambda; the failure is recorded and
                                // the loop goes on.
                                ASSERT_TRUE(test::rawDrain(p.peer, received));
                              },
                              10000ms));
  EXPECT_EQ(received.size(), kTotal);
  EXPECT_EQ(test::fnv1a(received), test::fnv1a(sent));
  EXPECT_EQ(p.client.queuedCount(), 0u);
  std::vector<int32_t> done;
  for (const auto& e : p.events.of(Event::kSendDone))
    if (e.b == 0) done.push_back(e.a);
  EXPECT_EQ(done, sequences);
  EXPECT_EQ(p.events.count(Event::kSendFailed), 0u);
}

TEST(TPTCPClientTest, PartialReportAnsweredOneDropsTheQueue) {
  Pair p(16 * 1024);
  ASSERT_GE(p.peer, 0);
  p.events.partialAnswer = 1;
  // 4 MiB cannot leave in one go through a 16 KiB send buffer, so the first report is sure to be a
  // partial one.
  std::vector<uint8_t> big(4 << 20, 0x41);
  ASSERT_GE(p.client.send(0, big.data(), static_cast<int32_t>(big.size())), 0);
  // A second request waits behind the big one, to show that the answer 1 drops the whole queue and
  // not just the request it was given for.
  ASSERT_GE(p.client.send(0, big.data(), 10), 0);
  ASSERT_TRUE(test::pollUntil([&] { return p.events.count(Event::kSendDone) > 0; }, [&] { p.client.poll(); }));
  const auto reports = p.events.of(Event::kSendDone);
  ASSERT_EQ(reports.size(), 1u);
  // Some bytes have gone and some are left, so b lies strictly between 0 and the full size.
  EXPECT_GT(reports[0].b, 0);
  EXPECT_LT(reports[0].b, static_cast<int32_t>(big.size()));
  EXPECT_EQ(p.client.queuedCount(), 0u);
}

TEST(TPTCPClientTest, MaximumQueueRefusesTheFiftyFirst) {
  Pair p;
  ASSERT_EQ(p.client.setMaxQueue(50), 0);
  const std::string m = "x";
  // The client is not polled here, so nothing leaves the queue and the count is exact. The next
  // send must be refused without pushing out an older one.
  for (int i = 0; i < 50; ++i) ASSERT_GE(p.client.send(0, test::bytesOf(m), 1), 0);
  EXPECT_EQ(p.client.send(0, test::bytesOf(m), 1), tp::kFailure);
  EXPECT_EQ(p.client.queuedCount(), 50u);
}

TEST(TPTCPClientTest, QueueNoticeOnlyWhenLengthMovesPastThreshold) {
  Pair p(16 * 1024);
  ASSERT_GE(p.peer, 0);
  std::vector<uint8_t> big(4 << 20, 0x42);
  // The stalled send stays at the head of the queue, so the small ones added later can only make
  // it longer.
  ASSERT_GE(p.client.send(0, big.data(), static_cast<int32_t>(big.size())), 0);
  ASSERT_TRUE(p.stall());
  ASSERT_EQ(p.client.setQueueSizeThreshold(10), 0);
  auto addAndPoll = [&](int n) {
    for (int i = 0; i < n; ++i) ASSERT_GE(p.client.send(0, big.data(), 1), 0);
    p.client.poll();
  };
  // The length is compared with the last one reported, or 0 at first, and only a difference above
  // the threshold is reported. A report then becomes the new reference.
  addAndPoll(0);
  EXPECT_EQ(p.events.count(Event::kQueueSize), 0u);  // 1 queued: within 10 of 0
  addAndPoll(11);
  ASSERT_EQ(p.events.of(Event::kQueueSize).size(), 1u);
  EXPECT_EQ(p.events.of(Event::kQueueSize).back().a, 12);
  addAndPoll(10);
  EXPECT_EQ(p.events.count(Event::kQueueSize), 1u);  // 22 is within 10 of 12
  addAndPoll(1);
  // 23 is 11 away from the reported 12, one more than allowed; at 22 the difference was exactly 10
  // and gave no notice.
  ASSERT_EQ(p.events.count(Event::kQueueSize), 2u);
  EXPECT_EQ(p.events.of(Event::kQueueSize).back().a, 23);
}

TEST(TPTCPClientTest, PeerCloseReportedOnceAndQueueReleasedWithoutReports) {
  Pair p(16 * 1024);
  ASSERT_GE(p.peer, 0);
  // Kept now because the client forgets its handle when the connection ends, while the close
  // report still carries the old one.
  const int32_t fd = p.client.socketHandle();
  std::vector<uint8_t> big(4 << 20, 0x43);
  ASSERT_GE(p.client.send(0, big.data(), static_cast<int32_t>(big.size())), 0);
  ASSERT_TRUE(p.stall());
  p.raw.closeAccepted(p.peer);
  ASSERT_TRUE(test::pollUntil([&] { return p.events.count(Event::kClose) > 0; }, [&] { p.client.poll(); }));
  // Further polls have no socket and fail; none of them may report the close again.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.client.poll(), tp::kFailure);
  const auto closes = p.events.of(Event::kClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].connection, fd);
  EXPECT_EQ(p.client.socketHandle(), -1);
  EXPECT_EQ(p.client.queuedCount(), 0u);
  const std::string m = "late";
  EXPECT_EQ(p.client.send(0, test::bytesOf(m), 4), tp::kFailure);
}

TEST(TPTCPClientTest, SendThatFailsForGoodIsReportedAndEndsTheConnection) {
  Pair p;
  ASSERT_GE(p.peer, 0);
  // Our own side can no longer write: every send now fails with EPIPE.
  ASSERT_EQ(::shutdown(p.client.socketHandle(), SHUT_WR), 0);
  const std::string m = "never";
  // The send is accepted although the socket can no longer write, because it only queues; the
  // error comes up in a later poll.
  const int32_t seq = p.client.send(42, test::bytesOf(m), lengthOf(m));
  ASSERT_GE(seq, 0);
  test::DebugCapture capture;
  ASSERT_TRUE(test::pollUntil([&] { return p.events.count(Event::kClose) > 0; }, [&] { p.client.poll(); }));
  const auto failed = p.events.of(Event::kSendFailed);
  ASSERT_EQ(failed.size(), 1u);
  // The first argument of send comes back in the report as its connection, together with the
  // sequence.
  EXPECT_EQ(failed[0].connection, 42);
  EXPECT_EQ(failed[0].a, seq);
  EXPECT_EQ(p.events.count(Event::kSendDone), 0u);
  EXPECT_EQ(p.client.socketHandle(), -1);
  EXPECT_TRUE(capture.contains("tcp send on socket"));
}

TEST(TPTCPClientTest, CloseFromInsideOnDataStopsThePoll) {
  Pair p;
  ASSERT_GE(p.peer, 0);
  const std::string queued = "queued";
  // Queued before the data arrives, so the poll that delivers the bytes still has a send to do
  // when the hook closes the client.
  ASSERT_GE(p.client.send(0, test::bytesOf(queued), lengthOf(queued)), 0);
  p.events.onDataHook = [&](int32_t, const uint8_t*, int32_t) { p.client.close(); };
  const std::string hello = "hello";
  ASSERT_EQ(platform::netSend(p.peer, test::bytesOf(hello), hello.size()), 5);
  ASSERT_TRUE(test::pollUntil([&] { return p.events.count(Event::kData) > 0; }, [&] { p.client.poll(); }));
  EXPECT_EQ(p.client.socketHandle(), -1);
  // A close made by the owner is not reported as the peer's, and the poll must not go on to the
  // queued send after the callback has closed the socket.
  EXPECT_EQ(p.events.count(Event::kClose), 0u);
  EXPECT_EQ(p.events.count(Event::kSendDone), 0u);
  EXPECT_EQ(p.client.poll(), tp::kFailure);
}

TEST(TPTCPClientTest, ReconnectInsideOnCloseKeepsTheNewConnection) {
  Pair p;
  ASSERT_GE(p.peer, 0);
  RawTcpListener second;
  const std::string m = "on the new link";
  // Runs inside the poll that found the old link closed. When it returns, that poll must leave the
  // new socket and the newly queued send alone.
  p.events.onCloseHook = [&](int32_t) {
    // The short poll time-out would also limit this connect, so it is raised for the call and
    // lowered again.
    p.client.setSelectTimeout(2, 0);
    EXPECT_GE(p.client.connect(kLoopback, second.port()), 0);
    p.client.setSelectTimeout(0, 1000);
    EXPECT_GE(p.client.send(0, test::bytesOf(m), lengthOf(m)), 0);
  };
  p.raw.closeAccepted(p.peer);
  ASSERT_TRUE(test::pollUntil([&] { return p.events.count(Event::kClose) > 0; }, [&] { p.client.poll(); }));
  // The hook refers to second and m, which are destroyed before p, so it is removed while they
  // still exist.
  p.events.onCloseHook = nullptr;
  ASSERT_GE(p.client.socketHandle(), 0);
  platform::NetSocket peer2 = second.accept();
  ASSERT_GE(peer2, 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(test::pollUntil([&] { return got.size() >= m.size(); },
                              [&] {
                                p.client.poll();
                                test::rawDrain(peer2, got);
                              }));
  EXPECT_EQ(std::string(got.begin(), got.end()), m);
  EXPECT_EQ(p.events.count(Event::kClose), 1u);
}

// The poll threads block in waitForWork between polls: it must end for each thing a poll
// has to do (the peer's bytes, a queued send, the owner's wake-up) and not before. Each
// wait here has a limit far beyond the moment it must end, so a wait that misses its cause
// shows as a time-out.
TEST(TPTCPClientTest, WaitForWorkEndsForBytesASendOrTheWakeUpAndOtherwiseRunsOut) {
  Pair p;
  ASSERT_GE(p.peer, 0);
  platform::TcpWakeup wake;
  ASSERT_TRUE(wake.valid());
  // A result of 0 means that the limit ran out, and 1 that there is work.
  EXPECT_EQ(p.client.waitForWork(wake.fd(), 50), 0) << "nothing to do: the limit ends it";

  std::thread setter([&] { wake.set(); });
  // The thread may set the wake-up before or during this wait. It stays set until cleared, so
  // either way the wait ends.
  EXPECT_EQ(p.client.waitForWork(wake.fd(), 20000), 1);
  setter.join();
  // Without this the next wait would end because of the old wake-up and prove nothing about the
  // peer's bytes.
  wake.clear();

  const std::string m = "ping";
  ASSERT_EQ(platform::netSend(p.peer, test::bytesOf(m), m.size()), 4);
  EXPECT_EQ(p.client.waitForWork(wake.fd(), 20000), 1) << "the peer's bytes";
  // Takes in the peer's bytes, so that the last wait can end only for the queued send.
  ASSERT_TRUE(test::pollUntil([&] { return p.events.count(Event::kData) > 0; }, [&] { p.client.poll(); }));

  ASSERT_GE(p.client.send(0, test::bytesOf(m), lengthOf(m)), 0);
  // Passing -1 waits without a wake-up descriptor.
  EXPECT_EQ(p.client.waitForWork(-1, 20000), 1) << "a queued send on a writable socket";
}

TEST(TPTCPClientTest, NullListenerStillSendsAndReceives) {
  RawTcpListener raw;
  TPTCPClient c(nullptr, 0);
  c.setSelectTimeout(2, 0);
  ASSERT_GE(c.connect(kLoopback, raw.port()), 0);
  platform::NetSocket peer = raw.accept();
  c.setSelectTimeout(0, 1000);
  const std::string m = "ping";
  ASSERT_GE(c.send(0, test::bytesOf(m), lengthOf(m)), 0);
  ASSERT_EQ(platform::netSend(peer, test::bytesOf(m), m.size()), 4);
  std::vector<uint8_t> got;
  // What the client receives has nowhere to go without a listener, so success is judged by the
  // bytes at the peer and the empty queue.
  ASSERT_TRUE(test::pollUntil([&] { return got.size() >= 4 && c.queuedCount() == 0; },
                              [&] {
                                c.poll();
                                test::rawDrain(peer, got);
                              }));
  EXPECT_EQ(std::string(got.begin(), got.end()), m);
}

TEST(TPTCPClientTest, FdSetModeSendsAndReceives) {
  RawTcpListener raw;
  RecordingListener l;
  TPTCPClient c(&l, 0);
  c.setSelectTimeout(2, 0);
  ASSERT_GE(c.connect(kLoopback, raw.port()), 0);
  platform::NetSocket peer = raw.accept();
  const std::string m = "fdset";
  ASSERT_GE(c.send(0, test::bytesOf(m), lengthOf(m)), 0);
  ASSERT_EQ(platform::netSend(peer, test::bytesOf(m), m.size()), 5);
  std::vector<uint8_t> got;
  ASSERT_TRUE(test::pollUntil([&] { return got.size() >= 5 && l.count(Event::kData) > 0; },
                              [&] {
                                // Here the caller does the waiting itself: the client adds its
                                // socket to fresh sets, waitFdSets waits on them, and checkFdSets
                                // does the reading and writing that poll does elsewhere.
                                TPFdSet read, write;
                                // Starts below any descriptor, so afterwards it must be the
                                // client's handle, the only one added.
                                int32_t highest = -1;
                                c.addToFdSets(highest, read, write);
                                EXPECT_EQ(highest, c.socketHandle());
                                int32_t ready = TPSocket::waitFdSets(read, write, 0, 1000);
                                bool changed = false;
                                if (ready > 0) c.checkFdSets(ready, read, write, changed);
                                test::rawDrain(peer, got);
                              }));
  EXPECT_EQ(l.dataOf(c.socketHandle()), m);
  EXPECT_EQ(std::string(got.begin(), got.end()), m);
}

// The waits hold any descriptor number, unlike a select set capped at 1024.
TEST(TPTCPClientTest, WorksOnADescriptorAbove1024) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  // Raising the soft limit up to the hard one needs no privileges. When the hard limit is too low
  // as well, the test is skipped.
  if (lim.rlim_cur < 2048 && lim.rlim_max >= 2048) {
    lim.rlim_cur = 2048;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  if (lim.rlim_cur < 2048) GTEST_SKIP() << "descriptor limit " << lim.rlim_cur;
  std::vector<int> fillers;
  // New descriptors take the lowest free number, so filling 1100 of them pushes the sockets opened
  // next above 1024.
  const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  fillers.push_back(null);
  while (fillers.size() < 1100) fillers.push_back(::dup(null));
  {
    // Kept in its own scope so that the sockets are closed before the fillers are released.
    Pair p;
    ASSERT_GE(p.peer, 0);
    // Makes sure the premise holds; with a lower number the rest would pass without testing
    // anything.
    ASSERT_GT(p.client.socketHandle(), 1024);
    const std::string m = "high";
    ASSERT_GE(p.client.send(0, test::bytesOf(m), lengthOf(m)), 0);
    ASSERT_EQ(platform::netSend(p.peer, test::bytesOf(m), m.size()), 4);
    std::vector<uint8_t> got;
    ASSERT_TRUE(test::pollUntil([&] { return got.size() >= 4 && p.events.count(Event::kData) > 0; },
                                [&] {
                                  p.client.poll();
                                  test::rawDrain(p.peer, got);
                                }));
    EXPECT_EQ(p.events.dataOf(p.client.socketHandle()), m);
  }
  for (int f : fillers) ::close(f);
}

// Many threads send through one client while its owner's thread polls it.
TEST(TPTCPClientConcurrencyTest, SendsFromManyThreadsAllArriveInPerThreadOrder) {
  RawTcpListener raw;
  auto* lock = new CCriticalSectionLock;
  RecordingListener l;
  TPTCPClient c(1, &l, lock);
  c.setSelectTimeout(2, 0);
  ASSERT_GE(c.connect(kLoopback, raw.port()), 0);
  platform::NetSocket peer = raw.accept();
  ASSERT_GE(peer, 0);
  c.setSelectTimeout(0, 500);
  constexpr int kThreads = 4;
  constexpr int kPerThread = 500;
  std::atomic<bool> stop{false};
  // The only thread that polls, so the listener's callbacks come from here.
  std::thread poller([&] {
    while (!stop.load()) c.poll();
  });
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each record holds the thread, its counter as high and low byte, and a fixed end mark;
        // counter 300 becomes 1 and 44. A refused send is repeated with the same record, so the
        // counters have no gaps.
        const uint8_t rec[4] = {static_cast<uint8_t>(t), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 0x7E};
        while (c.send(t, rec, 4) < 0) std::this_thread::yield();
      }
    });
  }
  for (auto& s : senders) s.join();
  std::vector<uint8_t> got;
  // The outcome is kept and asserted only after the poller has been joined. An ASSERT at this
  // point would return with the thread still running, and destroying it then ends the program.
  const bool all = test::pollUntil([&] { return got.size() >= size_t{kThreads} * kPerThread * 4; },
                                   [&] {
                                     test::rawDrain(peer, got);
                                     std::this_thread::sleep_for(1ms);
                                   },
                                   10000ms);
  stop = true;
  poller.join();
  ASSERT_TRUE(all);
  ASSERT_EQ(got.size(), kThreads * kPerThread * 4u);
  // Records of different threads may mix, but those of one thread must arrive in order, so each
  // has its own expected counter.
  int next[kThreads] = {};
  for (size_t i = 0; i < got.size(); i += 4) {
    // Checked before it is used as an index. With the end mark it also shows that the stream is
    // still aligned to records of 4 bytes.
    ASSERT_LT(got[i], kThreads);
    ASSERT_EQ(got[i + 3], 0x7E);
    EXPECT_EQ((got[i + 1] << 8) | got[i + 2], next[got[i]]++);
  }
  // Read after the poller has ended, so no report can still be on its way.
  EXPECT_EQ(l.count(Event::kSendDone), static_cast<size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace rv
