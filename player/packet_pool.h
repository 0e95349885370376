#pragma once
// The frame packets of one parser: a ready list and a free list, both first in, first out.
// Used by the parser's thread only (the decode thread); no locks.

#include <deque>
#include <memory>
#include <vector>

#include "player/frame_packet.h"

namespace rv {

class CPacketPool {
 public:
  static constexpr size_t kInitialPackets = 100;

  CPacketPool();
  CPacketPool(const CPacketPool&) = delete;
  CPacketPool& operator=(const CPacketPool&) = delete;

  // The oldest free packet, zeroed so that nothing leaks from its previous use; the pool
  // grows when the free list is empty. A reused packet could keep the fields its parser
  // does not set; zeroing is the safer form: no stale size, time or codec of an earlier
  // frame reaches the player, and no parser relies on a field it did not set.
  FramePacket* takeFreePacket();
  FramePacket* popReadyPacket();
  void pushReady(FramePacket* packet) { ready_.push_back(packet); }
  void pushFree(FramePacket* packet) { free_.push_back(packet); }
  void recycleReady();
  bool hasReady() const { return !ready_.empty(); }
  size_t readyCount() const { return ready_.size(); }

 private:
  std::vector<std::unique_ptr<FramePacket>> storage_;  // owns every packet ever made
  std::deque<FramePacket*> ready_;
  std::deque<FramePacket*> free_;
};

}  // namespace rv
