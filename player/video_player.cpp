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

CVideoPlayer::CVideoPlayer(platform::TimerClock* clock) : timer_(clock) {}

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

  {
    // No inputData parses any more (stop_ was set under input_) and the decode thread is
    // gone; the lock is for the record.
    std::lock_guard parseLock(parseMutex_);
    packets_.clear();
    (void)parser_.reset(0, kStreamUndetermined);
    holding_ = false;
    blockFed_ = false;
    handedOver_ = false;
  }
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
  if (!stored) {
    overflow_ = true;
    inputRefusals_.fetch_add(1);
  } else if (packets_.fullBlocks() < kPacketFullBlockLimit) {
    overflow_ = false;
  }
  // Under input_, so a stop (which sets stop_ under it) never overlaps this parse, nor
  // does a start's allocation of the queue. A parse that gave nothing back ended with no
  // frame held and no block in the parser, so only a full block gives it work: most pieces
  // fill a block without completing it and need not take parseMutex_.
  if (!handedOver_.load() && packets_.hasFullBlocks()) parseOnInputThread();
  return stored ? kAccepted : kRefused;
}

void CVideoPlayer::parseOnInputThread() {
  std::lock_guard parse(parseMutex_);
  if (handedOver_.load() || parseBlocks() == Parsed::kAll) return;
  handedOver_ = true;
  handOvers_.fetch_add(1);
  { std::lock_guard wakeLock(wakeMutex_); }
  wake_.notify_one();
}

void CVideoPlayer::waitForHandOver() {
  std::unique_lock lock(wakeMutex_);
  // A hand-over and a stop set their flag before they notify under wakeMutex_: no time-out
  // is needed to notice either.
  wake_.wait(lock, [this] { return stop_.load() || handedOver_.load(); });
}

// The queue was full: the wait is for a quarter of it to be free (at least room for one
// frame), so the thread resumes once per several frames taken, not at every tick.
void CVideoPlayer::decodeThread() {
  while (!stop_.load()) {
    waitForHandOver();
    // Only a stop clears the queue's running flag, so a false here is the end.
    if (stop_.load() || !queue_.waitForRoom(queue_.slotCount() / 4)) return;
    std::lock_guard parse(parseMutex_);
    parseHandedOver();
  }
}

// parseMutex_ held. Gives the parser back once no stored block is left. A block stored
// after the last look, by an inputData that still saw the flag set, is found by the look
// after the flag is cleared; one stored later is parsed by its own inputData.
void CVideoPlayer::parseHandedOver() {
  while (parseBlocks() == Parsed::kAll) {
    handedOver_ = false;
    if (!packets_.hasFullBlocks()) return;
    handedOver_ = true;
  }
}

// parseMutex_ held. Parses every full block, oldest first, queueing what the gate lets
// through, and stops at a frame that finds no room (held for the next call).
CVideoPlayer::Parsed CVideoPlayer::parseBlocks() {
  while (!stop_.load()) {
    if (holding_ && !pushHeldFrame()) return Parsed::kNoRoom;
    if (blockFed_) {
      if (const FramePacket* frame = parser_.nextFrame()) {
        handleFrame(*frame);
        continue;
      }
      packets_.popFront();
      blockFed_ = false;
    }
    const uint8_t* block = packets_.frontBlock();
    if (block == nullptr) break;
    (void)parser_.feed(block, kDataBlockBytes);
    blockFed_ = true;
  }
  return Parsed::kAll;
}

// parseMutex_ held. False while the queue has no room; a refused frame is dropped.
bool CVideoPlayer::pushHeldFrame() {
  const CFrameQueue::PushResult pushed = queue_.tryPush(queueHolder_);
  if (pushed == CFrameQueue::PushResult::kNoRoom) return false;
  if (pushed == CFrameQueue::PushResult::kPushed) framesQueued_.fetch_add(1);
  holding_ = false;
  return true;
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
    if (played) queueFrame(f.payload, f.payloadLength, 1);
    return;
  }
  if (keyFrameSeen_.load() && !overflow_.load() && f.kind == kKindVideo && !isUnplayedSize(f))
    queueFrame(f.payload, f.payloadLength, 0);
}

// parseMutex_ held. The frame is pushed by parseBlocks before the parser goes on.
void CVideoPlayer::queueFrame(const uint8_t* data, int32_t length, int32_t keyMark) {
  if (data == nullptr) return;
  if (length < 0 || length > kFrameSlotBytes) {
    // What follows depends on this frame: wait for the next intra frame.
    platform::debugPrint("player: drop frame, length %d exceeds the %d-byte slot", length, kFrameSlotBytes);
    keyFrameSeen_ = false;
    return;
  }
  queueHolder_ = FrameSlot{data, length, keyMark, codecId_.load()};
  holding_ = true;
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
  // Decoded from its slot: the decoders copy their input into padded buffers of their own,
  // so a copy out of the queue first would be one copy too many.
  if (!queue_.borrow(held)) return;
  struct GiveBack {
    CFrameQueue& queue;
    ~GiveBack() { queue.giveBack(); }
  } giveBack{queue_};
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
