/*
 * Runs a UDP server against real clients on loopback and checks how it turns senders into peers. A
 * datagram from a new address and port raises a connect event, then its data, both under one key
 * that the server also uses for replies. Server and clients move only when polled, so the tests
 * poll until the expected events have arrived. Further cases cover refusal, the peer limit,
 * unknown keys and closing from within a callback.
 */
#include "foundation/tp_udp_server.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/tp_udp_client.h"
#include "tests/foundation/tp_test_support.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

using test::Event;
using test::kLoopback;
using test::lengthOf;
using test::RecordingListener;

// A listening server with its recorder. The recorder is declared first because the server holds a
// pointer to it, so it is built earlier and destroyed later. The port stays 0 if listening fails.
struct Server {
  RecordingListener events;
  TPUDPServer server{&events, 102};
  uint16_t port = 0;
  Server() {
    server.setSelectTimeout(0, 1000);
    if (server.listen(kLoopback, 0) >= 0) port = server.boundPort();
  }
};

struct Sender {
  RecordingListener events;
  TPUDPClient client{&events, 100};
  // The check is an EXPECT because the ASSERT macros return from the function, which a constructor
  // does not allow.
  explicit Sender(uint16_t port) {
    client.setSelectTimeout(0, 1000);
    EXPECT_GE(client.connect(kLoopback, port), 0);
  }
  void sendNow(const std::string& m) {
    EXPECT_GE(client.send(0, test::bytesOf(m), lengthOf(m)), 0);
    // One poll pushes the queued datagram out; the server sees it only when it is polled itself.
    client.poll();
  }
};

TEST(TPUDPServerTest, FirstDatagramConnectsThenOnlyData) {
  Server s;
  ASSERT_NE(s.port, 0);
  Sender a(s.port);
  a.sendNow("one");
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kData) == 1; }, [&] { s.server.poll(); }));
  a.sendNow("two");
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kData) == 2; }, [&] { s.server.poll(); }));
  const auto connects = s.events.of(Event::kConnect);
  ASSERT_EQ(connects.size(), 1u);
  EXPECT_EQ(connects[0].text, kLoopback);
  EXPECT_EQ(connects[0].b, a.client.boundPort());
  // The recorder joins all data of one key, so this shows that both datagrams arrived in order
  // under the same peer.
  EXPECT_EQ(s.events.dataOf(connects[0].connection), "onetwo");
  const auto ev = s.events.events();
  EXPECT_EQ(ev[0].kind, Event::kConnect);
  EXPECT_EQ(ev[1].kind, Event::kData);
}

TEST(TPUDPServerTest, RejectedPeerStillDeliversAndIsAskedAgain) {
  Server s;
  // A nonzero answer to the connect event refuses the peer; the data is delivered all the same,
  // and the next datagram asks again.
  s.events.connectAnswer = 1;
  Sender a(s.port);
  for (const char* m : {"a", "b", "c"}) {
    a.sendNow(m);
    // Taken before polling, so each round waits for exactly one more datagram.
    const size_t want = s.events.count(Event::kData) + 1;
    ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kData) == want; }, [&] { s.server.poll(); }));
  }
  EXPECT_EQ(s.events.count(Event::kConnect), 3u);
  const auto connects = s.events.of(Event::kConnect);
  // The sender keeps one key, accepted or not.
  EXPECT_EQ(connects[0].connection, connects[2].connection);
  EXPECT_EQ(s.events.dataOf(connects[0].connection), "abc");
  // A refused peer is not one the server sends to.
  const std::string r = "reply";
  // The send itself succeeds because it only queues; the refusal shows up as a failed event in the
  // next poll.
  ASSERT_GE(s.server.send(connects[0].connection, test::bytesOf(r), lengthOf(r)), 0);
  s.server.poll();
  EXPECT_EQ(s.events.of(Event::kSendFailed).size(), 1u);
}

