#pragma once
// "VLAV" framing. A 24-byte header, an extension of e bytes, the payload and 8 closing
// bytes; little-endian:
//   "VLAV" | type | info kind | 2 | frame#32 | L32 (whole record) | time32 | 2 | e | sum8
//   | extension (e) | payload (L - e - 32) | closing (8)
// sum8 is the low byte of the sum of bytes 0 to 22.

#include <deque>
#include <string>

#include "player/frame_parser.h"

namespace rv {

class CVLAVParser : public CFrameParser {
 public:
  static constexpr size_t kHeaderBytes = 24;
  static constexpr size_t kClosingBytes = 8;

  explicit CVLAVParser(std::span<uint8_t> holding) : CFrameParser(holding) {}

  int32_t inputData(const uint8_t* data, size_t length) override;
  static uint8_t checksum(const uint8_t* header);

 protected:
  bool isSync(uint32_t word) const override;
  bool parseHeader() override;
  bool finishFrame() override;

 private:
  void skipBadHeader(const uint8_t* h);
  void readAudio(FramePacket& p, const uint8_t* h, size_t e);
  void readPredicted(FramePacket& p, const uint8_t* h, uint8_t type);
  bool readIntra(FramePacket& p, const uint8_t* h, size_t e);
  void readText(FramePacket& p);

  FrameCodec codec_ = kCodecMpeg4;  // set by the last intra frame, taken by predicted frames
  bool unusable_ = false;           // the current record is handed out invalid
  // Terminated copies of this input's text blocks; the caller's block is read-only.
  std::deque<std::string> texts_;
};

}  // namespace rv
