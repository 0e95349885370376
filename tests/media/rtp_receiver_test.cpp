/*
 * Runs CRTPReceiver against a real TCP connection on the loopback address. StreamServer accepts
 * the connection the receiver's session makes and writes framed packets into it; the receiver
 * polls the session by itself and hands each payload to the installed callback, so the tests wait
 * for results and never poll. The streaming tests open the receiver, connect it, then enable it,
 * since nothing is read while it is disabled. The last two keep a feeder thread sending while the
 * callback is swapped or the receiver destroyed.
 */
#include "media/rtp_receiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "media/rtp_packet.h"
#include "tests/foundation/tp_test_support.h"
#include "tests/media/rtp_test_support.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using test::patterned;
using test::tcpFramed;

// Filled by the receiver's thread and read by the test's. The count goes up after the payload is
// stored, so a test that has seen calls reach 2 can index payloads 0 and 1 under the mutex.
struct Collected {
  std::mutex mutex;
  std::vector<std::vector<uint8_t>> payloads;
  std::atomic<int> calls{0};
};

int32_t collect(const uint8_t* payload, int32_t length, void* user) {
  auto* c = static_cast<Collected*>(user);
  std::lock_guard lock(c->mutex);
  c->payloads.emplace_back(payload, payload + length);
  ++c->calls;
  return 0;
}

// A loopback server the receiver's session connects to.
struct StreamServer {
  test::RawTcpListener listener;
  platform::NetSocket peer = -1;

