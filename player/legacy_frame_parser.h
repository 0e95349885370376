#pragma once
// Older private framing: 16-byte headers, little-endian.
//   00 00 01 F2 | - | fps<<3 | w16 (bits 3-8 width/16, 9-15 height/16) | 4 | piece#32 | 1,024 ES bytes
//   00 00 01 F0 | format | rate code | len16 | 8 | payload
// The numbered 1,024-byte pieces are joined and cut into frames by an inner MPEG-4 parser.

#include <memory>

#include "player/frame_parser.h"
#include "player/mpeg4_parser.h"

namespace rv {

class CLegacyFrameParser : public CFrameParser {
 public:
  static constexpr size_t kOwnHoldingBytes = 131072;  // records are at most 65,551 bytes
  static constexpr size_t kHeaderBytes = 16;
  static constexpr size_t kPieceBytes = 1024;

  // The inner parser gathers its frames in the stream parser's holding buffer.
  explicit CLegacyFrameParser(std::span<uint8_t> streamHolding);

  int32_t inputData(const uint8_t* data, size_t length) override;
  FramePacket* getNextFrame() override;
  FramePacket* getNextKeyFrame() override;

  static bool inSequence(uint32_t last, uint32_t piece) { return last <= piece && piece - last <= 1; }

 protected:
  bool isSync(uint32_t word) const override;
  bool parseHeader() override;
  bool finishFrame() override;

 private:
  void passOn(const FramePacket& record);

  std::unique_ptr<uint8_t[]> ownHolding_;
  std::unique_ptr<CMpeg4Parser> inner_;
};

}  // namespace rv
