#pragma once
// The playback engine: received stream bytes in, pictures drawn at the stream's frame rate.
//
//   inputData (receiving thread) -> packet buffer -> stream parser, frames from the first
//   intra frame on -> frame queue -> periodic timer: one frame per tick, decoded and drawn
//
// Playing starts once more than half a second of frames is queued and pauses when the
// queue runs empty, so network jitter is absorbed at the cost of that much delay.
//
// Who parses: inputData parses the full blocks itself, on the receiving thread, for as long
// as the frame queue has room; a thread hand-off per block or frame would cost more than
// the parsing. A frame that finds the queue full must wait, which the receiving thread may
// not do, so inputData then hands the parser over to the decode thread, which waits for room
// and parses the blocks stored meanwhile until none is left, then hands it back. Blocks
// keep their order either way, as only the holder of parseMutex_ parses.
//
// Threads: start, stop, close and openDecoders on an owner's thread, serialised by
// lifecycle_; inputData on the receiving thread; the stream parser, the frame waiting for a
// slot and the packet buffer's consuming side are guarded by parseMutex_, which is never
// held across a wait; the timer thread owns the decoder front's pictures and decodes each
// frame in its queue slot. The flags below are shared without a lock and are atomic.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/periodic_timer.h"
#include "platform/thread.h"
#include "platform/video_surface.h"
#include "player/decoder_front.h"
#include "player/display.h"
#include "player/frame_packet.h"
#include "player/frame_queue.h"
#include "player/packet_buffer.h"
#include "player/renderer.h"
#include "player/stream_parser.h"

namespace rv {

inline constexpr int32_t kDefaultFrameRate = 5;
inline constexpr int32_t kMaxFrameRate = 100;
inline constexpr int32_t kFrameSlotBytes = 51200;
inline constexpr size_t kPacketFreeBlockLimit = 32;
inline constexpr size_t kPacketFullBlockLimit = 128;
// Frames of this size are never queued (they do not fit the picture path of the display),
// nor anything that predicts from such an intra frame.
inline constexpr int32_t kUnplayedWidth = 704;
inline constexpr int32_t kUnplayedHeight = 576;

// A caller's or stream's frame rate, or the default when it is not a usable one.
int32_t saneFrameRate(int32_t fps);
// Timer period and queue slots for a (sane) frame rate.
int32_t timerPeriodMs(int32_t fps);
int32_t frameQueueSlots(int32_t fps);

class CVideoPlayer {
 public:
  static constexpr int32_t kStarted = 1;
  static constexpr int32_t kStartFailed = 0;
  static constexpr int32_t kAccepted = 0;
  static constexpr int32_t kRefused = 1;

  // `clock` drives the presentation timer (null: the steady clock) and outlives the player.
  explicit CVideoPlayer(platform::TimerClock* clock = nullptr);
  ~CVideoPlayer();
  CVideoPlayer(const CVideoPlayer&) = delete;
  CVideoPlayer& operator=(const CVideoPlayer&) = delete;

  // XviD's create result: 0 on success, negative on failure.
  int32_t openDecoders(int32_t processorFlag, int32_t debugLevel);

  // Starts a stream drawn into `window` through a GDI renderer. A stream that runs is
  // stopped first. kStarted, or kStartFailed when the renderer, the timer or the decode
  // thread could not be made (nothing is left running then).
  int32_t start(void* user, std::weak_ptr<platform::VideoSurface> window, int32_t width, int32_t height, int32_t fps);
  // The same with a renderer that is initialised already (another output).
  int32_t start(std::unique_ptr<CRenderer> renderer, int32_t fps);
  // Ends the stream: the decode thread and the timer are woken and joined, then the
  // buffers are emptied, the parser goes back to detection and the renderer is released.
  // 1. Harmless when stopped.
  int32_t stop();
  // Stops and closes the decoders.
  void close();

  // kRefused for null data, no bytes, a stopped player or a full packet buffer.
  int32_t inputData(const uint8_t* data, size_t length);

  int32_t frameRate() const { return fps_.load(); }
  void setRotate(int32_t flag) { rotate_ = flag; }
  void enableDraw(int32_t flag) { draw_ = flag; }

  // Observers, for diagnostics and tests.
  bool running() const { return !stop_.load(); }
  int32_t playFlag() const { return play_.load(); }
  FrameCodec codecId() const { return codecId_.load(); }
  bool keyFrameSeen() const { return keyFrameSeen_.load(); }
  bool overflow() const { return overflow_.load(); }
  uint64_t framesQueued() const { return framesQueued_.load(); }
  uint64_t picturesDrawn() const { return picturesDrawn_.load(); }
  uint64_t inputRefusals() const { return inputRefusals_.load(); }
  // Times inputData left the parsing to the decode thread because the queue was full.
  uint64_t handOvers() const { return handOvers_.load(); }
  bool parsingHandedOver() const { return handedOver_.load(); }
  int32_t readyFrames() const { return queue_.readyCount(); }
  const CDataBuffer& packetBuffer() const { return packets_; }
  // A consumer other than the timer may take frames (benchmarks of the input side).
  CFrameQueue& frameQueue() { return queue_; }

 private:
  class CountingRenderer;

  int32_t startLocked(std::unique_ptr<CRenderer> renderer, int32_t fps);
  int32_t stopLocked();

  enum class Parsed { kAll, kNoRoom };

  void parseOnInputThread();
  void decodeThread();
  void waitForHandOver();
  void parseHandedOver();
  Parsed parseBlocks();
  bool pushHeldFrame();
  void handleFrame(const FramePacket& frame);
  void queueFrame(const uint8_t* data, int32_t length, int32_t keyMark);
  void onTimer();
  void updatePlayState();
  void decodeHeld();

  std::mutex lifecycle_;  // serialises start, stop, close and openDecoders
  std::mutex input_;      // orders inputData's stop check and append against stop

  // Shared between threads.
  std::atomic<bool> stop_{true};
  std::atomic<bool> keyFrameSeen_{false};
  std::atomic<bool> overflow_{false};
  std::atomic<int32_t> fps_{kDefaultFrameRate};
  std::atomic<int32_t> rotate_{0};
  std::atomic<int32_t> play_{0};
  std::atomic<int32_t> draw_{1};
  std::atomic<FrameCodec> codecId_{};
  std::atomic<uint64_t> framesQueued_{0};
  std::atomic<uint64_t> picturesDrawn_{0};
  std::atomic<uint64_t> inputRefusals_{0};
  std::atomic<uint64_t> handOvers_{0};

  CDataBuffer packets_{kPacketFreeBlockLimit, kPacketFullBlockLimit};
  CFrameQueue queue_;
  CDisplay display_;
  CDecoderFront front_{display_, rotate_};

  std::mutex parseMutex_;
  CStreamParser parser_{kStreamUndetermined};  // guarded by parseMutex_
  // Guarded by parseMutex_: a frame handed out by the parser and not yet queued (its bytes
  // are the parser's or the front block's until the next feed or popFront), and whether the
  // front block is in the parser with frames perhaps still to come.
  FrameSlot queueHolder_;
  bool holding_ = false;
  bool blockFed_ = false;
  // Set by inputData when a frame found no room; cleared by the decode thread once it has
  // parsed every stored block. While set, inputData only stores.
  std::atomic<bool> handedOver_{false};

  std::mutex wakeMutex_;
  std::condition_variable wake_;  // stop and a hand-over wake the decode thread's wait

  platform::PeriodicTimer timer_;
  platform::Thread decoder_;
};

}  // namespace rv
