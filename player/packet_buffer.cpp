/*
 * Incoming bytes are packed into fixed-size blocks that circulate: append fills current_, a
 * completed block joins full_, and popFront takes it off and keeps it in free_ for reuse. The
 * consumer reads a block through frontBlock first and then releases it with popFront. A partly
 * filled block stays out of its sight until later input completes it.
 */
#include "player/packet_buffer.h"

#include <algorithm>
#include <cstring>

namespace rv {

CDataBuffer::CDataBuffer(size_t freeLimit, size_t fullLimit) : freeLimit_(freeLimit), fullLimit_(fullLimit) {}

CDataBuffer::~CDataBuffer() = default;

// A spare block is reused however many are full; the limit holds back only new ones. With
// fullLimit_ 10 and no spare, the fifth full block makes this return null and append fail.
std::unique_ptr<DataBlock> CDataBuffer::takeFreeBlock() {
  std::unique_ptr<DataBlock> block;
  if (!free_.empty()) {
    block = std::move(free_.front());
    free_.pop_front();
  } else if (full_.size() < fullLimit_ / 2) {
    block = std::make_unique<DataBlock>();
  } else {
    return nullptr;
  }
  block->fill = 0;
  block->readOffset = 0;
  return block;
}

bool CDataBuffer::append(const uint8_t* data, size_t length) {
  std::lock_guard lock(mutex_);
  if (!current_ && !(current_ = takeFreeBlock())) return false;
  size_t copied = 0;
  // Appending 5,000 bytes to an empty buffer puts 4,096 in one block, which moves to full_, and
  // 904 in the next.
  while (copied < length) {
    if (!current_ && !(current_ = takeFreeBlock())) return false;
    const size_t room = kDataBlockBytes - current_->fill;
    const size_t chunk = std::min(length - copied, room);
    std::memcpy(current_->data + current_->fill, data + copied, chunk);
    current_->fill += static_cast<uint32_t>(chunk);
    copied += chunk;
    dataSize_ += static_cast<int64_t>(chunk);
    if (current_->fill == kDataBlockBytes) {
      full_.push_back(std::move(current_));
      fullCount_ = full_.size();
    }
  }
  return true;
}

bool CDataBuffer::hasFullBlocks() const { return fullCount_.load() > 0; }

const uint8_t* CDataBuffer::frontBlock() const {
  std::lock_guard lock(mutex_);
  if (full_.empty()) return nullptr;
  return full_.front()->data + full_.front()->readOffset;
}

void CDataBuffer::popFront() {
  std::lock_guard lock(mutex_);
  if (full_.empty()) return;
  std::unique_ptr<DataBlock> block = std::move(full_.front());
  full_.pop_front();
  fullCount_ = full_.size();
  dataSize_ -= block->fill;
  // A block beyond freeLimit_ is not kept and is freed when this function returns.
  if (free_.size() < freeLimit_) free_.push_back(std::move(block));
}

void CDataBuffer::clear() {
  std::lock_guard lock(mutex_);
  free_.clear();
  full_.clear();
  fullCount_ = 0;
  current_.reset();
  dataSize_ = 0;
}

size_t CDataBuffer::fullBlocks() const { return fullCount_.load(); }

size_t CDataBuffer::freeBlocks() const {
  std::lock_guard lock(mutex_);
  return free_.size();
}

size_t CDataBuffer::currentFill() const {
  std::lock_guard lock(mutex_);
  return current_ ? current_->fill : 0;
}

int64_t CDataBuffer::dataSize() const {
  std::lock_guard lock(mutex_);
  return dataSize_;
}

}  // namespace rv
