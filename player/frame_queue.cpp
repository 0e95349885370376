#include "player/frame_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/debug_log.h"

namespace rv {

void CFrameQueue::SlotList::reset(size_t capacity) {
  ring_.assign(capacity, -1);
  tail_ = 0;
  count_ = 0;
}

void CFrameQueue::SlotList::pushHead(int32_t slot) {
  if (static_cast<size_t>(count_) >= ring_.size()) return;
  ring_[(tail_ + static_cast<size_t>(count_)) % ring_.size()] = slot;
  ++count_;
}

int32_t CFrameQueue::SlotList::popTail() {
  if (count_ == 0) return -1;
  const int32_t slot = ring_[tail_];
  tail_ = (tail_ + 1) % ring_.size();
  --count_;
  return slot;
}

CFrameQueue::~CFrameQueue() { (void)release(); }

int32_t CFrameQueue::allocate(int32_t count, int32_t size) {
  (void)release();
  if (count <= 0 || size <= 0) return 0;
  std::lock_guard lock(mutex_);
  slotCount_ = count;
  slotSize_ = size;
  memory_ = std::make_unique<uint8_t[]>(static_cast<size_t>(count) * static_cast<size_t>(size));
  slots_.assign(static_cast<size_t>(count), Slot{});
  free_.reset(static_cast<size_t>(count));
  ready_.reset(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) free_.pushHead(i);
  borrowed_ = -1;
  readyCount_ = 0;
  allocated_ = true;
  return 0;
}

bool CFrameQueue::push(const FrameSlot& frame) { return pushFrame(frame, true) == PushResult::kPushed; }

CFrameQueue::PushResult CFrameQueue::tryPush(const FrameSlot& frame) { return pushFrame(frame, false); }

bool CFrameQueue::waitForRoom(int32_t free) {
  std::unique_lock lock(mutex_);
  const int32_t wanted = std::clamp(free, kMinFreeForPush, std::max(kMinFreeForPush, slotCount_.load()));
  freeWanted_ = wanted;
  slotFreed_.wait(lock, [&] { return free_.count() >= wanted || !running_.load() || !allocated_.load(); });
  freeWanted_ = 0;
  return hasRoom() && running_.load() && allocated_.load();
}

CFrameQueue::PushResult CFrameQueue::pushFrame(const FrameSlot& frame, bool wait) {
  if (!allocated_.load()) return PushResult::kRefused;
  if (frame.length < 0 || frame.length > slotSize_.load() || (frame.length > 0 && frame.data == nullptr)) {
    platform::debugPrint("frame queue: drop frame, length %d exceeds the %d-byte slot", frame.length, slotSize_.load());
    return PushResult::kRefused;
  }
  // Every change of the free list, of running and of the allocation is made under mutex_
  // and notified, so the wait needs no time-out.
  std::unique_lock lock(mutex_);
  while (!hasRoom()) {
    if (!running_.load() || !allocated_.load()) return PushResult::kRefused;
    if (!wait) return PushResult::kNoRoom;
    freeWanted_ = kMinFreeForPush;
    slotFreed_.wait(lock);
    freeWanted_ = 0;
  }
  const int32_t slot = free_.popTail();
  if (slot < 0) return PushResult::kRefused;
  slots_[static_cast<size_t>(slot)] = Slot{frame.length, frame.keyMark, frame.codec};
  uint8_t* to = slotData(slot);
  // The slot is on neither list now: it is the pusher's alone while the bytes go in, and
  // a pop of another frame need not wait for the copy.
  lock.unlock();
  if (frame.length > 0) std::memcpy(to, frame.data, static_cast<size_t>(frame.length));
  lock.lock();
  ready_.pushHead(slot);
  readyCount_ = ready_.count();
  const bool wake = readyWanted_ > 0 && ready_.count() >= readyWanted_;
  // Notified after the unlock, so the woken consumer does not block on mutex_ at once.
  lock.unlock();
  if (wake) frameReady_.notify_all();
  return PushResult::kPushed;
}

bool CFrameQueue::popWait(FrameSlot& holder, std::span<uint8_t> buffer, std::chrono::milliseconds timeout) {
  return waitReady(1, timeout) && pop(holder, buffer);
}

bool CFrameQueue::waitReady(int32_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  readyWanted_ = count;
  (void)frameReady_.wait_for(lock, timeout, [&] { return ready_.count() >= count || !running_.load(); });
  readyWanted_ = 0;
  return ready_.count() >= count;
}

bool CFrameQueue::borrow(FrameSlot& holder) {
  if (readyCount_.load() == 0) return false;
  std::lock_guard lock(mutex_);
  if (!allocated_.load() || borrowed_ >= 0) return false;
  const int32_t slot = ready_.popTail();
  if (slot < 0) return false;
  readyCount_ = ready_.count();
  borrowed_ = slot;
  const Slot& s = slots_[static_cast<size_t>(slot)];
  holder = FrameSlot{slotData(slot), s.length, s.keyMark, s.codec};
  return true;
}

void CFrameQueue::giveBack() {
  std::unique_lock lock(mutex_);
  if (borrowed_ < 0) return;
  free_.pushHead(borrowed_);
  borrowed_ = -1;
  const bool wake = freeWanted_ > 0 && free_.count() >= freeWanted_;
  lock.unlock();
  if (wake) slotFreed_.notify_all();
}

bool CFrameQueue::pop(FrameSlot& holder, std::span<uint8_t> buffer) {
  // Most ticks of a paused or starved player find nothing: no need to lock for that.
  if (readyCount_.load() == 0) return false;
  std::unique_lock lock(mutex_);
  if (!allocated_.load()) return false;
  const int32_t slot = ready_.popTail();
  if (slot < 0) return false;
  const Slot s = slots_[static_cast<size_t>(slot)];
  const uint8_t* from = slotData(slot);
  readyCount_ = ready_.count();
  // As in push: the slot is the popper's alone during the copy.
  lock.unlock();
  const bool fits = static_cast<size_t>(s.length) <= buffer.size();
  if (fits) {
    if (s.length > 0) std::memcpy(buffer.data(), from, static_cast<size_t>(s.length));
    holder = FrameSlot{buffer.data(), s.length, s.keyMark, s.codec};
  } else {
    platform::debugPrint("frame queue: drop frame, length %d exceeds the %zu-byte holder", s.length, buffer.size());
  }
  lock.lock();
  free_.pushHead(slot);
  readyCount_ = ready_.count();
  // Notified after the unlock, and only when the waiter's count is reached: a push woken
  // while the lock is still held would wake only to block on the lock.
  const bool wake = freeWanted_ > 0 && free_.count() >= freeWanted_;
  lock.unlock();
  if (wake) slotFreed_.notify_all();
  return fits;
}

int32_t CFrameQueue::release() {
  if (!allocated_.load()) return 0;
  std::lock_guard lock(mutex_);
  memory_.reset();
  slots_.clear();
  free_.reset(0);
  ready_.reset(0);
  borrowed_ = -1;
  readyCount_ = 0;
  slotCount_ = 0;
  slotSize_ = 0;
  allocated_ = false;
  slotFreed_.notify_all();
  frameReady_.notify_all();
  return 0;
}

void CFrameQueue::setRunning(bool running) {
  {
    std::lock_guard lock(mutex_);
    running_ = running;
  }
  slotFreed_.notify_all();
  frameReady_.notify_all();
}

int32_t CFrameQueue::freeCount() const {
  std::lock_guard lock(mutex_);
  return free_.count();
}

}  // namespace rv
