#pragma once
// Newer private framing: 00 00 01 FB/FD/FE intra frames (16-byte header), FA/FC predicted
// frames (8-byte header), F0 audio (8-byte header) and F1 information records. Values are
// little-endian; offsets count from the start code.

#include "player/frame_parser.h"

namespace rv {

class CPrivFrameParser : public CFrameParser {
 public:
  explicit CPrivFrameParser(std::span<uint8_t> holding) : CFrameParser(holding) {}

  // Predicted-frame numbering: in sequence when p <= f <= p + 1, or 255 then 0.
  static bool inSequence(uint32_t last, uint32_t frame);

 protected:
  bool isSync(uint32_t word) const override;
  bool parseHeader() override;
  bool finishFrame() override;

 private:
  void readIntra(uint8_t code);
  void readPredicted(uint8_t code);
  void readAudio();
  void readInfo();
  void placePayload(FramePacket& p, const uint8_t* h, size_t headerBytes, uint32_t length);
};

}  // namespace rv
