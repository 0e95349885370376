/*
 * Bytes are copied in behind the fill level; a reader looks at them through head() and length(),
 * then calls consume() to step past what it used.
 */
#include "media/byte_fifo.h"

#include <cstring>

#include "platform/debug_log.h"

namespace rv {

CFifoBuffer::CFifoBuffer() : data_(static_cast<size_t>(kBytes) + 1, 0) {}

int32_t CFifoBuffer::append(const uint8_t* bytes, int32_t n) {
  ScopedLock lock(section_);
  if (n < 0 || (n > 0 && bytes == nullptr)) return kFailed;
  constexpr int64_t kLast = kBytes - 1;
  // With read_ 200000, fill_ 262000 and n 1000, the sum 263000 passes 262143, but 62000 unread
  // plus 1000 fit once moved down.
  if (static_cast<int64_t>(fill_) + n > kLast) {
    const int32_t unread = fill_ - read_;
    if (static_cast<int64_t>(unread) + n > kLast) {
      platform::debugPrint("warning: drop fifo-Buffer data, due to length-exceed. \n");
      read_ = 0;
      fill_ = 0;
      data_[0] = 0;
      return kFailed;
    }
    std::memmove(data_.data(), data_.data() + read_, static_cast<size_t>(unread));
    read_ = 0;
    fill_ = unread;
  }
  if (n > 0) std::memcpy(data_.data() + fill_, bytes, static_cast<size_t>(n));
  fill_ += n;
  data_[static_cast<size_t>(fill_)] = 0;
  return kOk;
}

int32_t CFifoBuffer::consume(int32_t n) {
  ScopedLock lock(section_);
  if (n < 0 || n > fill_ - read_ || static_cast<int64_t>(read_) + n >= kBytes) return kFailed;
  read_ += n;
  return kOk;
}

// The lock ends on return, so use the pointer before the next append, which may move or overwrite
// these bytes.
const uint8_t* CFifoBuffer::head() {
  ScopedLock lock(section_);
  return data_.data() + read_;
}

int32_t CFifoBuffer::length() {
  ScopedLock lock(section_);
  return fill_ - read_;
}

}  // namespace rv
