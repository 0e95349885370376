#pragma once
// Cuts login-protocol messages out of the received byte stream and dispatches each whole one.
// A message is 20 + L bytes, L the header's length word. A message of 22 bytes or less, or
// one that does not end in the trailer, is consumed and ignored: its length word still says
// where the next one starts. Only L above 0x8000 means the stream's framing is lost:
// everything held is dropped and the owner is told, since no later byte can be trusted to
// start a message.
//
// Not thread-safe: one feeding thread (the connection's receive thread).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform_client/platform_pdu_parser.h"

namespace rv {

class CPlatformReplyFramer {
 public:
  // An unfinished message (at most 20 + 0x8000 - 1 bytes) plus one whole received chunk.
  static constexpr size_t kReceiveAreaBytes = 184320;

  enum class FeedResult { kOk, kFramingLost };

  explicit CPlatformReplyFramer(CPlatformPduParser& parser);

  // Chunks of any size; whole messages are dispatched in order as their last byte arrives.
  [[nodiscard]] FeedResult feed(std::span<const uint8_t> chunk);
  void reset() { held_ = 0; }
  size_t held() const { return held_; }

 private:
  FeedResult frameHeld();

  CPlatformPduParser& parser_;
  std::unique_ptr<uint8_t[]> area_;
  size_t held_ = 0;
};

}  // namespace rv
