#pragma once
// A byte fifo in which a TCP byte stream waits until whole packets can be cut from it.
// The unread bytes lie between the read position and the fill level, and a zero byte
// always follows the last one. Unread bytes move to the start only when a new chunk does
// not fit behind the fill level; a chunk that does not fit even then empties the fifo.
// The fifo's section guards its positions.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "foundation/critical_section.h"

namespace rv {

class CFifoBuffer {
 public:
  static constexpr int32_t kBytes = 262144;
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kFailed = -1;

  CFifoBuffer();
  CFifoBuffer(const CFifoBuffer&) = delete;
  CFifoBuffer& operator=(const CFifoBuffer&) = delete;

  // kFailed when the unread bytes and the new ones together pass kBytes - 1: both are
  // dropped, the fifo is empty afterwards.
  [[nodiscard]] int32_t append(const uint8_t* bytes, int32_t n);
  // kFailed for a negative n or one past the unread bytes.
  [[nodiscard]] int32_t consume(int32_t n);
  const uint8_t* head();
  int32_t length();

 private:
  CriticalSection section_;
  std::vector<uint8_t> data_;  // kBytes + 1: room for the closing zero
  int32_t read_ = 0;           // guarded by section_
  int32_t fill_ = 0;           // guarded by section_
};

}  // namespace rv