TEST(TPUDPServerTest, ManySourcesEachGetTheirOwnPeerAndReply) {
  Server s;
  constexpr int kSources = 64;
  std::vector<std::unique_ptr<Sender>> senders;
  for (int i = 0; i < kSources; ++i) {
    senders.push_back(std::make_unique<Sender>(s.port));
    senders.back()->sendNow("from " + std::to_string(i));
  }
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kData) == kSources; }, [&] { s.server.poll(); }));
  std::map<uint16_t, int32_t> keyByPort;
  // All senders share the loopback address, so the source port is the only thing that ties a key
  // to its sender.
  for (const auto& c : s.events.of(Event::kConnect)) keyByPort[static_cast<uint16_t>(c.b)] = c.connection;
  ASSERT_EQ(keyByPort.size(), static_cast<size_t>(kSources));
  std::set<int32_t> keys;
  for (int i = 0; i < kSources; ++i) {
    const int32_t key = keyByPort.at(senders[i]->client.boundPort());
    keys.insert(key);
    EXPECT_EQ(s.events.dataOf(key), "from " + std::to_string(i));
    const std::string reply = "to " + std::to_string(i);
    ASSERT_GE(s.server.send(key, test::bytesOf(reply), lengthOf(reply)), 0);
  }
  EXPECT_EQ(keys.size(), static_cast<size_t>(kSources));
  // First empties the server's queue; the replies then wait in each client's socket until that
  // client is polled below.
  ASSERT_TRUE(test::pollUntil([&] { return s.server.queuedCount() == 0; }, [&] { s.server.poll(); }));
  for (int i = 0; i < kSources; ++i) {
    Sender& x = *senders[i];
    ASSERT_TRUE(test::pollUntil([&] { return x.events.count(Event::kData) == 1; }, [&] { x.client.poll(); }));
    EXPECT_EQ(x.events.of(Event::kData)[0].text, "to " + std::to_string(i));
  }
  EXPECT_EQ(s.events.count(Event::kSendDone), static_cast<size_t>(kSources));
}

TEST(TPUDPServerTest, PeerTableIsBounded) {
  Server s;
  ASSERT_EQ(s.server.setMaxPeers(8), 0);
  test::DebugCapture capture;
  std::vector<std::unique_ptr<Sender>> senders;
  for (int i = 0; i < 20; ++i) {
    senders.push_back(std::make_unique<Sender>(s.port));
    senders.back()->sendNow("hi");
  }
  // The twelve senders beyond the limit raise no event that could be waited for, so a fixed number
  // of polls drains the socket instead.
  for (int i = 0; i < 200; ++i) s.server.poll();
  EXPECT_EQ(s.server.peerCount(), 8u);
  EXPECT_EQ(s.events.count(Event::kConnect), 8u);
  // A sender without a place in the table loses its datagram too, unlike a refused peer, whose
  // data still arrives.
  EXPECT_EQ(s.events.count(Event::kData), 8u);
  size_t fullLines = 0;
  for (const auto& l : capture.lines()) fullLines += l.find("peer table full") != std::string::npos;
  // Twelve senders are turned away but the message is logged once, so a flood of new senders does
  // not flood the log.
  EXPECT_EQ(fullLines, 1u);
  // An accepted peer that goes makes room for the next sender.
  const int32_t first = s.events.of(Event::kConnect)[0].connection;
  EXPECT_EQ(s.server.closeConnection(first), 0);
  // The ninth connect shows that this sender had no record before; it takes the freed place, and
  // the count is back at eight.
  senders[19]->sendNow("again");
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kConnect) == 9; }, [&] { s.server.poll(); }));
  EXPECT_EQ(s.server.peerCount(), 8u);
}

TEST(TPUDPServerTest, DatagramForUnknownKeyIsDroppedWithoutHoldingBackOthers) {
  Server s;
  Sender a(s.port);
  a.sendNow("hello");
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kData) == 1; }, [&] { s.server.poll(); }));
  const int32_t key = s.events.of(Event::kConnect)[0].connection;
  const std::string m = "ok";
  test::DebugCapture capture;
  // Queued ahead of the good datagram on purpose: if the bad one stayed at the head of the queue,
  // the second would never leave.
  const int32_t lost = s.server.send(key + 5000, test::bytesOf(m), 2);
  const int32_t good = s.server.send(key, test::bytesOf(m), 2);
  ASSERT_TRUE(test::pollUntil([&] { return s.server.queuedCount() == 0; }, [&] { s.server.poll(); }));
  const auto failed = s.events.of(Event::kSendFailed);
  ASSERT_EQ(failed.size(), 1u);
  // A failed event carries the sequence number in a and the error code in b, so the caller can
  // tell which send was lost.
  EXPECT_EQ(failed[0].a, lost);
  EXPECT_EQ(failed[0].b, tp::kUnknownConnection);
  ASSERT_EQ(s.events.of(Event::kSendDone).size(), 1u);
  EXPECT_EQ(s.events.of(Event::kSendDone)[0].a, good);
  EXPECT_TRUE(capture.contains("error!"));
  ASSERT_TRUE(test::pollUntil([&] { return a.events.count(Event::kData) == 1; }, [&] { a.client.poll(); }));
}

