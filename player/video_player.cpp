#include "player/video_player.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <utility>

#include "platform/debug_log.h"
#include "player/gdi_renderer.h"

namespace rv {

namespace {

bool isH264(FrameCodec codec) { return codec == kCodecH264 || codec == kCodecH264Alt; }

bool isUnplayedSize(const FramePacket& f) { return f.width == kUnplayedWidth && f.height == kUnplayedHeight; }

}  // namespace

int32_t saneFrameRate(int32_t fps) { return fps <= 0 || fps > kMaxFrameRate ? kDefaultFrameRate : fps; }

int32_t timerPeriodMs(int32_t fps) { return 1000 / saneFrameRate(fps); }

// One second of frames; a queue of one slot could never hold a frame, as a push leaves
// one slot free.
int32_t frameQueueSlots(int32_t fps) {
  const int32_t sane = saneFrameRate(fps);
  return sane == 1 ? 2 : sane;
}

// Counts the pictures the renderer it wraps has drawn.
class CVideoPlayer::CountingRenderer final : public CRenderer {
 public:
  CountingRenderer(std::unique_ptr<CRenderer> inner, std::atomic<uint64_t>& drawn)
      : inner_(std::move(inner)), drawn_(drawn) {}
  int32_t init(void* user, std::weak_ptr<platform::VideoSurface> window, int32_t width, int32_t height,
               OverlayCallback overlay) override {
    return inner_->init(user, std::move(window), width, height, overlay);
  }
  int32_t draw(int32_t rotate, const uint8_t* y, const uint8_t* u, const uint8_t* v, int32_t width,
               int32_t height) override {
    const int32_t rc = inner_->draw(rotate, y, u, v, width, height);
    if (rc == kRenderOk) drawn_.fetch_add(1);
    return rc;
  }

