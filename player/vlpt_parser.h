#pragma once
// "VLPT" framing: "VLPT" | len32 | MPEG-4 Part 2 data of one frame, with private audio
// records (00 00 01 F0, 8-byte header) between the frames. Little-endian.

#include "player/frame_parser.h"

namespace rv {

class CVLPTParser : public CFrameParser {
 public:
  explicit CVLPTParser(std::span<uint8_t> holding) : CFrameParser(holding) {}

  // Classifies a video payload by its first start code and reads the headers of an
  // intra frame; sets the payload length to 0 when it is neither kind.
  static void classifyVideo(FramePacket& packet);

 protected:
  bool isSync(uint32_t word) const override;
  bool parseHeader() override;
  bool finishFrame() override;
};

}  // namespace rv
