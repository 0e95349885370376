#pragma once
// The packet buffer: received stream bytes in, full 4,096-byte blocks out, oldest first.
//
// Threads: append runs on the receiving thread; frontBlock and popFront are called by one
// consumer at a time (a thread, or threads that take turns under a lock of their own);
// clear only while no consumer runs. Every call but the two counts of full blocks (which
// read an atomic copy) holds mutex_ for its whole run. The bytes behind frontBlock are read
// outside the lock: only the consumer removes full blocks, so they stay put until its own
// popFront.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace rv {

inline constexpr size_t kDataBlockBytes = 4096;

struct DataBlock {
  uint8_t data[kDataBlockBytes];
  uint32_t fill = 0;        // bytes stored, 0 to kDataBlockBytes
  uint32_t readOffset = 0;  // first unread byte; blocks are handed out whole, so always 0
};

class CDataBuffer {
 public:
  // At most `freeLimit` blocks are kept for reuse; new blocks are made only while fewer
  // than fullLimit / 2 are full, so no more than that many blocks ever exist.
  CDataBuffer(size_t freeLimit, size_t fullLimit);
  ~CDataBuffer();
  CDataBuffer(const CDataBuffer&) = delete;
  CDataBuffer& operator=(const CDataBuffer&) = delete;

  // True when every byte was stored; false when no block could be had. Bytes stored
  // before the buffer ran out stay in it.
  [[nodiscard]] bool append(const uint8_t* data, size_t length);
  bool hasFullBlocks() const;
  // The oldest full block's kDataBlockBytes bytes, or null.
  const uint8_t* frontBlock() const;
  void popFront();
  // Frees every block, the one being filled too.
  void clear();

  // Diagnostics and tests.
  size_t fullBlocks() const;
  size_t freeBlocks() const;
  size_t currentFill() const;  // bytes in the block being filled
  int64_t dataSize() const;    // bytes stored and not yet taken out

 private:
  std::unique_ptr<DataBlock> takeFreeBlock();  // mutex_ held

  const size_t freeLimit_;
  const size_t fullLimit_;
  mutable std::mutex mutex_;
  std::deque<std::unique_ptr<DataBlock>> free_;  // guarded by mutex_
  std::deque<std::unique_ptr<DataBlock>> full_;  // guarded by mutex_, oldest first
  std::unique_ptr<DataBlock> current_;           // guarded by mutex_; on neither list
  int64_t dataSize_ = 0;                         // guarded by mutex_
  // full_.size(), written under mutex_, for the polls that need no lock.
  std::atomic<size_t> fullCount_{0};
};

}  // namespace rv
