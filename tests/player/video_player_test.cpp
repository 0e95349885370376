// The playback engine end to end: what reaches the frame queue, the play/pause rule and
// its periods on a manual clock, refusals, stopping, and device-framed H.264 played at
// real time and faster against ffmpeg's decode.

#include "player/video_player.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/memory_video_surface.h"
#include "player/stream_feeder.h"
#include "tests/player/decoder_streams.h"
#include "tests/support/wait_until.h"

namespace rv {
namespace {

using namespace std::chrono_literals;
using platform::ManualTimerClock;
using platform::TimerClock;

// --- streams in the private framing ------------------------------------------------------

class PrivateStream {
 public:
  // 00 00 01 FD|FB | extra | fps | w/8 | h/8 | time32 | len24 | frame#
  PrivateStream& intra(size_t bytes, bool h264 = true, int32_t w = 352, int32_t h = 288, int32_t fps = 25) {
    number_ = uint8_t(number_ + 1);
    put({0, 0, 1, uint8_t(h264 ? 0xFD : 0xFB), 0, uint8_t(fps & 0x1F), uint8_t(w / 8), uint8_t(h / 8), 0, 0, 0, 0});
    putLength(bytes);
    payload(bytes, 0x40);
    return *this;
  }
  // 00 00 01 FC|FA | len24 | frame#; `skip` numbers make it out of sequence (invalid).
  PrivateStream& predicted(size_t bytes, bool h264 = true, uint8_t skip = 0) {
    number_ = uint8_t(number_ + 1 + skip);
    put({0, 0, 1, uint8_t(h264 ? 0xFC : 0xFA)});
    putLength(bytes);
    payload(bytes, 0x20);
    return *this;
  }
  // 00 00 01 F0 | format | rate | len16
  PrivateStream& audio(size_t bytes) {
    put({0, 0, 1, 0xF0, 14, 2, uint8_t(bytes), uint8_t(bytes >> 8)});
    payload(bytes, 0x11);
    return *this;
  }
  // Audio records after the frames push them through the player's 4,096-byte blocks.
  PrivateStream& flush() {
    for (int i = 0; i < 24; ++i) audio(320);
    return *this;
  }
  const std::vector<uint8_t>& bytes() const { return bytes_; }

 private:
  void put(std::initializer_list<uint8_t> b) { bytes_.insert(bytes_.end(), b); }
  void putLength(size_t n) { put({uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), number_}); }
  void payload(size_t n, uint8_t fill) {
    // No 00 00 01 inside, so nothing in it looks like a header.
    for (size_t i = 0; i < n; ++i) bytes_.push_back(uint8_t(fill + (i % 7)));
  }
  std::vector<uint8_t> bytes_;
  uint8_t number_ = 0;
};

// --- helpers ------------------------------------------------------------------------------

// Records every picture it is given as the md5 of its tightly packed I420 bytes.
class CaptureRenderer final : public CRenderer {
 public:
  struct Log {
    std::mutex mutex;
    std::vector<std::string> md5s;
    std::vector<int32_t> rotations;
    std::function<void()> onFirst;
    bool keepPictures = false;
    std::vector<std::vector<uint8_t>> pictures;  // with keepPictures
  };
  explicit CaptureRenderer(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  int32_t init(void*, std::weak_ptr<platform::VideoSurface>, int32_t, int32_t, OverlayCallback) override { return 0; }
  int32_t draw(int32_t rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t w, int32_t h) override {
    if (y == nullptr || u == nullptr || v == nullptr || w <= 0 || h <= 0) return -1;
    const size_t luma = size_t(w) * size_t(h), chroma = luma / 4;
    std::vector<uint8_t> pic(luma + 2 * chroma);
    std::memcpy(pic.data(), y, luma);
    std::memcpy(pic.data() + luma, u, chroma);
    std::memcpy(pic.data() + luma + chroma, v, chroma);
    std::function<void()> first;
    {
      std::lock_guard lock(log_->mutex);
      if (log_->md5s.empty()) first = log_->onFirst;
      log_->md5s.push_back(test::md5Hex(pic.data(), pic.size()));
      log_->rotations.push_back(rotate);
      if (log_->keepPictures) log_->pictures.push_back(pic);
    }
    if (first) first();
    return 0;
  }

 private:
  std::shared_ptr<Log> log_;
};

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds timeout = test::kEventLimit) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void feedAll(CVideoPlayer& player, const std::vector<uint8_t>& bytes, size_t piece = 1400) {
  for (size_t at = 0; at < bytes.size(); at += piece)
    ASSERT_EQ(player.inputData(bytes.data() + at, std::min(piece, bytes.size() - at)), CVideoPlayer::kAccepted);
}

// Waits until the decode thread has parsed every full block.
bool parsed(const CVideoPlayer& player) {
  return eventually([&] { return !player.packetBuffer().hasFullBlocks(); });
}

// A player on a manual clock with a capture renderer.
struct ManualPlayer {
  ManualTimerClock clock;
  CVideoPlayer player{&clock};
  std::shared_ptr<CaptureRenderer::Log> log = std::make_shared<CaptureRenderer::Log>();
  uint64_t sleeps = 0;

