// Repeated connect, open and command cycles against the test platform leave the number of
// threads and descriptors bounded, in both layouts.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "modules/device_client.h"
#include "tests/modules/command_platform.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using test::CommandPlatform;

size_t entries(const char* dir) {
  size_t n = 0;
  if (DIR* d = opendir(dir)) {
    while (readdir(d) != nullptr) ++n;  // NOLINT(concurrency-mt-unsafe): this stream is read by one thread
    closedir(d);
  }
  return n;
}

void cycles(bool sameLayout) {
  CommandPlatform::Options o;
  o.sameLayout = sameLayout;
  CommandPlatform p(o);
  ASSERT_TRUE(p.running());
  DeviceClientOptions options;
  options.replyTimeoutMs = 10000;
  CDeviceClient client(options);
  int32_t lastAgent = 0;
  size_t threads = 0, fds = 0;
  constexpr int kCycles = 100;
  for (int i = 0; i < kCycles; ++i) {
    const int32_t agent = client.connectControl(u"127.0.0.1", p.controlPort(), u"123456");
    ASSERT_GE(agent, 1) << "cycle " << i;
    const int32_t handle = client.openDevice(agent != lastAgent, agent, u"3201000101$1", 1, u"127.0.0.1", 8101,
                                             u"dvr-east", u"east-pass", 0, 1, 9);
    ASSERT_GE(handle, 1) << "cycle " << i;
    lastAgent = agent;
    (void)client.ptzMove(i % 8, 3);
    (void)client.cameraOperation(15 + i % 6, 1);
    if (i == 9) {
      threads = entries("/proc/self/task");
      fds = entries("/proc/self/fd");
    }
  }
  ASSERT_TRUE(p.waitForRequest("cuCameraOperation", kCycles, 10000));
  // A link the client replaced is closed and its thread joined, but a joined thread can stay
  // listed for a moment after its join returns.
  EXPECT_TRUE(test::waitUntil([&] { return entries("/proc/self/task") <= threads + 2; }))
      << entries("/proc/self/task") << " threads, " << threads << " after ten cycles";
  EXPECT_TRUE(test::waitUntil([&] { return entries("/proc/self/fd") <= fds + 4; }))
      << entries("/proc/self/fd") << " descriptors, " << fds << " after ten cycles";
  EXPECT_LE(client.router()->agentCount(), 2u);
  EXPECT_EQ(p.requests("cuPtz").size(), static_cast<size_t>(kCycles));
}

TEST(DeviceClientConcurrencyTest, HundredCyclesSeparateLayout) { cycles(false); }
TEST(DeviceClientConcurrencyTest, HundredCyclesSameLayout) { cycles(true); }

// Commands sent from another thread while connects and opens wait.
TEST(DeviceClientConcurrencyTest, CommandsDuringOpen) {
  CommandPlatform p;
  ASSERT_TRUE(p.running());
  CDeviceClient client;
  const int32_t agent = client.connectControl(u"127.0.0.1", p.controlPort(), u"123456");
  ASSERT_GE(agent, 1);
  std::thread commands([&] {
    for (int i = 0; i < 200; ++i) (void)client.ptzMove(1, 1);
  });
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(
        client.openDevice(true, agent, u"3201000101$1", 1, u"127.0.0.1", 8101, u"dvr-east", u"east-pass", 0, 1, 9), 1);
  }
  commands.join();
}

// Commands from two threads wait at the same time, beside a reopen on a third: every waiter
// gets its own answer, none is woken by another's and left waiting out its time-out.
TEST(DeviceClientConcurrencyTest, CommandsWaitingTogetherEachGetTheirOwnAnswer) {
  CommandPlatform p;
  ASSERT_TRUE(p.running());
  CDeviceClient client;
  const int32_t agent = client.connectControl(u"127.0.0.1", p.controlPort(), u"123456");
  ASSERT_GE(agent, 1);
  ASSERT_GE(client.openDevice(false, agent, u"3201000101$1", 1, u"127.0.0.1", 8101, u"dvr-east", u"east-pass", 0, 1, 9),
            1);
  constexpr int kEach = 50;
  std::atomic<int> answered{0};
  const auto press = [&](int direction) {
    for (int i = 0; i < kEach; ++i) {
      if (client.ptzMove(direction, 1) == 0) ++answered;
    }
  };
  std::thread a(press, 1);
  std::thread b(press, 2);
  for (int i = 0; i < 5; ++i) {
    EXPECT_GE(
        client.openDevice(true, agent, u"3201000101$1", 1, u"127.0.0.1", 8101, u"dvr-east", u"east-pass", 0, 1, 9), 1);
  }
  a.join();
  b.join();
  EXPECT_EQ(answered.load(), 2 * kEach);
  // The platform answers before its record line reaches us: wait (bounded) for the lines.
  EXPECT_TRUE(p.waitForRequest("cuPtz", size_t{2} * kEach));
  EXPECT_EQ(p.requests("cuPtz").size(), size_t{2} * kEach) << "answered, so recorded";
}

}  // namespace
}  // namespace rv
