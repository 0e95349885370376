// The video control object's bit rate, its stream query, the step a refused request names,
// and its device connection.

#include "app/video_control.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "tests/app/app_test_support.h"

namespace rv {
namespace {

// Runs CVideoControl against fake media, player and device backends and checks what it counts,
// sends and reports. Bytes enter through the payload callback that the fake media holds, as a
// receiver would deliver them, and come out as a bit rate and as the player's input. Each
// getBitRateKbps() call closes one sampling second, so the tests need no clock, but the order of
// feeds and samples matters. Other tests set a fake's result before the call under test and read
// the refusal or the fake's call log afterwards.
void feed(test::FakeBackends& f, int32_t bytes) {
  std::vector<uint8_t> payload(static_cast<size_t>(bytes), 0);
  f.media->payload(payload.data(), bytes, f.media->payloadUser);
}

class VideoControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_.setServiceAddresses(u"127.0.0.1", 7554, u"127.0.0.2", 7660);
    video_ = std::make_unique<CVideoControl>(fakes_.make(&store_));
    ASSERT_EQ(video_->startTranscodedStream({}, CurrentCamera::defaultStreamParams()), 1);
  }
  // Members are destroyed in reverse order, so video_ goes first, while the store and the fakes it
  // was made from still exist.
  CDataStore store_;
  test::FakeBackends fakes_;
  std::unique_ptr<CVideoControl> video_;
};

// The average divides by the samples taken so far, up to six: the first second already gives
// 128000 * 8 / 1024 = 1000. The seventh sample is empty and pushes out one full second, leaving 5
// * 128000 = 640000 bytes over six, or 833 once the fraction is dropped.
TEST_F(VideoControlTest, BitRateSettlesOnASixthAndFallsWithAnEmptySecond) {
  for (int second = 0; second < 6; ++second) {
    feed(fakes_, 128000);
    EXPECT_EQ(video_->getBitRateKbps(), 1000) << second;
  }
  EXPECT_EQ(video_->getBitRateKbps(), 833) << "640,000 / 6 bytes a second";
}

TEST_F(VideoControlTest, StopResetsTheAverageAtTheFirstEmptySecondOnly) {
  for (int i = 0; i < 3; ++i) {
    feed(fakes_, 128000);
    (void)video_->getBitRateKbps();
  }
  video_->stopStream();
  feed(fakes_, 64000);
  EXPECT_EQ(video_->getBitRateKbps(), 875) << "a second with bytes keeps the history: (3*128000+64000)/4";
  // Without the stop, this empty second would only lower the average, to 448000 / 5 bytes or 700
  // kbps.
  EXPECT_EQ(video_->getBitRateKbps(), 0) << "the first empty second after the stop clears it";
  feed(fakes_, 1024);
  // The empty second that cleared the history still counts as a sample, hence the division by two:
  // 512 bytes a second are 4 kbps.
  EXPECT_EQ(video_->getBitRateKbps(), 4) << "(0 + 1024) / 2 bytes";
}

TEST_F(VideoControlTest, BytesInFullScreenOrWithDrawingOffAreNotCounted) {
  video_->setFullScreen(1);
  feed(fakes_, 128000);
  EXPECT_EQ(video_->getBitRateKbps(), 0);
  // Full screen is switched off before drawing is, so that the second zero comes from
  // enableVideo(0) alone.
  video_->setFullScreen(0);
  video_->enableVideo(0);
  feed(fakes_, 128000);
  EXPECT_EQ(video_->getBitRateKbps(), 0);
  EXPECT_EQ(fakes_.player->inputBytes.load(), 256000) << "the player gets every byte";
}

TEST(VideoControl, StreamQueryFormat) {
  StreamParams p;
  p.TC_bTCode = 255;
  p.TC_StreamType = 2;
  p.TC_ECBitRate = 512;
  p.TC_ECWidth = 352;
  p.TC_ECHeight = 288;
  p.TC_ECFRate = 25;
  p.TC_ECKeyInter = 50;
  p.TC_ECQuality = -3;
  EXPECT_EQ(streamQuery(p),
            "?TC_bTCode=255&TC_StreamType=2&TC_ECBitRate=512&TC_ECWidth=352&TC_ECHeight=288&TC_ECFRate=25"
            "&TC_ECKeyInter=50&TC_ECQuality=-3");
  // INT32_MIN is the longest 32-bit value in decimal, at 11 characters. Seven of them, with
  // TC_bTCode left at 255, make a query of 186 characters, within the limit of 255.
  p.TC_StreamType = INT32_MIN;
  p.TC_ECBitRate = INT32_MIN;
  p.TC_ECWidth = INT32_MIN;
  p.TC_ECHeight = INT32_MIN;
  p.TC_ECFRate = INT32_MIN;
  p.TC_ECKeyInter = INT32_MIN;
  p.TC_ECQuality = INT32_MIN;
  EXPECT_LE(streamQuery(p).size(), 255u);
  EXPECT_EQ(channelKey("CAM01", 3), "CAM01$3");
}

TEST(VideoControl, WithoutAStoreNoDeviceIsConnected) {
  test::FakeBackends fakes;
  CVideoControl video(fakes.make(nullptr));
  video.openDeviceControl("K$1", "127.0.0.1", 1, "u", "p");
  EXPECT_EQ(fakes.device->log.count("connectControl"), 0u);
  EXPECT_EQ(video.connectMediaService(), 0);
  EXPECT_EQ(video.lastConnectionId(), -1);
}

