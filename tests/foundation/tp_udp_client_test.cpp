/*
 * Checks a UDP client over real loopback sockets, with no network and no extra threads. A send
 * only queues a datagram and returns its sequence number. A later poll does the sending and
 * reports through the listener, so each test must poll before it looks for events. Where delivery
 * matters, a server on a system-chosen port is polled in the same thread.
 */
#include "foundation/tp_udp_client.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/tp_udp_server.h"
#include "tests/foundation/tp_test_support.h"

namespace rv {
namespace {

using test::Event;
using test::kLoopback;
using test::lengthOf;
using test::RecordingListener;

TEST(TPUDPClientTest, DatagramsGoOutWholeInOrderFromOwnedCopies) {
  RecordingListener serverEvents;
  TPUDPServer server(&serverEvents, 1);
  ASSERT_GE(server.listen(kLoopback, 0), 0);
  server.setSelectTimeout(0, 1000);
  RecordingListener events;
  TPUDPClient client(&events, 2);
  ASSERT_GE(client.connect(kLoopback, server.boundPort()), 0);
  std::string buffer;
  std::vector<int32_t> seqs;
  for (int i = 0; i < 3; ++i) {
    buffer = "datagram " + std::to_string(i);
    seqs.push_back(client.send(77, test::bytesOf(buffer), lengthOf(buffer)));
    buffer.assign(buffer.size(), '#');  // the queued copy is unaffected
  }
  // A single poll has to empty the whole queue, since the send reports are read right after it
  // with no retry loop.
  EXPECT_EQ(client.poll(), 0);
  std::vector<int32_t> done;
  for (const auto& e : events.of(Event::kSendDone)) {
    EXPECT_EQ(e.connection, 77);
    EXPECT_EQ(e.b, 0);
    // Field a of a send report is the sequence number that send returned, so comparing the two
    // lists proves both completeness and order.
    done.push_back(e.a);
  }
  EXPECT_EQ(done, seqs);
  ASSERT_TRUE(test::pollUntil([&] { return serverEvents.count(Event::kData) == 3; }, [&] { server.poll(); }));
  const auto data = serverEvents.of(Event::kData);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(data[i].text, "datagram " + std::to_string(i));
}

TEST(TPUDPClientTest, SendThenCloseReleasesWithoutReport) {
  RecordingListener events;
  TPUDPClient client(&events, 2);
  // Connecting a UDP socket sends nothing, so no listener is needed on this port.
  ASSERT_GE(client.connect(kLoopback, 9), 0);
  const std::string m = "gone";
  ASSERT_GE(client.send(0, test::bytesOf(m), 4), 0);
  EXPECT_EQ(client.close(), 0);
  EXPECT_EQ(client.queuedCount(), 0u);
  EXPECT_EQ(client.poll(), tp::kFailure);
  // The datagram still queued at close yields neither a done nor a failed event; a caller must not
  // wait for one.
  EXPECT_TRUE(events.events().empty());
  EXPECT_EQ(client.send(0, test::bytesOf(m), 4), tp::kFailure);
}

TEST(TPUDPClientTest, OversizedDatagramIsRefusedAtSend) {
  TPUDPClient client(nullptr, 0);
  ASSERT_GE(client.connect(kLoopback, 9), 0);
  std::vector<uint8_t> big(TPSocket::kMaxDatagramBytes + 1);
  EXPECT_EQ(client.send(0, big.data(), static_cast<int32_t>(big.size())), tp::kBadSize);
  // The limit itself is accepted, and one byte more is refused before anything is queued. Without
  // a poll this checks only the queueing.
  EXPECT_GE(client.send(0, big.data(), TPSocket::kMaxDatagramBytes), 0);
}

TEST(TPUDPClientTest, ConnectFromBindsTheLocalPort) {
  RecordingListener serverEvents;
  TPUDPServer server(&serverEvents, 1);
  ASSERT_GE(server.listen(kLoopback, 0), 0);
  server.setSelectTimeout(0, 1000);
  // Find a free local port, then bind the client to it.
  TPUDPServer probe(nullptr, 0);
  ASSERT_GE(probe.listen(kLoopback, 0), 0);
  const uint16_t local = probe.boundPort();
  // The probe must let go of the port before the client can bind it.
  probe.close();
  TPUDPClient client(nullptr, 2);
  ASSERT_GE(client.connectFrom(kLoopback, local, kLoopback, server.boundPort()), 0);
  EXPECT_EQ(client.boundPort(), local);
  const std::string m = "from a fixed port";
  ASSERT_GE(client.send(0, test::bytesOf(m), lengthOf(m)), 0);
  client.poll();
  ASSERT_TRUE(test::pollUntil([&] { return serverEvents.count(Event::kConnect) == 1; }, [&] { server.poll(); }));
  // Field b of a connect event is the sender's port as the server saw it, which shows that the
  // datagram really left from the chosen port.
  EXPECT_EQ(serverEvents.of(Event::kConnect)[0].b, local);
}

// Sockets that the system binds itself must each get a port of their own; with
// SO_REUSEADDR on them it hands out shared ports, and replies land on the wrong client.
TEST(TPUDPClientTest, UnboundClientsNeverShareALocalPort) {
  constexpr int kClients = 300;
  // Keeps every client open until the end. A closed client would give its port back, and the
  // system could rightly hand it out again.
  std::vector<std::unique_ptr<TPUDPClient>> clients;
  std::set<uint16_t> ports;
  const uint8_t b = 0;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TPUDPClient>(nullptr, i));
    ASSERT_GE(clients.back()->connect(kLoopback, 9), 0);
    ASSERT_GE(clients.back()->send(0, &b, 1), 0);
    clients.back()->poll();  // the first datagram binds the socket
    ports.insert(clients.back()->boundPort());
  }
  // The set drops duplicates, so two clients on one port would leave it with 299 entries or fewer.
  EXPECT_EQ(ports.size(), static_cast<size_t>(kClients));
}

}  // namespace
}  // namespace rv
