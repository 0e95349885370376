#pragma once
// The frame queue: whole undecoded frames from the decode thread to the presentation
// timer, oldest first, in a fixed number of fixed-size slots allocated once per stream.
// A push waits (blocked, not polling) while fewer than two slots are free, so the producer is slowed down to the
// consumer's pace and at most slot count - 1 frames are ready at a time.
//
// Threads: push on the producing thread, pop on the consuming thread, both under mutex_.
// allocate and release run on the owner's thread while neither of the others runs
// (release takes the lock all the same). readyCount may be read from anywhere without the
// lock. setRunning(false) makes a push that waits for room give up at once.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "player/frame_packet.h"

namespace rv {

// One frame: what a push copies in, what a pop copies out (with its bytes).
struct FrameSlot {
  const uint8_t* data = nullptr;
  int32_t length = 0;
  int32_t keyMark = 0;  // 1 for an intra frame
  FrameCodec codec{};   // the codec the frame must be decoded with
};

class CFrameQueue {
 public:
  CFrameQueue() = default;
  ~CFrameQueue();
  CFrameQueue(const CFrameQueue&) = delete;
  CFrameQueue& operator=(const CFrameQueue&) = delete;

  // `count` slots of `size` bytes, all free. An allocated queue is released first. 0.
  int32_t allocate(int32_t count, int32_t size);
  // True when the frame was queued; false when it is longer than a slot, when no slot
  // is free, when the queue holds no slots, or when running was cleared while waiting.
  [[nodiscard]] bool push(const FrameSlot& frame);
  // push without the wait: kNoRoom where push would wait, so that a producer which must not
  // block (the receiving thread) can leave the frame to one that may.
  enum class PushResult { kPushed, kNoRoom, kRefused };
  [[nodiscard]] PushResult tryPush(const FrameSlot& frame);
  // Waits (blocked) until `free` slots are free, and at least as many as a push needs, so a
  // producer held back by a full queue can be woken once for several frames rather than at
  // every pop. One such producer at a time. False when running is cleared or the queue holds
  // no slots.
  [[nodiscard]] bool waitForRoom(int32_t free);
  // Copies the oldest ready frame into `buffer` and describes it in `holder` (data points
  // into `buffer`). False, leaving `holder` as it was, when nothing is ready. A frame that
  // does not fit `buffer` is dropped.
  [[nodiscard]] bool pop(FrameSlot& holder, std::span<uint8_t> buffer);
  // The oldest ready frame lent in place, for a consumer that reads it once: `holder.data`
  // points into its slot, which is the borrower's (neither free nor ready) until giveBack.
  // One borrow at a time. False, leaving `holder` as it was, when nothing is ready or a
  // borrowed frame has not been given back.
  [[nodiscard]] bool borrow(FrameSlot& holder);
  // Ends the borrow: the slot is free again. Harmless without one.
  void giveBack();
  // pop for a consumer of its own (not the presentation timer): waits up to `timeout` for a
  // frame; false at once when running is cleared and nothing is ready.
  [[nodiscard]] bool popWait(FrameSlot& holder, std::span<uint8_t> buffer, std::chrono::milliseconds timeout);
  // For a consumer of its own that takes frames in batches, one such consumer at a time:
  // waits up to `timeout` until at least `count` frames are ready (1 to slot count - 1).
  // Pushes wake it only when that many are, not at every frame. False when the time ran out,
  // or running was cleared, with fewer ready.
  [[nodiscard]] bool waitReady(int32_t count, std::chrono::milliseconds timeout);
  // Frees the slots; the queue then holds nothing until the next allocate. 0.
  int32_t release();

  void setRunning(bool running);
  bool running() const { return running_.load(); }
  int32_t readyCount() const { return readyCount_.load(std::memory_order_relaxed); }
  int32_t freeCount() const;
  int32_t slotCount() const { return slotCount_.load(); }
  int32_t slotSize() const { return slotSize_.load(); }
  bool allocated() const { return allocated_.load(); }

 private:
  // First in, first out list of slot indices of fixed capacity.
  class SlotList {
   public:
    void reset(size_t capacity);
    void pushHead(int32_t slot);
    int32_t popTail();  // -1 when empty
    int32_t count() const { return count_; }

   private:
    std::vector<int32_t> ring_;
    size_t tail_ = 0;
    int32_t count_ = 0;
  };

  struct Slot {
    int32_t length = 0;
    int32_t keyMark = 0;
    FrameCodec codec{};
  };

  PushResult pushFrame(const FrameSlot& frame, bool wait);
  bool hasRoom() const { return free_.count() >= kMinFreeForPush; }  // mutex_ held

  // A push always leaves this many slots free minus one.
  static constexpr int32_t kMinFreeForPush = 2;

  uint8_t* slotData(int32_t slot) { return memory_.get() + static_cast<size_t>(slot) * static_cast<size_t>(slotSize_); }

  std::atomic<bool> running_{true};
  std::atomic<bool> allocated_{false};
  std::atomic<int32_t> slotCount_{0};
  std::atomic<int32_t> slotSize_{0};
  std::atomic<int32_t> readyCount_{0};  // mirrors ready_.count() for lock-free readers

  mutable std::mutex mutex_;
  std::condition_variable slotFreed_;   // a pop freed freeWanted_ slots, or running was cleared
  std::condition_variable frameReady_;  // a push made readyWanted_ frames ready, or running was cleared
  std::unique_ptr<uint8_t[]> memory_;   // guarded by mutex_: slot count x slot size bytes
  std::vector<Slot> slots_;             // guarded by mutex_
  SlotList free_;                       // guarded by mutex_
  SlotList ready_;                      // guarded by mutex_
  int32_t readyWanted_ = 0;             // guarded by mutex_: what a waitReady waits for, or 0
  int32_t borrowed_ = -1;               // guarded by mutex_: the slot lent out, or -1
  int32_t freeWanted_ = 0;              // guarded by mutex_: free slots a waiting producer needs, or 0
};

}  // namespace rv
