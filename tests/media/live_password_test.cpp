// A device password as the platform hands it out, on the live road: one holding "=" goes
// into addCamera's form body as it stands, the test platform's own form parser (which cuts
// each pair at its first "=") reads the device's password back, and the stream plays; one
// holding "&" could not be read back, so the client refuses it before anything is sent.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/media_session.h"
#include "tests/media/live_request.h"
#include "tests/media/rtp_child_process.h"
#include "tests/media/rtp_live_platform.h"
#include "tests/support/debug_capture.h"

namespace rv {
namespace {

using namespace std::chrono_literals;

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The default scenario with the first device's password replaced.
std::string scenarioWithPassword(const std::string& password) {
  std::string json = test::readFile(std::string(ROAMVIEW_SOURCE_DIR) + "/tests/test_platform/scenarios/default.json");
  const std::string old = "\"password\": \"east-pass\"";
  const size_t at = json.find(old);
  if (at == std::string::npos) return {};
  return json.replace(at, old.size(), "\"password\": \"" + password + "\"");
}

class LivePasswordTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { CMediaSession::destroyInstance(); }

  // Members: the receiver's thread counts into `delivered` until the stream is closed.
  test::Delivered delivered;
  test::LiveLogin login;

  std::unique_ptr<CVideoControl> videoControl() {
    return test::makeVideoControl(login, std::make_unique<test::RecordingPlayer>(delivered, false, nullptr));
  }
};

TEST_F(LivePasswordTest, PasswordWithEqualsPlaysLive) {
  test::LivePlatform::Options o;
  o.repeat = 1;
  o.scenarioJson = scenarioWithPassword("pa=ss");
  ASSERT_FALSE(o.scenarioJson.empty());
  test::LivePlatform platform(o);
  ASSERT_TRUE(platform.running());
  ASSERT_EQ(login.login(platform.port("login"), "admin", "admin123", u"东门录像机", 1), "");
  ASSERT_EQ(login.camera.password, "pa=ss");
  const auto video = videoControl();
  ASSERT_EQ(test::openLive(*video, login.camera).step, LiveStep::kNone);
  const std::string request = platform.waitLine({"\"op\": \"addCamera\""});
  EXPECT_NE(request.find("\"userpsw_ok\": true"), std::string::npos) << request;
  const std::string end = platform.waitLine({"stream_end"}, 30000);
  ASSERT_FALSE(end.empty());
  const uint64_t sent = std::stoull(test::LivePlatform::field(end, "bytes"));
  ASSERT_TRUE(waitUntil([&] { return delivered.count.load() >= sent; }));
  EXPECT_EQ(delivered.md5(), test::LivePlatform::field(end, "md5"));
  video->stopStream();
}

TEST_F(LivePasswordTest, PasswordWithAmpersandIsRefusedBeforeAnythingIsSent) {
  test::LivePlatform::Options o;
  o.scenarioJson = scenarioWithPassword("pa&ss");
  ASSERT_FALSE(o.scenarioJson.empty());
  test::LivePlatform platform(o);
  ASSERT_TRUE(platform.running());
  ASSERT_EQ(login.login(platform.port("login"), "admin", "admin123", u"东门录像机", 1), "");
  ASSERT_EQ(login.camera.password, "pa&ss");
  const auto video = videoControl();
  test::DebugCapture debug;
  EXPECT_EQ(test::openLive(*video, login.camera).step, LiveStep::kAddCamera);
  EXPECT_TRUE(debug.contains("form pair userpsw not written: its value holds \"&\""));
  // The media service was reached (loginSvr) and then sent nothing more: a request the
  // client makes next on the same connection is the first the service sees after it.
  ASSERT_FALSE(platform.waitLine({"\"op\": \"loginSvr\""}).empty());
  login.camera.password = "wrong";
  EXPECT_EQ(test::openLive(*video, login.camera).step, LiveStep::kAddCamera);
  const std::string wrong = platform.waitLine({"\"op\": \"addCamera\""});
  EXPECT_NE(wrong.find("\"userpsw_ok\": false"), std::string::npos) << wrong;
  EXPECT_EQ(platform.count("\"op\": \"addCamera\""), 1u);
}

}  // namespace
}  // namespace rv