 private:
  std::unique_ptr<CRenderer> inner_;
  std::atomic<uint64_t>& drawn_;
};

CVideoPlayer::CVideoPlayer(platform::TimerClock* clock) : decodeBuffer_(kFrameSlotBytes), timer_(clock) {}

CVideoPlayer::~CVideoPlayer() { (void)stop(); }

int32_t CVideoPlayer::openDecoders(int32_t processorFlag, int32_t debugLevel) {
  std::lock_guard lock(lifecycle_);
  return front_.openDecoders(processorFlag, debugLevel);
}

int32_t CVideoPlayer::start(void* user, std::weak_ptr<platform::VideoSurface> window, int32_t width, int32_t height,
                            int32_t fps) {
  auto renderer = std::make_unique<CGdiRenderer>();
  if (renderer->init(user, std::move(window), width, height, nullptr) != kRenderOk) return kStartFailed;
  return start(std::move(renderer), fps);
}

int32_t CVideoPlayer::start(std::unique_ptr<CRenderer> renderer, int32_t fps) {
  std::lock_guard lock(lifecycle_);
  return startLocked(std::move(renderer), fps);
}

int32_t CVideoPlayer::startLocked(std::unique_ptr<CRenderer> renderer, int32_t fps) {
  // A second start would leave the first stream's thread and timer running over a queue
  // that is about to be replaced.
  if (running()) (void)stopLocked();
  if (!renderer) return kStartFailed;
  if (display_.attach(std::make_unique<CountingRenderer>(std::move(renderer), picturesDrawn_)) != kDisplayOk)
    return kStartFailed;

  const int32_t rate = saneFrameRate(fps);
  if (rate != fps) platform::debugPrint("player: frame rate %d out of range, using %d", fps, rate);
  fps_ = rate;
  rotate_ = 0;
  play_ = 0;
  queue_.setRunning(true);
  (void)queue_.allocate(frameQueueSlots(rate), kFrameSlotBytes);
  {
    std::lock_guard inputLock(input_);
    stop_ = false;
  }
  if (!timer_.start(std::chrono::milliseconds(timerPeriodMs(rate)), [this] { onTimer(); })) {
    platform::debugPrint("player: presentation timer could not be started");
    (void)stopLocked();
    return kStartFailed;
  }
  if (!decoder_.start([this] { decodeThread(); })) {
    platform::debugPrint("player: decode thread could not be started");
    (void)stopLocked();
    return kStartFailed;
  }
  return kStarted;
}

int32_t CVideoPlayer::stop() {
  std::lock_guard lock(lifecycle_);
  return stopLocked();
}

int32_t CVideoPlayer::stopLocked() {
  {
    // After this no inputData stores anything until the next start.
    std::lock_guard inputLock(input_);
    stop_ = true;
  }
  keyFrameSeen_ = false;
  queue_.setRunning(false);  // a push waiting for room gives up
  { std::lock_guard wakeLock(wakeMutex_); }
  wake_.notify_all();
  timer_.stop();
  decoder_.join();

  packets_.clear();
  (void)parser_.reset(0, kStreamUndetermined);
  const std::span<uint8_t> picture = front_.pictureBuffer();
  std::fill(picture.begin(), picture.end(), uint8_t{0});
  (void)queue_.release();
  (void)display_.release();
  rotate_ = 0;
  return 1;
}

void CVideoPlayer::close() {
  std::lock_guard lock(lifecycle_);
  (void)stopLocked();
  front_.closeDecoders();
}

int32_t CVideoPlayer::inputData(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return kRefused;
  std::lock_guard lock(input_);
  if (stop_.load()) return kRefused;
  const bool stored = packets_.append(data, length);
  // A decode thread waiting for blocks need not sleep out its wait.
  if (decoderWaiting_.load() && packets_.hasFullBlocks()) {
    { std::lock_guard wakeLock(wakeMutex_); }
    wake_.notify_one();
  }
  if (!stored) {
    overflow_ = true;
    inputRefusals_.fetch_add(1);
    return kRefused;
  }
  if (packets_.fullBlocks() < kPacketFullBlockLimit) overflow_ = false;
  return kAccepted;
}

void CVideoPlayer::waitForBlocks() {
  std::unique_lock lock(wakeMutex_);
  decoderWaiting_ = true;
  // inputData notifies once it sees decoderWaiting_ after storing a full block, and stop
  // notifies under wakeMutex_: no time-out is needed to notice either.
  wake_.wait(lock, [this] { return stop_.load() || packets_.hasFullBlocks(); });
  decoderWaiting_ = false;
}

void CVideoPlayer::decodeThread() {
  if (stop_.load()) return;
  do {
    if (!packets_.hasFullBlocks()) {
      waitForBlocks();
      continue;
    }
    if (const uint8_t* block = packets_.frontBlock()) {
      (void)parser_.feed(block, kDataBlockBytes);
      while (!stop_.load()) {
        const FramePacket* frame = parser_.nextFrame();
        if (frame == nullptr) break;
        handleFrame(*frame);
      }
    }
    packets_.popFront();
  } while (!stop_.load());
}

void CVideoPlayer::handleFrame(const FramePacket& f) {
  if (f.totalLength == 0) return;
  if (f.payloadLength == 0) {
    keyFrameSeen_ = false;
    return;
  }
  if (f.kind == kKindVideo && f.subtype == kSubtypeIntra) {
    codecId_ = f.codec;
    // The predicted frames behind a held-back intra frame carry no size of their own (0 x 0)
    // and decode only against it: the gate stays shut until an intra frame that is played.
    const bool played = !isUnplayedSize(f);
    keyFrameSeen_ = played;
    if (played) (void)queueFrame(f.payload, f.payloadLength, 1);
    return;
  }
  if (keyFrameSeen_.load() && !overflow_.load() && f.kind == kKindVideo && !isUnplayedSize(f))
    (void)queueFrame(f.payload, f.payloadLength, 0);
}

int32_t CVideoPlayer::queueFrame(const uint8_t* data, int32_t length, int32_t keyMark) {
  if (data == nullptr) return 0;
  if (length < 0 || length > kFrameSlotBytes) {
    // What follows depends on this frame: wait for the next intra frame.
    platform::debugPrint("player: drop frame, length %d exceeds the %d-byte slot", length, kFrameSlotBytes);
    keyFrameSeen_ = false;
    return 0;
  }
  queueHolder_ = FrameSlot{data, length, keyMark, codecId_.load()};
  if (queue_.push(queueHolder_)) framesQueued_.fetch_add(1);
  return 0;
}

void CVideoPlayer::updatePlayState() {
  const int32_t ready = queue_.readyCount();
  const int32_t fps = fps_.load();
  if (ready == 0) play_ = 0;
  if (ready > fps / 2) play_ = 1;
  if (fps <= 2) play_ = 1;
}

void CVideoPlayer::onTimer() {
  updatePlayState();
  if (play_.load() == 0) return;
  FrameSlot held;
  if (!queue_.pop(held, decodeBuffer_)) return;
  if (held.length == 0 || draw_.load() == 0) return;
  const std::span<const uint8_t> bytes(held.data, static_cast<size_t>(held.length));
  if (isH264(held.codec)) {
    const CDecoderFront::Planes planes = front_.pictureBufferPlanes();
    (void)front_.decodeH264(bytes, planes.y, planes.u, planes.v);
  } else {
    front_.decodeMpeg4(bytes, held.keyMark == 1);
  }
}

}  // namespace rv