TEST(TPUDPServerTest, CloseConnectionOfAKeyNeverSeenIsUnknown) {
  Server s;
  EXPECT_EQ(s.server.closeConnection(123456), tp::kUnknownConnection);
}

// Senders whose address-plus-port sums agree are still two peers.
TEST(TPUDPServerTest, CollidingAddressSumsAreDistinctPeers) {
  Server s;
  uint32_t a = 0, b = 0;
  ASSERT_TRUE(platform::netParseAddress("127.0.0.1", a));
  ASSERT_TRUE(platform::netParseAddress("128.0.0.1", b));
  // Wire bytes: address 7f|80 00 00 01, port 11|10 00: both sums are equal.
  const uint16_t portA = platform::netPortToNet(0x1100);
  const uint16_t portB = platform::netPortToNet(0x1000);
  // On a little-endian machine the low bytes give 0x7f + 0x11 = 0x90 and 0x80 + 0x10 = 0x90, so a
  // key built from the sum would merge the two senders.
  ASSERT_EQ(a + portA, b + portB);
  const std::string m = "x";
  // Feeds the datagrams in directly, since a loopback client cannot easily send from the second
  // address. The events are recorded before the call returns, so no poll is needed.
  s.server.handleDatagram(a, portA, test::bytesOf(m), 1);
  s.server.handleDatagram(b, portB, test::bytesOf(m), 1);
  const auto connects = s.events.of(Event::kConnect);
  ASSERT_EQ(connects.size(), 2u);
  EXPECT_NE(connects[0].connection, connects[1].connection);
  EXPECT_EQ(connects[0].text, "127.0.0.1");
  EXPECT_EQ(connects[1].text, "128.0.0.1");
  EXPECT_EQ(s.server.peerCount(), 2u);
}

TEST(TPUDPServerTest, CloseFromInsideOnConnectStopsTheDelivery) {
  Server s;
  s.events.onConnectHook = [&](int32_t) {
    s.server.close();
    // Zero accepts the peer, so the missing data below comes from the close and not from a
    // refusal.
    return 0;
  };
  Sender a(s.port);
  a.sendNow("x");
  ASSERT_TRUE(test::pollUntil([&] { return s.events.count(Event::kConnect) == 1; }, [&] { s.server.poll(); }));
  EXPECT_EQ(s.events.count(Event::kData), 0u);
  EXPECT_EQ(s.server.socketHandle(), -1);
  // The close clears the peer table even though a record was just being set up when the callback
  // ran.
  EXPECT_EQ(s.server.peerCount(), 0u);
}

TEST(TPUDPServerTest, ListenerlessServerStillRecordsPeers) {
  TPUDPServer server(nullptr, 0);
  ASSERT_GE(server.listen(nullptr, 0), 0);
  server.setSelectTimeout(0, 1000);
  Sender a(server.boundPort());
  a.sendNow("x");
  // With no listener there are no events, so the peer count is the only sign that the datagram
  // came in.
  ASSERT_TRUE(test::pollUntil([&] { return server.peerCount() == 1; }, [&] { server.poll(); }));
}

TEST(TPUDPServerTest, BadAddressTextIsRefused) {
  TPUDPServer server(nullptr, 0);
  test::DebugCapture capture;
  EXPECT_EQ(server.listen("not an address", 0), tp::kFailure);
  // A failed listen leaves no socket open behind it.
  EXPECT_EQ(server.socketHandle(), -1);
}

}  // namespace
}  // namespace rv
