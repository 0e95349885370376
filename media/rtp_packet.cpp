/*
 * Counts references to a packet, works out where its payload lies from the header bits, and resets
 * it for reuse. Lengths come from the packet's own bytes unless a payload offset was set.
 */
#include "media/rtp_packet.h"

#include <algorithm>

#include "foundation/byte_reader.h"
#include "media/rtp_packet_pool.h"
#include "platform/debug_log.h"

namespace rv {

RTPPacket::RTPPacket() : data_(kCapacity, 0) { data_[0] = kVersion2; }

int32_t RTPPacket::AddRef() {
  ScopedLock lock(countSection_);
  return ++ref_;
}

int32_t RTPPacket::Release() {
  int32_t now;
  {
    // The lock ends before the packet is pooled or deleted, because the section is a member of the
    // packet and another thread may take a pooled one at once.
    ScopedLock lock(countSection_);
    now = --ref_;
  }
  if (now == 0) {
    if (pool_ != nullptr) {
      clear();
      pool_->put(this);
    } else {
      delete this;
    }
  } else if (now < 0) {
    platform::debugPrint("error! : RTPPacket->_ref < 0 !! \n");
  }
  return now;
}

int32_t RTPPacket::refCount() {
  ScopedLock lock(countSection_);
  return ref_;
}

uint16_t RTPPacket::sequenceNumber() const { return static_cast<uint16_t>(be16(data_.data() + 2)); }

int32_t RTPPacket::extensionLength() const {
  if (!hasExtension()) return 0;
  // Skips the fixed header, the CSRC list and the two profile bytes.
  const size_t at = 14 + 4 * static_cast<size_t>(csrcCount());
  return static_cast<int32_t>(be16(data_.data() + at));
}

int32_t RTPPacket::headerLength() const {
  int32_t n = kFixedHeaderBytes + 4 * csrcCount();
  if (hasExtension()) n += 4 * (extensionLength() + 1);
  return n;
}

std::span<const uint8_t> RTPPacket::payload() const {
  const size_t offset = static_cast<size_t>(payloadOffset());
  const size_t length = payloadLength_ > 0 ? static_cast<size_t>(payloadLength_) : 0;
  // The offset is tested first so that the subtraction cannot wrap.
  if (length == 0 || offset > data_.size() || length > data_.size() - offset) return {};
  return {data_.data() + offset, length};
}

bool RTPPacket::reserve(int32_t n) {
  if (n > kMaxCapacity) return false;
  // Growing may move the bytes, so pointers from data() must be fetched again afterwards.
  if (n > capacity()) data_.resize(static_cast<size_t>(n), 0);
  return true;
}

void RTPPacket::clear() {
  // A packet grown for one long packet goes back to the usual size, so the pool's free
  // list never pins large buffers.
  if (data_.size() != static_cast<size_t>(kCapacity)) {
    data_.assign(kCapacity, 0);
    data_.shrink_to_fit();
  } else {
    std::fill(data_.begin(), data_.end(), uint8_t{0});
  }
  data_[0] = kVersion2;
  payloadLength_ = 0;
  payloadOffset_ = -1;
}

}  // namespace rv
