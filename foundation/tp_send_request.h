#pragma once
// One queued send of a TP socket. The request holds its own copy of the bytes, so the
// caller of `send` may reuse its buffer as soon as the call returns; the copy lives until
// the bytes are written or the request is dropped. Requests come from the socket's pool and
// keep their buffer's capacity across uses, so a steady stream of sends allocates nothing
// once the pool has warmed up. Guarded by the owning socket's lock.

#include <cstdint>
#include <deque>
#include <vector>

#include "foundation/object_pool.h"
#include "foundation/ref_object.h"

namespace rv {

class TPSendRequest final : public CPooledObject {
 public:
  explicit TPSendRequest(CObjectPool* pool) : CPooledObject(pool) {}

  // Fills the request for one use; copies `length` bytes from `data` (null only with 0).
  void assign(int32_t connection, int32_t socket, uint16_t sequence, const uint8_t* data, int32_t length);

  const uint8_t* data() const { return bytes_.data() + offset_; }
  int32_t remaining() const { return static_cast<int32_t>(bytes_.size() - offset_); }
  // Marks `n` more bytes as written (clamped to what remains).
  void advance(int32_t n);

  int32_t connection = 0;   // the first argument of send, handed back unchanged
  int32_t socket = -1;      // the connection's socket when the request was queued
  int32_t sequence = 0;     // a uint16 handed back by send
  bool inProgress = false;  // part of it has gone out

 protected:
  void resetForReuse() override;

 private:
  // Buffers grown past this by one large send are given back rather than kept in the pool.
  static constexpr size_t kKeptCapacity = 256 * 1024;

  std::vector<uint8_t> bytes_;
  size_t offset_ = 0;
};

// Holds one reference per queued request; dropping an entry gives it back to its pool.
using TPSendQueue = std::deque<RefPtr<TPSendRequest>>;

}  // namespace rv
