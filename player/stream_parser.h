#pragma once
// Chooses the frame parser for a stream of unknown framing by scanning its first blocks
// for the known signatures, then feeds it the blocks and hands out its frames.
//
// Used by the decode thread only; no locks.

#include <cstdint>
#include <memory>
#include <span>

#include "player/frame_packet.h"
#include "player/frame_parser.h"

namespace rv {

enum StreamType : int32_t {
  kStreamUndetermined = 0,
  kStreamMpeg4 = 1,  // elementary stream or AVI
  kStreamVlpt = 3,
  kStreamPrivate = 4,
  kStreamLegacy = 5,
  kStreamPrivateAudio = 6,  // private frames, so far only audio: detection goes on
  kStreamProgram = 7,
  kStreamVlav = 8,
  kStreamAsf = 9,
};

// What one detection pass found in a block.
struct StreamDetection {
  bool legacy = false, priv = false, mpeg4 = false, privAudio = false, program = false, avi = false, vlav = false,
       asf = false;
  uint32_t asfPacketSize = 0;
  uint32_t asfVideoStream = 1;
  size_t aviOffset = 0;  // of the byte after "RIFF"
};

// One pass of the signature scan over a block (no parser is touched).
StreamDetection scanSignatures(std::span<const uint8_t> block);
// The AVI header values after "RIFF": frame rate, size, audio sample width and rate.
FramePacket scanAviHeaders(std::span<const uint8_t> afterRiff);

class CStreamParser {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kNotTaken = -1;

  // Types 1, 3, 4 and 5 make their parser at once; any other leaves detection on.
  explicit CStreamParser(int32_t type = kStreamUndetermined);
  ~CStreamParser();
  CStreamParser(const CStreamParser&) = delete;
  CStreamParser& operator=(const CStreamParser&) = delete;

  // The parser's input result, or -1 when the block was not taken.
  int32_t feed(const uint8_t* data, size_t length);
  FramePacket* nextFrame();
  int32_t reset(int32_t mode, int32_t type);
  // 0 when a parser was chosen (or the private-audio parser stays), -1 when nothing was
  // recognised.
  int32_t detectStreamType(const uint8_t* data, size_t length);

  int32_t type() const { return type_; }
  CFrameParser* parser() const { return parser_.get(); }

 private:
  void replace(std::unique_ptr<CFrameParser> parser, int32_t type);

  std::span<uint8_t> holding() { return {holding_.get(), CFrameParser::kHoldingBytes}; }

  // Outlives every parser made here; not cleared, as parsers only read what they wrote.
  std::unique_ptr<uint8_t[]> holding_;
  std::unique_ptr<CFrameParser> parser_;
  int32_t type_ = kStreamUndetermined;
};

}  // namespace rv