  void connect(CRTPReceiver& r) {
    r.session().setSelectTimeout(2, 0);
    ASSERT_GE(r.session().setDistAddress(test::kLoopback, listener.port()), 0);
    r.session().setSelectTimeout(0, 0);
    peer = listener.accept();
    ASSERT_GE(peer, 0);
  }
  void send(const std::vector<uint8_t>& bytes) const {
    size_t at = 0;
    while (at < bytes.size()) {
      // netSend may take only part of the bytes, so `at` moves on by what it took. A full socket
      // is tried again after 1 ms; a failed one ends the send without failing the test.
      const int32_t n = platform::netSend(peer, bytes.data() + at, bytes.size() - at);
      if (n > 0) at += static_cast<size_t>(n);
      if (n == platform::kNetWouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (n == platform::kNetFailed) return;
    }
  }
};

bool waitFor(const std::function<bool()>& pred) { return test::waitUntil(pred); }

TEST(RtpReceiverTest, OpenOverTcpReturnsZero) {
  CRTPReceiver r;
  EXPECT_EQ(r.open(), 0);
  EXPECT_FALSE(r.enabled());
  r.setSessionText(std::string(100, '7').c_str());
  EXPECT_EQ(r.sessionText().size(), 63u);
}

TEST(RtpReceiverTest, DisabledReceiverNeverPollsItsSession) {
  CRTPReceiver r;
  ASSERT_EQ(r.open(), 0);
  Collected c;
  r.setPayloadCallback(collect, &c);
  StreamServer s;
  s.connect(r);
  s.send(tcpFramed(patterned(10, 1), 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(c.calls.load(), 0);
  // The packet sent earlier still waits in the connection, so enabling alone is enough to deliver
  // it.
  r.setEnabled(true);
  ASSERT_TRUE(waitFor([&] { return c.calls.load() == 1; }));
}

TEST(RtpReceiverTest, PacketsBeforeTheCallbackAreDroppedAndEmptyPayloadsCallWithZero) {
  CRTPReceiver r;
  ASSERT_EQ(r.open(), 0);
  StreamServer s;
  s.connect(r);
  r.setEnabled(true);
  s.send(tcpFramed(patterned(10, 1), 1));
  // Packet 1 must be counted before the callback goes in, or it could become payloads[0] in place
  // of the empty one.
  ASSERT_TRUE(waitFor([&] { return r.packetsReceived() == 1; }));
  Collected c;
  r.setPayloadCallback(collect, &c);
  s.send(tcpFramed({}, 2));
  const auto big = patterned(6000, 3);  // longer than the usual packet buffer: whole
  s.send(tcpFramed(big, 3));
  ASSERT_TRUE(waitFor([&] { return c.calls.load() == 2; }));
  std::lock_guard lock(c.mutex);
  EXPECT_TRUE(c.payloads[0].empty());
  EXPECT_EQ(c.payloads[1], big);
}

TEST(RtpReceiverTest, ServerCloseIsSeen) {
  CRTPReceiver r;
  ASSERT_EQ(r.open(), 0);
  StreamServer s;
  s.connect(r);
  r.setEnabled(true);
  s.listener.closeAccepted(s.peer);
  EXPECT_TRUE(waitFor([&] { return r.connectionClosed(); }));
}

struct Switch {
  std::atomic<int> a{0};
  std::atomic<int> b{0};
  std::atomic<bool> mismatch{false};
};
// The tag tells which callback this data belongs to, 1 for tagA and 2 for tagB. A callback called
// with the other's data sees the wrong tag and records a mismatch.
struct Tagged {
  Switch* sw;
  int tag;
};
int32_t tagA(const uint8_t*, int32_t, void* user) {
  auto* t = static_cast<Tagged*>(user);
  if (t->tag != 1) t->sw->mismatch = true;
  ++t->sw->a;
  return 0;
}
int32_t tagB(const uint8_t*, int32_t, void* user) {
  auto* t = static_cast<Tagged*>(user);
  if (t->tag != 2) t->sw->mismatch = true;
  ++t->sw->b;
  return 0;
}

TEST(RtpReceiverConcurrencyTest, CallbackAndUserDataChangeTogether) {
  CRTPReceiver r;
  ASSERT_EQ(r.open(), 0);
  StreamServer s;
  s.connect(r);
  r.setEnabled(true);
  Switch sw;
  Tagged ta{&sw, 1}, tb{&sw, 2};
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    std::vector<uint8_t> burst;
    for (uint16_t i = 0; i < 50; ++i) {
      const auto f = tcpFramed(patterned(20, 1), i);
      burst.insert(burst.end(), f.begin(), f.end());
    }
    while (!done) s.send(burst);
  });
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while ((sw.a.load() < 200 || sw.b.load() < 200) && std::chrono::steady_clock::now() < end) {
    r.setPayloadCallback(tagA, &ta);
    r.setPayloadCallback(tagB, &tb);
  }
  // sw, ta and tb are destroyed before r, so the callback that points at them is cleared first.
  r.setPayloadCallback(nullptr, nullptr);
  done = true;
  feeder.join();
  EXPECT_FALSE(sw.mismatch.load());
  EXPECT_GE(sw.a.load(), 200);
  EXPECT_GE(sw.b.load(), 200);
}

TEST(RtpReceiverConcurrencyTest, DestroyingAStreamingReceiverReturnsQuickly) {
  auto r = std::make_unique<CRTPReceiver>();
  ASSERT_EQ(r->open(), 0);
  StreamServer s;
  s.connect(*r);
  Collected c;
  r->setPayloadCallback(collect, &c);
  r->setEnabled(true);
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    const auto f = tcpFramed(patterned(1400, 1), 1);
    std::vector<uint8_t> burst;
    for (int i = 0; i < 40; ++i) burst.insert(burst.end(), f.begin(), f.end());
    while (!done) {
      // What a partial send leaves over is not sent, so the next burst may begin in the middle of
      // a packet. Only a steady flow matters here, not the payloads.
      const int32_t n = platform::netSend(s.peer, burst.data(), burst.size());
      if (n == platform::kNetFailed) break;
      if (n == platform::kNetWouldBlock) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  ASSERT_TRUE(waitFor([&] { return c.calls.load() > 100; }));
  const auto t0 = std::chrono::steady_clock::now();
  r.reset();
  const auto took = std::chrono::steady_clock::now() - t0;
  done = true;
  feeder.join();
  // A stop that waited for the stream to end would not return before the feeder stops; the
  // join itself may take a while on a loaded machine (this runs under ThreadSanitizer too).
  EXPECT_LT(took, test::kEventLimit);
}

}  // namespace
}  // namespace rv
