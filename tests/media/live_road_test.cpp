// The live road end to end, headless, against the test platform: login, data fetch, then
// the application's own video request (media service, camera, client, SETUP, PLAY), RTP
// over TCP into the player. The bytes delivered
// must be the bytes the platform framed, and the pictures drawn ffmpeg's own decode of the
// stream the platform sent. A Concurrency suite: the ThreadSanitizer run takes it, with the
// receiver, player and poll threads all at work.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/md5.h"
#include "media/media_session.h"
#include "player/player_api.h"
#include "player/renderer.h"
#include "player/video_player.h"
#include "tests/media/live_request.h"
#include "tests/media/rtp_child_process.h"
#include "tests/media/rtp_live_platform.h"

namespace rv {
namespace {

using namespace std::chrono_literals;

// Hashes each picture as ffmpeg's framemd5 does for yuv420p: Y, U, V planes packed.
class HashingRenderer : public CRenderer {
 public:
  explicit HashingRenderer(std::vector<std::string>* out, std::mutex* m) : out_(out), mutex_(m) {}
  int32_t init(void*, std::weak_ptr<platform::VideoSurface>, int32_t, int32_t, OverlayCallback) override {
    return kRenderOk;
  }
  int32_t draw(int32_t, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t w, int32_t h) override {
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    std::vector<uint8_t> frame(y, y + luma);
    frame.insert(frame.end(), u, u + luma / 4);
    frame.insert(frame.end(), v, v + luma / 4);
    std::lock_guard lock(*mutex_);
    out_->push_back(md5Hex(frame));
    return kRenderOk;
  }

 private:
  std::vector<std::string>* out_;
  std::mutex* mutex_;
};

std::vector<std::string> ffmpegFrameMd5(const std::string& source) {
  const std::string scratch = std::string(ROAMVIEW_BINARY_DIR) + "/live-road-framemd5-" + std::to_string(::getpid());
  const std::string text = test::runForOutput(
      {"ffmpeg", "-hide_banner", "-loglevel", "error", "-i", source, "-f", "framemd5", "-pix_fmt", "yuv420p", "-"},
      scratch);
  std::vector<std::string> md5s;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    md5s.push_back(line.substr(line.rfind(',') + 2));
  }
  return md5s;
}

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit = 15s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class LiveRoadConcurrencyTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { (void)Player_Open(); }
  static void TearDownTestSuite() {
    (void)Player_Close();
    CMediaSession::destroyInstance();
  }
  void TearDown() override { (void)Player_Stop(); }

  // Members, not locals of a test body: the player's timer thread draws into `drawn` and the
  // receiver's thread counts into `delivered` until TearDown has stopped the player, which
  // runs after the body's locals are gone.
  std::vector<std::string> drawn;
  std::mutex drawnMutex;
  test::Delivered delivered;
  test::LiveLogin login;

  void logIn(test::LivePlatform& platform) {
    ASSERT_EQ(login.login(platform.port("login"), "admin", "admin123", u"东门录像机", 1), "");
    EXPECT_EQ(login.camera.channelKey, "3201000101$1");
    EXPECT_EQ(login.camera.streamParams.TC_ECFRate, 25);
  }
  // The request's player: the payload kept, and with `hashing` fed to the process's player
  // drawing into `drawn`.
  std::unique_ptr<CVideoControl> videoControl(bool hashing) {
    std::function<int32_t(int32_t)> start;
    if (hashing) {
      start = [this](int32_t fps) {
        return videoPlayer().start(std::make_unique<HashingRenderer>(&drawn, &drawnMutex), fps) ==
                       CVideoPlayer::kStarted
                   ? 0
                   : 1;
      };
    }
    return test::makeVideoControl(login, std::make_unique<test::RecordingPlayer>(delivered, hashing, start));
  }
  static CRTPReceiver* receiver() { return CMediaSession::getInstance()->receiver(CVideoControl::kStreamSlot); }
};

