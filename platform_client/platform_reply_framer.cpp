#include "platform_client/platform_reply_framer.h"

#include <algorithm>
#include <cstring>

#include "foundation/byte_reader.h"
#include "platform/debug_log.h"
#include "platform_client/platform_pdu.h"

namespace rv {

CPlatformReplyFramer::CPlatformReplyFramer(CPlatformPduParser& parser)
    : parser_(parser), area_(std::make_unique_for_overwrite<uint8_t[]>(kReceiveAreaBytes)) {}

CPlatformReplyFramer::FeedResult CPlatformReplyFramer::feed(std::span<const uint8_t> chunk) {
  while (!chunk.empty()) {
    // held_ < 20 + kPduMaxLength after each framing pass, so there is always room.
    const size_t n = std::min(chunk.size(), kReceiveAreaBytes - held_);
    std::memcpy(area_.get() + held_, chunk.data(), n);
    held_ += n;
    chunk = chunk.subspan(n);
    if (frameHeld() == FeedResult::kFramingLost) return FeedResult::kFramingLost;
  }
  return FeedResult::kOk;
}

CPlatformReplyFramer::FeedResult CPlatformReplyFramer::frameHeld() {
  const std::span<const uint8_t> area(area_.get(), held_);
  size_t pos = 0;
  while (held_ - pos >= kPduHeaderBytes) {
    const uint32_t length = le32(area, pos + kPduLengthOffset);
    if (length > kPduMaxLength) {
      platform::debugPrint("drop platform data, length %u exceeds %u; %zu bytes held", length, kPduMaxLength, held_);
      held_ = 0;
      return FeedResult::kFramingLost;
    }
    const size_t total = kPduHeaderBytes + length;
    if (held_ - pos < total) break;
    // The length word is plausible, so the stream can still be cut behind this message
    // even when the message itself is no good: it is consumed and ignored.
    if (parser_.dispatch(area.subspan(pos, total)) == DispatchResult::kBadFrame)
      platform::debugPrint("ignore platform reply of %zu bytes: 22 bytes or less, or no trailer", total);
    pos += total;
  }
  if (pos > 0) {
    std::memmove(area_.get(), area_.get() + pos, held_ - pos);
    held_ -= pos;
  }
  return FeedResult::kOk;
}

}  // namespace rv
