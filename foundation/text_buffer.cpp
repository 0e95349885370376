/*
 * Appends text to a heap block that reserve replaces with a larger one when room runs out, so
 * pointers taken from data go stale. reserve also makes the first block, so appending works
 * without init.
 */
#include "foundation/text_buffer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace rv {

void CTextBuffer::init(int32_t growStep) {
  step = growStep == 0 ? kDefaultStep : growStep;
  data = std::make_unique<char[]>(static_cast<size_t>(step));  // value-initialised: zero-filled
  capacity = step;
  used = 0;
}

void CTextBuffer::free() {
  data.reset();
  capacity = used = step = 0;
}

void CTextBuffer::reserve(int32_t n) {
  // Exactly n free bytes still grow the block: with capacity 1024 and used 1000, a request for 23
  // changes nothing, but 24 grows it.
  if (n <= 0 || n < capacity - used) return;
  if (step <= 0) step = kDefaultStep;
  int32_t grown = capacity + step + (n >= step ? n : 0);
  auto block = std::make_unique<char[]>(static_cast<size_t>(grown));
  if (data && used > 0) std::memcpy(block.get(), data.get(), static_cast<size_t>(used));
  data = std::move(block);
  capacity = grown;
}

void CTextBuffer::appendInt64(int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters plus the terminator.
  reserve(30);
  int n = std::snprintf(data.get() + used, static_cast<size_t>(capacity - used), "%" PRId64, value);
  if (n > 0) used += std::min(n, capacity - used - 1);
}

void CTextBuffer::append(std::string_view text) {
  if (text.empty()) return;
  reserve(static_cast<int32_t>(text.size()) + 1);
  std::memcpy(data.get() + used, text.data(), text.size());
  used += static_cast<int32_t>(text.size());
  data[static_cast<size_t>(used)] = '\0';
}

std::string CTextBuffer::toString() const { return data ? std::string(data.get()) : std::string(); }

}  // namespace rv