TEST_F(LiveRoadConcurrencyTest, HeadlessRoadDeliversTheFramedBytesAndFfmpegsPictures) {
  test::LivePlatform::Options o;
  o.repeat = 1;
  test::LivePlatform platform(o);
  ASSERT_TRUE(platform.running());
  const std::string file = platform.waitLine({"stream_file"});
  const std::string source = test::LivePlatform::field(file, "source");
  ASSERT_FALSE(source.empty());

  logIn(platform);
  const auto video = videoControl(true);
  ASSERT_EQ(test::openLive(*video, login.camera).step, LiveStep::kNone);

  const std::string end = platform.waitLine({"stream_end"}, 30000);
  ASSERT_FALSE(end.empty());
  const uint64_t sent = std::stoull(test::LivePlatform::field(end, "bytes"));
  ASSERT_TRUE(waitUntil([&] { return delivered.count.load() >= sent; }));
  EXPECT_EQ(delivered.count.load(), sent);
  EXPECT_EQ(delivered.md5(), test::LivePlatform::field(end, "md5"));
  // The stream's own bytes are the device-framed file.
  EXPECT_EQ(delivered.md5(), md5Hex(std::vector<uint8_t>([&] {
              const std::string f = test::readFile(test::LivePlatform::field(file, "file"));
              return std::vector<uint8_t>(f.begin(), f.end());
            }())));

  const auto expected = ffmpegFrameMd5(source);
  ASSERT_EQ(expected.size(), 50u);
  // The queue plays out: every picture but the last two, which may stay behind in the
  // player, comes however slow the machine; after that the wait ends once nothing more is
  // drawn for a while.
  EXPECT_TRUE(waitUntil([&] {
    std::lock_guard lock(drawnMutex);
    return drawn.size() >= expected.size() - 2;
  }));
  size_t last = 0;
  auto lastChange = std::chrono::steady_clock::now();
  waitUntil([&] {
    std::lock_guard lock(drawnMutex);
    if (drawn.size() != last) {
      last = drawn.size();
      lastChange = std::chrono::steady_clock::now();
    }
    return drawn.size() >= expected.size() || std::chrono::steady_clock::now() - lastChange > 1500ms;
  });
  video->stopStream();
  std::lock_guard lock(drawnMutex);
  ASSERT_GE(drawn.size(), expected.size() - 2) << "pictures drawn";
  for (size_t i = 0; i < drawn.size(); ++i) ASSERT_EQ(drawn[i], expected[i]) << "picture " << i;
}

TEST_F(LiveRoadConcurrencyTest, MisbehavingStreamStillDeliversEveryPayloadByte) {
  test::LivePlatform::Options o;
  o.repeat = 1;
  o.streamRules = {R"({"mode": "bad_head", "at": 3})", R"({"mode": "length_zero", "at": 7})",
                   R"({"mode": "length_over", "at": 10})", R"({"mode": "split"})"};
  test::LivePlatform platform(o);
  ASSERT_TRUE(platform.running());
  logIn(platform);
  const auto video = videoControl(false);
  ASSERT_EQ(test::openLive(*video, login.camera).step, LiveStep::kNone);
  const std::string end = platform.waitLine({"stream_end"}, 30000);
  ASSERT_FALSE(end.empty());
  const uint64_t sent = std::stoull(test::LivePlatform::field(end, "bytes"));
  ASSERT_TRUE(waitUntil([&] { return delivered.count.load() >= sent; }));
  EXPECT_EQ(delivered.count.load(), sent);
  EXPECT_EQ(delivered.md5(), test::LivePlatform::field(end, "md5"));
  video->stopStream();
}

TEST_F(LiveRoadConcurrencyTest, MidStreamCloseEndsCleanlyAndTheNextOpenWorks) {
  test::LivePlatform::Options o;
  o.repeat = 1;
  o.streamRules = {R"({"mode": "close_mid", "at": 20, "times": 1})"};
  test::LivePlatform platform(o);
  ASSERT_TRUE(platform.running());
  logIn(platform);
  const auto video = videoControl(true);
  ASSERT_EQ(test::openLive(*video, login.camera).step, LiveStep::kNone);
  const std::string closed = platform.waitLine({"stream_end", "closed mid-stream"}, 30000);
  ASSERT_FALSE(closed.empty());
  ASSERT_TRUE(waitUntil([&] { return receiver() != nullptr && receiver()->connectionClosed(); }));
  EXPECT_EQ(delivered.count.load(), std::stoull(test::LivePlatform::field(closed, "bytes")));
  // The stop must not wait out a request's time-out (the TEARDOWN's is 30 s) on the closed
  // connection; joining the stream's threads may take a while on a loaded machine.
  const auto t0 = std::chrono::steady_clock::now();
  video->stopStream();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  delivered.reset();
  ASSERT_EQ(test::openLive(*video, login.camera).step, LiveStep::kNone);
  const std::string end = platform.waitLine({"stream_end", "\"reason\": \"done\""}, 30000);
  ASSERT_FALSE(end.empty());
  ASSERT_TRUE(
      waitUntil([&] { return delivered.count.load() >= std::stoull(test::LivePlatform::field(end, "bytes")); }));
  EXPECT_EQ(delivered.md5(), test::LivePlatform::field(end, "md5"));
  video->stopStream();
}

}  // namespace
}  // namespace rv
