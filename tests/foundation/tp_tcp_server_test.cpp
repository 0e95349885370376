/*
 * Runs a TPTCPServer against plain loopback sockets in the same process and checks three views of
 * each exchange: the events its listener recorded, the bytes the peers received and the values the
 * server's calls returned. Nothing moves unless a test drives it, so steps that call poll(), or
 * the addToFdSets and checkFdSets pair, are repeated inside a bounded wait. The fixture yields a
 * listening port, and connectPeer() turns it into a connection id that later calls use. A peer
 * learns that its connection ended when rawDrain() returns false. One test moves polling to a
 * second thread and requests closes from a third.
 */
#include "foundation/tp_tcp_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/foundation/tp_test_support.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

using namespace std::chrono_literals;
using test::Event;
using test::kLoopback;
using test::lengthOf;
using test::RecordingListener;

// The recorder is declared before the server that holds a pointer to it, so it is built first and
// destroyed last. Swapping the two members would leave the server with a dangling listener during
// teardown.
struct Server {
  RecordingListener events;
  TPTCPServer server{&events, 9};
  uint16_t port = 0;

  Server() {
    // A short wait inside poll() lets pollUntil() recheck its condition often.
    server.setSelectTimeout(0, 1000);
    // Port 0 lets the system choose a free port, so tests running side by side do not collide. If
    // listening fails, `port` stays 0.
    if (server.listen(kLoopback, 0) >= 0) port = server.boundPort();
  }
  // Connects a plain socket and polls until the server has seen it; its id or 0.
  int32_t connectPeer(platform::NetSocket& peer) {
    // The count is taken first so that an earlier peer's event does not satisfy the wait: with one
    // peer connected, `before` is 1 and the wait needs 2.
    const size_t before = events.count(Event::kConnect);
    // This can finish before the server polls, because the system completes the handshake for a
    // listening socket on its own. That is why one thread can play both sides.
    peer = test::rawConnect(port);
    if (peer < 0) return 0;
    if (!test::pollUntil([&] { return events.count(Event::kConnect) > before; }, [&] { server.poll(); })) return 0;
    return events.of(Event::kConnect).back().connection;
  }
};

TEST(TPTCPServerTest, AcceptsReportsPeerAndExchangesData) {
  Server s;
  ASSERT_NE(s.port, 0);
  platform::NetSocket peer;
  const int32_t id = s.connectPeer(peer);
  ASSERT_GT(id, 0);
  const auto connect = s.events.of(Event::kConnect).back();
  EXPECT_EQ(connect.text, kLoopback);
  EXPECT_NE(connect.b, 0);
  const std::string up = "GET / HTTP/1.1\r\n\r\n";
  ASSERT_EQ(platform::netSend(peer, test::bytesOf(up), up.size()), lengthOf(up));
  // TCP keeps byte order but not message boundaries, so the request may arrive in several onData
  // calls. The wait is on the joined length, not on the number of events.
  ASSERT_TRUE(test::pollUntil([&] { return s.events.dataOf(id).size() >= up.size(); }, [&] { s.server.poll(); }));
  EXPECT_EQ(s.events.dataOf(id), up);
  const std::string down = "HTTP/1.1 200 OK\r\n\r\n";
  const int32_t seq = s.server.send(id, test::bytesOf(down), lengthOf(down));
  ASSERT_GE(seq, 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(test::pollUntil([&] { return got.size() >= down.size(); },
                              [&] {
                                // Each step does both halves: poll() pushes queued bytes out, then
                                // the drain picks up what has arrived.
                                s.server.poll();
                                test::rawDrain(peer, got);
                              }));
  EXPECT_EQ(std::string(got.begin(), got.end()), down);
  const auto done = s.events.of(Event::kSendDone);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0].connection, id);
  // The completion report carries the sequence number send() returned, which is how an owner
  // matches a report to its request.
  EXPECT_EQ(done[0].a, seq);
  platform::netClose(peer);
}

TEST(TPTCPServerTest, RejectingListenerClosesTheConnectionAndNoDataFollows) {
  Server s;
  // A non-zero answer from onConnect refuses the connection. The recorder stores the event before
  // answering, so connectPeer() still returns an id here.
  s.events.connectAnswer = 1;
  platform::NetSocket peer;
  const int32_t id = s.connectPeer(peer);
  ASSERT_GT(id, 0);
  const std::string m = "hello";
  // The result is ignored because the server may already have closed its end.
  platform::netSend(peer, test::bytesOf(m), m.size());
  std::vector<uint8_t> got;
  // The peer sees its connection end.
  ASSERT_TRUE(test::pollUntil([&] { return !test::rawDrain(peer, got); }, [&] { s.server.poll(); }));
  // A few more rounds give a late onData the chance to show up before its absence is checked.
  for (int i = 0; i < 5; ++i) s.server.poll();
  EXPECT_EQ(s.events.count(Event::kData), 0u);
  EXPECT_EQ(s.server.connectionCount(), 0u);
  EXPECT_EQ(s.server.send(id, test::bytesOf(m), 5), tp::kUnknownConnection);
  platform::netClose(peer);
}

