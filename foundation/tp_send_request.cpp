/*
 * Carries a request through one use: assign copies the bytes, advance moves offset_ over them, and
 * resetForReuse empties it.
 */
#include "foundation/tp_send_request.h"

namespace rv {

void TPSendRequest::assign(int32_t conn, int32_t sock, uint16_t seq, const uint8_t* data, int32_t length) {
  connection = conn;
  socket = sock;
  sequence = seq;
  inProgress = false;
  offset_ = 0;
  if (data == nullptr || length <= 0) {
    bytes_.clear();
    return;
  }
  bytes_.assign(data, data + length);
}

void TPSendRequest::advance(int32_t n) {
  if (n <= 0) return;
  const size_t step = static_cast<size_t>(n);
  // Comparing with what remains keeps offset_ in range: 10 bytes at offset 4, advanced by 8, stop
  // at 10.
  offset_ = step >= bytes_.size() - offset_ ? bytes_.size() : offset_ + step;
}

void TPSendRequest::resetForReuse() {
  inProgress = false;
  offset_ = 0;
  bytes_.clear();
  // clear() keeps the capacity; the swap frees it.
  if (bytes_.capacity() > kKeptCapacity) std::vector<uint8_t>().swap(bytes_);
}

}  // namespace rv
