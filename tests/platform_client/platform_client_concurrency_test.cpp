#include <gtest/gtest.h>

#include <memory>

#include "platform_client/platform_client.h"
#include "tests/platform_client/test_platform.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

// Create, connect and destroy while the platform floods the link with replies nobody asked
// for; the heartbeat thread runs a pass every millisecond meanwhile.
TEST(PlatformClientConcurrencyTest, HundredCreateConnectDestroyCyclesUnderAReplyFlood) {
  test::TestPlatform p(test::TestPlatform::withRules({R"({"mode": "flood", "count": 400, "as_command": 1})"}));
  ASSERT_TRUE(p.running());
  test::DebugCapture quiet;
  for (int i = 0; i < 100; ++i) {
    CDataStore store;
    // The login must be answered, behind the flood on a loaded machine: it waits long. The
    // fetch's wait stays short.
    auto client = std::make_unique<CPlatformClient>(&store, PlatformClientTimeouts{30000, 2000, 1000},
                                                    std::make_unique<CIntervalPacer>(1));
    ASSERT_EQ(client->connect("127.0.0.1", p.loginPort(), 2000), 0) << "cycle " << i;
    if (i % 3 == 1) {
      EXPECT_EQ(client->login("admin", "admin123"), 0) << "cycle " << i;
    }
    if (i % 3 == 2) {
      // The answer comes behind the flood; whether it is waited for is not the point.
      (void)client->fetchData();
    }
    client.reset();
    EXPECT_TRUE(store.channels().empty());
  }
  EXPECT_TRUE(quiet.contains("none was asked for"));
}

// The process-wide client destroys the process-wide store while replies still pour in: its
// threads are joined first, and nothing they run may reach the store once it is gone.
TEST(PlatformClientConcurrencyTest, ProcessClientDestroyedWhileRepliesArrive) {
  test::TestPlatform p(test::TestPlatform::withRules({R"({"mode": "flood", "count": 2000, "as_command": 1})"}));
  ASSERT_TRUE(p.running());
  test::DebugCapture quiet;
  for (int i = 0; i < 20; ++i) {
    CPlatformClient* client = CPlatformClient::getInstance();
    ASSERT_EQ(client->connect("127.0.0.1", p.loginPort(), 2000), 0) << "cycle " << i;
    (void)client->fetchData();  // its replies come behind the flood
    CPlatformClient::destroyInstance();
    EXPECT_EQ(CDataStore::existingInstance(), nullptr);
  }
}

}  // namespace
}  // namespace rv