TEST(TPTCPServerTest, PeerCloseGivesOneOnCloseThenTheIdIsUnknown) {
  Server s;
  platform::NetSocket peer;
  const int32_t id = s.connectPeer(peer);
  ASSERT_GT(id, 0);
  platform::netClose(peer);
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kClose) > 0; }, [&] { s.server.poll(); }));
  // Further polls would expose a second onClose for the same connection.
  s.server.poll();
  s.server.poll();
  const auto closes = s.events.of(Event::kClose);
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0].connection, id);
  const std::string m = "x";
  EXPECT_EQ(s.server.send(id, test::bytesOf(m), 1), tp::kUnknownConnection);
  EXPECT_EQ(s.server.getSendQueue(id), nullptr);
}

TEST(TPTCPServerTest, ClearSendQueueKeepsTheHalfSentRequest) {
  Server s;
  // A 16 KiB send buffer and a peer that never reads keep the 4 MiB request below (4 << 20 =
  // 4194304 bytes) from going out whole, which leaves it half sent.
  s.server.setBufferSize(TPSocket::kSendBufferKind, 16 * 1024);
  platform::NetSocket peer;
  const int32_t id = s.connectPeer(peer);
  ASSERT_GT(id, 0);
  std::vector<uint8_t> big(4 << 20, 0x55);
  const int32_t first = s.server.send(id, big.data(), static_cast<int32_t>(big.size()));
  ASSERT_GE(first, 0);
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kSendDone) > 0; }, [&] { s.server.poll(); }));
  ASSERT_GT(s.events.of(Event::kSendDone).back().b, 0);  // a partial report
  // These two requests wait behind the half-sent one, so the queue holds three. Clearing removes
  // the two that have not started and leaves one. Dropping the first as well would cut the peer's
  // stream in the middle of a request.
  ASSERT_GE(s.server.send(id, big.data(), 10), 0);
  ASSERT_GE(s.server.send(id, big.data(), 10), 0);
  ASSERT_EQ(s.server.clearSendQueue(), 0);
  const TPSendQueue* q = s.server.getSendQueue(id);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->size(), 1u);
  EXPECT_EQ(q->front()->sequence, first);
  EXPECT_TRUE(q->front()->inProgress);
  platform::netClose(peer);
}

TEST(TPTCPServerTest, ListenOnAPortInUseFailsAndLeavesNoSocket) {
  Server s;
  ASSERT_NE(s.port, 0);
  // Counted after the fixture has opened its sockets and before the second server exists, so an
  // equal count later means the failed listen left no descriptor behind.
  const size_t fds = test::openDescriptorCount();
  TPTCPServer other(nullptr, 0);
  test::DebugCapture capture;
  EXPECT_EQ(other.listen(kLoopback, s.port), tp::kFailure);
  EXPECT_EQ(other.socketHandle(), -1);
  // Without a listening socket, poll() reports failure.
  EXPECT_EQ(other.poll(), tp::kFailure);
  EXPECT_EQ(test::openDescriptorCount(), fds);
  EXPECT_TRUE(capture.contains("cannot listen"));
}

TEST(TPTCPServerTest, UnknownIdAndFullQueueAreRefused) {
  Server s;
  platform::NetSocket peer;
  const int32_t id = s.connectPeer(peer);
  ASSERT_GT(id, 0);
  const std::string m = "m";
  EXPECT_EQ(s.server.send(id + 1000, test::bytesOf(m), 1), tp::kUnknownConnection);
  ASSERT_EQ(s.server.setMaxQueue(3), 0);
  // No poll runs between these sends, so nothing leaves the queue: with a limit of 3, the first
  // three are taken and the fourth is refused.
  for (int i = 0; i < 3; ++i) ASSERT_GE(s.server.send(id, test::bytesOf(m), 1), 0);
  EXPECT_EQ(s.server.send(id, test::bytesOf(m), 1), tp::kFailure);
  platform::netClose(peer);
}