// The request's three stages as the main dialog runs them; each names the step that
// refused and keeps that call's own result (live-probe prints both).
TEST(VideoControl, RefusalNamesTheStepAndItsResult) {
  struct Case {
    const char* name;
    std::function<void(test::FakeBackends&)> arrange;
    LiveStep step;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"media service", [](test::FakeBackends& f) { f.media->connectResult = -3; }, LiveStep::kMediaService, 0},
      {"camera", [](test::FakeBackends& f) { f.media->openCameraResult = -5; }, LiveStep::kAddCamera, -5},
      {"client", [](test::FakeBackends& f) { f.media->registerResult = -2; }, LiveStep::kAddClient, -2},
      {"player", [](test::FakeBackends& f) { f.player->startResult = 1; }, LiveStep::kPlayer, 1},
      {"setup", [](test::FakeBackends& f) { f.media->openStreamResult = -4; }, LiveStep::kSetup, -4},
      {"play", [](test::FakeBackends& f) { f.media->playResult = -6; }, LiveStep::kPlay, -6},
      {"none", [](test::FakeBackends&) {}, LiveStep::kNone, 0},
  };
  // Each case gets its own store, fakes and control, so one refusal cannot affect the next. The &&
  // chain stops at the first stage that fails, which leaves that stage's step and code in why. The
  // last four refusals all come from startTranscodedStream. The media service case reports 0 and
  // not the fake's -3, while the others pass the fake's value on; for the player a result of 1 is
  // a refusal.
  for (const Case& c : cases) {
    CDataStore store;
    store.setServiceAddresses(u"127.0.0.1", 7554, u"127.0.0.2", 7660);
    test::FakeBackends fakes;
    c.arrange(fakes);
    CVideoControl video(fakes.make(&store));
    CurrentCamera camera;
    camera.channelKey = "CAM01$1";
    LiveRefusal why;
    const bool ok = video.connectMediaService(&why) == 1 && video.openCamera(camera, &why) == 1 &&
                    video.startTranscodedStream({}, camera.streamParams, &why) == 1;
    EXPECT_EQ(ok, c.step == LiveStep::kNone) << c.name;
    // The steps are compared as integers so that a failure prints their numbers.
    EXPECT_EQ(static_cast<int>(why.step), static_cast<int>(c.step)) << c.name;
    EXPECT_EQ(why.code, c.code) << c.name;
  }
}

TEST(VideoControl, CameraRefusedAfterTheReconnectKeepsTheRetrysResult) {
  CDataStore store;
  store.setServiceAddresses(u"127.0.0.1", 7554, u"127.0.0.2", 7660);
  test::FakeBackends fakes;
  CVideoControl video(fakes.make(&store));
  ASSERT_EQ(video.connectMediaService(), 1);
  fakes.media->connected = false;  // the media connection went away
  // One failure is queued for the first openCamera; the second call, made after the reconnect,
  // then returns -7. The log must show exactly two calls, so there is a single retry.
  fakes.media->openCameraFailures = 1;
  fakes.media->openCameraResult = -7;
  LiveRefusal why;
  EXPECT_EQ(video.openCamera(CurrentCamera{}, &why), 0);
  EXPECT_EQ(fakes.media->log.count("openCamera"), 2u);
  EXPECT_EQ(static_cast<int>(why.step), static_cast<int>(LiveStep::kAddCamera));
  EXPECT_EQ(why.code, -7);
}

}  // namespace
}  // namespace rv

namespace rv {
namespace {

// The receiver's thread counts while the user-interface thread samples and switches the
// view; a worker's device connect overlaps a camera command's.
TEST(VideoControlThreadTest, CountingSamplingAndDeviceConnectsOverlap) {
  CDataStore store;
  store.setServiceAddresses(u"127.0.0.1", 7554, u"127.0.0.2", 7660);
  test::FakeBackends fakes;
  CVideoControl video(fakes.make(&store));
  ASSERT_EQ(video.startTranscodedStream({}, CurrentCamera::defaultStreamParams()), 1);

  constexpr int kPayloads = 20000;
  // The stream is started before this thread exists, so payloadUser is already set when the thread
  // reads it.
  std::thread receiver([&] {
    std::vector<uint8_t> payload(100, 0);
    for (int i = 0; i < kPayloads; ++i) CVideoControl::onPayload(payload.data(), 100, fakes.media->payloadUser);
  });
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) video.openDeviceControl("K$1", "127.0.0.1", 8101, "u", "p");
  });
  // How many bytes fall into a sample depends on scheduling, so the sum can only be checked for
  // not being negative.
  int64_t kbpsSeen = 0;
  for (int i = 0; i < 200; ++i) {
    kbpsSeen += video.getBitRateKbps();
    video.setFullScreen(i % 2);
    video.enableVideo(1);
    // Every fourth of the 200 turns connects, which is 50 connects here and 50 in the worker: the
    // 100 openDevice calls expected below. Whichever thread comes first makes the one reopening
    // connect.
    if (i % 4 == 0) {
      video.openDeviceControl("K$1", "127.0.0.1", 8101, "u", "p");
      video.ptzMove(1, 3);
    }
  }
  // Both threads must be joined before the totals are read, and before the locals they captured by
  // reference go out of scope.
  receiver.join();
  worker.join();
  EXPECT_GE(kbpsSeen, 0);
  EXPECT_EQ(fakes.player->inputBytes.load(), int64_t{kPayloads} * 100) << "every payload reaches the player";
  EXPECT_EQ(fakes.device->log.count("openDevice"), 100u);
  EXPECT_EQ(fakes.device->log.count("openDevice reopen=1"), 1u) << "only the first connect reopens";
  EXPECT_EQ(video.lastConnectionId(), 7);
}

}  // namespace
}  // namespace rv
