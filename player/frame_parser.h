#pragma once
// Frame parser base: the assembly loop shared by the start-code framings. It searches the
// input for a start code, lets the derived parser read the header, collects the payload
// (across inputs in the holding buffer), lets the derived parser check what follows, and
// queues the finished frame. Frames lying wholly in one input are handed out in place.
//
// Used by the decode thread only; no locks.

#include <cstddef>
#include <cstdint>
#include <span>

#include "player/frame_packet.h"
#include "player/packet_pool.h"

namespace rv {

// The search window's value after the start code 00 00 01 code.
constexpr uint32_t startCode(uint8_t code) { return 0x100u | code; }

class CFrameParser {
 public:
  static constexpr size_t kHoldingBytes = 1028196;
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kRefused = -1;
  static constexpr int32_t kResetKeep = 2;  // reset mode that changes nothing

  // The holding buffer is lent by the owner and must outlive the parser. Frames whose
  // payload reaches half its size are handed out invalid and skipped.
  explicit CFrameParser(std::span<uint8_t> holding);
  virtual ~CFrameParser() = default;
  CFrameParser(const CFrameParser&) = delete;
  CFrameParser& operator=(const CFrameParser&) = delete;

  // 0, or -1 for null data or length 0. Frames of the previous input that were not
  // taken are dropped, and every packet handed out before becomes invalid.
  virtual int32_t inputData(const uint8_t* data, size_t length);
  // The oldest ready frame (readable until the next input call), or null.
  virtual FramePacket* getNextFrame();
  // Drops ready frames up to the oldest intra frame and returns it; null when none.
  virtual FramePacket* getNextKeyFrame();
  virtual int32_t reset(int32_t mode);

  size_t maxPayloadBytes() const { return hold_.size() / 2 - 1; }

 protected:
  virtual bool isSync(uint32_t /*word*/) const { return false; }
  // Called with pos_ just after the start code (sync_ holds it). Takes a packet
  // (takePacket), fills it, sets needed_ to the bytes that follow the header and moves
  // pos_ past the header. False when the header is incomplete or not one it handles.
  virtual bool parseHeader() { return true; }
  // Called with pos_ just after the frame's bytes; false rejects the frame (invalid).
  virtual bool finishFrame() { return true; }

  FramePacket* takePacket() {
    current_ = pool_.takeFreePacket();
    return current_;
  }
  // Reads up to four bytes after the frame into a fresh sync word; each prefix must match
  // one of the codes (only the first testBytes bytes are compared). Running out accepts.
  bool lookAhead(std::span<const uint32_t> codes, int testBytes = 4);
  // End of the bytes being parsed (for header values found further ahead).
  const uint8_t* parseEnd() const { return pos_ + avail_; }

  CPacketPool pool_;
  std::span<uint8_t> hold_;
  FramePacket* current_ = nullptr;
  const uint8_t* pos_ = nullptr;
  size_t avail_ = 0;
  uint32_t sync_ = ~0u;
  size_t needed_ = 0;   // bytes of the current frame after its header not yet received
  uint32_t value_ = 0;  // the derived parser's own (frame number, piece number)

 private:
  void parseLoop();
  void shiftIn() {
    sync_ = sync_ << 8 | *pos_++;
    --avail_;
    if (syncFill_ < 4) ++syncFill_;
  }
  void compactHeld();
  void keepBytes(bool withSync, const uint8_t* src, size_t n);
  void keepPartialFrame();
  void dropHeld();

  size_t heldStart_ = 0;
  size_t heldCount_ = 0;
  size_t assembledEnd_ = 0;  // end of the frame assembled in the holding buffer this call
  size_t skipLeft_ = 0;      // payload bytes of an oversized frame still to count off
  size_t skipped_ = 0;
  int syncFill_ = 0;          // how many bytes of sync_ were read from the stream
  bool parsingHold_ = false;  // the bytes being parsed lie in the holding buffer
};

}  // namespace rv