TEST(TPTCPServerTest, CloseConnectionFromInsideOnDataEndsItAtTheNextPoll) {
  Server s;
  platform::NetSocket peer;
  const int32_t id = s.connectPeer(peer);
  ASSERT_GT(id, 0);
  // The hook runs inside poll(), while that connection's data is being delivered, so the request
  // must be accepted in the middle of a round.
  s.events.onDataHook = [&](int32_t c, const uint8_t*, int32_t) { EXPECT_EQ(s.server.closeConnection(c), 0); };
  const std::string m = "bye";
  platform::netSend(peer, test::bytesOf(m), m.size());
  std::vector<uint8_t> got;
  ASSERT_TRUE(test::pollUntil([&] { return !test::rawDrain(peer, got); }, [&] { s.server.poll(); }));
  EXPECT_EQ(s.server.connectionCount(), 0u);
  EXPECT_EQ(s.events.count(Event::kClose), 0u);  // the owner asked for it: nothing to report
  platform::netClose(peer);
}

TEST(TPTCPServerTest, ServerClosedFromInsideOnDataStopsThePoll) {
  Server s;
  platform::NetSocket a, b;
  const int32_t ida = s.connectPeer(a);
  const int32_t idb = s.connectPeer(b);
  ASSERT_GT(ida, 0);
  ASSERT_GT(idb, 0);
  const std::string m = "both";
  // Both connections get pending output as well as input, so a poll that carried on after the
  // close would show up as a second kData or as a kSendDone.
  ASSERT_GE(s.server.send(ida, test::bytesOf(m), 4), 0);
  ASSERT_GE(s.server.send(idb, test::bytesOf(m), 4), 0);
  s.events.onDataHook = [&](int32_t, const uint8_t*, int32_t) { s.server.close(); };
  platform::netSend(a, test::bytesOf(m), 4);
  platform::netSend(b, test::bytesOf(m), 4);
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kData) > 0; }, [&] { s.server.poll(); }));
  EXPECT_EQ(s.events.count(Event::kData), 1u);
  EXPECT_EQ(s.events.count(Event::kSendDone), 0u);
  EXPECT_EQ(s.server.socketHandle(), -1);
  EXPECT_EQ(s.server.connectionCount(), 0u);
  EXPECT_EQ(s.server.poll(), tp::kFailure);
  platform::netClose(a);
  platform::netClose(b);
}

// A new connection that gets the descriptor number of one just closed starts clean.
TEST(TPTCPServerTest, ReusedDescriptorNeverInheritsAnotherConnectionsQueue) {
  Server s;
  platform::NetSocket a;
  const int32_t ida = s.connectPeer(a);
  ASSERT_GT(ida, 0);
  const std::string old = "meant for the first connection";
  // No poll follows before the peer closes, so this text is still queued when the server notices
  // the close.
  ASSERT_GE(s.server.send(ida, test::bytesOf(old), lengthOf(old)), 0);
  platform::netClose(a);
  // The server must have dropped the first connection before the next one arrives, or its
  // descriptor number could not be reused.
  ASSERT_TRUE(test::pollUntil([&] { return s.server.connectionCount() == 0; }, [&] { s.server.poll(); }));
  platform::NetSocket b;
  const int32_t idb = s.connectPeer(b);
  ASSERT_GT(idb, 0);
  // Ids stay distinct even when descriptor numbers repeat, so a stale id cannot reach the newer
  // connection.
  EXPECT_NE(idb, ida);
  for (int i = 0; i < 20; ++i) s.server.poll();
  std::vector<uint8_t> got;
  // True means the connection is still open, so the empty buffer is not the result of a close.
  EXPECT_TRUE(test::rawDrain(b, got));
  EXPECT_TRUE(got.empty());
  ASSERT_NE(s.server.getSendQueue(idb), nullptr);
  EXPECT_TRUE(s.server.getSendQueue(idb)->empty());
  platform::netClose(b);
}

TEST(TPTCPServerTest, ListenerlessServerRefusesConnections) {
  TPTCPServer server(nullptr, 0);
  ASSERT_GE(server.listen(kLoopback, 0), 0);
  server.setSelectTimeout(0, 1000);
  // The connect itself succeeds, since the system completes it before the server decides. The
  // refusal appears afterwards as an ended connection.
  platform::NetSocket peer = test::rawConnect(server.boundPort());
  ASSERT_GE(peer, 0);
  std::vector<uint8_t> got;
  ASSERT_TRUE(test::pollUntil([&] { return !test::rawDrain(peer, got); }, [&] { server.poll(); }));
  EXPECT_EQ(server.connectionCount(), 0u);
  platform::netClose(peer);
}