  int32_t start(int32_t fps) {
    const int32_t rc = player.start(std::make_unique<CaptureRenderer>(log), fps);
    EXPECT_TRUE(clock.waitForSleeps(++sleeps, test::kEventLimit));
    return rc;
  }
  // One tick, and wait for the timer to sleep again.
  void tick() {
    const TimerClock::Duration period = std::chrono::milliseconds(timerPeriodMs(player.frameRate()));
    clock.advance(period);
    EXPECT_TRUE(clock.waitForSleeps(++sleeps, test::kEventLimit));
  }
};

// --- rates, periods, slots, pre-roll ------------------------------------------------------

struct RateCase {
  int32_t asked;
  int32_t fps;
  int32_t periodMs;
  int32_t slots;
  int32_t preRollFrames;  // ready frames that start playing
};

class VideoPlayerRates : public ::testing::TestWithParam<RateCase> {};

TEST_P(VideoPlayerRates, PeriodSlotsAndPreRoll) {
  const RateCase& c = GetParam();
  ManualPlayer m;
  ASSERT_EQ(m.start(c.asked), CVideoPlayer::kStarted);
  EXPECT_EQ(m.player.frameRate(), c.fps);
  EXPECT_EQ(m.clock.lastDeadline() - TimerClock::TimePoint{},
            TimerClock::Duration(std::chrono::milliseconds(c.periodMs)));
  EXPECT_EQ(m.player.frameQueue().slotCount(), c.slots);

  if (c.preRollFrames > 1) {
    // One frame fewer than the pre-roll: a tick keeps waiting.
    PrivateStream s;
    s.intra(100);
    for (int32_t i = 1; i < c.preRollFrames - 1; ++i) s.predicted(50);
    s.flush();
    feedAll(m.player, s.bytes());
    ASSERT_TRUE(parsed(m.player));
    ASSERT_EQ(m.player.readyFrames(), c.preRollFrames - 1);
    m.tick();
    EXPECT_EQ(m.player.playFlag(), 0);
    // The last frame of the pre-roll, numbered in sequence with the others.
    PrivateStream more;
    more.predicted(50);
    std::vector<uint8_t> bytes = more.bytes();
    bytes[7] = uint8_t(c.preRollFrames);
    feedAll(m.player, bytes);
  } else {
    // Two frames a second or fewer: playing even with nothing queued.
    m.tick();
    EXPECT_EQ(m.player.playFlag(), 1);
    feedAll(m.player, PrivateStream().intra(100).bytes());
  }
  // The pre-roll reached: the tick plays and takes one frame.
  feedAll(m.player, PrivateStream().flush().bytes());
  ASSERT_TRUE(parsed(m.player));
  const int32_t ready = m.player.readyFrames();
  ASSERT_GE(ready, 1);
  m.tick();
  EXPECT_EQ(m.player.playFlag(), 1);
  EXPECT_EQ(m.player.readyFrames(), ready - 1);
  (void)m.player.stop();
  EXPECT_EQ(m.player.frameRate(), c.fps) << "the frame rate survives a stop";
}

INSTANTIATE_TEST_SUITE_P(Rates, VideoPlayerRates,
                         ::testing::Values(RateCase{25, 25, 40, 25, 13}, RateCase{0, 5, 200, 5, 3},
                                           RateCase{-3, 5, 200, 5, 3}, RateCase{101, 5, 200, 5, 3},
                                           RateCase{5, 5, 200, 5, 3}, RateCase{10, 10, 100, 10, 6},
                                           RateCase{100, 100, 10, 100, 51}, RateCase{2, 2, 500, 2, 1},
                                           RateCase{1, 1, 1000, 2, 1}));

TEST(VideoPlayer, PausesWhenTheQueueRunsEmptyAndWaitsForThePreRollAgain) {
  ManualPlayer m;
  ASSERT_EQ(m.start(5), CVideoPlayer::kStarted);
  PrivateStream s;
  s.intra(100).predicted(50).predicted(50).predicted(50).flush();
  feedAll(m.player, s.bytes());
  ASSERT_TRUE(parsed(m.player));
  ASSERT_EQ(m.player.readyFrames(), 4);
  for (int i = 0; i < 4; ++i) {
    m.tick();
    EXPECT_EQ(m.player.playFlag(), 1) << i;  // 1 or 2 ready frames keep a playing player going
  }
  EXPECT_EQ(m.player.readyFrames(), 0);
  m.tick();
  EXPECT_EQ(m.player.playFlag(), 0);
}

// --- what is queued -----------------------------------------------------------------------

struct GateCase {
  const char* name;
  std::function<void(PrivateStream&)> build;
  int32_t queued;
};

class VideoPlayerGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(VideoPlayerGate, QueuesFromTheFirstIntraFrame) {
  ManualPlayer m;
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  PrivateStream s;
  GetParam().build(s);
  s.flush();
  feedAll(m.player, s.bytes());
  ASSERT_TRUE(parsed(m.player));
  EXPECT_EQ(int32_t(m.player.framesQueued()), GetParam().queued);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, VideoPlayerGate,
    ::testing::Values(
        GateCase{"StartsWithPredicted", [](PrivateStream& s) { s.predicted(60).predicted(60).intra(90).predicted(60); },
                 2},
        GateCase{"InvalidFrameDropsUntilNextIntra",
                 [](PrivateStream& s) {
                   s.intra(90).predicted(60).predicted(60, true, 3).predicted(60).predicted(60).intra(90).predicted(60);
                 },
                 4},
        // Predicted frames carry no size (0 x 0); those behind a held-back intra frame decode
        // only against it, so nothing after it is queued either.
        GateCase{"FullSizeFramesNeverQueued",
                 [](PrivateStream& s) { s.intra(90, true, 704, 576).predicted(60).predicted(60); }, 0},
        GateCase{
            "HeldBackIntraShutsTheGateUntilAPlayedOne",
            [](PrivateStream& s) {
              s.intra(90).predicted(60).intra(90, true, 704, 576).predicted(60).predicted(60).intra(90).predicted(60);
            },
            4},
        GateCase{"HeldBackMpeg4IntraShutsTheGate",
                 [](PrivateStream& s) {
                   s.intra(90, false).predicted(60, false).intra(90, false, 704, 576).predicted(60, false);
                 },
                 2},
        GateCase{"OtherSizesQueued", [](PrivateStream& s) { s.intra(90, true, 704, 480).predicted(60); }, 2},
        GateCase{"FrameLargerThanASlotDroppedWithWhatDependsOnIt",
                 [](PrivateStream& s) {
                   s.intra(90).predicted(60).intra(size_t(kFrameSlotBytes) + 1).predicted(60).predicted(60).intra(90);
                 },
                 3},
        GateCase{"FrameOfExactlyASlotQueued", [](PrivateStream& s) { s.intra(size_t(kFrameSlotBytes)).predicted(60); },
                 2},
        GateCase{"AudioNeverQueued", [](PrivateStream& s) { s.intra(90).audio(300).predicted(60); }, 2}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(VideoPlayer, EachFrameKeepsTheCodecOfItsIntraFrame) {
  ManualPlayer m;
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  PrivateStream s;
  s.intra(90, true).predicted(60, true).intra(90, false).predicted(60, false).flush();
  feedAll(m.player, s.bytes());
  ASSERT_TRUE(parsed(m.player));
  std::vector<uint8_t> buf(kFrameSlotBytes);
  std::vector<std::pair<int32_t, int32_t>> got;
  FrameSlot out;
  while (m.player.frameQueue().pop(out, buf)) got.emplace_back(out.codec, out.keyMark);
  const std::vector<std::pair<int32_t, int32_t>> want{
      {kCodecH264Alt, 1}, {kCodecH264Alt, 0}, {kCodecMpeg4, 1}, {kCodecMpeg4, 0}};
  EXPECT_EQ(got, want);
  EXPECT_EQ(m.player.codecId(), kCodecMpeg4);
}

// --- input and stopping -------------------------------------------------------------------

TEST(VideoPlayer, InputRefusals) {
  ManualPlayer m;
  const uint8_t byte = 0;
  EXPECT_EQ(m.player.inputData(&byte, 1), CVideoPlayer::kRefused) << "before the first start";
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  EXPECT_EQ(m.player.inputData(nullptr, 10), CVideoPlayer::kRefused);
  EXPECT_EQ(m.player.inputData(&byte, 0), CVideoPlayer::kRefused);
  EXPECT_EQ(m.player.inputData(&byte, 1), CVideoPlayer::kAccepted);
  (void)m.player.stop();
  EXPECT_EQ(m.player.inputData(&byte, 1), CVideoPlayer::kRefused);
  EXPECT_EQ(m.player.packetBuffer().dataSize(), 0);
  EXPECT_EQ(m.player.stop(), 1) << "a second stop is harmless";
}

TEST(VideoPlayer, BytesOfAStoppedStreamDoNotReachTheNext) {
  ManualPlayer m;
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  PrivateStream first;
  first.intra(90).predicted(60);
  // Half a frame stays in the block being filled.
  const std::vector<uint8_t> cut(first.bytes().begin(), first.bytes().end() - 30);
  feedAll(m.player, cut);
  (void)m.player.stop();
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  PrivateStream second;
  second.intra(90).predicted(60).flush();
  feedAll(m.player, second.bytes());
  ASSERT_TRUE(parsed(m.player));
  EXPECT_EQ(m.player.framesQueued(), 2u);
}

TEST(VideoPlayer, RefusedInputRaisesOverflowUntilAnAppendSucceeds) {
  ManualPlayer m;  // the clock never moves: nothing is taken from the queue
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  PrivateStream s;
  s.intra(3000);
  for (int i = 0; i < 200; ++i) s.predicted(3000);
  size_t refused = 0;
  uint64_t queuedAtRefusal = 0;
  // Fed until the first refusal; an accepted piece after it would clear the flag.
  for (size_t at = 0; at < s.bytes().size() && refused == 0; at += 1400) {
    if (m.player.inputData(s.bytes().data() + at, std::min<size_t>(1400, s.bytes().size() - at)) == 0) continue;
    ++refused;
    queuedAtRefusal = m.player.framesQueued();
  }
  EXPECT_EQ(refused, 1u);
  EXPECT_EQ(m.player.inputRefusals(), refused);
  EXPECT_TRUE(m.player.overflow());
  // The queue filled (which is what backed the bytes up); emptied, the decode thread goes
  // on through the stored blocks, and while the flag stands it queues no predicted frame
  // (one may have been on its way).
  for (int i = 0; i < 30; ++i) m.tick();
  ASSERT_TRUE(parsed(m.player));
  const uint64_t queued = m.player.framesQueued();
  EXPECT_LE(queued, queuedAtRefusal + 1);
  // An accepted append clears it, and predicted frames are queued again.
  PrivateStream next;
  next.intra(100).predicted(100).predicted(100).flush();
  feedAll(m.player, next.bytes());
  EXPECT_FALSE(m.player.overflow());
  ASSERT_TRUE(parsed(m.player));
  EXPECT_EQ(m.player.framesQueued(), queued + 3);
}

TEST(VideoPlayerConcurrency, StopWithAPushBlockedReturnsPromptly) {
  ManualPlayer m;
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  PrivateStream s;
  s.intra(500);
  for (int i = 0; i < 40; ++i) s.predicted(500);
  s.flush();
  feedAll(m.player, s.bytes());
  ASSERT_TRUE(eventually([&] { return m.player.readyFrames() == 24; }));
  std::this_thread::sleep_for(20ms);  // the decode thread is now waiting for a free slot
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(m.player.stop(), 1);
  // The blocked push waits without a time-out: a stop that did not wake it would never
  // return. The bound reports that instead of hanging; a loaded machine is slow.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, test::kEventLimit);
  EXPECT_EQ(m.player.readyFrames(), 0);
  EXPECT_EQ(m.player.packetBuffer().dataSize(), 0);
}

// --- who parses ---------------------------------------------------------------------------

// Lengths of every frame ready in the queue, taken out oldest first.
std::vector<int32_t> takeReady(CVideoPlayer& player) {
  std::vector<uint8_t> buf(kFrameSlotBytes);
  FrameSlot out;
  std::vector<int32_t> lengths;
  while (player.frameQueue().pop(out, buf)) lengths.push_back(out.length);
  return lengths;
}

TEST(VideoPlayer, InputIsParsedOnTheCallersThreadWhileTheQueueHasRoom) {
  ManualPlayer m;
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  PrivateStream s;
  s.intra(900);
  for (size_t i = 1; i < 10; ++i) s.predicted(900 + i);
  s.flush();
  feedAll(m.player, s.bytes());
  // No wait: each frame was queued before the inputData that completed it returned.
  EXPECT_EQ(m.player.framesQueued(), 10u);
  EXPECT_EQ(m.player.readyFrames(), 10);
  EXPECT_FALSE(m.player.packetBuffer().hasFullBlocks());
  EXPECT_EQ(m.player.handOvers(), 0u);
}

// The receiving thread parses only when a piece completes a block, and then at once: after
// every piece, the frames queued are exactly those a parser fed the complete blocks so far
// hands out. Pieces smaller than a block, a block exactly and larger than one, so that some
// pieces complete no block, some one and some two.
class VideoPlayerPieces : public ::testing::TestWithParam<size_t> {};

TEST_P(VideoPlayerPieces, EachFrameIsQueuedByThePieceThatCompletesItsBlock) {
  ManualPlayer m;
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  PrivateStream s;
  s.intra(5000);
  for (size_t i = 1; i < 12; ++i) s.predicted(i % 3 == 0 ? 6000 + i : 300 + i);
  s.flush();
  const std::vector<uint8_t>& bytes = s.bytes();
  CStreamParser mirror;
  size_t blocksFed = 0;
  uint64_t want = 0;
  const size_t piece = GetParam();
  for (size_t at = 0; at < bytes.size(); at += piece) {
    const size_t n = std::min(piece, bytes.size() - at);
    ASSERT_EQ(m.player.inputData(bytes.data() + at, n), CVideoPlayer::kAccepted);
    for (; (blocksFed + 1) * kDataBlockBytes <= at + n; ++blocksFed) {
      (void)mirror.feed(bytes.data() + blocksFed * kDataBlockBytes, kDataBlockBytes);
      while (const FramePacket* f = mirror.nextFrame()) want += f->kind == kKindVideo && f->payloadLength > 0;
    }
    ASSERT_EQ(m.player.framesQueued(), want) << "after the piece ending at byte " << at + n;
  }
  EXPECT_EQ(want, 12u);
  EXPECT_EQ(m.player.handOvers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Sizes, VideoPlayerPieces, ::testing::Values(1, 700, 1400, 4096, 4097, 9000));

// A frame that finds the queue full leaves the parsing to the decode thread, which goes on
// as room is made; once the stored blocks are parsed the receiving thread parses again.
// No frame is lost or reordered on the way there and back.
TEST(VideoPlayerConcurrency, AFullQueueHandsTheParsingOverAndBack) {
  ManualPlayer m;  // the clock never moves: only this test takes frames
  ASSERT_EQ(m.start(25), CVideoPlayer::kStarted);
  PrivateStream s;
  std::vector<int32_t> want{1000};
  s.intra(1000);
  for (int32_t i = 1; i < 60; ++i) {
    s.predicted(size_t(1000) + size_t(i));
    want.push_back(1000 + i);
  }
  s.flush();
  feedAll(m.player, s.bytes());
  EXPECT_EQ(m.player.readyFrames(), 24) << "a push leaves one slot free";
  EXPECT_EQ(m.player.handOvers(), 1u);
  std::vector<int32_t> got;
  ASSERT_TRUE(eventually([&] {
    const std::vector<int32_t> taken = takeReady(m.player);
    got.insert(got.end(), taken.begin(), taken.end());
    return got.size() >= want.size() && !m.player.packetBuffer().hasFullBlocks();
  }));
  EXPECT_EQ(got, want);
  // Handed back: the next frames are queued by the inputData that completes them.
  PrivateStream more;
  more.intra(700).predicted(701).flush();
  // The decode thread gives the parser back just after its last block.
  ASSERT_TRUE(eventually([&] { return !m.player.parsingHandedOver(); }));
  const uint64_t before = m.player.framesQueued();
  feedAll(m.player, more.bytes());
  EXPECT_EQ(m.player.framesQueued(), before + 2);
  EXPECT_EQ(takeReady(m.player), (std::vector<int32_t>{700, 701}));
  EXPECT_EQ(m.player.handOvers(), 1u);
}

// --- drawing ------------------------------------------------------------------------------

std::string fixture(const std::string& name) {
  const std::string dir = std::string(ROAMVIEW_BINARY_DIR) + "/test-streams";
  static const bool made = [&] {
    return test::runCommand("python3 '" + std::string(ROAMVIEW_SOURCE_DIR) + "/tests/fixtures/make_streams.py' '" +
                            dir + "' >/dev/null");
  }();
  EXPECT_TRUE(made);
  return dir + "/" + name;
}

bool haveX264() { return test::readFile(fixture("h264-available")) == std::vector<uint8_t>{'1', '\n'}; }

// 640 x 480 H.264, an intra frame every 25, in the private framing: large enough that four
// times real time overruns the player's buffers.
std::string makeLongPrivateH264(std::string& elementary) {
  elementary = test::makeStream("player-vga-250.h264", "testsrc2=size=640x480:rate=25", 250,
                                "-pix_fmt yuv420p -c:v libx264 -profile:v main -bf 0 -g 25 -crf 14 "
                                "-x264-params keyint=25:scenecut=0 -preset fast -bitexact",
                                "h264");
  if (elementary.empty()) return {};
  const std::string out = elementary + ".private";
  if (!std::filesystem::exists(out) &&
      !test::runCommand("python3 '" + std::string(ROAMVIEW_SOURCE_DIR) +
                        "/tests/fixtures/wrap.py' --framing private --codec h264 --width 640 --height 480 --fps 25 '" +
                        elementary + "' '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'"))
    return {};
  return out;
}

struct RealPlayer {
  CVideoPlayer player;
  std::shared_ptr<CaptureRenderer::Log> log = std::make_shared<CaptureRenderer::Log>();
  RealPlayer() { EXPECT_EQ(player.openDecoders(0, 0), 0); }
  ~RealPlayer() { player.close(); }
  std::vector<std::string> drawn() {
    std::lock_guard lock(log->mutex);
    return log->md5s;
  }
};

TEST(VideoPlayerPlayback, RealTimeDrawsEveryPictureAfterThePreRoll) {
  if (!haveX264()) GTEST_SKIP() << "ffmpeg has no libx264";
  const std::vector<uint8_t> bytes = test::readFile(fixture("cif.private-h264"));
  const std::vector<std::string> want = test::ffmpegFrameMd5(fixture("cif.h264"));
  ASSERT_EQ(want.size(), 40u);
  const rv::StreamInfo info = rv::scanStream(bytes);
  ASSERT_EQ(info.videoFrames, 40);
  ASSERT_EQ(info.fps, 25);

  RealPlayer p;
  std::atomic<uint64_t> queuedAtFirst{0};
  std::atomic<int64_t> firstDrawUs{0};
  const auto t0 = std::chrono::steady_clock::now();
  p.log->onFirst = [&] {
    queuedAtFirst = p.player.framesQueued();
    firstDrawUs = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0).count();
  };
  ASSERT_EQ(p.player.start(std::make_unique<CaptureRenderer>(p.log), 25), CVideoPlayer::kStarted);
  const auto sink = [&](const uint8_t* d, size_t n) { return p.player.inputData(d, n); };
  const rv::FeedResult fed = rv::feedPaced(bytes, 0, bytes.size(), 40 / 25.0, 1.0, t0, sink);
  rv::feedFlush(bytes, sink);
  EXPECT_EQ(fed.refused, 0u);
  ASSERT_TRUE(eventually([&] { return p.drawn().size() >= want.size(); }, 10000ms));
  EXPECT_EQ(p.drawn(), want);
  // Playing starts once more than half a second of frames is queued.
  EXPECT_GE(queuedAtFirst.load(), 13u);
  EXPECT_GE(firstDrawUs.load(), 400000);
  // Counted once the renderer has returned.
  EXPECT_TRUE(eventually([&] { return p.player.picturesDrawn() == want.size(); }));
}

TEST(VideoPlayerPlayback, FourTimesRealTimeRefusesBytesAndRecoversAtTheNextIntraFrame) {
  if (!haveX264()) GTEST_SKIP() << "ffmpeg has no libx264";
  std::string elementary;
  const std::string path = makeLongPrivateH264(elementary);
  ASSERT_FALSE(path.empty());
  const std::vector<uint8_t> bytes = test::readFile(path);
  const std::vector<std::string> want = test::ffmpegFrameMd5(elementary);
  ASSERT_EQ(want.size(), 250u);

  RealPlayer p;
  ASSERT_EQ(p.player.start(std::make_unique<CaptureRenderer>(p.log), 25), CVideoPlayer::kStarted);
  const auto sink = [&](const uint8_t* d, size_t n) { return p.player.inputData(d, n); };
  // The first 60 % at four times real time, a stall that lets the player drain, then the
  // rest at real time.
  const double seconds = 250 / 25.0;
  const size_t split = bytes.size() * 6 / 10;
  const rv::FeedResult fast = rv::feedPaced(bytes, 0, split, seconds, 4.0, std::chrono::steady_clock::now(), sink);
  EXPECT_GT(fast.refused, 0u);
  EXPECT_GT(p.player.inputRefusals(), 0u);
  std::this_thread::sleep_for(2500ms);
  // The stall ends once the player has drained below its refusal mark, which a loaded
  // machine (drawing late, its timer skipping ticks) takes longer to reach: before that, an
  // accepted append would not clear the overflow and the tail's predicted frames would be
  // dropped.
  ASSERT_TRUE(eventually([&] { return p.player.packetBuffer().fullBlocks() < kPacketFullBlockLimit; }))
      << p.player.packetBuffer().fullBlocks() << " full blocks";
  const auto restart = std::chrono::steady_clock::now();
  const rv::FeedResult tail = rv::feedPaced(bytes, split, bytes.size(), seconds, 1.0, restart, sink);
  rv::feedFlush(bytes, sink);
  EXPECT_EQ(tail.refused, 0u);
  // Which frame each drawn picture is, for the failure messages.
  const auto drawnMap = [&] {
    std::string map;
    for (const std::string& d : p.drawn()) {
      const auto it = std::find(want.begin(), want.end(), d);
      map += it == want.end() ? std::string("x ") : std::to_string(it - want.begin()) + " ";
    }
    return map;
  };
  const bool ended = eventually([&] { return p.drawn().size() > 0 && p.drawn().back() == want.back(); });
  if (!ended) {
    ADD_FAILURE() << "drawn frames: " << drawnMap();
    return;
  }
  // From the first intra frame of the tail on, every picture is ffmpeg's.
  const std::vector<std::string> drawn = p.drawn();
  const size_t tailFrames = 100;  // frames 150 to 249; intra frames at 150, 175, 200, 225
  ASSERT_GE(drawn.size(), tailFrames);
  const std::vector<std::string> gotTail(drawn.end() - ptrdiff_t(tailFrames), drawn.end());
  const std::vector<std::string> wantTail(want.end() - ptrdiff_t(tailFrames), want.end());
  EXPECT_EQ(gotTail, wantTail) << "drawn frames: " << drawnMap();
  EXPECT_LT(drawn.size(), want.size()) << "bytes were refused, so some pictures must be missing";
}

TEST(VideoPlayerPlayback, DrawingOffDrainsTheQueueAndRotationFollowsTheFlag) {
  if (!haveX264()) GTEST_SKIP() << "ffmpeg has no libx264";
  const std::vector<uint8_t> bytes = test::readFile(fixture("cif.private-h264"));
  ManualTimerClock clock;
  CVideoPlayer player(&clock);
  ASSERT_EQ(player.openDecoders(0, 0), 0);
  auto log = std::make_shared<CaptureRenderer::Log>();
  ASSERT_EQ(player.start(std::make_unique<CaptureRenderer>(log), 25), CVideoPlayer::kStarted);
  uint64_t sleeps = 1;
  ASSERT_TRUE(clock.waitForSleeps(sleeps, test::kEventLimit));
  auto tick = [&] {
    clock.advance(40ms);
    ASSERT_TRUE(clock.waitForSleeps(++sleeps, test::kEventLimit));
  };
  feedAll(player, bytes);
  ASSERT_TRUE(eventually([&] { return player.readyFrames() >= 13; }));
  player.enableDraw(0);
  tick();
  tick();
  EXPECT_EQ(player.picturesDrawn(), 0u);
  player.enableDraw(1);
  player.setRotate(1);
  // The predicted frames after the skipped ones have no reference: the next picture is
  // the next intra frame's.
  for (int i = 0; i < 24 && player.picturesDrawn() == 0; ++i) tick();
  EXPECT_EQ(player.picturesDrawn(), 1u);
  {
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->rotations.size(), 1u);
    EXPECT_EQ(log->rotations[0], 1);
  }
  (void)player.stop();
  ASSERT_EQ(player.start(std::make_unique<CaptureRenderer>(log), 25), CVideoPlayer::kStarted);
  // Stopping turned rotation off; the draw flag survives it.
  feedAll(player, bytes);
  ASSERT_TRUE(eventually([&] { return player.readyFrames() >= 13; }));
  ASSERT_TRUE(clock.waitForSleeps(++sleeps, test::kEventLimit));
  tick();
  {
    std::lock_guard lock(log->mutex);
    ASSERT_EQ(log->rotations.size(), 2u);
    EXPECT_EQ(log->rotations[1], 0);
  }
  player.close();
}

// An MPEG-4 Part 2 stream with an intra frame every 12 (each carrying its layer header):
// one picture per frame, each ffmpeg's within the decoders' rounding, and no other (the
// header call of an intra frame showed the previous picture again, or for the first one
// the cleared buffer as a dark-green flash).
TEST(VideoPlayerPlayback, Mpeg4DrawsOnePicturePerFrame) {
  const std::vector<uint8_t> bytes = test::readFile(fixture("cif.private"));
  const std::vector<uint8_t> reference = test::ffmpegDecodeRaw(fixture("cif.m4v"));
  constexpr size_t kFrames = 40, kPictureBytes = 352 * 288 * 3 / 2;
  ASSERT_EQ(reference.size(), kFrames * kPictureBytes);
  RealPlayer p;
  p.log->keepPictures = true;
  ASSERT_EQ(p.player.start(std::make_unique<CaptureRenderer>(p.log), 25), CVideoPlayer::kStarted);
  const auto sink = [&](const uint8_t* d, size_t n) { return p.player.inputData(d, n); };
  const rv::FeedResult fed =
      rv::feedPaced(bytes, 0, bytes.size(), kFrames / 25.0, 1.0, std::chrono::steady_clock::now(), sink);
  rv::feedFlush(bytes, sink);
  EXPECT_EQ(fed.refused, 0u);
  ASSERT_TRUE(eventually(
      [&] { return p.player.picturesDrawn() >= kFrames && p.player.readyFrames() == 0 && parsed(p.player); }, 10000ms));
  (void)p.player.stop();  // the last tick has ended
  EXPECT_EQ(p.player.picturesDrawn(), kFrames);
  std::lock_guard lock(p.log->mutex);
  ASSERT_EQ(p.log->pictures.size(), kFrames);
  // The bound of the decoder tests: XviD and ffmpeg differ only in IDCT rounding.
  constexpr double kMpeg4MinPsnr = 55.0;
  for (size_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(p.log->pictures[i].size(), kPictureBytes);
    EXPECT_GE(test::psnr(p.log->pictures[i].data(), reference.data() + i * kPictureBytes, kPictureBytes), kMpeg4MinPsnr)
        << "picture " << i;
  }
}

// A 704 x 576 stream in the private framing (30 frames, an intra frame every 12).
std::string makeFullSizePrivate(bool h264) {
  const std::string elementary = h264 ? test::makeH264("player-704x576.h264", "main", "704x576", 30)
                                      : test::makeMpeg4("player-704x576.m4v", "704x576", 30);
  if (elementary.empty()) return {};
  const std::string out = elementary + ".private";
  if (!std::filesystem::exists(out) &&
      !test::runCommand("python3 '" + std::string(ROAMVIEW_SOURCE_DIR) + "/tests/fixtures/wrap.py' --framing private" +
                        " --codec " + (h264 ? "h264" : "mpeg4") + " --width 704 --height 576 --fps 25 '" + elementary +
                        "' '" + out + ".tmp' && mv '" + out + ".tmp' '" + out + "'"))
    return {};
  return out;
}

// A 704 x 576 stream shows no picture and leaves the video area black, in a fresh player
// and after a smaller stream of either codec (whose picture size the decoders keep).
TEST(VideoPlayerPlayback, FullSizeStreamsDrawNothing) {
  struct Case {
    bool h264;
    const char* before;  // played first, or null
  };
  for (const Case c : {Case{false, nullptr}, Case{false, "cif.private"}, Case{false, "cif.private-h264"},
                       Case{true, nullptr}, Case{true, "cif.private"}, Case{true, "cif.private-h264"}}) {
    const bool needsX264 = c.h264 || (c.before != nullptr && std::string(c.before).ends_with("h264"));
    if (needsX264 && !haveX264()) continue;
    const std::string label = std::string(c.h264 ? "h264" : "mpeg4") + " after " + (c.before ? c.before : "nothing");
    const std::string path = makeFullSizePrivate(c.h264);
    ASSERT_FALSE(path.empty()) << label;
    const std::vector<uint8_t> bytes = test::readFile(path);
    RealPlayer p;
    if (c.before != nullptr) {
      const std::vector<uint8_t> smaller = test::readFile(fixture(c.before));
      ASSERT_EQ(p.player.start(std::make_unique<CaptureRenderer>(p.log), 25), CVideoPlayer::kStarted);
      const auto sink = [&](const uint8_t* d, size_t n) { return p.player.inputData(d, n); };
      (void)rv::feedPaced(smaller, 0, smaller.size(), 40 / 25.0, 2.0, std::chrono::steady_clock::now(), sink);
      rv::feedFlush(smaller, sink);
      ASSERT_TRUE(eventually([&] { return p.player.picturesDrawn() >= 13; }, 10000ms)) << label;
      (void)p.player.stop();
    }
    const uint64_t queuedBefore = p.player.framesQueued(), drawnBefore = p.player.picturesDrawn();
    auto surface = std::make_shared<platform::MemoryVideoSurface>(platform::SurfaceSize{352, 288});
    ASSERT_EQ(p.player.start(nullptr, surface, 320, 240, 25), CVideoPlayer::kStarted);
    const auto sink = [&](const uint8_t* d, size_t n) { return p.player.inputData(d, n); };
    // Pieces refused on a loaded machine would only lose frames that are never drawn anyway.
    (void)rv::feedPaced(bytes, 0, bytes.size(), 30 / 25.0, 2.0, std::chrono::steady_clock::now(), sink);
    rv::feedFlush(bytes, sink);
    ASSERT_TRUE(parsed(p.player)) << label;
    (void)p.player.stop();
    EXPECT_EQ(p.player.framesQueued(), queuedBefore) << label;
    EXPECT_EQ(p.player.picturesDrawn(), drawnBefore) << label;
    EXPECT_EQ(surface->shownCount(), 0u) << label;
    const auto snap = surface->snapshot();
    EXPECT_TRUE(std::all_of(snap.bgr.begin(), snap.bgr.end(), [](uint8_t b) { return b == 0; })) << label;
  }
}

// --- start and stop under load ------------------------------------------------------------

TEST(VideoPlayerConcurrency, TwoHundredStartStopCyclesWithAStreamFlowing) {
  if (!haveX264()) GTEST_SKIP() << "ffmpeg has no libx264";
  const std::vector<uint8_t> bytes = test::readFile(fixture("qcif.private-h264"));
  ASSERT_FALSE(bytes.empty());
  RealPlayer p;
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    size_t at = 0;
    while (!done.load()) {
      const size_t n = std::min<size_t>(1400, bytes.size() - at);
      (void)p.player.inputData(bytes.data() + at, n);
      at = (at + n) % bytes.size();
      if (at % 14000 == 0) std::this_thread::sleep_for(100us);
    }
  });
  std::thread stopper([&] {
    // Stops from a second thread at the same time.
    for (int i = 0; i < 50 && !done.load(); ++i) {
      (void)p.player.stop();
      std::this_thread::sleep_for(3ms);
    }
  });
  const int32_t rates[] = {25, 2, 100, 0, 1};
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(p.player.start(std::make_unique<CaptureRenderer>(p.log), rates[i % 5]), CVideoPlayer::kStarted);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 20 == 0 ? 120 : i % 4));
    EXPECT_EQ(p.player.stop(), 1);
    EXPECT_EQ(p.player.packetBuffer().dataSize(), 0);
  }
  done = true;
  feeder.join();
  stopper.join();
  EXPECT_FALSE(p.player.running());
}

}  // namespace
}  // namespace rv
