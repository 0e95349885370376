// Datagrams from many senders into a UDP server: real loopback datagrams from a handful of
// sockets plus made-up senders of any address and port, mixed with sends to learned and
// invented peer keys, peer forgets, table limits, re-entrant closes and re-opens.
// Input: a list of operations, each an opcode byte followed by its arguments.
#include "foundation/tp_udp_server.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/debug_log.h"
#include "platform/net_socket.h"

namespace {

namespace net = rv::platform;

constexpr int kSenders = 8;

struct Reader {
  const uint8_t* p;
  size_t n;
  bool more() const { return n > 0; }
  uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  uint32_t u32() { return u16() | static_cast<uint32_t>(u16()) << 16; }
  // Up to `max` bytes, fewer when the input runs out.
  std::vector<uint8_t> bytes(size_t max) {
    const size_t k = max < n ? max : n;
    std::vector<uint8_t> out(p, p + k);
    p += k;
    n -= k;
    return out;
  }
};

class Listener : public rv::TPSocketListener {
 public:
  rv::TPUDPServer* server = nullptr;
  int32_t connectAnswer = 0;
  bool closeOnData = false;
  bool forgetOnData = false;
  std::vector<int32_t> keys;

  int32_t onData(int32_t, int32_t key, const uint8_t* data, int32_t length) override {
    if (length <= 0 || data == nullptr) std::abort();
    volatile uint8_t sink = data[0] ^ data[length - 1];  // the whole range must be readable
    (void)sink;
    if (forgetOnData) server->closeConnection(key);
    if (closeOnData) server->close();
    return 0;
  }
  int32_t onClose(int32_t, int32_t) override { return 0; }
  int32_t onConnect(int32_t, int32_t key, const char* address, uint16_t) override {
    if (address == nullptr || address[0] == '\0') std::abort();
    if (keys.size() < 64) keys.push_back(key);
    return connectAnswer;
  }
  int32_t onSendDone(int32_t, int32_t, int32_t, int32_t bytes) override {
    if (bytes != 0) std::abort();  // datagrams are never sent in part
    return 0;
  }
  int32_t onQueueSize(int32_t, int32_t, int32_t, int32_t) override { return 0; }
  int32_t onTimer(int32_t, int32_t, int32_t) override { return 0; }
};

uint32_t loopback() {
  uint32_t a = 0;
  net::netParseAddress("127.0.0.1", a);
  return a;
}

struct Senders {
  net::NetSocket s[kSenders];
  Senders() {
    for (auto& x : s) {
      x = net::netOpenUdp();
      net::netBind(x, {loopback(), 0});
      net::netSetNonBlocking(x);
    }
  }
  void drain() {
    uint8_t buf[2048];
    net::NetAddress from;
    for (auto x : s)
      while (net::netReceiveFrom(x, buf, sizeof buf, from) > 0) {
      }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Senders senders;
  // Drop lines are expected by the thousand here; writing them would only slow the run.
  static const bool quiet = [] {
    net::setDebugSink([](std::string_view) {});
    return true;
  }();
  (void)quiet;
  Listener listener;
  rv::TPUDPServer server(&listener, 102);
  listener.server = &server;
  server.setSelectTimeout(0, 0);
  if (server.listen("127.0.0.1", 0) < 0) return 0;
  net::NetAddress where{loopback(), net::netPortToNet(server.boundPort())};
  size_t maxPeers = rv::TPUdpPeerTable::kDefaultMaxPeers;

  Reader in{data, size};
  for (int ops = 0; in.more() && ops < 256; ++ops) {
    switch (in.byte() % 10) {
      case 0: {  // a real datagram from one of the loopback senders
        const int src = in.byte() % kSenders;
        const auto payload = in.bytes(in.byte());
        net::netSendTo(senders.s[src], payload.data(), payload.size(), where);
        server.poll();
        break;
      }
      case 1: {  // a sender no loopback socket can be
        const uint32_t address = in.u32();
        const uint16_t port = in.u16();
        const auto payload = in.bytes(in.byte());
        server.handleDatagram(address, port, payload.data(), static_cast<int32_t>(payload.size()));
        break;
      }
      case 2: {  // a reply to a learned key or to an invented one
        const uint8_t pick = in.byte();
        const int32_t key = !listener.keys.empty() && pick < 200 ? listener.keys[pick % listener.keys.size()]
                                                                 : static_cast<int32_t>(in.u32());
        const auto payload = in.bytes(in.byte());
        (void)server.send(key, payload.data(), static_cast<int32_t>(payload.size()));
        break;
      }
      case 3:
        server.poll();
        break;
      case 4: {
        const uint8_t pick = in.byte();
        if (!listener.keys.empty()) (void)server.closeConnection(listener.keys[pick % listener.keys.size()]);
        break;
      }
      case 5:
        maxPeers = 1 + in.byte() % 16;
        server.setMaxPeers(maxPeers);
        break;
      case 6:
        listener.connectAnswer = in.byte() & 1;
        break;
      case 7: {
        const uint8_t f = in.byte();
        listener.closeOnData = (f & 1) != 0;
        listener.forgetOnData = (f & 2) != 0;
        break;
      }
      case 8:
        server.close();
        if (server.listen("127.0.0.1", 0) < 0) return 0;
        where.port = net::netPortToNet(server.boundPort());
        break;
      case 9:
        (void)server.setRecvBufferSize(1 + in.byte());
        break;
    }
    if (server.peerCount() > maxPeers) std::abort();
    if (server.socketHandle() < 0) {  // closed from inside onData
      if (server.listen("127.0.0.1", 0) < 0) return 0;
      where.port = net::netPortToNet(server.boundPort());
    }
  }
  for (int i = 0; i < 4; ++i) server.poll();
  senders.drain();
  return 0;
}