TEST(TPTCPServerTest, FdSetModeAcceptsReceivesAndSends) {
  Server s;
  platform::NetSocket peer = test::rawConnect(s.port);
  ASSERT_GE(peer, 0);
  const std::string m = "over fd sets";
  bool sent = false;
  std::vector<uint8_t> got;
  bool changed = false;
  // One turn of an owner's own loop. The sets are built afresh each time because waiting
  // overwrites them with the ready descriptors; the server adds its own, and checkFdSets handles
  // them only if the wait found something.
  auto round = [&] {
    TPFdSet read, write;
    int32_t highest = -1;
    s.server.addToFdSets(highest, read, write);
    int32_t ready = TPSocket::waitFdSets(read, write, 0, 1000);
    if (ready > 0) s.server.checkFdSets(ready, read, write, changed);
    // The id is known only once onConnect has been recorded, so sending starts in that round or a
    // later one.
    if (!sent && s.events.count(Event::kConnect) == 1) {
      const int32_t id = s.events.of(Event::kConnect)[0].connection;
      sent = s.server.send(id, test::bytesOf(m), lengthOf(m)) >= 0;
      platform::netSend(peer, test::bytesOf(m), m.size());
    }
    test::rawDrain(peer, got);
  };
  ASSERT_TRUE(test::pollUntil([&] { return got.size() >= m.size() && s.events.count(Event::kData) > 0; }, round));
  EXPECT_TRUE(changed);
  EXPECT_EQ(std::string(got.begin(), got.end()), m);
  EXPECT_EQ(s.events.dataOf(s.events.of(Event::kConnect)[0].connection), m);
  platform::netClose(peer);
}

// In fd-set mode a peer that closed is closed here too, and neither it nor an idle live
// connection wakes the owner's wait: a wait with nothing to do times out (before, the ended
// descriptor stayed readable and the idle one writable, and the owner's loop spun).
TEST(TPTCPServerTest, FdSetModeClosesAnEndedPeerAndTheWaitStaysQuiet) {
  Server s;
  platform::NetSocket idle;
  platform::NetSocket leaving;
  ASSERT_GT(s.connectPeer(idle), 0);
  const int32_t leavingId = s.connectPeer(leaving);
  ASSERT_GT(leavingId, 0);
  ASSERT_EQ(s.server.connectionCount(), 2u);
  bool changed = false;
  auto round = [&](int32_t waitMicros) {
    TPFdSet read, write;
    int32_t highest = -1;
    s.server.addToFdSets(highest, read, write);
    int32_t ready = TPSocket::waitFdSets(read, write, 0, waitMicros);
    // Copied before checkFdSets receives `ready`, so the returned value is the wait's own count
    // whatever that call does with its argument.
    const int32_t found = ready;
    if (ready > 0) s.server.checkFdSets(ready, read, write, changed);
    return found;
  };
  platform::netClose(leaving);
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kClose) == 1; }, [&] { round(1000); }));
  EXPECT_EQ(s.events.of(Event::kClose)[0].connection, leavingId);
  EXPECT_TRUE(changed);
  // Zero means the full 20000 microseconds passed with nothing ready. The idle peer is still
  // connected, so this also covers a live connection with no work.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(round(20000), 0) << "a wait with nothing to do returned at once";
  EXPECT_EQ(s.server.connectionCount(), 1u) << "the ended connection was closed";
  EXPECT_EQ(s.events.count(Event::kClose), 1u);
  platform::netClose(idle);
}

// Owners may ask for a close from any thread; the close itself happens on the poll thread.
TEST(TPTCPServerConcurrencyTest, CloseConnectionFromAnotherThreadWhilePolling) {
  Server s;
  constexpr int kPeers = 8;
  std::vector<platform::NetSocket> peers;
  std::vector<int32_t> ids;
  for (int i = 0; i < kPeers; ++i) {
    platform::NetSocket p;
    ids.push_back(s.connectPeer(p));
    ASSERT_GT(ids.back(), 0);
    peers.push_back(p);
  }
  // All peers are connected before the poller starts, because connectPeer() polls too and two
  // threads would then be polling at once. From here on only EXPECT is used: a failing ASSERT
  // would return with a joinable thread, which ends the process.
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    while (!stop.load()) s.server.poll();
  });
  std::thread closer([&] {
    for (int32_t id : ids) s.server.closeConnection(id);
  });
  // All close requests have been made once this returns, but the poller must keep running to carry
  // them out.
  closer.join();
  int ended = 0;
  for (auto p : peers) {
    std::vector<uint8_t> got;
    const auto end = std::chrono::steady_clock::now() + 3s;
    while (test::rawDrain(p, got) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    // The loop above can stop on either the close or the deadline. Asking again tells them apart:
    // false means ended and adds 1.
    ended += !test::rawDrain(p, got);
    platform::netClose(p);
  }
  // Stopped only after the peers were checked, and joined before the connection count is read, so
  // no poll is running by then.
  stop = true;
  poller.join();
  EXPECT_EQ(ended, kPeers);
  EXPECT_EQ(s.server.connectionCount(), 0u);
}

}  // namespace
}  // namespace rv
