#include "player/frame_parser.h"

#include <cstring>

namespace rv {

namespace {
// A new search needs this many bytes; fewer wait for the next input.
constexpr size_t kMinSearchBytes = 16;
}  // namespace

CFrameParser::CFrameParser(std::span<uint8_t> holding) : hold_(holding) {}

int32_t CFrameParser::inputData(const uint8_t* data, size_t length) {
  if (data == nullptr || length == 0) return kRefused;
  // Frames of the previous input go first, also when this input is dropped below: their
  // addresses may point into a block the caller no longer holds.
  pool_.recycleReady();
  assembledEnd_ = 0;

  if (skipLeft_ != 0) {
    if (skipped_ + length > hold_.size()) {
      // Skipped beyond what could ever be held: resynchronise here.
      skipLeft_ = skipped_ = 0;
    } else if (length <= skipLeft_) {
      skipLeft_ -= length;
      skipped_ += length;
      return kOk;
    } else {
      data += skipLeft_;
      length -= skipLeft_;
      skipLeft_ = skipped_ = 0;
    }
  }

  if (heldCount_ + length > hold_.size()) {
    dropHeld();
    return kOk;
  }
  compactHeld();
  sync_ = ~0u;
  syncFill_ = 0;

  if (current_ == nullptr) {
    if (heldCount_ != 0) {
      std::memcpy(hold_.data() + heldCount_, data, length);
      pos_ = hold_.data();
      avail_ = heldCount_ + length;
      heldCount_ = 0;
      parsingHold_ = true;
    } else {
      pos_ = data;
      avail_ = length;
      parsingHold_ = false;
    }
    parseLoop();
    return kOk;
  }

  // A frame in progress: its header and part of its payload are held.
  if (length < needed_) {
    std::memcpy(hold_.data() + heldCount_, data, length);
    heldCount_ += length;
    needed_ -= length;
    return kOk;
  }
  std::memcpy(hold_.data() + heldCount_, data, needed_);
  assembledEnd_ = heldCount_ + needed_;
  heldCount_ = 0;
  pos_ = data + needed_;
  avail_ = length - needed_;
  needed_ = 0;
  parsingHold_ = false;
  const bool accepted = finishFrame();
  FramePacket* frame = current_;
  current_ = nullptr;
  if (!accepted) {
    frame->payloadLength = 0;
    pos_ = data;
    avail_ = length;
    sync_ = ~0u;
    syncFill_ = 0;
  }
  pool_.pushReady(frame);
  parseLoop();
  return kOk;
}

void CFrameParser::parseLoop() {
  for (;;) {
    if (avail_ == 0) {
      keepBytes(true, pos_, 0);
      return;
    }
    if (avail_ < kMinSearchBytes) {
      keepBytes(true, pos_, avail_);
      return;
    }
    while (!isSync(sync_) && avail_ != 0) shiftIn();
    if (!isSync(sync_)) {
      keepBytes(true, pos_, 0);
      return;
    }
    if (!parseHeader()) {
      if (current_ != nullptr) {
        pool_.pushFree(current_);
        current_ = nullptr;
      }
      needed_ = 0;
      keepBytes(true, pos_, avail_);
      return;
    }
    if (current_ == nullptr) {  // a header that yields no packet: search on
      needed_ = 0;
      continue;
    }
    if (needed_ > avail_) {
      if (needed_ > maxPayloadBytes()) {
        // Too large to assemble: hand out an invalid frame that covers only its header,
        // and count its payload off.
        current_->payloadLength = 0;
        current_->payload = current_->header;
        current_->totalLength = int32_t(pos_ - current_->header);
        pool_.pushReady(current_);
        current_ = nullptr;
        skipLeft_ = needed_ - avail_;
        skipped_ = 0;
        needed_ = 0;
        heldCount_ = 0;
        return;
      }
      keepPartialFrame();
      return;
    }
    const size_t frameBytes = needed_;
    pos_ += frameBytes;
    avail_ -= frameBytes;
    needed_ = 0;
    const bool accepted = finishFrame();
    FramePacket* frame = current_;
    current_ = nullptr;
    if (!accepted) {
      // The bytes the check read are not given back: the search resumes that far into
      // the payload.
      frame->payloadLength = 0;
      pos_ -= frameBytes;
      avail_ += frameBytes;
    }
    pool_.pushReady(frame);
  }
}

bool CFrameParser::lookAhead(std::span<const uint32_t> codes, int testBytes) {
  uint32_t word = ~0u;
  syncFill_ = 0;
  for (int k = 1; k <= 4; ++k) {
    if (avail_ == 0) break;
    word = word << 8 | *pos_++;
    --avail_;
    ++syncFill_;
    if (k > testBytes) continue;
    const uint32_t mask = k == 4 ? ~0u : ((1u << (8 * k)) - 1);
    bool match = false;
    for (uint32_t code : codes) {
      if ((code >> (32 - 8 * k)) == (word & mask)) {
        match = true;
        break;
      }
    }
    if (!match) {
      sync_ = word;
      return false;
    }
  }
  sync_ = word;
  return true;
}

void CFrameParser::compactHeld() {
  if (heldStart_ == 0 || heldCount_ == 0) {
    heldStart_ = 0;
    return;
  }
  std::memmove(hold_.data(), hold_.data() + heldStart_, heldCount_);
  if (current_ != nullptr) {
    const size_t payloadOffset = size_t(current_->payload - current_->header);
    current_->header = hold_.data();
    current_->payload = hold_.data() + payloadOffset;
  }
  heldStart_ = 0;
}

// Keeps the sync word's stream bytes (when asked) and n bytes from src for the next input.
void CFrameParser::keepBytes(bool withSync, const uint8_t* src, size_t n) {
  uint8_t prefix[4];
  const size_t pre = withSync ? size_t(syncFill_) : 0;
  for (size_t i = 0; i < pre; ++i) prefix[i] = uint8_t(sync_ >> (8 * (pre - 1 - i)));
  size_t start;
  if (parsingHold_) {
    const size_t off = size_t(src - hold_.data());
    if (off >= pre) {
      start = off - pre;
    } else {
      std::memmove(hold_.data() + pre, src, n);
      start = 0;
    }
  } else {
    start = assembledEnd_;
    if (start + pre + n > hold_.size()) {
      heldCount_ = heldStart_ = 0;
      return;
    }
    std::memcpy(hold_.data() + start + pre, src, n);
  }
  std::memcpy(hold_.data() + start, prefix, pre);
  heldStart_ = start;
  heldCount_ = pre + n;
}

void CFrameParser::keepPartialFrame() {
  const uint8_t* from = current_->header;
  const size_t bytes = size_t(parseEnd() - from);
  const size_t payloadOffset = size_t(current_->payload - from);
  if (parsingHold_) {
    heldStart_ = size_t(from - hold_.data());
  } else {
    if (assembledEnd_ + bytes > hold_.size()) {
      pool_.pushFree(current_);
      current_ = nullptr;
      needed_ = heldCount_ = heldStart_ = 0;
      return;
    }
    std::memcpy(hold_.data() + assembledEnd_, from, bytes);
    heldStart_ = assembledEnd_;
    current_->header = hold_.data() + heldStart_;
    current_->payload = current_->header + payloadOffset;
  }
  heldCount_ = bytes;
  needed_ -= avail_;
  pos_ += avail_;
  avail_ = 0;
}

// More would be held than the buffer takes: everything held and this input go. A frame
// being collected is handed out invalid (over the bytes it had) so that the consumer
// waits for the next intra frame instead of decoding on without it.
void CFrameParser::dropHeld() {
  if (current_ != nullptr) {
    current_->payloadLength = 0;
    current_->payload = current_->header;
    current_->totalLength = int32_t(heldCount_);
    pool_.pushReady(current_);
    current_ = nullptr;
  }
  heldCount_ = heldStart_ = 0;
  needed_ = 0;
}

FramePacket* CFrameParser::getNextFrame() {
  FramePacket* packet = pool_.popReadyPacket();
  if (packet != nullptr) pool_.pushFree(packet);
  return packet;
}

FramePacket* CFrameParser::getNextKeyFrame() {
  while (FramePacket* packet = pool_.popReadyPacket()) {
    pool_.pushFree(packet);
    if (packet->subtype == kSubtypeIntra) return packet;
  }
  return nullptr;
}

int32_t CFrameParser::reset(int32_t mode) {
  if (mode == kResetKeep) return kOk;
  heldCount_ = heldStart_ = 0;
  needed_ = 0;
  skipLeft_ = skipped_ = 0;
  value_ = 0;
  pool_.recycleReady();
  if (current_ != nullptr) {
    pool_.pushFree(current_);
    current_ = nullptr;
  }
  return kOk;
}

}  // namespace rv
