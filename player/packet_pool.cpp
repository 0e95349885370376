/*
 * Packets circulate as raw pointers between the free list, the parser and the ready list, while
 * storage_ keeps ownership throughout.
 */
#include "player/packet_pool.h"

namespace rv {

CPacketPool::CPacketPool() {
  storage_.reserve(kInitialPackets);
  for (size_t i = 0; i < kInitialPackets; ++i) {
    storage_.push_back(std::make_unique<FramePacket>());
    free_.push_back(storage_.back().get());
  }
}

FramePacket* CPacketPool::takeFreePacket() {
  FramePacket* packet;
  if (free_.empty()) {
    // Growing storage_ moves only the owning pointers, so packet addresses already handed out stay
    // valid.
    storage_.push_back(std::make_unique<FramePacket>());
    packet = storage_.back().get();
  } else {
    packet = free_.front();
    free_.pop_front();
  }
  *packet = FramePacket{};
  return packet;
}

// The packet is then on neither list, so recycleReady cannot reclaim it; pushFree must return it.
FramePacket* CPacketPool::popReadyPacket() {
  if (ready_.empty()) return nullptr;
  FramePacket* packet = ready_.front();
  ready_.pop_front();
  return packet;
}

void CPacketPool::recycleReady() {
  while (!ready_.empty()) {
    free_.push_back(ready_.front());
    ready_.pop_front();
  }
}

}  // namespace rv
