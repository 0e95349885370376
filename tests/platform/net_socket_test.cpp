/*
 * Runs the socket functions against real loopback sockets. Listening opens a port and Connected
 * builds a TCP pair on top of it, from which most of the TCP tests start. A NetPollEntry carries
 * the wanted directions in and the ready ones out. Constructors cannot report failure, so tests
 * using Connected first check that `server` is a valid descriptor.
 */
#include "platform/net_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <string>

namespace rv::platform {
namespace {

uint32_t loopback() {
  uint32_t a = 0;
  netParseAddress("127.0.0.1", a);
  return a;
}

// A listening socket on an ephemeral loopback port.
struct Listening {
  NetSocket s = netOpenTcp();
  NetAddress where{};
  Listening() {
    netBind(s, {loopback(), 0});
    netListen(s, 4);
    // The bind asked for port 0, so the port really assigned has to be read back before a client
    // can connect to it.
    netLocalAddress(s, where);
  }
  ~Listening() { netClose(s); }
};

// A connected pair: `client` from netConnectStart, `server` from netAccept.
struct Connected {
  // Declared first, so the listener exists before the client connects and is closed last.
  Listening l;
  NetSocket client = netOpenTcp();
  NetSocket server = kNoNetSocket;
  Connected() {
    netSetNonBlocking(client);
    // Leaves `server` at kNoNetSocket, which the tests' own check then catches.
    if (netConnectStart(client, l.where) == NetConnectStart::kFailed) return;
    NetPollEntry e{l.s, true, false};
    netPoll(std::span(&e, 1), 2, 0);
    NetAddress peer;
    server = netAccept(l.s, peer);
    // A non-blocking connect is finished when the socket turns writable, so tests can send at
    // once.
    NetPollEntry w{client, false, true};
    netPoll(std::span(&w, 1), 2, 0);
  }
  ~Connected() {
    // A test that closes an end early sets it to kNoNetSocket, which keeps it from being closed
    // twice.
    if (client >= 0) netClose(client);
    if (server >= 0) netClose(server);
  }
};

TEST(NetSocketTest, ParsesOnlyDottedIpv4) {
  struct Case {
    const char* text;
    bool ok;
  };
  for (const Case& c : {Case{"127.0.0.1", true}, Case{"0.0.0.0", true}, Case{"255.255.255.255", true},
                        Case{"256.0.0.1", false}, Case{"1.2.3", false}, Case{"", false}, Case{"::1", false},
                        Case{" 127.0.0.1", false}, Case{"localhost", false}, Case{nullptr, false}}) {
    uint32_t a = 0;
    EXPECT_EQ(netParseAddress(c.text, a), c.ok) << (c.text ? c.text : "(null)");
  }
  uint32_t a = 0;
  ASSERT_TRUE(netParseAddress("10.1.2.3", a));
  EXPECT_EQ(netAddressText(a), "10.1.2.3");
  EXPECT_EQ(netPortToHost(netPortToNet(554)), 554);
}

TEST(NetSocketTest, ConnectToClosedPortEndsWithPendingError) {
  NetAddress closed;
  {
    // The port was really held and then released when the scope ends, so it is a valid port with
    // no listener.
    Listening l;
    closed = l.where;
  }
  NetSocket s = netOpenTcp();
  ASSERT_TRUE(netSetNonBlocking(s));
  const NetConnectStart start = netConnectStart(s, closed);
  // A refusal may come at once or later. In the later case the socket turns writable, and only the
  // pending error tells failure from success.
  if (start == NetConnectStart::kInProgress) {
    NetPollEntry e{s, false, true};
    ASSERT_EQ(netPoll(std::span(&e, 1), 1, 0), 1);
    EXPECT_TRUE(e.writable);
    EXPECT_NE(netPendingError(s), 0);
  } else {
    EXPECT_EQ(start, NetConnectStart::kFailed);
  }
  EXPECT_EQ(netClose(s), 0);
}

TEST(NetSocketTest, AcceptedSocketIsNonBlockingAndCloseOnExec) {
  Connected c;
  ASSERT_GE(c.server, 0);
  // Connected makes only the client non-blocking, so these flags on the server end come from
  // netAccept.
  EXPECT_NE(::fcntl(c.server, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(::fcntl(c.server, F_GETFD) & FD_CLOEXEC, 0);
  uint8_t buf[16];
  EXPECT_EQ(netReceive(c.server, buf, sizeof buf), kNetWouldBlock);
}

TEST(NetSocketTest, SendToAGonePeerFailsWithoutSigpipe) {
  // With the default action restored, an inherited "ignore" cannot hide a raised signal.
  auto previous = std::signal(SIGPIPE, SIG_DFL);  // a raised SIGPIPE would end the test program
  Connected c;
  ASSERT_GE(c.server, 0);
  netClose(c.server);
  c.server = kNoNetSocket;
  const uint8_t data[1024] = {};
  // The first sends may still go out: the peer's reset has to come back first.
  int32_t last = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (last != kNetFailed && std::chrono::steady_clock::now() < deadline) {
    last = netSend(c.client, data, sizeof data);
    if (last != kNetFailed) usleep(1000);
  }
  EXPECT_EQ(last, kNetFailed);
  std::signal(SIGPIPE, previous);
}

TEST(NetSocketTest, PollWorksForDescriptorsAbove1024) {
  rlimit lim{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  // dup2 onto 1500 fails unless the soft limit is above it, and a process may raise that limit as
  // far as the hard one.
  if (lim.rlim_cur < 2048 && lim.rlim_max >= 2048) {
    lim.rlim_cur = 2048;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  if (lim.rlim_cur < 2048) GTEST_SKIP() << "descriptor limit " << lim.rlim_cur;
  Connected c;
  ASSERT_GE(c.server, 0);
  // 1500 is beyond the 1024 descriptors an fd_set holds, so a poll built on select could not watch
  // it. The copy shares the server's socket, and closing it leaves `c.server` open.
  const int high = ::dup2(c.server, 1500);
  ASSERT_EQ(high, 1500);
  const uint8_t m[3] = {'a', 'b', 'c'};
  ASSERT_EQ(netSend(c.client, m, 3), 3);
  NetPollEntry e{high, true, true};
  ASSERT_GE(netPoll(std::span(&e, 1), 1, 0), 1);
  EXPECT_TRUE(e.readable);
  EXPECT_TRUE(e.writable);
  uint8_t got[8];
  EXPECT_EQ(netReceive(high, got, sizeof got), 3);
  netClose(high);
}

TEST(NetSocketTest, PollTimesOutWithNothingReady) {
  Connected c;
  ASSERT_GE(c.server, 0);
  NetPollEntry e{c.server, true, false};
  // A timeout returns 0 entries ready, not an error.
  EXPECT_EQ(netPoll(std::span(&e, 1), 0, 1000), 0);
  EXPECT_FALSE(e.readable);
}

TEST(NetSocketTest, UdpDatagramCarriesItsSender) {
  NetSocket a = netOpenUdp();
  NetSocket b = netOpenUdp();
  ASSERT_TRUE(netBind(a, {loopback(), 0}));
  ASSERT_TRUE(netBind(b, {loopback(), 0}));
  // Lets the second receive below report an empty queue instead of blocking, which shows that one
  // datagram arrived and was taken whole.
  ASSERT_TRUE(netSetNonBlocking(b));
  NetAddress wa, wb;
  netLocalAddress(a, wa);
  netLocalAddress(b, wb);
  const uint8_t m[4] = {1, 2, 3, 4};
  ASSERT_EQ(netSendTo(a, m, 4, wb), 4);
  NetPollEntry e{b, true, false};
  ASSERT_EQ(netPoll(std::span(&e, 1), 1, 0), 1);
  uint8_t got[8];
  NetAddress from;
  EXPECT_EQ(netReceiveFrom(b, got, sizeof got, from), 4);
  EXPECT_EQ(from.address, wa.address);
  EXPECT_EQ(from.port, wa.port);
  EXPECT_EQ(netReceiveFrom(b, got, sizeof got, from), kNetWouldBlock);
  netClose(a);
  netClose(b);
}

}  // namespace
}  // namespace rv::platform
