#include "foundation/message_stream_framer.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/debug_log.h"

namespace rv {

namespace {

// Longest start of a start line that isPDUStart needs to see ("GET_PARAMETER " and
// "SET_PARAMETER " are 14 characters); a shorter tail may be the start of a head that the
// next chunk completes.
constexpr int32_t kStartProbeChars = 16;

bool isLineBreak(char c) { return c == '\r' || c == '\n'; }

}  // namespace

MessageStreamFramerCore::MessageStreamFramerCore(int32_t user1, int32_t user2)
    : user1_(user1), user2_(user2), buf_(std::make_unique_for_overwrite<char[]>(kBufferBytes)) {
  buf_[0] = '\0';
}

MessageStreamFramerCore::~MessageStreamFramerCore() = default;

void MessageStreamFramerCore::reset() {
  ++resets_;
  used_ = 0;
  buf_[0] = '\0';
  gathered_ = 0;
  pendingLength_ = 0;
  skipRemaining_ = 0;
  resync_ = false;
  // The pending message goes with the last of its references, after the framer is clear.
  Framed was = std::exchange(pending_, Framed{});
}

int32_t MessageStreamFramerCore::feed(const char* bytes, int32_t length) {
  if (bytes == nullptr || length <= 0) return 0;
  if (skipRemaining_ > 0) {
    int64_t n = std::min<int64_t>(skipRemaining_, length);
    skipRemaining_ -= n;
    bytes += n;
    length -= static_cast<int32_t>(n);
    if (length == 0) return 0;
  }
  if (pending_.object) {
    int64_t n = std::min<int64_t>(pendingLength_ - gathered_, length);
    std::memcpy(body_.get() + gathered_, bytes, static_cast<size_t>(n));
    gathered_ += n;
    bytes += n;
    length -= static_cast<int32_t>(n);
    if (gathered_ < pendingLength_) return 0;
    if (!completePending() || length == 0) return 0;
  }
  process(bytes, length);
  return 0;
}

void MessageStreamFramerCore::process(const char* bytes, int32_t length) {
  if (static_cast<int64_t>(used_) + length >= kBufferBytes) {
    platform::debugPrint("warning: message stream buffer overflow, %d bytes buffered, %d arriving; dropped\n", used_,
                         length);
    uint32_t before = resets_;
    used_ = 0;
    buf_[0] = '\0';
    // What arrives next may be the rest of a message whose start was just dropped.
    resync_ = true;
    reportError(framer_error::kOverflow);
    if (resets_ != before) resync_ = false;
    if (length >= kBufferBytes) return;
  }
  std::memcpy(buf_.get() + used_, bytes, static_cast<size_t>(length));
  used_ += length;
  buf_[used_] = '\0';
  int32_t at = resync_ ? resynchronise() : 0;
  if (resync_) {
    uint32_t before = resets_;
    reportError(framer_error::kNoMessage);
    if (resets_ != before) return;
  } else {
    at = cutMessages(at);
  }
  if (at >= 0) compact(at);
}

int32_t MessageStreamFramerCore::resynchronise() {
  std::string_view all(buf_.get(), static_cast<size_t>(used_));
  for (size_t p = 0; p < all.size(); ++p) {
    if ((p == 0 || all[p - 1] == '\n') && isPDUStart(all.substr(p))) {
      resync_ = false;
      return static_cast<int32_t>(p);
    }
  }
  // Keep a short last line: it may be the start of a head cut by the chunk boundary.
  size_t lastBreak = all.rfind('\n');
  size_t tail = lastBreak == std::string_view::npos ? 0 : lastBreak + 1;
  if (all.size() - tail > static_cast<size_t>(kStartProbeChars)) tail = all.size();
  return static_cast<int32_t>(tail);
}

int32_t MessageStreamFramerCore::cutMessages(int32_t at) {
  const uint32_t before = resets_;
  while (at < used_) {
    // Blank lines between messages carry nothing.
    while (at < used_ && isLineBreak(buf_[at])) ++at;
    if (at == used_) break;
    const char* p = buf_.get() + at;
    const int32_t left = used_ - at;
    PDUHeadInfo head;
    if (scanPDUHead(p, left, head) != pdu_result::kOk) {
      reportError(framer_error::kNoMessage);
      return resets_ == before ? at : -1;
    }
    const int64_t whole = head.headLength + head.contentLength;
    const bool small = head.contentLength < kSmallBodyBytes;
    if (small && whole > left) {  // the body is still arriving
      reportError(framer_error::kNoMessage);
      return resets_ == before ? at : -1;
    }
    int32_t consumed = 0;
    Framed m;
    if (head.contentLength <= kMaxAnnouncedBody) m = make(p, left, consumed);
    bool taken = m.object && consumed > 0;
    bool held = taken && (small || ensureBodyCapacity(head.contentLength));
    if (!held) {
      // Refused or unholdable: the same bytes would be refused again, so the message is
      // skipped whole and the stream goes on behind it.
      m = Framed{};
      int32_t code =
          taken || head.contentLength > kMaxAnnouncedBody ? framer_error::kMessageTooLarge : framer_error::kNoMessage;
      platform::debugPrint("warning: drop message of %lld bytes (body %lld), code %d\n", static_cast<long long>(whole),
                           static_cast<long long>(head.contentLength), code);
      if (whole <= left) {
        at += static_cast<int32_t>(whole);
      } else {
        skipRemaining_ = whole - left;
        at = used_;
      }
      reportError(code);
      if (resets_ != before) return -1;
      continue;
    }
    if (small) {
      at += static_cast<int32_t>(whole);
      deliver(*m.object);
      m = Framed{};
      if (resets_ != before) return -1;
      continue;
    }
    // A large body: gather it behind the head, as far as it has arrived.
    int64_t have = std::min<int64_t>(head.contentLength, left - head.headLength);
    std::memcpy(body_.get(), p + head.headLength, static_cast<size_t>(have));
    gathered_ = have;
    pendingLength_ = head.contentLength;
    pending_ = std::move(m);
    at += head.headLength + static_cast<int32_t>(have);
    if (gathered_ < pendingLength_) break;  // every remaining byte was body
    if (!completePending()) return -1;
  }
  return at;
}

bool MessageStreamFramerCore::ensureBodyCapacity(int64_t length) {
  if (length > kMaxAnnouncedBody) return false;
  if (bodyCapacity_ < length) {
    bodyCapacity_ = length;
    body_.reset();
    bodyAllocated_ = 0;
  }
  if (!body_) {
    body_.reset(new (std::nothrow) uint8_t[static_cast<size_t>(bodyCapacity_)]);
    if (!body_) return false;
    bodyAllocated_ = bodyCapacity_;
  }
  return bodyAllocated_ >= length;
}

bool MessageStreamFramerCore::completePending() {
  const uint32_t before = resets_;
  Framed m = std::exchange(pending_, Framed{});
  std::span<const uint8_t> body(body_.get(), static_cast<size_t>(pendingLength_));
  gathered_ = 0;
  pendingLength_ = 0;
  deliverWithBody(*m.object, body);
  m = Framed{};
  return resets_ == before;
}

void MessageStreamFramerCore::compact(int32_t from) {
  if (from > 0) {
    std::memmove(buf_.get(), buf_.get() + from, static_cast<size_t>(used_ - from));
    used_ -= from;
  }
  buf_[used_] = '\0';
}

}  // namespace rv
